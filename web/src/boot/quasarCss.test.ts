// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { laterBlocks, splitQuasarCss } from './quasarCss';
import { insertLaterStyles } from './laterStyles';

const blocks = new Map<string, Set<string>>([
  ['btn', new Set(['q-btn'])],
  ['input', new Set(['q-field', 'q-textarea'])],
  ['field', new Set(['q-field'])],
  ['select', new Set(['q-select', 'q-field'])],
  ['table', new Set(['q-table', 'q-markup-table'])],
  ['date', new Set(['q-date'])],
]);

describe("Quasar's stylesheet in two parts", () => {
  it('lets wait only the blocks no start component styles', () => {
    expect([...laterBlocks(blocks, ['btn', 'input'])].sort()).toEqual(['q-date', 'q-markup-table', 'q-select', 'q-table']);
  });

  it('moves a rule only when every block it names waits, in order, media queries on both sides', () => {
    const css = [
      '*,*:before{box-sizing:inherit}',
      '.q-btn{color:red}',
      '.q-table__top{padding:1px}',
      '.q-table .q-btn{margin:0}',
      '.q-date,.q-table{display:block}',
      '.q-select--dense .q-field__control{height:1px}',
      '@media (max-width:599.98px){.q-table--grid{width:1px}.q-btn--round{width:2px}}',
      '@media print{.q-date{display:none}}',
      '@keyframes q-spin{from{opacity:0}}',
      '.hidden{display:none}',
    ].join('\n');
    const { start, later } = splitQuasarCss(css, laterBlocks(blocks, ['btn', 'input']));
    const squash = (s: string) => s.replace(/\s+/g, '');
    expect(squash(later)).toBe(
      squash('.q-table__top{padding:1px}.q-date,.q-table{display:block}@media (max-width:599.98px){.q-table--grid{width:1px}}@media print{.q-date{display:none}}'),
    );
    expect(squash(start)).toBe(
      squash('*,*:before{box-sizing:inherit}.q-btn{color:red}.q-table .q-btn{margin:0}.q-select--dense .q-field__control{height:1px}@media (max-width:599.98px){.q-btn--round{width:2px}}@keyframes q-spin{from{opacity:0}}.hidden{display:none}'),
    );
  });

  it('puts the later sheet ahead of the sheets the page has', () => {
    document.head.innerHTML = '<meta charset="utf-8"><style>html{height:100%}</style><link rel="stylesheet" href="/a.css">';
    insertLaterStyles('/later.css');
    const sheets = [...document.head.querySelectorAll('link[rel="stylesheet"], style')].map((e) => e.getAttribute('href') ?? 'style');
    expect(sheets).toEqual(['/later.css', 'style', '/a.css']);
  });
});
