// Reads which names each front-end module exports and which of them another
// file imports, so a test can name the exports nothing imports. Syntax only
// (no type checker): .vue files are read through their <script> blocks, and
// `export *`, named re-exports and namespace imports are followed by name.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import ts from 'typescript';
import { scriptText } from '../layers/importGraph';

/** One module as the check sees it; paths are relative to web/. */
interface ModuleFacts {
  file: string;
  /** Names declared here and exported ('default' included). */
  own: string[];
  /** `export { a as b } from './x'`: exported name b comes from name a of x. */
  reexports: { name: string; from: string; source: string }[];
  /** `export * from './x'`. */
  stars: string[];
  /** Names this file takes from other modules ('*' = every export of the module). */
  uses: { from: string; name: string }[];
}

const SCANNED = /\.(ts|vue|mjs)$/;

function walk(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name === 'dist') continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...walk(path));
    else if (SCANNED.test(name) && !name.endsWith('.d.ts')) out.push(path);
  }
  return out;
}

function resolveModule(webDir: string, from: string, specifier: string): string | null {
  let base: string;
  if (specifier.startsWith('@/')) base = join(webDir, 'src', specifier.slice(2));
  else if (specifier.startsWith('.')) base = resolve(dirname(from), specifier);
  else return null;
  base = base.replace(/\?.*$/, '');
  for (const candidate of [base, `${base}.ts`, join(base, 'index.ts'), base.replace(/\.js$/, '.ts')]) {
    try {
      if (statSync(candidate).isFile()) return relative(webDir, candidate);
    } catch {
      // try the next spelling
    }
  }
  return null;
}

const hasExport = (node: ts.Node) =>
  ts.canHaveModifiers(node) && (ts.getModifiers(node) ?? []).some((m) => m.kind === ts.SyntaxKind.ExportKeyword);
const hasDefault = (node: ts.Node) =>
  ts.canHaveModifiers(node) && (ts.getModifiers(node) ?? []).some((m) => m.kind === ts.SyntaxKind.DefaultKeyword);

function bindingNames(name: ts.BindingName): string[] {
  if (ts.isIdentifier(name)) return [name.text];
  return name.elements.flatMap((e) => (ts.isOmittedExpression(e) ? [] : bindingNames(e.name)));
}

/** The names a dynamic import's result is destructured into, or null when the whole module is kept. */
function destructuredNames(call: ts.CallExpression): string[] | null {
  let node: ts.Node = call;
  while (ts.isAwaitExpression(node.parent) || ts.isParenthesizedExpression(node.parent)) node = node.parent;
  const decl = node.parent;
  if (node !== call && ts.isVariableDeclaration(decl) && ts.isObjectBindingPattern(decl.name)) {
    const names: string[] = [];
    for (const e of decl.name.elements) {
      const key = e.propertyName ?? e.name;
      if (e.dotDotDotToken || !ts.isIdentifier(key)) return null;
      names.push(key.text);
    }
    return names;
  }
  // import('./Page.vue') handed to the router or a loader table: the component itself.
  return null;
}

/** The export and import facts of one file's script text. */
function moduleFacts(webDir: string, path: string, text: string): ModuleFacts {
  const file = relative(webDir, path);
  const source = ts.createSourceFile(path, scriptText(path, text), ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  const facts: ModuleFacts = { file, own: [], reexports: [], stars: [], uses: [] };
  const target = (spec: ts.Expression | undefined) =>
    spec && ts.isStringLiteralLike(spec) ? resolveModule(webDir, path, spec.text) : null;
  const use = (from: string | null, name: string) => {
    if (from) facts.uses.push({ from, name });
  };

  for (const st of source.statements) {
    if (ts.isImportDeclaration(st)) {
      const from = target(st.moduleSpecifier);
      const clause = st.importClause;
      if (!clause) continue; // side-effect import: keeps no name
      if (clause.name) use(from, 'default');
      const bindings = clause.namedBindings;
      if (bindings && ts.isNamespaceImport(bindings)) use(from, '*');
      if (bindings && ts.isNamedImports(bindings))
        for (const el of bindings.elements) use(from, (el.propertyName ?? el.name).text);
    } else if (ts.isExportDeclaration(st)) {
      const from = target(st.moduleSpecifier);
      if (!st.exportClause) {
        if (from) facts.stars.push(from);
      } else if (ts.isNamespaceExport(st.exportClause)) {
        facts.own.push(st.exportClause.name.text);
        use(from, '*');
      } else {
        for (const el of st.exportClause.elements) {
          const local = (el.propertyName ?? el.name).text;
          if (from) facts.reexports.push({ name: el.name.text, from, source: local });
          else facts.own.push(el.name.text);
        }
      }
    } else if (ts.isExportAssignment(st)) {
      facts.own.push('default');
    } else if (hasExport(st)) {
      if (hasDefault(st)) facts.own.push('default');
      else if (ts.isVariableStatement(st)) for (const d of st.declarationList.declarations) facts.own.push(...bindingNames(d.name));
      else if ('name' in st && st.name && ts.isIdentifier(st.name as ts.Node)) facts.own.push((st.name as ts.Identifier).text);
    }
  }
  // A single-file component's default export is the component itself.
  if (file.endsWith('.vue') && !facts.own.includes('default')) facts.own.push('default');

  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node) && node.arguments.length > 0) {
      const callee = node.expression;
      const isDynamic = callee.kind === ts.SyntaxKind.ImportKeyword;
      // vi.mock / vi.importActual / vi.doMock name modules by path too; they keep nothing by themselves.
      if (isDynamic) {
        const from = target(node.arguments[0]);
        const names = destructuredNames(node);
        if (names) names.forEach((n) => use(from, n));
        else use(from, '*');
      }
    }
    // import.meta.glob(...) loads files by pattern: keep every export of what it matches.
    if (
      ts.isCallExpression(node) &&
      ts.isPropertyAccessExpression(node.expression) &&
      node.expression.name.text === 'glob' &&
      node.arguments.length > 0
    ) {
      const arg = node.arguments[0];
      const patterns = ts.isArrayLiteralExpression(arg) ? arg.elements : [arg];
      const name = globTakes(node.arguments[1]);
      if (name)
        for (const p of patterns) if (ts.isStringLiteralLike(p)) facts.uses.push({ from: `glob:${globBase(webDir, path, p.text)}`, name });
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return facts;
}

/** What a glob's options take from each file: nothing for raw text, the named export, or the whole module. */
function globTakes(options: ts.Expression | undefined): string | null {
  if (!options || !ts.isObjectLiteralExpression(options)) return '*';
  const option = (key: string) =>
    options.properties.find((p): p is ts.PropertyAssignment => ts.isPropertyAssignment(p) && ts.isIdentifier(p.name) && p.name.text === key);
  if (option('query')) return null;
  const picked = option('import')?.initializer;
  return picked && ts.isStringLiteralLike(picked) ? picked.text : '*';
}

function globBase(webDir: string, from: string, pattern: string): string {
  const abs = pattern.startsWith('/') ? join(webDir, pattern) : resolve(dirname(from), pattern);
  return relative(webDir, abs);
}

function globMatches(pattern: string, file: string): boolean {
  if (pattern.startsWith('!')) return false;
  const re = pattern
    .replace(/[.+^$()|[\]\\]/g, '\\$&')
    .replace(/\{([^}]*)\}/g, (_, alts: string) => `(${alts.split(',').join('|')})`)
    .replace(/\*\*\//g, '\u0000')
    .replace(/\*/g, '[^/]*')
    .replace(/\u0000/g, '(.*/)?');
  return new RegExp(`^${re}$`).test(file);
}

/** Facts for every .ts, .vue and .mjs file under the given folders and files of web/ (tests included: they import too). */
export function scanExports(webDir: string, roots: readonly string[]): ModuleFacts[] {
  return roots
    .map((root) => join(webDir, root))
    .flatMap((path) => (statSync(path).isDirectory() ? walk(path) : [path]))
    .map((path) => moduleFacts(webDir, path, readFileSync(path, 'utf8')));
}

/** Exports that stay though no file of web/ imports them. */
export interface KeptExports {
  /** Modules something outside web/'s imports loads (a page, a bundler, a build tool): every export counts as used. */
  entries: readonly string[];
  /** Names kept by file; each counts as imported, so what it re-exports is used too. */
  names: Readonly<Record<string, readonly string[]>>;
}

/**
 * Every "file: name" export that no other file imports, sorted. A name only
 * its own module uses is counted too: its export keyword tells a reader that
 * something outside depends on it, and nothing does.
 */
export function unusedExports(modules: readonly ModuleFacts[], kept: KeptExports = { entries: [], names: {} }): string[] {
  const byFile = new Map(modules.map((m) => [m.file, m]));
  const used = new Set<string>();
  const seen = new Set<string>();

  // Marks `name` of `file` as imported and follows re-exports and `export *` to where it is declared.
  const mark = (file: string, name: string) => {
    const key = `${file}: ${name}`;
    if (seen.has(key)) return;
    seen.add(key);
    const m = byFile.get(file);
    if (!m) return;
    if (name === '*') {
      m.own.forEach((n) => used.add(`${file}: ${n}`));
      m.reexports.forEach((r) => {
        used.add(`${file}: ${r.name}`);
        mark(r.from, r.source);
      });
      m.stars.forEach((s) => mark(s, '*'));
      return;
    }
    if (m.own.includes(name)) {
      used.add(key);
      return;
    }
    const r = m.reexports.find((x) => x.name === name);
    if (r) {
      used.add(key);
      mark(r.from, r.source);
      return;
    }
    if (name !== 'default') m.stars.forEach((s) => mark(s, name));
  };

  kept.entries.forEach((file) => mark(file, '*'));
  for (const [file, names] of Object.entries(kept.names)) names.forEach((name) => mark(file, name));
  for (const m of modules) {
    for (const u of m.uses) {
      if (u.from.startsWith('glob:')) {
        const pattern = u.from.slice('glob:'.length);
        for (const other of modules) if (globMatches(pattern, other.file)) mark(other.file, u.name);
      } else if (u.from !== m.file) {
        mark(u.from, u.name);
      }
    }
  }

  const out: string[] = [];
  for (const m of modules) {
    const names = [...m.own, ...m.reexports.map((r) => r.name)];
    for (const name of names) if (!used.has(`${m.file}: ${name}`)) out.push(`${m.file}: ${name}`);
  }
  return out.sort();
}
