// Translucent tints of colours that components receive as values (a palette
// word, a `var(--…)` of the palette, a hex colour). The desktop's web engine
// (Chromium 102) has no color-mix(), so a tint is rgba() over the palette's
// `-rgb` channels, or over the channels of a hex colour.

// The UI kit's colour names, as the palette colours they follow.
const KIT_TO_PALETTE: Record<string, string> = {
  primary: 'primary',
  secondary: 'accent',
  accent: 'accent',
  info: 'accent',
  positive: 'success',
  negative: 'danger',
  warning: 'warning',
};
const PALETTE_WITH_CHANNELS = new Set(['primary', 'accent', 'success', 'warning', 'danger']);

function hexChannels(hex: string): string | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return null;
  const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)).join(', ');
}

/**
 * `color` at `alpha` over transparent, or null for a colour whose channels
 * are not known (a colour name such as "orange"): the caller then shows no tint.
 */
export function tint(color: string, alpha: number): string | null {
  const word = color.trim();
  const fromVar = /^var\(--(?:color-|q-)?([a-z]+)\s*(?:,\s*([^)]*))?\)$/i.exec(word);
  const name = fromVar ? fromVar[1] : word;
  const palette = fromVar && word.startsWith('var(--color-') ? name : KIT_TO_PALETTE[name.toLowerCase()];
  const fallback = hexChannels(fromVar?.[2] ?? word);
  if (palette && PALETTE_WITH_CHANNELS.has(palette)) {
    return `rgba(var(--color-${palette}-rgb${fallback ? `, ${fallback}` : ''}), ${alpha})`;
  }
  return fallback ? `rgba(${fallback}, ${alpha})` : null;
}
