// The serial assistant page's small rules: the status line, the side panel's
// width range, the line-setting choices and the ANSI palette all viewers share.
import type { TextSegment } from '@/platform/transport';

export const BAUD_RATES = [1200, 2400, 4800, 9600, 14400, 19200, 38400, 43000, 57600, 76800, 115200, 230400, 460800, 921600];
export const DATA_BITS = [5, 6, 7, 8];
export const STOP_BITS = [1, 2];
export const PANEL_DEFAULT_WIDTH = 280;

interface LineSettings {
  port?: string | null;
  baud?: number | null;
  dataBits?: number | null;
  stopBits?: number | null;
  parityBits?: number | null;
}

const PARITY_LETTER = ['N', 'O', 'E'];

/** " · COM3 · 9600 / 7E2" after the link state, or nothing without a port. */
export function statusSuffix(cfg: LineSettings): string {
  if (!cfg.port) return '';
  const parity = PARITY_LETTER[cfg.parityBits ?? 0] ?? 'N';
  return ` · ${cfg.port} · ${cfg.baud || 115200} / ${cfg.dataBits || 8}${parity}${cfg.stopBits || 1}`;
}

/** The side panel's width range on a page of the given width. */
export function panelWidthRange(pageWidth: number): { min: number; max: number } {
  const max = Math.floor(0.3 * pageWidth);
  return { min: Math.min(PANEL_DEFAULT_WIDTH, max), max };
}

export function clampPanelWidth(width: number, pageWidth: number): number {
  const { min, max } = panelWidthRange(pageWidth);
  return Math.max(min, Math.min(max, width));
}

export interface ThemeColors {
  text: string;
  secondary: string;
  faint: string;
  primary: string;
  success: string;
  danger: string;
  warning: string;
  info: string;
  border: string;
  bubble: string;
  hover: string;
  selection: string;
  selectionText: string;
}

export const FALLBACK_THEME: ThemeColors = {
  text: '#202124',
  secondary: '#6b7280',
  faint: '#9ca3af',
  primary: '#007aff',
  success: '#009688',
  danger: '#ff3b30',
  warning: '#ff9500',
  info: '#6b7280',
  border: 'rgba(0,0,0,.08)',
  bubble: 'rgba(0,0,0,.025)',
  hover: 'rgba(128,128,128,.08)',
  selection: '#007aff',
  selectionText: '#202124',
};

/** Reads the theme's colours from the document's style variables. */
export function readThemeColors(root: Element | null = typeof document !== 'undefined' ? document.documentElement : null): ThemeColors {
  if (!root || typeof getComputedStyle !== 'function') return { ...FALLBACK_THEME };
  const style = getComputedStyle(root);
  const pick = (fallback: string, ...names: string[]) => {
    for (const n of names) {
      const v = style.getPropertyValue(n).trim();
      if (v) return v;
    }
    return fallback;
  };
  const text = pick(FALLBACK_THEME.text, '--font-color', '--color-text-primary');
  const primary = pick(FALLBACK_THEME.primary, '--color-primary', '--q-primary');
  return {
    text,
    secondary: pick(FALLBACK_THEME.secondary, '--color-text-secondary'),
    faint: pick(FALLBACK_THEME.faint, '--color-text-faint'),
    primary,
    success: pick(FALLBACK_THEME.success, '--color-success', '--q-positive'),
    danger: pick(FALLBACK_THEME.danger, '--color-danger', '--q-negative'),
    warning: pick(FALLBACK_THEME.warning, '--color-warning', '--q-warning'),
    info: pick(FALLBACK_THEME.info, '--color-ansi-cyan', '--color-info-text'),
    border: pick(FALLBACK_THEME.border, '--color-border-subtle', '--border-subtle'),
    bubble: pick(FALLBACK_THEME.bubble, '--bg-theme', '--color-surface-muted'),
    hover: pick(FALLBACK_THEME.hover, '--mouse-subtle'),
    selection: primary,
    selectionText: text,
  };
}

interface SegmentStyle {
  color: string | null;
  background: string | null;
  bold: boolean;
  dim: boolean;
  underline: boolean;
}

const FG_FIXED: Record<number, string> = { 30: '#000', 35: '#f0f', 37: '#fff', 90: '#888', 95: '#f4f', 97: '#fff' };
const BG: Record<number, [string, string]> = {
  40: ['#000', '#fff'],
  41: ['red', '#fff'],
  42: ['#0f0', '#000'],
  43: ['#ff0', '#000'],
  44: ['#0080ff', '#fff'],
  45: ['#f0f', '#fff'],
  46: ['#0ff', '#000'],
  47: ['#fff', '#000'],
  100: ['#888', '#fff'],
  101: ['#f44', '#fff'],
  102: ['#4f4', '#000'],
  103: ['#ff4', '#000'],
  104: ['#44f', '#fff'],
  105: ['#f4f', '#fff'],
  106: ['#4ff', '#000'],
  107: ['#fff', '#000'],
};

function foregroundColor(code: number, theme: Pick<ThemeColors, 'danger' | 'success' | 'warning' | 'primary' | 'info'>): string | null {
  if (FG_FIXED[code]) return FG_FIXED[code];
  switch (code) {
    case 31:
    case 91:
      return theme.danger;
    case 32:
    case 92:
      return theme.success;
    case 33:
    case 93:
      return theme.warning;
    case 34:
    case 94:
      return theme.primary;
    case 36:
    case 96:
      return theme.info || '#00acc1';
    default:
      return null;
  }
}

/** A segment's colours: a background's text colour wins over the foreground. */
export function segmentStyle(seg: Pick<TextSegment, 'fg' | 'bg' | 'bold' | 'dim' | 'underline'>, theme: ThemeColors): SegmentStyle {
  const bg = BG[seg.bg];
  return {
    color: bg ? bg[1] : foregroundColor(seg.fg, theme),
    background: bg ? bg[0] : null,
    bold: !!seg.bold,
    dim: !!seg.dim,
    underline: !!seg.underline,
  };
}

/** The same style for list viewers, as inline CSS. */
export function segmentCss(seg: TextSegment, theme: ThemeColors): Record<string, string> {
  const s = segmentStyle(seg, theme);
  const css: Record<string, string> = {};
  if (s.color) css.color = s.color;
  if (s.background) css.background = s.background;
  if (s.bold) {
    css.fontWeight = '500';
    css.webkitTextStroke = `0.3px ${s.color ?? 'currentColor'}`;
  }
  if (s.dim) css.opacity = '0.6';
  if (s.underline) css.textDecoration = 'underline';
  return css;
}
