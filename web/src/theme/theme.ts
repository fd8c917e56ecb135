import { Dark, setCssVar } from 'quasar';
import { THEME_KEY, readLocal, writeLocal } from '@/utils/storageKeys';

export type ThemeId = 'light' | 'dark' | 'gray';
export const THEME_IDS: ThemeId[] = ['light', 'dark', 'gray'];
export const THEME_CHANGE_EVENT = 'app-theme-change';

export function getStoredTheme(): ThemeId {
  const stored = readLocal(THEME_KEY);
  return stored === 'dark' || stored === 'gray' ? stored : 'light';
}

// Brand colour of the UI kit <- palette variable, in the order they are applied.
const BRAND_FROM_PALETTE: [string, string][] = [
  ['primary', '--color-primary'],
  ['secondary', '--color-accent'],
  ['accent', '--color-accent'],
  ['info', '--color-accent'],
  ['positive', '--color-success'],
  ['negative', '--color-danger'],
  ['warning', '--color-warning'],
  ['dark', '--color-bg-elevated'],
];

export function applyTheme(theme: string): void {
  const html = document.documentElement;
  html.setAttribute('data-theme', theme);
  writeLocal(THEME_KEY, theme);
  Dark.set(theme === 'dark' || theme === 'gray');
  // The new palette is in effect only after this turn of the event loop.
  setTimeout(() => {
    const style = getComputedStyle(html);
    for (const [brand, variable] of BRAND_FROM_PALETTE) {
      const value = style.getPropertyValue(variable).trim();
      if (value) setCssVar(brand, value, document.body);
    }
    document.dispatchEvent(new CustomEvent(THEME_CHANGE_EVENT, { detail: { theme } }));
  }, 0);
}

export function initTheme(): void {
  applyTheme(getStoredTheme());
}
