// Vite plugin: Quasar's stylesheet in two parts. The pages get the rules
// of the components it uses (with Quasar's base, plugins and utility classes);
// the rules of every other component come after the load event, in a sheet
// placed ahead of all the others. Quasar's single sheet is 216 KB, and the
// web view read and indexed all of it before the first screen, mostly for
// components the home page never shows.
//
// Order matters in a cascade: the later part goes in before the start sheet,
// so utility classes and the application's own styles still come after every
// component rule, as they did in Quasar's single sheet. A rule goes into the
// later part only when every Quasar block it names belongs to a later
// component, so no rule the start page needs waits.
import fs from 'node:fs';
import path from 'node:path';
import postcss, { type AtRule, type ChildNode, type Container, type Root, type Rule } from 'postcss';
import type { Plugin } from 'vite';

// The later part, as `import href from 'quasar-later.css?url'`.
const LATER_CSS_ID = 'quasar-later.css';

// Component folders of quasar/src/components whose rules the start page
// needs. The build fails when the start page imports a component missing here.
const START_COMPONENTS = [
  'avatar', 'badge', 'btn', 'btn-dropdown', 'btn-group', 'btn-toggle', 'card', 'checkbox', 'chip', 'dialog',
  'field', 'icon', 'input', 'item', 'linear-progress', 'menu', 'option-group', 'radio', 'select', 'separator',
  'space', 'spinner', 'toggle', 'toolbar', 'tooltip',
];

const BLOCK = /\.(q-[a-z0-9]+(?:-[a-z0-9]+)*)/g;

function blocksOf(text: string): Set<string> {
  return new Set([...text.matchAll(BLOCK)].map((m) => m[1]));
}

// The Quasar blocks (`q-table` of `.q-table__top`) each component folder styles.
function componentBlocks(quasarSrc: string): Map<string, Set<string>> {
  const dir = path.join(quasarSrc, 'components');
  const out = new Map<string, Set<string>>();
  for (const name of fs.readdirSync(dir)) {
    const folder = path.join(dir, name);
    const text = fs
      .readdirSync(folder)
      .filter((f) => f.endsWith('.sass'))
      .map((f) => fs.readFileSync(path.join(folder, f), 'utf8'))
      .join('\n');
    out.set(name, blocksOf(text));
  }
  return out;
}

/** The blocks whose rules may wait: styled by some component outside `start`, and by none in it. */
export function laterBlocks(blocks: Map<string, Set<string>>, start: readonly string[]): Set<string> {
  const needed = new Set<string>();
  for (const name of start) for (const b of blocks.get(name) ?? []) needed.add(b);
  const later = new Set<string>();
  for (const [name, set] of blocks) {
    if (start.includes(name)) continue;
    for (const b of set) if (!needed.has(b)) later.add(b);
  }
  return later;
}

function ruleIsLater(rule: Rule, later: Set<string>): boolean {
  const named = blocksOf(rule.selector);
  if (named.size === 0) return false;
  for (const b of named) if (!later.has(b)) return false;
  return true;
}

// Moves the later rules of `from` into `to`, keeping at-rule wrappers (media
// queries) on both sides and the rules' order within each side.
function moveLater(from: Container, to: Container, later: Set<string>): void {
  for (const node of [...(from.nodes ?? [])] as ChildNode[]) {
    if (node.type === 'rule') {
      if (ruleIsLater(node, later)) to.append(node.remove());
    } else if (node.type === 'atrule' && (node.name === 'media' || node.name === 'supports') && node.nodes) {
      const copy: AtRule = node.clone({ nodes: [] });
      moveLater(node, copy, later);
      if (copy.nodes?.length) to.append(copy);
      if (!node.nodes.length) node.remove();
    } else if (node.type === 'comment') {
      node.remove();
    }
  }
}

/** Splits Quasar's stylesheet into the start part and the later part. */
export function splitQuasarCss(css: string, later: Set<string>): { start: string; later: string } {
  const root: Root = postcss.parse(css);
  const rest = postcss.root();
  moveLater(root, rest, later);
  return { start: root.toString(), later: rest.toString() };
}

export function quasarStartCss(webRoot: string, start: readonly string[] = START_COMPONENTS): Plugin {
  const quasarDir = path.join(webRoot, 'node_modules/quasar');
  const quasarCss = path.join(quasarDir, 'dist/quasar.css');
  const laterFile = path.join(webRoot, 'node_modules/.cache/belvarin-quasar-css', LATER_CSS_ID);
  let startText = '';
  return {
    name: 'belvarin-quasar-start-css',
    enforce: 'pre',
    configResolved() {
      const blocks = componentBlocks(path.join(quasarDir, 'src'));
      const parts = splitQuasarCss(fs.readFileSync(quasarCss, 'utf8'), laterBlocks(blocks, start));
      startText = parts.start;
      fs.mkdirSync(path.dirname(laterFile), { recursive: true });
      fs.writeFileSync(laterFile, parts.later);
    },
    resolveId(source) {
      const [id, query] = source.split('?');
      if (id !== LATER_CSS_ID) return null;
      return query ? `${laterFile}?${query}` : laterFile;
    },
    // `quasar/dist/quasar.css`, wherever it is imported, is the start part.
    load(id) {
      return id.split('?')[0] === quasarCss ? startText : null;
    },
    generateBundle(_options, bundle) {
      // Every Quasar component the start page imports must have its rules at start.
      const entry = Object.values(bundle).find(
        (c) => c.type === 'chunk' && c.isEntry && c.facadeModuleId?.endsWith('index.html'),
      );
      if (!entry || entry.type !== 'chunk') return;
      const seen = new Set<string>();
      const stack = [entry.fileName];
      const missing = new Set<string>();
      while (stack.length) {
        const file = stack.pop()!;
        const chunk = bundle[file];
        if (seen.has(file) || !chunk || chunk.type !== 'chunk') continue;
        seen.add(file);
        for (const id of chunk.moduleIds) {
          const m = /quasar[\\/]src[\\/]components[\\/]([a-z-]+)[\\/]/.exec(id);
          if (m && !start.includes(m[1])) missing.add(m[1]);
        }
        stack.push(...chunk.imports);
      }
      if (missing.size) {
        this.error(`the start page uses Quasar components whose styles come later: ${[...missing].join(', ')}`);
      }
    },
  };
}
