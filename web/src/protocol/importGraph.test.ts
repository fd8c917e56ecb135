// The protocol module is layered: the engine sits above the device operations,
// the operations above the request queue, receive path, framing and command
// table. A cycle anywhere in it means a layer reaches upward, and a later
// subsystem would have to drag the whole circle along. Framework code stays out.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const PROTOCOL_DIR = dirname(fileURLToPath(import.meta.url));
const SRC_DIR = resolve(PROTOCOL_DIR, '..');

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (name.endsWith('.ts') && !name.endsWith('.test.ts') && !name.endsWith('.d.ts')) out.push(path);
  }
  return out;
}

/** Every module specifier of a file: imports, `import type`, re-exports and dynamic imports. */
function specifiers(path: string): string[] {
  return ts.preProcessFile(readFileSync(path, 'utf8'), true, true).importedFiles.map((f) => f.fileName);
}

function resolveLocal(from: string, specifier: string): string | null {
  let base: string;
  if (specifier.startsWith('@/')) base = join(SRC_DIR, specifier.slice(2));
  else if (specifier.startsWith('.')) base = resolve(dirname(from), specifier);
  else return null;
  for (const candidate of [base, `${base}.ts`, join(base, 'index.ts')]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // try the next spelling
    }
  }
  return null;
}

/** Strongly connected components with more than one file, or a file importing itself (Tarjan). */
function cycles(graph: Map<string, string[]>): string[][] {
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

const files = sourceFiles(PROTOCOL_DIR);
const show = (path: string) => relative(SRC_DIR, path);

describe('protocol import graph', () => {
  it('finds the modules it checks', () => {
    // Guards the walk itself: an empty graph would pass every check below.
    expect(files.map(show)).toEqual(expect.arrayContaining(['protocol/engine.ts', 'protocol/operations/readSequence.ts']));
  });

  it('has no import cycle inside the protocol module', () => {
    const graph = new Map<string, string[]>();
    for (const file of files) {
      const targets = specifiers(file)
        .map((s) => resolveLocal(file, s))
        .filter((t): t is string => t !== null && t.startsWith(PROTOCOL_DIR) && !t.endsWith('.test.ts'));
      graph.set(file, targets);
    }
    expect(cycles(graph).map((c) => c.map(show))).toEqual([]);
  });

  it('reaches no store, page, component or UI framework', () => {
    const forbiddenPackages = /^(vue|pinia|quasar|vue-i18n|vue-router|@vue\/.*|@quasar\/.*)$/;
    const forbiddenFolders = ['stores', 'pages', 'components'].map((name) => join(SRC_DIR, name) + '/');
    const offenders: string[] = [];
    for (const file of files) {
      for (const s of specifiers(file)) {
        const target = resolveLocal(file, s);
        const bad = target ? forbiddenFolders.some((f) => target.startsWith(f)) : forbiddenPackages.test(s);
        if (bad) offenders.push(`${show(file)} -> ${s}`);
      }
    }
    expect(offenders).toEqual([]);
  });
});
