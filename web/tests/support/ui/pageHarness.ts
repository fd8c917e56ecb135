// What the component tests of the pages share: a stand-in for the notify
// module that a page's every notice goes to, and a fresh page area per test.
import { afterEach, beforeEach, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';

/**
 * The `@/ui/notify` module as recorded calls. vi.mock is hoisted above the
 * imports, so a test file reaches this through a dynamic import:
 * `vi.mock('@/ui/notify', async () => (await import('…/pageHarness')).notifyModule())`.
 */
export function notifyModule() {
  return {
    notify: {
      success: vi.fn(),
      warning: vi.fn(),
      error: vi.fn(),
      info: vi.fn(),
      errorDetail: vi.fn(),
      warningDetail: vi.fn(),
      errorUntilClosed: vi.fn(),
      saveOutcome: vi.fn(),
      dismissSaveOutcome: vi.fn(),
      restartRequired: vi.fn(),
      dismissRestartRequired: vi.fn(),
    },
  };
}

/**
 * Before each test: fake timers, a fresh store, an empty `#app-area`, the
 * notices cleared and console errors and warnings kept quiet; after it, real
 * timers and every spy undone. Call it before the file's own hooks, so those
 * run inside it (their teardown first).
 */
export function freshPageArea(notify: object): void {
  beforeEach(() => {
    vi.useFakeTimers();
    setActivePinia(createPinia());
    document.body.innerHTML = '<div id="app-area"></div>';
    for (const fn of Object.values(notify)) vi.mocked(fn as () => void).mockClear();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}
