// The number discipline of the number input: what counts as a number while
// typing, how a device value is shown, and the bounds applied on commit.
// Display never rounds: a value shown and left untouched must be the value the
// device sent, or a look at a field would write a different number back.
import { nearestWhole } from '../protocol/handlers/values';

/** A finite number from the whole trimmed text, or null ("", "-", "." and "-." are none). */
export function parseNumberText(text: string): number | null {
  const s = text.trim();
  if (s === '' || s === '-' || s === '.' || s === '-.') return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

/**
 * The shortest text of a number. A 32-bit float decoded from the device
 * (0.1 arrives as 0.10000000149011612) is shown by the fewest digits that
 * give the same 32 bits back, so 1.0625 reads 1.0625 and 0.1 reads 0.1.
 */
function numberText(x: number): string {
  if (Number.isInteger(x) || Math.fround(x) !== x) return String(x);
  for (let p = 1; p <= 9; p += 1) {
    const text = x.toPrecision(p);
    if (Math.fround(Number(text)) === x) return String(Number(text));
  }
  return String(x);
}

export function displayNumber(value: unknown): string {
  if (value === undefined || value === null || value === '') return '';
  if (typeof value === 'number' && Number.isFinite(value)) return numberText(value);
  return String(value);
}

export function clampNumber(n: number, min?: number, max?: number): number {
  let v = n;
  if (typeof min === 'number') v = Math.max(min, v);
  if (typeof max === 'number') v = Math.min(max, v);
  return v;
}

/** How a committed number differs from the typed one: put in its bounds, or made the whole number the device keeps. */
type CommitAdjustment = 'clamped' | 'rounded';

export interface NumberBounds {
  min?: number;
  max?: number;
  /** The device keeps the field as a whole number: a fraction is committed as the whole number a save writes. */
  whole?: boolean;
}

/**
 * The value a typed number commits to when the field is left, the same value
 * the save then writes, and why it differs from what was typed (null when it
 * does not): out of bounds is said first, since a bound changes the most.
 */
export function commitNumber(n: number, bounds: NumberBounds): { value: number; adjusted: CommitAdjustment | null } {
  const value = clampNumber(bounds.whole ? nearestWhole(n) : n, bounds.min, bounds.max);
  if (value === n) return { value, adjusted: null };
  return { value, adjusted: clampNumber(n, bounds.min, bounds.max) !== n ? 'clamped' : 'rounded' };
}

type Translate = (key: string, params?: Record<string, unknown>) => string;

/** The warning of a committed number that differs from the typed one, naming the field when it has a label. */
export function commitNotice(t: Translate, adjusted: CommitAdjustment, typed: number, value: number, bounds: NumberBounds, label = ''): string {
  const params = { field: label, value: String(typed), range: `${bounds.min ?? ''} ~ ${bounds.max ?? ''}`, result: String(value) };
  return t(`config.limit.${adjusted}${label ? '_field' : ''}`, params);
}
