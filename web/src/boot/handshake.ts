// Start-up handshake with the native side: after the splash has had its time,
// size the hidden main window, then ask the shell to show it.
import { STARTUP_ANIMATION_DONE, readLocal, writeLocal } from '@/utils/storageKeys';

const FIRST_START_DELAY_MS = 3500;
const LATER_START_DELAY_MS = 100;

interface HandshakeDeps {
  restoreWindowSize: () => Promise<void>;
  windowStart: () => Promise<unknown>;
  initHostPlatform: () => Promise<void>;
  sleep?: (ms: number) => Promise<void>;
}

function isFirstStart(): boolean {
  return !readLocal(STARTUP_ANIMATION_DONE);
}

export async function startupHandshake(deps: HandshakeDeps): Promise<void> {
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const first = isFirstStart();
  await sleep(first ? FIRST_START_DELAY_MS : LATER_START_DELAY_MS);
  try {
    await deps.restoreWindowSize();
  } catch (err) {
    console.warn('Failed to restore window size', err);
  }
  // A rejection here is left unhandled on purpose: the logger records it, and the
  // first-start key stays unset so the next start shows the splash again.
  await deps.windowStart();
  void deps.initHostPlatform();
  if (first) writeLocal(STARTUP_ANIMATION_DONE, 'true');
}

/** No context menu and no developer-tool shortcuts anywhere in the interface. */
export function lockDownPage(target: Window): void {
  target.addEventListener('contextmenu', (e) => e.preventDefault());
  target.addEventListener('keydown', (e: KeyboardEvent) => {
    const key = (e.key ?? '').toLowerCase();
    if (key === 'f12' || (e.ctrlKey && e.shiftKey && (key === 'i' || key === 'c'))) {
      e.preventDefault();
      e.stopPropagation();
    }
  });
}
