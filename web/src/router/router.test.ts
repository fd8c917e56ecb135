// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import { createAppRouter } from './index';
import { notify } from '@/ui/notify';

vi.mock('@/ui/notify', () => ({ notify: { dismissRestartRequired: vi.fn() } }));

beforeEach(() => {
  localStorage.clear();
  vi.mocked(notify.dismissRestartRequired).mockClear();
});

async function landing(path: string) {
  const router = createAppRouter(createMemoryHistory());
  await router.push(path);
  return router.currentRoute.value;
}

describe('route resolution', () => {
  it.each([
    ['/', '/home'],
    ['/desktop/home', '/home'],
    ['/index.html', '/home'],
    ['/desktop/toolbox', '/desktop/toolbox'],
    ['/desktop/toolbox/modbus-rtu', '/desktop/toolbox/modbus-rtu'],
    ['/desktop/private-protocol', '/desktop/private-protocol'],
  ])('%s ends on %s', async (from, to) => {
    expect((await landing(from)).path).toBe(to);
  });

  it.each(['/', '/home', '/desktop/home', '/no/such/page'])(
    'with the classic layout on, %s ends on the configuration page',
    async (from) => {
      localStorage.setItem('desktop_classic_config_ui', '1');
      expect((await landing(from)).path).toBe('/desktop/serial-config');
    },
  );

  it('keeps query and hash through a redirect', async () => {
    const route = await landing('/?tool=codec#x');
    expect(route.fullPath).toBe('/home?tool=codec#x');
  });

  it('the classic flag is off for "true"', async () => {
    localStorage.setItem('desktop_classic_config_ui', 'true');
    expect((await landing('/home')).path).toBe('/home');
  });
});

describe('after each navigation', () => {
  it('dismisses the restart notice, also when staying on the same page', async () => {
    const router = createAppRouter(createMemoryHistory());
    await router.push('/home');
    const before = vi.mocked(notify.dismissRestartRequired).mock.calls.length;
    await router.push('/home');
    expect(vi.mocked(notify.dismissRestartRequired).mock.calls.length).toBe(before + 1);
  });

  it('runs once for a guard redirect', async () => {
    localStorage.setItem('desktop_classic_config_ui', '1');
    const router = createAppRouter(createMemoryHistory());
    await router.push('/home');
    expect(vi.mocked(notify.dismissRestartRequired)).toHaveBeenCalledTimes(1);
  });
});
