// The number discipline of the number input: what counts as a number while
// typing, how a device value is shown, and the bounds applied on commit.
// Display never rounds: a value shown and left untouched must be the value the
// device sent, or a look at a field would write a different number back.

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
