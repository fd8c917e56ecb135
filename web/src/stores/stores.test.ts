// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { computed } from 'vue';
import { useLogStore } from './logStore';
import { useAppStore } from '../ui/dialogLocks';
import { usePlatformStore } from './platform';

beforeEach(() => {
  setActivePinia(createPinia());
});

describe('logStore', () => {
  it('keeps the newest 1,000 entries, newest first', () => {
    const store = useLogStore();
    for (let i = 1; i <= 1001; i++) store.info(`m${i}`);
    expect(store.entries).toHaveLength(1000);
    expect(store.entries[0].message).toBe('m1001');
    expect(store.entries[999].message).toBe('m2');
  });

  it('stamps the time of day and keeps frame fields', () => {
    const store = useLogStore();
    store.rx('frame', 'CE DE', 'readConfig');
    expect(store.entries[0]).toMatchObject({ type: 'rx', message: 'frame', data: 'CE DE', commandName: 'readConfig' });
    expect(store.entries[0].time).toMatch(/^\d\d:\d\d:\d\d\.\d{3}$/);
    store.clear();
    expect(store.entries).toEqual([]);
  });

  it('readers see every added entry', () => {
    const store = useLogStore();
    const count = computed(() => store.entries.length);
    const newest = computed(() => store.entries[0]?.message);
    store.warn('a');
    expect([count.value, newest.value]).toEqual([1, 'a']);
    store.error('b');
    expect([count.value, newest.value]).toEqual([2, 'b']);
  });
});

describe('appStore dialog lock', () => {
  it('holds while any key is held; duplicate and empty keys change nothing', () => {
    const store = useAppStore();
    store.acquireDialogLock('a');
    store.acquireDialogLock('a');
    store.acquireDialogLock('');
    expect(store.dialogLockCount).toBe(1);
    store.releaseDialogLock('a');
    expect(store.isDialogLocked).toBe(false);
  });
});

describe('platform store', () => {
  it.each([
    ['web', true],
    ['mobile_web', true],
    ['windows', true],
    ['ios', false],
    ['android', false],
  ])('isDesktop for %s is %s', (platform, desktop) => {
    const store = usePlatformStore();
    store.currentPlatform = platform;
    expect(store.isDesktop).toBe(desktop);
  });

  it('initHostPlatform asks get_platform and leaves only the desktop class', async () => {
    document.documentElement.classList.add('platform-web', 'platform-mobile');
    const invoke = vi.fn().mockResolvedValue('windows');
    window.__BELVARIN_IPC__ = { invoke, listen: vi.fn(), emit: vi.fn() };
    const store = usePlatformStore();
    await store.initHostPlatform();
    expect(store.currentPlatform).toBe('windows');
    for (const el of [document.documentElement, document.body]) {
      expect([...el.classList].filter((c) => c.startsWith('platform-'))).toEqual(['platform-desktop']);
    }
    const logged = invoke.mock.calls.filter((c) => c[0] === 'plugin:log|log').map((c) => c[1].message);
    expect(logged).toContain('Platform initialized: windows');
    delete window.__BELVARIN_IPC__;
  });

  it.each([
    ['linux', 'Platform initialized: windows (running on linux)'],
    ['windows', 'Platform initialized: windows'],
  ])('on a %s host the platform line says so', async (host, line) => {
    const invoke = vi.fn((cmd: string) => Promise.resolve(cmd === 'plugin:os|platform' ? host : 'windows'));
    window.__BELVARIN_IPC__ = { invoke, listen: vi.fn(), emit: vi.fn() };
    await usePlatformStore().initHostPlatform();
    const logged = invoke.mock.calls.filter((c) => c[0] === 'plugin:log|log').map((c) => (c as unknown[])[1] as { message: string });
    expect(logged.map((r) => r.message).filter((m) => m.startsWith('Platform initialized'))).toEqual([line]);
    delete window.__BELVARIN_IPC__;
  });

  it('a failing get_platform is logged and the classes still follow the current value', async () => {
    const invoke = vi.fn((cmd: string, _args?: Record<string, unknown>) =>
      cmd === 'get_platform' ? Promise.reject('no') : Promise.resolve(null),
    );
    window.__BELVARIN_IPC__ = { invoke, listen: vi.fn(), emit: vi.fn() };
    const store = usePlatformStore();
    await store.initHostPlatform();
    expect(store.currentPlatform).toBe('web');
    expect(document.body.classList.contains('platform-web')).toBe(true);
    const logged = invoke.mock.calls.filter((c) => c[0] === 'plugin:log|log').map((c) => c[1]);
    expect(logged[0]).toMatchObject({ level: 5, message: 'Failed to init platform: no' });
    delete window.__BELVARIN_IPC__;
  });
});
