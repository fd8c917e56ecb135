// Fails on an export that no file imports, beyond the list of web/keptExports.ts,
// and proves on planted trees that the check fires.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import { kept } from '../keptExports';
import { scanExports, unusedExports, type KeptExports } from './support/exports/exportGraph';

const WEB_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ROOTS = ['src', 'emulator', 'tests', 'bench', 'vite.config.ts', 'layers.ts', 'keptExports.ts'];
const modules = scanExports(WEB_DIR, ROOTS);

describe('front-end exports', () => {
  it('reads the whole tree, .vue script blocks included', () => {
    // Guards the scan itself: a tree read as empty would pass the check below.
    const files = modules.map((m) => m.file);
    expect(files).toEqual(expect.arrayContaining(['src/main.ts', 'src/ui/MaskDialog.vue', 'emulator/device.ts', 'tests/ui/emulatedIpc.mjs']));
    const vue = modules.find((m) => m.file === 'src/pages/home/DesktopHome.vue');
    expect(vue?.uses.length).toBeGreaterThan(0);
  });

  it('has no export that nothing imports', () => {
    expect(unusedExports(modules, kept)).toEqual([]);
  });

  it('keeps only files that exist and names that nothing imports', () => {
    const files = new Set(modules.map((m) => m.file));
    const unkept = new Set(unusedExports(modules));
    const stale = [
      ...kept.entries.filter((file) => !files.has(file)),
      ...Object.entries(kept.names).flatMap(([file, names]) =>
        names.map((name) => `${file}: ${name}`).filter((key) => !unkept.has(key)),
      ),
    ];
    expect(stale).toEqual([]);
  });
});

describe('the export check on planted trees', () => {
  const root = mkdtempSync(join(tmpdir(), 'exports-'));
  afterAll(() => rmSync(root, { recursive: true, force: true }));
  let n = 0;

  const check = (files: Record<string, string>, keep?: KeptExports) => {
    const dir = join(root, String((n += 1)));
    for (const [name, text] of Object.entries(files)) {
      mkdirSync(dirname(join(dir, 'src', name)), { recursive: true });
      writeFileSync(join(dir, 'src', name), text);
    }
    return unusedExports(scanExports(dir, ['src']), keep);
  };

  it.each([
    [
      'an export nobody imports, beside one that is imported',
      { 'a.ts': 'export const used = 1;\nexport function unused() {}', 'b.ts': "import { used } from './a';\nused;" },
      ['src/a.ts: unused'],
    ],
    [
      'an unused type and an unused default',
      { 'a.ts': 'export interface Shape { x: number }\nexport default 1;' },
      ['src/a.ts: Shape', 'src/a.ts: default'],
    ],
    [
      'an export only its own module uses is still an export nothing imports',
      { 'a.ts': 'export const LIMIT = 3;\nexport const twice = () => LIMIT * 2;', 'b.ts': "import { twice } from './a';\ntwice();" },
      ['src/a.ts: LIMIT'],
    ],
    [
      'a re-export nobody imports through, and what only it forwarded',
      { 'x.ts': 'export const x = 1;\nexport const y = 2;', 'index.ts': "export { x, y as why } from './x';", 'c.ts': "import { why } from '@/index';\nwhy;" },
      ['src/index.ts: x', 'src/x.ts: x'],
    ],
    [
      'a name imported through export *',
      { 'x.ts': 'export const x = 1;\nexport const z = 2;', 'index.ts': "export * from './x';", 'c.ts': "import { x } from './index';\nx;" },
      ['src/x.ts: z'],
    ],
    [
      'a namespace import keeps every export',
      { 'x.ts': 'export const x = 1;\nexport const z = 2;', 'c.ts': "import * as all from './x';\nall;" },
      [],
    ],
    [
      'a dynamic import keeps the names it destructures',
      { 'x.ts': 'export const x = 1;\nexport const z = 2;', 'c.ts': "const { x } = await import('./x');\nx;" },
      ['src/x.ts: z'],
    ],
    [
      'a .vue script block imports too; a component nobody imports is an unused default',
      { 'x.ts': 'export const x = 1;\nexport const z = 2;', 'C.vue': "<template><p /></template>\n<script setup lang=\"ts\">\nimport { z } from './x';\nz;\n</script>" },
      ['src/C.vue: default', 'src/x.ts: x'],
    ],
    [
      'a glob of raw text keeps nothing, a plain glob keeps every export',
      {
        'raw/a.ts': 'export const a = 1;',
        'mods/b.ts': 'export const b = 1;',
        'c.ts': "import.meta.glob('./raw/*.ts', { query: '?raw', eager: true });\nimport.meta.glob('./mods/*.ts');",
      },
      ['src/raw/a.ts: a'],
    ],
  ])('%s', (_name, files, expected) => {
    expect(check(files)).toEqual(expected);
  });

  it('keeps entries whole and kept names with what they re-export', () => {
    const files = {
      'x.ts': 'export const x = 1;\nexport const z = 2;',
      'index.ts': "export { x } from './x';",
      'entry.ts': 'export const e = 1;',
    };
    expect(check(files)).toEqual(['src/entry.ts: e', 'src/index.ts: x', 'src/x.ts: x', 'src/x.ts: z']);
    expect(check(files, { entries: ['src/entry.ts'], names: { 'src/index.ts': ['x'] } })).toEqual(['src/x.ts: z']);
  });
});
