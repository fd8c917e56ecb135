// Reads the import graph of the front-end (TypeScript files and the <script>
// blocks of single-file components) and judges it against the layer order.
// The judging functions are pure so a test can feed them planted graphs.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import ts from 'typescript';

/** One import between two files, both named relative to web/. */
export interface ImportEdge {
  from: string;
  to: string;
}

interface LayerOrder {
  layers: readonly (readonly string[])[];
  separate: readonly string[];
  knownExceptions?: readonly { from: string; to: string }[];
}

const isSource = (name: string) =>
  (name.endsWith('.ts') || name.endsWith('.vue')) && !/\.(test|bench)\.ts$/.test(name) && !name.endsWith('.d.ts');

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (isSource(name)) out.push(path);
  }
  return out;
}

/** The script text of a file: all of a .ts file, every <script> block of a .vue file. */
export function scriptText(path: string, text: string): string {
  if (!path.endsWith('.vue')) return text;
  const blocks: string[] = [];
  for (const m of text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)) blocks.push(m[1]);
  return blocks.join('\n');
}

/** Every module specifier: imports, `import type`, re-exports and dynamic imports. */
export function specifiers(path: string, text: string): string[] {
  return ts.preProcessFile(scriptText(path, text), true, true).importedFiles.map((f) => f.fileName);
}

function resolveLocal(webDir: string, from: string, specifier: string): string | null {
  let base: string;
  if (specifier.startsWith('@/')) base = join(webDir, 'src', specifier.slice(2));
  else if (specifier.startsWith('.')) base = resolve(dirname(from), specifier);
  else return null;
  base = base.replace(/\?.*$/, '');
  for (const candidate of [base, `${base}.ts`, join(base, 'index.ts')]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // try the next spelling
    }
  }
  return null;
}

/** The imports between source files under the given folders of web/ (tests left out). */
export function scanImports(webDir: string, roots: readonly string[]): { files: string[]; edges: ImportEdge[] } {
  const files = roots.flatMap((root) => sourceFiles(join(webDir, root)));
  const edges: ImportEdge[] = [];
  for (const file of files) {
    for (const s of specifiers(file, readFileSync(file, 'utf8'))) {
      const target = resolveLocal(webDir, file, s);
      if (target && isSource(target)) edges.push({ from: relative(webDir, file), to: relative(webDir, target) });
    }
  }
  return { files: files.map((f) => relative(webDir, f)), edges };
}

/**
 * The folder a file belongs to: the longest folder of the order that holds it
 * (a row may name a sub-folder such as "browserAccess/wire", so one feature can
 * keep parts at different heights), else its top-level folder of src/ ("." for
 * files directly in it), or a separate folder of web/.
 */
function folderOf(file: string, order: LayerOrder): string {
  const parts = file.split('/');
  if (parts[0] !== 'src') return parts[0];
  if (parts.length <= 2) return '.';
  const dir = parts.slice(1, -1).join('/');
  let found = parts[1];
  for (const folder of order.layers.flat()) {
    if ((dir === folder || dir.startsWith(`${folder}/`)) && folder.length > found.length) found = folder;
  }
  return found;
}

function rowOf(order: LayerOrder): Map<string, number> {
  const rows = new Map<string, number>();
  order.layers.forEach((row, i) => row.forEach((folder) => rows.set(folder, i)));
  return rows;
}

const excepted = (order: LayerOrder, e: ImportEdge) =>
  (order.knownExceptions ?? []).some((x) => x.from === e.from && x.to === e.to);

/** Files in no folder of the order, and imports that run upward, sideways or across a separate folder's border. */
export function layerViolations(files: readonly string[], edges: readonly ImportEdge[], order: LayerOrder): string[] {
  const rows = rowOf(order);
  const problems: string[] = [];
  const unplaced = new Set<string>();
  for (const file of files) {
    const folder = folderOf(file, order);
    if (!rows.has(folder) && !order.separate.includes(folder) && !unplaced.has(folder)) {
      unplaced.add(folder);
      problems.push(`${file}: folder "${folder}" has no place in the layer order (web/layers.ts)`);
    }
  }
  for (const e of edges) {
    if (excepted(order, e)) continue;
    const a = folderOf(e.from, order);
    const b = folderOf(e.to, order);
    if (a === b) continue;
    if (order.separate.includes(a) || order.separate.includes(b)) {
      problems.push(`import across the border of a separate folder: ${e.from} (${a}) imports ${e.to} (${b})`);
      continue;
    }
    const ra = rows.get(a);
    const rb = rows.get(b);
    if (ra === undefined || rb === undefined) continue; // reported above as unplaced
    if (rb < ra) problems.push(`upward import: ${e.from} (${a}) imports ${e.to} (${b}), which sits above it`);
    else if (rb === ra) problems.push(`sideways import: ${e.from} (${a}) imports ${e.to} (${b}), its peer in the same row`);
  }
  return problems;
}

/** Strongly connected components with more than one node, or a node importing itself (Tarjan). */
export function cycles(graph: Map<string, string[]>): string[][] {
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (v: string) => {
    index.set(v, counter);
    low.set(v, counter);
    counter += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!));
      }
    }
    if (low.get(v) === index.get(v)) {
      const component: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        onStack.delete(w);
        component.push(w);
      } while (w !== v);
      if (component.length > 1 || (graph.get(v) ?? []).includes(v)) found.push(component.sort());
    }
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return found;
}

/** Folder loops, each named with its folders and one importing file per folder-to-folder step. */
export function folderLoops(edges: readonly ImportEdge[], order: LayerOrder): string[] {
  const graph = new Map<string, string[]>();
  const witness = new Map<string, ImportEdge>();
  for (const e of edges) {
    if (excepted(order, e)) continue;
    const a = folderOf(e.from, order);
    const b = folderOf(e.to, order);
    if (a === b) continue;
    if (!graph.has(a)) graph.set(a, []);
    if (!graph.has(b)) graph.set(b, []);
    if (!graph.get(a)!.includes(b)) graph.get(a)!.push(b);
    if (!witness.has(`${a}>${b}`)) witness.set(`${a}>${b}`, e);
  }
  return cycles(graph).map((loop) => {
    const inLoop = new Set(loop);
    const steps = [...witness.entries()]
      .filter(([key]) => key.split('>').every((f) => inLoop.has(f)))
      .map(([, e]) => `${e.from} imports ${e.to}`);
    return `folder loop of ${loop.length} folders (${loop.join(', ')}): ${steps.join('; ')}`;
  });
}
