// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import type { Monitor, PhysicalSize, WindowService } from '@/platform/window';
import {
  clampWindowSize,
  resetWindowSize,
  resetWindowSizeState,
  restoreWindowSize,
  setWindowServiceFactory,
} from './windowSize';

const KEY = 'desktop_window_size';

function monitor(width: number, height: number, scaleFactor = 1, x = 0, y = 0): Monitor {
  return {
    name: 'm',
    scaleFactor,
    position: { x, y },
    size: { width, height: height + 40 },
    workArea: { position: { x, y }, size: { width, height } },
  };
}

interface Fake extends WindowService {
  calls: [string, unknown?][];
  resize(size: PhysicalSize): void;
  state: { maximized: boolean; fullscreen: boolean; minimized: boolean; scale: number };
  gate: Promise<void> | null;
}

function fakeWindow(current: Monitor | null, opts: { outer?: PhysicalSize; primary?: Monitor | null } = {}): Fake {
  const calls: [string, unknown?][] = [];
  let handler: ((s: PhysicalSize) => void) | null = null;
  let lastSize = { width: 0, height: 0 };
  const rec = (name: string, arg?: unknown) => {
    calls.push(arg === undefined ? [name] : [name, arg]);
  };
  const fake: Fake = {
    calls,
    state: { maximized: false, fullscreen: false, minimized: false, scale: 1 },
    gate: null,
    resize: (s) => handler?.(s),
    current_monitor: async () => (rec('current_monitor'), current),
    primary_monitor: async () => (rec('primary_monitor'), opts.primary ?? null),
    set_fullscreen: async (v) => rec('set_fullscreen', v),
    unmaximize: async () => rec('unmaximize'),
    set_min_size: async (s) => rec('set_min_size', s),
    set_size: async (s) => {
      rec('set_size', s);
      lastSize = s;
      if (fake.gate) await fake.gate;
    },
    outer_size: async () => (rec('outer_size'), opts.outer ?? lastSize),
    set_position: async (p) => rec('set_position', p),
    is_maximized: async () => fake.state.maximized,
    is_fullscreen: async () => fake.state.fullscreen,
    is_minimized: async () => fake.state.minimized,
    scale_factor: async () => fake.state.scale,
    onResized: async (h) => {
      handler = h;
      return () => {
        handler = null;
      };
    },
    minimize: async () => undefined,
    toggle_maximize: async () => undefined,
    close: async () => undefined,
    start_dragging: async () => undefined,
    set_always_on_top: async () => undefined,
    is_always_on_top: async () => false,
    set_close_guard: async () => undefined,
    onCloseRequested: async () => () => {},
  };
  return fake;
}

const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null');
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  resetWindowSizeState();
});

describe('clampWindowSize', () => {
  it.each([
    ['default bound keeps the default', { width: 1200, height: 820 }, undefined, { width: 1200, height: 820 }],
    ['below the minimum', { width: 500, height: 400 }, { width: 1920, height: 1040 }, { width: 960, height: 720 }],
    ['above the work area', { width: 5000, height: 3000 }, { width: 1920, height: 1040 }, { width: 1920, height: 1040 }],
    ['a bound below the minimum wins', { width: 1200, height: 820 }, { width: 1280, height: 680 }, { width: 1200, height: 680 }],
    ['fractions survive', { width: 1300, height: 900 }, { width: 1228.8, height: 652.8 }, { width: 1228.8, height: 652.8 }],
    ['each bad member falls back alone', { width: '1500', height: 900 }, { width: 1920, height: 1040 }, { width: 1200, height: 900 }],
    ['zero, negative', { width: 0, height: -5 }, { width: 1920, height: 1040 }, { width: 1200, height: 820 }],
    ['infinite and NaN', { width: Infinity, height: NaN }, { width: 1920, height: 1040 }, { width: 1200, height: 820 }],
    ['null', null, { width: 1920, height: 1040 }, { width: 1200, height: 820 }],
    ['an array', [1, 2], { width: 1920, height: 1040 }, { width: 1200, height: 820 }],
  ])('%s', (_name, value, bound, expected) => {
    expect(clampWindowSize(value, bound)).toEqual(expected);
  });
});

describe('restoreWindowSize', () => {
  it('applies the default, centred in the work area, in the fixed order, and stores it', async () => {
    const win = fakeWindow(monitor(1920, 1040, 1, 0, 0));
    setWindowServiceFactory(() => win);
    await restoreWindowSize();
    expect(win.calls).toEqual([
      ['current_monitor'],
      ['set_fullscreen', false],
      ['unmaximize'],
      ['set_min_size', { width: 960, height: 720 }],
      ['set_size', { width: 1200, height: 820 }],
      ['outer_size'],
      ['set_position', { x: 360, y: 110 }],
    ]);
    expect(localStorage.getItem(KEY)).toBe('{"width":1200,"height":820}');
  });

  it.each([
    ['oversized', '{"width":5000,"height":3000}', monitor(1920, 1040, 1, 0, 0), { width: 1920, height: 1040 }, { width: 960, height: 720 }],
    ['small work area limits the minimum', null, monitor(1280, 680), { width: 1200, height: 680 }, { width: 960, height: 680 }],
    ['not JSON', 'not json', monitor(1920, 1040), { width: 1200, height: 820 }, { width: 960, height: 720 }],
    ['fractional scale', '{"width":1300,"height":900}', monitor(1536, 816, 1.25), { width: 1228.8, height: 652.8 }, { width: 960, height: 652.8 }],
  ])('%s', async (_name, text, mon, size, min) => {
    if (text !== null) localStorage.setItem(KEY, text);
    const win = fakeWindow(mon);
    setWindowServiceFactory(() => win);
    await restoreWindowSize();
    expect(win.calls).toContainEqual(['set_size', size]);
    expect(win.calls).toContainEqual(['set_min_size', min]);
    expect(stored()).toEqual(size);
  });

  it('never places the window left of or above the work area', async () => {
    localStorage.setItem(KEY, '{"width":5000,"height":3000}');
    const win = fakeWindow(monitor(1920, 1040, 1, 100, 50), { outer: { width: 1940, height: 1080 } });
    setWindowServiceFactory(() => win);
    await restoreWindowSize();
    expect(win.calls).toContainEqual(['set_position', { x: 100, y: 50 }]);
  });

  it('without any monitor uses the default bound and does not centre', async () => {
    localStorage.setItem(KEY, '{"width":1600,"height":1000}');
    const win = fakeWindow(null);
    setWindowServiceFactory(() => win);
    await restoreWindowSize();
    expect(win.calls.map((c) => c[0])).toEqual([
      'current_monitor',
      'primary_monitor',
      'set_fullscreen',
      'unmaximize',
      'set_min_size',
      'set_size',
    ]);
    expect(stored()).toEqual({ width: 1200, height: 820 });
  });

  it('a failing step rejects and stores nothing', async () => {
    const win = fakeWindow(monitor(1920, 1040));
    win.unmaximize = async () => {
      throw new Error('refused');
    };
    setWindowServiceFactory(() => win);
    await expect(restoreWindowSize()).rejects.toThrow('refused');
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});

describe('resize events', () => {
  async function restored() {
    const win = fakeWindow(monitor(1920, 1040));
    setWindowServiceFactory(() => win);
    await restoreWindowSize();
    return win;
  }

  it('stores the logical size of a user resize', async () => {
    const win = await restored();
    win.state.scale = 1.25;
    win.resize({ width: 1500, height: 1000 });
    await flush();
    expect(stored()).toEqual({ width: 1200, height: 800 });
  });

  it('of two quick resizes only the later stores', async () => {
    const win = await restored();
    win.resize({ width: 1000, height: 800 });
    win.resize({ width: 1100, height: 900 });
    await flush();
    expect(stored()).toEqual({ width: 1100, height: 900 });
  });

  it.each([
    ['maximised', { maximized: true }],
    ['full screen', { fullscreen: true }],
    ['minimised', { minimized: true }],
  ])('stores nothing while %s', async (_name, state) => {
    const win = await restored();
    Object.assign(win.state, state);
    win.resize({ width: 1900, height: 1000 });
    await flush();
    expect(stored()).toEqual({ width: 1200, height: 820 });
  });

  it('ignores a zero size', async () => {
    const win = await restored();
    win.resize({ width: 0, height: 0 });
    await flush();
    expect(stored()).toEqual({ width: 1200, height: 820 });
  });

  it('a resize taken up before an apply began does not store after it', async () => {
    const win = await restored();
    let release!: () => void;
    win.scale_factor = () => new Promise((r) => (release = () => r(1)));
    win.resize({ width: 1000, height: 800 });
    await flush();
    await resetWindowSize();
    release();
    await flush();
    expect(stored()).toEqual({ width: 1200, height: 820 });
  });
});

describe('resetWindowSize', () => {
  it('does nothing while an apply runs', async () => {
    const win = fakeWindow(monitor(1920, 1040));
    let open!: () => void;
    win.gate = new Promise((r) => (open = r));
    setWindowServiceFactory(() => win);
    const first = resetWindowSize();
    await flush();
    const before = win.calls.length;
    await resetWindowSize();
    expect(win.calls.length).toBe(before);
    open();
    await first;
  });
});
