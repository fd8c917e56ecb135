// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { lockDownPage, startupHandshake } from './handshake';

function deps(overrides: Partial<Parameters<typeof startupHandshake>[0]> = {}) {
  const order: string[] = [];
  const d = {
    sleep: vi.fn(async (ms: number) => void order.push(`sleep ${ms}`)),
    restoreWindowSize: vi.fn(async () => void order.push('restore')),
    windowStart: vi.fn(async () => void order.push('window_start')),
    initHostPlatform: vi.fn(async () => void order.push('platform')),
    ...overrides,
  };
  return { d, order };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('start-up handshake', () => {
  it.each([
    ['absent key: first start', null, 3500, 'true'],
    ['empty key: first start', '', 3500, 'true'],
    ['any value: later start, key kept', 'yes', 100, 'yes'],
  ])('%s', async (_name, stored, delay, after) => {
    if (stored !== null) localStorage.setItem('startup_animation_done', stored);
    const { d, order } = deps();
    await startupHandshake(d);
    expect(order).toEqual([`sleep ${delay}`, 'restore', 'window_start', 'platform']);
    expect(localStorage.getItem('startup_animation_done')).toBe(after);
  });

  it('a failed size restore is a console warning and the window is still shown', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { d, order } = deps({ restoreWindowSize: vi.fn().mockRejectedValue(new Error('no monitor')) });
    await startupHandshake(d);
    expect(warn).toHaveBeenCalledWith('Failed to restore window size', expect.any(Error));
    expect(order).toContain('window_start');
  });

  it('a rejected window_start leaves the first-start key unset and rejects', async () => {
    const { d, order } = deps({ windowStart: vi.fn().mockRejectedValue(new Error('refused')) });
    await expect(startupHandshake(d)).rejects.toThrow('refused');
    expect(order).not.toContain('platform');
    expect(localStorage.getItem('startup_animation_done')).toBeNull();
  });
});

describe('page lock-down', () => {
  lockDownPage(window);
  const press = (key: string, mods: KeyboardEventInit = {}) => {
    const e = new KeyboardEvent('keydown', { key, cancelable: true, ...mods });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  };

  it.each([
    ['F12', {}, true],
    ['I', { ctrlKey: true, shiftKey: true }, true],
    ['c', { ctrlKey: true, shiftKey: true }, true],
    ['J', { ctrlKey: true, shiftKey: true }, false],
    ['i', { ctrlKey: true }, false],
    ['a', {}, false],
  ])('%s %j blocked: %s', (key, mods, blocked) => {
    expect(press(key, mods)).toBe(blocked);
  });

  it('cancels the context menu', () => {
    const e = new MouseEvent('contextmenu', { cancelable: true });
    window.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
  });
});
