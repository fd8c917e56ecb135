// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Dark } from 'quasar';
import { applyTheme, getStoredTheme, initTheme } from './theme';

const PALETTE: Record<string, Record<string, string>> = {
  dark: { '--color-primary': '#0a84ff', '--color-success': '#32d74b', '--color-bg-elevated': '#2c2c2e' },
  gray: { '--color-primary': '#007aff', '--color-warning': '#ff9f0a', '--color-bg-elevated': '#3a3d4c' },
};

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  document.body.removeAttribute('style');
  // jsdom does not cascade custom properties from style sheets: serve the palette directly.
  const real = window.getComputedStyle;
  vi.spyOn(window, 'getComputedStyle').mockImplementation((el: Element) => {
    const style = real(el);
    const theme = document.documentElement.getAttribute('data-theme') ?? 'light';
    return new Proxy(style, {
      get(target, prop) {
        if (prop === 'getPropertyValue') return (name: string) => ` ${PALETTE[theme]?.[name] ?? ''} `;
        return Reflect.get(target, prop);
      },
    });
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('stored theme', () => {
  it.each([
    [null, 'light'],
    ['', 'light'],
    ['blue', 'light'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['gray', 'gray'],
  ])('%j reads as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('app_theme', stored);
    expect(getStoredTheme()).toBe(expected);
  });
});

describe('applyTheme', () => {
  it('sets the attribute, stores, turns dark mode on, then sets the kit colours and announces', () => {
    const events: string[] = [];
    const seen: string[] = [];
    const listener = (e: Event) => {
      events.push((e as CustomEvent).detail.theme);
      seen.push(document.body.style.getPropertyValue('--q-positive'));
    };
    document.addEventListener('app-theme-change', listener);
    applyTheme('dark');
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(localStorage.getItem('app_theme')).toBe('dark');
    expect(Dark.isActive).toBe(true);
    expect(events).toEqual([]);
    vi.runAllTimers();
    expect(events).toEqual(['dark']);
    expect(seen).toEqual(['#32d74b']);
    expect(document.body.style.getPropertyValue('--q-dark')).toBe('#2c2c2e');
    document.removeEventListener('app-theme-change', listener);
  });

  it('gray gives the kit its primary, warning and dark and keeps colours that read empty', () => {
    document.body.style.setProperty('--q-negative', '#keep');
    applyTheme('gray');
    vi.runAllTimers();
    expect(document.body.style.getPropertyValue('--q-primary')).toBe('#007aff');
    expect(document.body.style.getPropertyValue('--q-warning')).toBe('#ff9f0a');
    expect(document.body.style.getPropertyValue('--q-dark')).toBe('#3a3d4c');
    expect(document.body.style.getPropertyValue('--q-negative')).toBe('#keep');
    expect(Dark.isActive).toBe(true);
  });

  it('two quick changes end with the later theme announced last', () => {
    const events: string[] = [];
    document.addEventListener('app-theme-change', (e) => events.push((e as CustomEvent).detail.theme));
    applyTheme('dark');
    applyTheme('light');
    vi.runAllTimers();
    expect(events).toEqual(['dark', 'light']);
    expect(Dark.isActive).toBe(false);
  });

  it('initTheme applies the stored theme', () => {
    localStorage.setItem('app_theme', 'gray');
    initTheme();
    expect(document.documentElement.dataset.theme).toBe('gray');
    expect(Dark.isActive).toBe(true);
  });
});
