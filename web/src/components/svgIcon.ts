// Recolouring and sanitising of SVG pictures that AppIcon shows as inner markup.

export function isPicturePath(icon: string | undefined | null): boolean {
  return !!icon && (icon.endsWith('.svg') || icon.startsWith('/'));
}

/**
 * Only the front-end's own files may be fetched: one leading "/", never "//", no
 * scheme. Anything else could pull foreign markup into the page.
 */
export function isSameOriginPicturePath(path: string): boolean {
  return path.startsWith('/') && !path.startsWith('//') && !path.startsWith('/\\') && !/^[a-z][a-z0-9+.-]*:/i.test(path);
}

export function sizeText(size: number | string): string {
  return typeof size === 'number' ? `${size}px` : size;
}

/** Drops scripts, foreignObject and event-handler attributes before the text is inserted as markup. */
export function sanitizeSvg(text: string): string {
  if (typeof DOMParser !== 'undefined') {
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
    const svg = doc.documentElement;
    if (svg && svg.nodeName.toLowerCase() === 'svg' && !doc.querySelector('parsererror')) {
      svg.querySelectorAll('script, foreignObject').forEach((n) => n.remove());
      for (const el of [svg, ...Array.from(svg.querySelectorAll('*'))]) {
        for (const attr of Array.from(el.attributes)) {
          const name = attr.name.toLowerCase();
          const value = attr.value.trim().toLowerCase();
          if (name.startsWith('on') || ((name === 'href' || name === 'xlink:href') && value.startsWith('javascript:'))) {
            el.removeAttribute(attr.name);
          }
        }
      }
      return new XMLSerializer().serializeToString(svg);
    }
  }
  return text
    .replace(/<script[\s\S]*?<\/script\s*>/gi, '')
    .replace(/<script[^>]*\/>/gi, '')
    .replace(/<foreignObject[\s\S]*?<\/foreignObject\s*>/gi, '')
    .replace(/\s+on[a-z0-9_-]*\s*=\s*("[^"]*"|'[^']*'|[^\s>]+)/gi, '');
}

export function processSvg(raw: string, size: number | string): string {
  let text = sanitizeSvg(raw).replace(/\s+(?:class|id)\s*=\s*("[^"]*"|'[^']*')/g, '');
  const fillNone = /\sfill\s*=\s*["']none["']/.test(text);
  const stroke = /\sstroke\s*=\s*["'][^"']*["']/.test(text);
  const fill = /\sfill\s*=\s*["'](?!none["'])[^"']*["']/.test(text);
  const setAll = (attr: 'fill' | 'stroke') =>
    (text = text.replace(new RegExp(`(\\s${attr}\\s*=\\s*)("[^"]*"|'[^']*')`, 'g'), '$1"currentColor"'));
  if (fillNone && stroke) setAll('stroke');
  else if (fill && !stroke) setAll('fill');
  else if (fill && stroke) {
    setAll('fill');
    setAll('stroke');
  } else if (stroke) setAll('stroke');
  else text = text.replace(/<svg\b/, '<svg fill="currentColor"');

  const s = sizeText(size);
  const openTag = /<svg\b[^>]*>/.exec(text);
  if (openTag) {
    let tag = openTag[0];
    const hasWidth = /\swidth\s*=/.test(text);
    const hasHeight = /\sheight\s*=/.test(text);
    tag = tag.replace(/(\swidth\s*=\s*)("[^"]*"|'[^']*')/, `$1"${s}"`).replace(/(\sheight\s*=\s*)("[^"]*"|'[^']*')/, `$1"${s}"`);
    if (!hasWidth) tag = tag.replace(/<svg\b/, `<svg width="${s}"`);
    if (!hasHeight) tag = tag.replace(/<svg\b/, `<svg height="${s}"`);
    text = text.slice(0, openTag.index) + tag + text.slice(openTag.index + openTag[0].length);
  }
  return text;
}
