// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { isPicturePath, isSameOriginPicturePath, processSvg, sanitizeSvg } from './svgIcon';

describe('picture paths', () => {
  it.each([
    ['home', false],
    ['/maximize_macos.svg', true],
    ['icons/x.svg', true],
  ])('%s is a picture: %s', (icon, expected) => {
    expect(isPicturePath(icon)).toBe(expected);
  });

  it.each([
    ['/maximize_macos.svg', true],
    ['/icons/a.svg', true],
    ['//evil.example/x.svg', false],
    ['/\\evil.example/x.svg', false],
    ['https://evil.example/x.svg', false],
    ['data:image/svg+xml,<svg/>', false],
    ['icons/x.svg', false],
  ])('%s may be fetched: %s', (path, expected) => {
    expect(isSameOriginPicturePath(path)).toBe(expected);
  });
});

describe('processSvg', () => {
  it.each([
    ['only fill none gets a fill on the svg', '<svg viewBox="0 0 1 1"><path fill="none" d="M0"/></svg>', /<svg [^>]*fill="currentColor"[^>]*><path fill="none"/, 'stroke'],
    ['fills are recoloured', '<svg><path fill="#000" d="M0"/></svg>', /path fill="currentColor"/, '#000'],
    ['fill none with stroke: strokes only', '<svg><path fill="none" stroke="#123" d="M0"/></svg>', /fill="none" stroke="currentColor"/, '#123'],
    ['fill and stroke both', '<svg><path fill="#111" stroke="#222"/></svg>', /fill="currentColor" stroke="currentColor"/, '#111'],
    ['class and id are removed', '<svg class="a" id="b"><path fill="#000"/></svg>', /^<svg /, 'class='],
  ])('%s', (_name, raw, present, absent) => {
    const out = processSvg(raw, 10);
    expect(out).toMatch(present);
    expect(out).not.toContain(absent);
  });

  it('sets or adds the size on the svg element', () => {
    expect(processSvg('<svg width="24" height="24"><path fill="#000"/></svg>', 10)).toMatch(/<svg [^>]*width="10px"[^>]*height="10px"|<svg [^>]*height="10px"[^>]*width="10px"/);
    const added = processSvg('<svg><path fill="#000"/></svg>', '2em');
    expect(added).toContain('width="2em"');
    expect(added).toContain('height="2em"');
  });
});

describe('sanitizeSvg', () => {
  it('drops scripts, foreignObject and event attributes', () => {
    const raw =
      '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script>' +
      '<foreignObject><div>x</div></foreignObject><a href="javascript:alert(3)"><path onclick="x()" d="M0"/></a></svg>';
    const out = sanitizeSvg(raw);
    expect(out).not.toMatch(/script|foreignObject|onload|onclick|javascript:/i);
    expect(out).toContain('<path');
  });
});
