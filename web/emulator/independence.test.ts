// The emulator is a second implementation of the device. If it borrowed the
// product's encoders, decoders or code tables, a fault there would sit on both ends
// of the link and no test would see it. Outside its tests it may take from the
// product only the shape of a link: the DeviceTransport interface, as a type.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const here = path.dirname(fileURLToPath(import.meta.url));
const productRoot = path.resolve(here, '../src');
const ALLOWED = [{ from: '../src/protocol/transport', names: ['DeviceTransport'] }];

interface Borrowed {
  file: string;
  specifier: string;
  allowed: boolean;
}

function reachesProduct(file: string, specifier: string): boolean {
  if (specifier.startsWith('@/') || specifier === '@') return true;
  if (!specifier.startsWith('.')) return false;
  const target = path.resolve(path.dirname(file), specifier);
  return target === productRoot || target.startsWith(productRoot + path.sep);
}

/** Every import, re-export, dynamic import and require of a file that reaches the product. */
function borrowedFromProduct(file: string, text = fs.readFileSync(file, 'utf8')): Borrowed[] {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true);
  const found: Borrowed[] = [];
  const visit = (node: ts.Node) => {
    let specifier: string | null = null;
    let allowed = false;
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      specifier = node.moduleSpecifier.text;
      if (ts.isImportDeclaration(node) && node.importClause?.isTypeOnly) {
        const bindings = node.importClause.namedBindings;
        const names = bindings && ts.isNamedImports(bindings) && !node.importClause.name ? bindings.elements.map((e) => e.name.text) : null;
        allowed = !!names && ALLOWED.some((rule) => rule.from === specifier && names.every((name) => rule.names.includes(name)));
      }
    } else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)) {
      const expr = node.moduleReference.expression;
      if (ts.isStringLiteral(expr)) specifier = expr.text;
    } else if (ts.isCallExpression(node) && node.arguments.length > 0 && ts.isStringLiteralLike(node.arguments[0])) {
      const callee = node.expression;
      if (callee.kind === ts.SyntaxKind.ImportKeyword || (ts.isIdentifier(callee) && callee.text === 'require')) {
        specifier = node.arguments[0].text;
      }
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      // `import('…').X` in a type position carries no code: a type, like the allowed import.
      specifier = node.argument.literal.text;
      allowed = ALLOWED.some((rule) => rule.from === specifier);
    }
    if (specifier !== null && reachesProduct(file, specifier)) found.push({ file: path.basename(file), specifier, allowed });
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

function emulatorSources(dir = here): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return emulatorSources(full);
    return /\.(ts|mts|js|mjs)$/.test(entry.name) && !/\.test\.[mc]?[jt]s$/.test(entry.name) ? [full] : [];
  });
}

describe('the emulator stands apart from the product', () => {
  it('imports nothing from the product but the transport interface, as a type', () => {
    const files = emulatorSources();
    expect(files.length).toBeGreaterThan(5);
    const borrowed = files.flatMap((file) => borrowedFromProduct(file)).filter((b) => !b.allowed);
    expect(borrowed).toEqual([]);
  });

  it.each([
    ["import { Command } from '../src/codec/commands';", false],
    ["import type { LifecycleStats } from '../src/protocol/operations/lifecycle';", false],
    ["import { type DeviceTransport } from '../src/protocol/transport';", false],
    ["export { build_frame } from '../src/protocol/frame';", false],
    ["const m = await import('../src/protocol/frame');", false],
    ["import { x } from '@/protocol/frame';", false],
    ["import type { DeviceTransport } from '../src/protocol/transport';", true],
  ])('judges %s', (line, allowed) => {
    const found = borrowedFromProduct(path.join(here, 'probe.ts'), line);
    expect(found).toHaveLength(1);
    expect(found[0].allowed).toBe(allowed);
  });
});
