import { describe, expect, it } from 'vitest';
import { config_field_catalog, lorawan_more_group } from '@/devices/fieldCatalog';
import { buildLorawanMore, buildSections, filterSections, groupIntoTabs, valueChanged } from './formSections';
import { cleanHex, hexCommitProblem, hexPairs } from './hexInput';
import { clampNumber, displayNumber, parseNumberText } from './numberText';

const t = (key: string) => key;
const sht3x = {
  info: { dev_type: 1, region: 5 },
  lorawan: { sf: 7, class_mode: 0, activate: true, multicast: { enable: false }, channel: { start: 0, end: 2 } },
  sensor: { send_period: 60, collect_period: 60 },
};

describe('sections of the automatic form', () => {
  it('marks a changed field and its section, but not "60" against 60', () => {
    const edited = JSON.parse(JSON.stringify(sht3x));
    edited.lorawan.sf = 9;
    edited.sensor.send_period = '60';
    const sections = buildSections({ meta: config_field_catalog, config: edited, configOld: sht3x, deviceType: 1, t });
    const base = sections.find((s) => s.key === 'lorawanBase')!;
    const sf = [...base.fields, ...base.subgroups.flatMap((g) => g.fields)].find((f) => f.path === 'lorawan.sf')!;
    expect(sf).toMatchObject({ type: 'select', value: 9, oldValue: 7, isChanged: true });
    expect(base.hasChanges).toBe(true);
    const sensor = sections.find((s) => s.key === 'sensor')!;
    expect(sensor.hasChanges).toBe(false);
    // The heartbeat group never shows; DTU-only and RTU-only groups stay away from a sensor.
    expect(sections.map((s) => s.key)).not.toContain('heartbeat');
    expect(sections.map((s) => s.key)).not.toContain('uart');
  });

  it('searching "sf" keeps the fields labelled with it; an empty query keeps everything', () => {
    const labels = (key: string) => (key === 'fields.lorawan.sf' ? 'SF' : key);
    const sections = buildSections({ meta: config_field_catalog, config: sht3x, configOld: sht3x, deviceType: 1, t: labels });
    const found = filterSections(sections, '  SF ');
    const paths = found.flatMap((s) => [...s.fields, ...s.subgroups.flatMap((g) => g.fields)].map((f) => f.path));
    expect(paths).toContain('lorawan.sf');
    expect(paths.every((p) => p.toLowerCase().includes('sf') || found.some((s) => s.label.toLowerCase().includes('sf')))).toBe(true);
    expect(filterSections(sections, '')).toBe(sections);
  });

  it.each([
    [5, '5', false],
    [1, undefined, false],
    [{ a: 1 }, { a: 1 }, false],
    [{ a: 1 }, { a: 2 }, true],
    [null, 0, true],
  ])('value %j against saved %j changed: %s', (value, saved, changed) => {
    expect(valueChanged(value, saved)).toBe(changed);
  });
});

describe('tabs layout', () => {
  const tabs = (config: Record<string, unknown>, type: number, saved = config) =>
    groupIntoTabs(buildSections({ meta: config_field_catalog, config, configOld: saved, deviceType: type, t }), type, t);

  it('regroups a sensor into overview, app and ext, each section one block, marks carried to the tab', () => {
    const edited = JSON.parse(JSON.stringify(sht3x));
    edited.lorawan.sf = 9;
    const result = tabs(edited, 1, sht3x);
    expect(result.map((s) => [s.key, s.label, s.icon, s.frameless])).toEqual([
      ['__tab_overview', 'group.tab_overview', 'dashboard', true],
      ['__tab_app', 'group.tab_app_params', 'tune', true],
      ['__tab_ext', 'group.tab_ext_params', 'extension', true],
    ]);
    const overview = result[0];
    expect(overview.subgroups.map((g) => g.key)).toEqual(['__section_lorawanKey', '__section_lorawanBase', '__section_lorawanMulticast']);
    // A section made only of subgroups shows them under "<section> (<subgroup>)" and no title of its own.
    const base = overview.subgroups[1];
    expect(base.label).toBe('');
    expect(base.subgroups!.map((g) => g.label)).toEqual(['group.lorawan_base (group.lorawan_rf_params)']);
    expect(overview.subgroups[0].label).toBe('group.lorawan_key');
    expect([overview.hasChanges, result[1].hasChanges, base.hasChanges]).toEqual([true, false, true]);
    // The advanced LoRaWAN group never appears as a block: it lives in its dialog.
    expect(result.flatMap((s) => s.subgroups.map((g) => g.key))).not.toContain('__section_lorawanMore');
  });

  it('keeps a DTU sensor block (round editor, script table) even with nothing else in it, and marks it script-like', () => {
    const dtu = { info: { dev_type: 16, region: 5 }, lorawan: sht3x.lorawan, script: [], uart: {} };
    const app = tabs(dtu, 16).find((s) => s.key === '__tab_app')!;
    const sensor = app.subgroups.find((g) => g.key === '__section_sensor')!;
    expect(sensor).toMatchObject({ scriptLike: true });
    expect(sensor.label).not.toBe('');
  });

  it('passes sections without a tab through after the tabs', () => {
    const sections = buildSections({ meta: config_field_catalog, config: sht3x, configOld: sht3x, deviceType: 1, t });
    const loose = { ...sections[0], key: 'loose', tabGroup: undefined };
    expect(groupIntoTabs([...sections, loose], 1, t).at(-1)!.key).toBe('loose');
  });

  it.each([
    [5, false],
    [0, true],
    [16, true],
  ])('the advanced dialog for region %s: channel plan choice shown %s, bandwidth never', (region, freq) => {
    const config = { ...sht3x, info: { dev_type: 1, region } };
    const more = buildLorawanMore(lorawan_more_group, { config, configOld: config, deviceType: 1, t })!;
    const paths = more.fields.map((f) => f.path);
    expect(paths.includes('info.region')).toBe(freq);
    expect(paths).not.toContain('lorawan.bw');
    expect(paths).toContain('lorawan.adr');
    expect(more.subgroups.map((g) => g.key)).toEqual(['rx2', 'window', 'extend']);
  });
});

describe('input discipline', () => {
  it.each([
    ['120', 120, 96],
    ['12.346', 12.346, 12.346],
    ['1.0625', 1.0625, 1.0625],
    ['-0.375', -0.375, 0],
    ['-', null, null],
    ['.', null, null],
    ['', null, null],
  ])('number text %j parses to %j and commits within 0..96 to %j', (text, parsed, committed) => {
    const n = parseNumberText(text);
    expect(n === null ? null : clampNumber(n)).toBe(parsed === null ? null : parsed);
    expect(n === null ? null : clampNumber(n, 0, 96)).toBe(committed);
  });

  it('shows numbers with the precision the device sent, 32-bit floats by their shortest text, other values as they are', () => {
    expect(displayNumber(21.456)).toBe('21.456');
    expect(displayNumber(1.0625)).toBe('1.0625');
    expect(displayNumber(-0.375)).toBe('-0.375');
    // 0.1 and 1.06 decoded from four float bytes
    expect(displayNumber(Math.fround(0.1))).toBe('0.1');
    expect(displayNumber(Math.fround(1.06))).toBe('1.06');
    expect(displayNumber(86400)).toBe('86400');
    expect(displayNumber('abc')).toBe('abc');
    expect(displayNumber(null)).toBe('');
  });

  it('cleans hex text and refuses the wrong length', () => {
    expect(cleanHex('aa:bb:cc:dd', 4)).toBe('aabbccdd');
    expect(cleanHex('AA-BB-CC-DD-EE', 4)).toBe('aabbccdd');
    expect(hexPairs('0A1B2C')).toBe('0a 1b 2c');
    expect(hexCommitProblem('0102', 4)).toEqual({ key: 'msg.hex_bytes_exactly', params: { bytes: 4 } });
    expect(hexCommitProblem('abc')).toEqual({ key: 'msg.hex_must_be_even' });
    expect(hexCommitProblem('', undefined)).toBeNull();
  });
});

describe('the App tab marks edits of the records the catalogue does not list field by field', () => {
  const appTab = (config: Record<string, unknown>, saved: Record<string, unknown>, type: number) =>
    groupIntoTabs(
      buildSections({ meta: config_field_catalog as Record<string, unknown>, config: config as never, configOld: saved as never, deviceType: type, t }),
      type,
      t,
    ).find((s) => s.key === '__tab_app');

  it.each([
    ['an RTU relay pulse', 20, { relays: [{}, { pulse_ms: 1000 }] }, { relays: [{}, { pulse_ms: 2000 }] }],
    ['an RTU script trigger', 20, { script_events: [{}, {}, { enable: false }] }, { script_events: [{}, {}, { enable: true, source_index: 1 }] }],
    ['a DTU plan period', 16, { dtu_round: { mode: 1, period_s: 60, tasks: [], fields: [] } }, { dtu_round: { mode: 1, period_s: 120, tasks: [], fields: [] } }],
  ])('%s', (_what, type, saved, edited) => {
    const base = { info: { dev_type: type, region: 5 }, lorawan: sht3x.lorawan };
    const before = { ...base, ...saved };
    expect(appTab(before, before, type)?.hasChanges).toBe(false);
    expect(appTab({ ...base, ...edited }, before, type)?.hasChanges).toBe(true);
  });
});
