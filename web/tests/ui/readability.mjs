// What "readable" means in the UI checks: every visible text of a part of the
// page against what lies behind it, by the WCAG 2 contrast ratio. Colours are
// read as the page computes them and composited with every translucent layer
// and opacity between the text and the first opaque background, so a theme
// that leaves a light card under light text, or dark text on a dark panel,
// fails. Disabled controls are left out, as WCAG leaves them out.
//
// Two bars. Text in the theme's own text colours (default and primary) must
// reach 4.5:1 (3:1 when large: 24 px, or 18.66 px bold). Every other text must
// reach 3:1: the palette's secondary text and the white on the brand colour
// are the design's own choices and sit between the two bars (4.0 to 4.4:1 in
// light), while a text that the theme forgot falls far below both. Text drawn
// in one of the palette's signal colours themselves (brand, accent, success,
// warning, danger) is left out: its contrast is the palette's (red on the
// light background is 2.9:1), not something a page can get wrong.

export function measureContrast(root) {
  return root.evaluate((rootEl) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    // The canvas turns any CSS colour syntax (rgb, color-mix, oklch …) into sRGB bytes.
    const rgba = (css) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = '#000';
      ctx.fillStyle = css;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      // A fully transparent fill reads back as black: keep its alpha only.
      return a === 0 ? [0, 0, 0, 0] : [r, g, b, a / 255];
    };
    const over = (top, bottom) => {
      const a = top[3] + bottom[3] * (1 - top[3]);
      if (a === 0) return [0, 0, 0, 0];
      const mix = (i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a;
      return [mix(0), mix(1), mix(2), a];
    };
    const luminance = ([r, g, b]) => {
      const lin = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const ratio = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const hex = (c) => `#${c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
    // The canvas of the page: the root element's background, else the body's,
    // else white. The desktop window itself is transparent around the app's
    // rounded rectangle, so measure inside that rectangle (#app.theme).
    const canvasColour = () => {
      for (const el of [document.documentElement, document.body]) {
        const c = rgba(getComputedStyle(el).backgroundColor);
        if (c[3] > 0) return over(c, [255, 255, 255, 1]);
      }
      return [255, 255, 255, 1];
    };
    const pageBackground = canvasColour();
    const rootStyle = getComputedStyle(document.documentElement);
    const themeText = ['--font-color', '--color-text-primary']
      .map((v) => rootStyle.getPropertyValue(v).trim())
      .filter(Boolean)
      .map(rgba);
    const signal = ['--color-primary', '--color-accent', '--color-success', '--color-warning', '--color-danger']
      .map((v) => rootStyle.getPropertyValue(v).trim())
      .filter(Boolean)
      .map(rgba);
    const same = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= (i === 3 ? 0.01 : 1));
    // What lies behind an element: its own and its ancestors' backgrounds,
    // each faded by its opacity, down to the first opaque one.
    const behind = (el) => {
      const layers = [];
      for (let e = el; e; e = e.parentElement) {
        const style = getComputedStyle(e);
        const c = rgba(style.backgroundColor);
        const opacity = Number(style.opacity);
        if (c[3] > 0) layers.push([c[0], c[1], c[2], c[3] * opacity]);
        if (c[3] * opacity >= 1) break;
      }
      return layers.reduceRight((acc, layer) => over(layer, acc), pageBackground);
    };
    const fadedBy = (el) => {
      let o = 1;
      for (let e = el; e && e !== document.documentElement; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
      return o;
    };
    const disabled = (el) => !!el.closest('[disabled], .disabled, [aria-disabled="true"], .q-field--disabled');
    const visible = (el, node) => {
      if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) return false;
      const range = document.createRange();
      range.selectNodeContents(node);
      const rect = range.getBoundingClientRect();
      return rect.width > 0 && rect.height > 0;
    };

    const failures = [];
    let measured = 0;
    const walker = document.createTreeWalker(rootEl, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      const el = node.parentElement;
      if (!text || !el || disabled(el) || !visible(el, node)) continue;
      const style = getComputedStyle(el);
      // Icon ligatures (material icons) are glyphs, not text.
      if (/material-icons|Material Icons/.test(style.fontFamily)) continue;
      const fgRaw = rgba(style.color);
      if (signal.some((c) => same(c, fgRaw))) continue;
      const bg = behind(el);
      const fg = over([fgRaw[0], fgRaw[1], fgRaw[2], fgRaw[3] * fadedBy(el)], bg);
      const size = Number.parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const need = !large && themeText.some((t) => same(t, fgRaw)) ? 4.5 : 3;
      const got = ratio(fg, bg);
      measured += 1;
      if (got < need) {
        const owner = el.closest('[data-testid]')?.dataset.testid ?? el.className;
        failures.push({ text: text.slice(0, 40), owner, colour: hex(fg), background: hex(bg), ratio: Number(got.toFixed(2)), need });
      }
    }
    const backdrop = behind(rootEl);
    return { measured, failures, backdrop: { colour: hex(backdrop), luminance: luminance(backdrop) } };
  });
}

/** A short account of the failures for an assertion message. */
export const describeFailures = (failures) =>
  failures.slice(0, 8).map((f) => `"${f.text}" (${f.owner}) ${f.colour} on ${f.background} = ${f.ratio} < ${f.need}`).join('; ') +
  (failures.length > 8 ? ` … ${failures.length - 8} more` : '');
