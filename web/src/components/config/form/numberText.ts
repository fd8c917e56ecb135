// The number discipline of the number input: what counts as a number while
// typing, the two-decimal rounding and the bounds applied on commit.

export const round2 = (x: number): number => Math.round(x * 100) / 100;

/** A finite number from the whole trimmed text, or null ("", "-", "." and "-." are none). */
export function parseNumberText(text: string): number | null {
  const s = text.trim();
  if (s === '' || s === '-' || s === '.' || s === '-.') return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

export function displayNumber(value: unknown): string {
  if (value === undefined || value === null || value === '') return '';
  if (typeof value === 'number' && Number.isFinite(value)) return String(round2(value));
  return String(value);
}

export function clampNumber(n: number, min?: number, max?: number): number {
  let v = n;
  if (typeof min === 'number') v = Math.max(min, v);
  if (typeof max === 'number') v = Math.min(max, v);
  return round2(v);
}
