// Holds every import of web/src and web/emulator to the layer order of
// web/layers.ts, and proves on planted graphs that the check fires.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { knownExceptions, layers, separate } from '../layers';
import { cycles, folderLoops, layerViolations, scanImports, specifiers, type ImportEdge } from './support/layers/importGraph';

const WEB_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const order = { layers, separate, knownExceptions };
const tree = scanImports(WEB_DIR, ['src', 'emulator']);

describe('front-end layer order', () => {
  it('reads the whole tree, .vue script blocks included', () => {
    // Guards the walk itself: an empty graph would pass every check below.
    expect(tree.files).toEqual(expect.arrayContaining(['src/main.ts', 'src/ui/MaskDialog.vue', 'emulator/device.ts']));
    expect(tree.edges).toContainEqual({ from: 'src/router/index.ts', to: 'src/pages/home/DesktopHome.vue' });
    expect(tree.edges.some((e) => e.from.endsWith('.vue') && e.to === 'src/ui/MaskDialog.vue')).toBe(true);
  });

  it('has no upward or sideways import and no folder outside the order', () => {
    expect(layerViolations(tree.files, tree.edges, order)).toEqual([]);
  });

  it('has no folder loop', () => {
    expect(folderLoops(tree.edges, order)).toEqual([]);
  });

  it('keeps only exceptions that still exist', () => {
    for (const x of knownExceptions) expect(tree.edges).toContainEqual({ from: x.from, to: x.to });
  });
});

// Inside the protocol module the engine sits above the device operations, the
// operations above the request queue, receive path, framing and command table.
// A file cycle there means a layer reaches upward, and a later subsystem would
// have to drag the whole circle along. Framework code stays out.
describe('protocol import graph', () => {
  const inProtocol = (file: string) => file.startsWith('src/protocol/');
  const files = tree.files.filter(inProtocol);

  it('finds the modules it checks', () => {
    expect(files).toEqual(expect.arrayContaining(['src/protocol/engine.ts', 'src/protocol/operations/readSequence.ts']));
  });

  it('has no import cycle inside the protocol module', () => {
    const graph = new Map<string, string[]>(files.map((f) => [f, []]));
    for (const e of tree.edges) if (inProtocol(e.from) && inProtocol(e.to)) graph.get(e.from)!.push(e.to);
    expect(cycles(graph)).toEqual([]);
  });

  it('reaches no UI framework', () => {
    const forbidden = /^(vue|pinia|quasar|vue-i18n|vue-router|@vue\/.*|@quasar\/.*)$/;
    const offenders = files.flatMap((f) =>
      specifiers(f, readFileSync(join(WEB_DIR, f), 'utf8'))
        .filter((s) => forbidden.test(s))
        .map((s) => `${f} -> ${s}`),
    );
    expect(offenders).toEqual([]);
  });
});

describe('the layer check on planted graphs', () => {
  const planted = { layers: [['pages'], ['stores'], ['devices', 'i18n']], separate: ['emulator'] };
  const files = ['src/pages/Home.vue', 'src/stores/serial.ts', 'src/devices/model.ts', 'src/i18n/index.ts', 'emulator/device.ts'];
  const downward: ImportEdge[] = [
    { from: 'src/pages/Home.vue', to: 'src/stores/serial.ts' },
    { from: 'src/stores/serial.ts', to: 'src/devices/model.ts' },
  ];

  it('passes a graph whose imports all run downward', () => {
    expect(layerViolations(files, downward, planted)).toEqual([]);
    expect(folderLoops(downward, planted)).toEqual([]);
  });

  it.each([
    [
      'an upward import',
      { from: 'src/devices/model.ts', to: 'src/pages/Home.vue' },
      'upward import: src/devices/model.ts (devices) imports src/pages/Home.vue (pages), which sits above it',
    ],
    [
      'an import between peers of one row',
      { from: 'src/devices/model.ts', to: 'src/i18n/index.ts' },
      'sideways import: src/devices/model.ts (devices) imports src/i18n/index.ts (i18n), its peer in the same row',
    ],
    [
      'product code importing the emulator',
      { from: 'src/stores/serial.ts', to: 'emulator/device.ts' },
      'import across the border of a separate folder: src/stores/serial.ts (stores) imports emulator/device.ts (emulator)',
    ],
    [
      'the emulator importing product code',
      { from: 'emulator/device.ts', to: 'src/devices/model.ts' },
      'import across the border of a separate folder: emulator/device.ts (emulator) imports src/devices/model.ts (devices)',
    ],
  ])('fails on %s, naming the files', (_name, edge, message) => {
    expect(layerViolations(files, [...downward, edge], planted)).toEqual([message]);
  });

  it('fails on a folder loop, naming a file for every step of it', () => {
    const loop = [...downward, { from: 'src/devices/model.ts', to: 'src/pages/Home.vue' }];
    expect(folderLoops(loop, planted)).toEqual([
      'folder loop of 3 folders (devices, pages, stores): src/pages/Home.vue imports src/stores/serial.ts; ' +
        'src/stores/serial.ts imports src/devices/model.ts; src/devices/model.ts imports src/pages/Home.vue',
    ]);
  });

  it('fails on a folder the order does not know', () => {
    expect(layerViolations([...files, 'src/widgets/Knob.vue'], downward, planted)).toEqual([
      'src/widgets/Knob.vue: folder "widgets" has no place in the layer order (web/layers.ts)',
    ]);
  });

  it('lets a known exception through', () => {
    const up = { from: 'src/devices/model.ts', to: 'src/pages/Home.vue' };
    const withException = { ...planted, knownExceptions: [up] };
    expect(layerViolations(files, [...downward, up], withException)).toEqual([]);
    expect(folderLoops([...downward, up], withException)).toEqual([]);
  });

  // One feature with parts at two heights: each listed sub-folder is its own
  // folder of the order, and a file belongs to the longest one that holds it.
  describe('with a feature split across rows', () => {
    const split = { layers: [['access/desktop'], ['stores'], ['access/wire']], separate: [] };
    const splitFiles = ['src/access/desktop/bridge.ts', 'src/stores/serial.ts', 'src/access/wire/wire.ts', 'src/access/wire/lists/actions.ts'];
    const down: ImportEdge[] = [
      { from: 'src/access/desktop/bridge.ts', to: 'src/stores/serial.ts' },
      { from: 'src/stores/serial.ts', to: 'src/access/wire/lists/actions.ts' },
      { from: 'src/access/desktop/bridge.ts', to: 'src/access/wire/wire.ts' },
    ];

    it('passes imports that run down between the parts', () => {
      expect(layerViolations(splitFiles, down, split)).toEqual([]);
      expect(folderLoops(down, split)).toEqual([]);
    });

    it('fails on the low part importing the high part, and on the loop it closes', () => {
      const up = { from: 'src/access/wire/lists/actions.ts', to: 'src/access/desktop/bridge.ts' };
      expect(layerViolations(splitFiles, [...down, up], split)).toEqual([
        'upward import: src/access/wire/lists/actions.ts (access/wire) imports src/access/desktop/bridge.ts (access/desktop), which sits above it',
      ]);
      expect(folderLoops([...down, up], split)).toHaveLength(1);
    });

    it('fails on a file of the feature outside every listed part', () => {
      expect(layerViolations([...splitFiles, 'src/access/loose.ts'], down, split)).toEqual([
        'src/access/loose.ts: folder "access" has no place in the layer order (web/layers.ts)',
      ]);
    });
  });

  it('reads the imports of every script block of a single-file component', () => {
    const sfc = [
      '<template><MaskDialog /></template>',
      "<script lang=\"ts\">export { shared } from './shared';</script>",
      '<script setup lang="ts">',
      "import MaskDialog from '@/ui/MaskDialog.vue';",
      "const Late = defineAsyncComponent(() => import('@/pages/Late.vue'));",
      '</script>',
    ].join('\n');
    expect(specifiers('src/components/X.vue', sfc)).toEqual(['./shared', '@/ui/MaskDialog.vue', '@/pages/Late.vue']);
  });
});
