// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { createPinia } from 'pinia';
import { Quasar } from 'quasar';
import i18n, { setLang } from '@/i18n';
import AppUpdater from './AppUpdater.vue';
import { updaterService } from '@/platform/updater';
import { desktop, showMessageBox } from '@/platform/native';
import { logger } from '@/logger';

vi.mock('@/platform/updater', () => ({
  updaterService: { check: vi.fn(), download: vi.fn(), install: vi.fn(), restart: vi.fn() },
}));
vi.mock('@/platform/native', () => ({
  desktop: { askYesNo: vi.fn() },
  showMessageBox: vi.fn().mockResolvedValue('OK'),
  getAppVersion: vi.fn().mockResolvedValue('1.2.3'),
}));
vi.mock('@/logger', () => ({ logger: { info: vi.fn(), warn: vi.fn(), error: vi.fn() } }));

const update = { rid: 7, currentVersion: '1.2.3', version: '2.0.0', body: '## New\n- faster' };

function mountUpdater() {
  document.body.innerHTML = '<div id="app-area"></div>';
  const w = mount(AppUpdater, {
    global: { plugins: [createPinia(), i18n, Quasar] },
    attachTo: document.getElementById('app-area')!,
  });
  const vm = w.vm as unknown as { checkForUpdates: (silent?: boolean) => Promise<void>; updateAvailable: boolean };
  return { w, vm };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  vi.clearAllMocks();
  setLang('en');
});

describe('checkForUpdates', () => {
  it('a silent check raises the badge, a manual one opens the dialog and clears it', async () => {
    vi.mocked(updaterService.check).mockResolvedValue(update);
    const { w, vm } = mountUpdater();
    expect(w.emitted('updateAvailableChange')).toEqual([[false]]);
    await vm.checkForUpdates(true);
    expect(logger.info).toHaveBeenCalledWith('Update found: 2.0.0');
    expect(vm.updateAvailable).toBe(true);
    await flush();
    expect(document.body.textContent).not.toContain('New Version Available');
    await vm.checkForUpdates(false);
    expect(vm.updateAvailable).toBe(false);
    expect(w.emitted('updateAvailableChange')).toEqual([[false], [true], [false]]);
    await flush();
    expect(document.body.textContent).toContain('New Version Available');
    expect(document.querySelector('.note-heading')?.textContent).toBe('New');
  });

  it('a check asked for while one runs only logs the warning', async () => {
    let finish!: (v: null) => void;
    vi.mocked(updaterService.check).mockReturnValue(new Promise((r) => (finish = r)));
    const { vm } = mountUpdater();
    const first = vm.checkForUpdates(true);
    await vm.checkForUpdates(false);
    expect(logger.warn).toHaveBeenCalledWith('Update check already running, skip.');
    expect(updaterService.check).toHaveBeenCalledTimes(1);
    finish(null);
    await first;
  });

  it('a failed manual check logs and shows the error; a silent one shows nothing', async () => {
    vi.mocked(updaterService.check).mockRejectedValue(new Error('manifest unreachable'));
    const { vm } = mountUpdater();
    await vm.checkForUpdates(true);
    await flush();
    expect(document.body.textContent).not.toContain('Update check failed');
    await vm.checkForUpdates(false);
    await flush();
    expect(logger.error).toHaveBeenCalledWith('Update check failed:', expect.any(Error));
    expect(document.querySelector('.updater-error')?.textContent).toBe('manifest unreachable');
  });
});

describe('installing', () => {
  async function heldUpdate() {
    vi.mocked(updaterService.check).mockResolvedValue(update);
    const m = mountUpdater();
    await m.vm.checkForUpdates(false);
    await flush();
    return m;
  }

  function clickDownload() {
    const btn = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Download and Install'));
    btn!.click();
  }

  it('downloads, installs and restarts when the user agrees', async () => {
    await heldUpdate();
    vi.mocked(updaterService.download).mockImplementation(async (_u, onEvent) => {
      onEvent({ event: 'Started', data: { contentLength: 100 } });
      onEvent({ event: 'Progress', data: { chunkLength: 100 } });
      onEvent({ event: 'Finished' });
      return 9;
    });
    vi.mocked(desktop.askYesNo).mockResolvedValue(true);
    clickDownload();
    await flush();
    await flush();
    expect(vi.mocked(updaterService.download).mock.calls[0][0]).toBe(update);
    expect(updaterService.install).toHaveBeenCalledWith(update, 9);
    expect(desktop.askYesNo).toHaveBeenCalledWith('Update downloaded. Restart to finish installation.', {
      title: 'App Update',
      kind: 'info',
      okLabel: 'Restart Now',
      cancelLabel: 'Restart Later',
    });
    expect(updaterService.restart).toHaveBeenCalled();
  });

  it('"restart later" does not restart', async () => {
    await heldUpdate();
    vi.mocked(updaterService.download).mockResolvedValue(9);
    vi.mocked(desktop.askYesNo).mockResolvedValue(false);
    clickDownload();
    await flush();
    await flush();
    expect(updaterService.restart).not.toHaveBeenCalled();
  });

  it('a failed download shows the failure box and hides the panel', async () => {
    await heldUpdate();
    vi.mocked(updaterService.download).mockRejectedValue(new Error('signature mismatch'));
    clickDownload();
    await flush();
    await flush();
    expect(logger.error).toHaveBeenCalledWith('Update failed:', expect.any(Error));
    expect(showMessageBox).toHaveBeenCalledWith('Download Failed\n\nsignature mismatch', {
      title: 'App Update',
      kind: 'error',
      buttons: { OkCustom: 'OK' },
    });
    expect(document.querySelector('.updater-progress')).toBeNull();
  });
});
