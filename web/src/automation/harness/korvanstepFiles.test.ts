import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { automation_test_id, config_field_alias, parameter_id_from_data_path } from '../ids';
import { korvanstepFiles } from './korvanstepFiles';
import { toYaml } from './yaml';

const protocolDir = path.resolve(__dirname, '../../../public/korvanstep/protocol');
const readProtocol = (name: string) => fs.readFileSync(path.join(protocolDir, name), 'utf8');
const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
const lf = (text: string) => text.replace(/\r\n/g, '\n');

type Entry = Record<string, any>;
let files: Record<string, string>;
let manifest: { parameters: Entry[]; actions: Entry[]; sections: Entry[]; states: Entry[]; pages: Entry[] } & Entry;

beforeAll(() => {
  files = korvanstepFiles({ descriptor: readProtocol('quorvanta-terminal-v1.json'), module: readProtocol('quorvanta-terminal-v1.mjs') });
  manifest = JSON.parse(files['parameter-manifest.json']);
});

const countBy = (list: Entry[], key: (e: Entry) => string) => list.reduce<Record<string, number>>((acc, e) => ((acc[key(e)] = (acc[key(e)] ?? 0) + 1), acc), {});

describe('the harness folder', () => {
  it('holds the nine files, every line ending in CR LF', () => {
    expect(Object.keys(files).sort()).toEqual([
      '.gitkeep',
      'automation.catalog.lock',
      'automation.catalog.report.json',
      'automation.catalog.sha256',
      'automation.catalog.yaml',
      'automation.manifest.json',
      'automation.manifest.sha256',
      'parameter-manifest.json',
      'parameter-manifest.sha256',
    ]);
    for (const [name, text] of Object.entries(files)) {
      expect(text.endsWith('\r\n'), name).toBe(true);
      expect(/[^\r]\n/.test(text), `${name} has a bare LF`).toBe(false);
    }
    expect(files['.gitkeep']).toBe('\r\n');
    expect(files['automation.catalog.lock'].split('\r\n')).toHaveLength(2);
  });

  it('gives the digests of the LF form, not of the stored bytes, bare or with "sha256:" as each file is written', () => {
    const digest = (name: string) => sha(lf(files[name]));
    expect(files['parameter-manifest.sha256']).toBe(`${digest('parameter-manifest.json')}\r\n`);
    expect(files['automation.catalog.sha256']).toBe(`${digest('automation.catalog.yaml')}\r\n`);
    expect(files['automation.manifest.sha256']).toBe(`sha256:${digest('automation.manifest.json')}\r\n`);
    expect(digest('parameter-manifest.json')).not.toBe(sha(files['parameter-manifest.json']));

    const lock = JSON.parse(files['automation.catalog.lock']);
    const compiled = JSON.parse(files['automation.manifest.json']);
    const report = JSON.parse(files['automation.catalog.report.json']);
    const catalog = `sha256:${digest('automation.catalog.yaml')}`;
    expect([lock.catalog, compiled.source.digest, compiled.digests.catalog, report.catalog]).toEqual([catalog, catalog, catalog, catalog]);
    expect(compiled.source.lockDigest).toBe(`sha256:${digest('automation.catalog.lock')}`);
    expect(report.lock).toBe(`sha256:${digest('automation.catalog.lock')}`);
    expect(report.manifest).toBe(`sha256:${digest('automation.manifest.json')}`);
    expect(lock.dependencies.map((d: Entry) => [d.reference, d.digest, d.declaredDigest === d.digest && d.verified])).toEqual([
      ['protocol/quorvanta-terminal-v1.json', `sha256:${sha(lf(readProtocol('quorvanta-terminal-v1.json')))}`, true],
      ['protocol/quorvanta-terminal-v1.mjs', `sha256:${sha(lf(readProtocol('quorvanta-terminal-v1.mjs')))}`, true],
    ]);
    expect(files['automation.catalog.yaml']).toContain(`sha256: "sha256:${sha(lf(readProtocol('quorvanta-terminal-v1.json')))}"`);
  });
});

describe('the parameter manifest', () => {
  it('has the stated shape and counts', () => {
    expect(Object.keys(manifest)).toEqual(['$schema', 'actions', 'application', 'compatibility', 'events', 'generator', 'manifestId', 'pages', 'parameters', 'schemaVersion', 'sections', 'states']);
    expect(manifest.$schema.endsWith('/belvarin-parameter-manifest/v1.json')).toBe(true);
    expect([manifest.actions.length, manifest.pages.length, manifest.sections.length, manifest.states.length, manifest.parameters.length]).toEqual([7, 1, 4, 1, 246]);
    expect(countBy(manifest.parameters, (p) => p.access)).toEqual({ 'read-write': 226, 'read-only': 20 });
    expect(countBy(manifest.parameters, (p) => p.ui.control.kind)).toEqual({ number: 146, enum: 41, boolean: 30, custom: 18, hex: 9, text: 1, range: 1 });
    const ids = manifest.parameters.map((p) => p.id);
    expect(ids).toEqual([...ids].sort());
    for (const p of manifest.parameters) expect(Object.keys(p)).toHaveLength(12);
    expect(manifest.parameters.filter((p) => p.verification.externalReadback === 'required').map((p) => p.id)).toEqual([
      'lorawan.ack',
      'lorawan.adr',
      'lorawan.channel',
      'lorawan.sf',
      'lorawan.tx_power',
    ]);
    expect(manifest.parameters.filter((p) => p.lifecycle.activation === 'next-cycle').map((p) => p.id)).toEqual(['lorawan.adr']);
    expect(manifest.parameters.filter((p) => p.risk === 'disconnecting').map((p) => p.id)).toEqual(['lorawan.channel']);
    // The carried differences from the catalogue.
    expect(ids).toEqual(expect.arrayContaining(['rtu.event_config', 'script.slot_0.hex', 'script.slot_0.port']));
    expect(ids).not.toEqual(expect.arrayContaining(['device_config.slots.slot_0']));
    expect(ids).not.toContain('uart.transparent_enable');
  });

  it('names every control by the page hooks of its data path', () => {
    for (const p of manifest.parameters) {
      const control = p.ui.control;
      if (p.id === 'rtu.event_config') {
        expect(control).toEqual({ kind: 'custom', adapter: 'rtu.event-config.v1', locator: { testId: 'ks-parameter--rtu.event_config' } });
        continue;
      }
      const locators = control.parts ? Object.entries(control.parts).map(([part, l]) => [part, l as Entry]) : [[undefined, control.locator as Entry]];
      for (const [part, locator] of locators as [string | undefined, Entry][]) {
        expect(locator.testId).toBe(automation_test_id('parameter', p.id, part));
        const dataPath = locator.aliases[0].replace(/^config-field-/, '');
        expect(locator.aliases).toEqual([config_field_alias(dataPath.replace(/-/g, '.'))]);
        expect(parameter_id_from_data_path(dataPath.replace(/-/g, '.')).id).toBe(p.id);
      }
    }
  });

  it.each([
    ['bluetooth.broadcast_cycle', 'enum', { type: 'number', enum: [200, 500, 1000, 1500, 2000, 2500, 3000, 4000, 5000], default: 1000 }],
    ['lorawan.dev_eui', 'hex', { type: 'string', minLength: 16, maxLength: 16, pattern: '^[0-9A-Fa-f]+$' }],
    ['script.slot_5.port', 'enum', { type: 'string' }],
    ['uart.wait_delay', 'number', { type: 'number', default: 100, 'x-unit': 'ms', minLength: 4, maxLength: 4, pattern: '^[0-9A-Fa-f]+$' }],
    ['uart.power_wait_time', 'number', { type: 'number', default: 200, 'x-unit': 'ms', minLength: 4, maxLength: 4, pattern: '^[0-9A-Fa-f]+$' }],
    ['sensor.temp.value', 'number', { type: 'number', 'x-unit': '°C' }],
  ])('telling row %s', (id, kind, schema) => {
    const p = manifest.parameters.find((x) => x.id === id)!;
    expect(p.ui.control.kind).toBe(kind);
    expect(p.valueSchema).toMatchObject(schema);
    if (id === 'script.slot_5.port') expect(p.support).toEqual({ deviceTypes: ['Dtu', 'DtuLow', 'DtuNoj', 'DtuNud', 'DtuPa'], runtimeDiscovery: true });
    if (id === 'sensor.temp.value') expect([p.access, p.verification.externalReadback, p.apply.strategy]).toEqual(['read-only', 'unavailable', 'deferred']);
  });

  it('describes the channel range as one composite value', () => {
    const range = manifest.parameters.find((x) => x.id === 'lorawan.channel')!;
    expect(range.ui.control.parts).toEqual({
      start: { testId: 'ks-parameter--lorawan.channel--start', aliases: ['config-field-lorawan-channel-start'] },
      end: { testId: 'ks-parameter--lorawan.channel--end', aliases: ['config-field-lorawan-channel-end'] },
    });
    expect(range.valueSchema['x-constraints']).toEqual([{ left: '$.start', operator: 'lessThanOrEqual', right: '$.end' }]);
  });
});

describe('the automation catalogue', () => {
  it('has 330 items in 2 targets and 24 surfaces, as the report says', () => {
    const yaml = lf(files['automation.catalog.yaml']);
    const items = yaml.split('\nitems:\n')[1].split('\nrecipes:')[0];
    const kinds = countBy(
      [...items.matchAll(/^ {4}kind: "(\w+)"$/gm)].map((m) => ({ kind: m[1] })),
      (e) => e.kind,
    );
    expect(kinds).toEqual({ parameter: 226, observation: 57, action: 47 });
    const surfaces = yaml.split('\n    surfaces:\n')[1].split('\n    launch:')[0];
    expect(surfaces.match(/^ {6}[^ ].*:$/gm)).toHaveLength(24);
    const report = JSON.parse(files['automation.catalog.report.json']);
    expect([report.format, report.itemCount, report.targetCount]).toEqual(['korvanstep/catalog-report@1', 330, 2]);
    const compiled = JSON.parse(files['automation.manifest.json']);
    expect(compiled.items).toHaveLength(330);
    expect(Object.keys(compiled.targets.desktop.surfaces)).toHaveLength(24);
    expect(compiled.items.every((i: Entry) => i.sourceLocation.pointer === `/items/${i.id}`)).toBe(true);
  });
});

describe('yaml writing', () => {
  it('quotes every text, so no value changes type on the way back', () => {
    expect(toYaml({ a: 'no', b: [1, { c: true, d: [] }], 'e f': {}, n: null, list: ['1.0'] })).toBe(
      ['a: "no"', 'b:', '  - 1', '  - c: true', '    d: []', '"e f": {}', '"n": null', 'list:', '  - "1.0"', ''].join('\n'),
    );
  });
});
