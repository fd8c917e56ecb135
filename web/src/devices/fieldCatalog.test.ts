import { describe, expect, it } from 'vitest';
import { Command } from '../codec/commands';
import {
  catalogFields,
  channel_frequency_label,
  config_field_catalog,
  info_field_catalog,
  rx2_channel_options,
  script_port_options,
  script_slot_hidden,
  sf_options_for_region,
  uplink_frequencies_for_region,
  writablePathsForType,
  type FieldEntry,
} from './fieldCatalog';
import { DtuRoundCapabilities, ProtocolParam } from './model/protocolParam';
import { buildVisibilityContext, evaluateVisibilityRule, isFieldHidden } from './visibility';

describe('region radio tables', () => {
  it.each([
    [0, 2, '923.2', '923.4', ['923.2']],
    [1, 64, '915.2', '927.8', ['923.3', '927.5', 8]],
    [2, 96, '470.3', '489.3', ['500.3', '509.7', 48]],
    [3, 3, '779.5', '779.9', ['786.0']],
    [7, 3, '865.0625', '865.985', ['866.55']],
    [8, 64, '902.3', '914.9', ['923.3', '927.5', 8]],
    [9, 8, '868.9', '870.3', ['869.1']],
    [48, 2, '917.3', '917.5', ['917.3']],
  ] as const)('region %i: %i uplink channels %s..%s', (region, count, first, last, rx2) => {
    const up = uplink_frequencies_for_region(region);
    expect([up.length, up[0], up[up.length - 1]]).toEqual([count, first, last]);
    const options = rx2_channel_options(region);
    expect(options[0].label).toBe(`0 (${rx2[0]})`);
    if (rx2.length === 3) expect([options.length, options[options.length - 1].label]).toEqual([rx2[2], `${rx2[2] - 1} (${rx2[1]})`]);
  });

  it.each([18, 34, 77])('region %i has no channel lists', (region) => {
    expect(uplink_frequencies_for_region(region)).toEqual([]);
    expect(rx2_channel_options(region)).toEqual([]);
  });

  it('spreading factors by region; SF12 at DR8 only as an inactive option', () => {
    const labels = (r: number) => sf_options_for_region(r).map((o) => `${o.value}${o.inactive ? '!' : ''}`);
    expect(labels(5)).toEqual(['12', '11', '10', '9', '8', '7']);
    expect(labels(1)).toEqual(['12', '11', '10', '9', '8', '7', '140!']);
    expect(labels(8)).toEqual(['10', '9', '8', '7', '140!']);
    expect(sf_options_for_region(1)[6].label).toBe('SF12(DR8)');
  });

  it('channel prefixes come from the reported frequency list, else from the region', () => {
    const p = new ProtocolParam();
    p.info.region = 34;
    expect(channel_frequency_label(p, 0)).toBe('');
    p.extend.extend_freq = [470300000, 0, 470512500];
    expect([0, 1, 2, 3, -1].map((i) => channel_frequency_label(p, i))).toEqual(['470.3', '', '470.5125', '', '']);
    p.extend.extend_freq = [];
    p.info.region = 5;
    expect(channel_frequency_label(p, 2)).toBe('868.5');
  });
});

const field = (group: string, ...keys: string[]) =>
  keys.reduce<Record<string, unknown>>((n, k) => n[k] as Record<string, unknown>, config_field_catalog[group] as Record<string, unknown>) as FieldEntry;

const tree = (type: number, edit: (p: ProtocolParam) => void = () => {}) => {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  edit(p);
  return p;
};

describe('field catalogue', () => {
  it('holds the eleven groups in order', () => {
    expect(Object.keys(config_field_catalog)).toEqual([
      'heartbeat', 'sensor', 'lorawanKey', 'lorawanBase', 'lorawanMulticast', 'lorawanMore', 'timeout', 'collect_time', 'uart', 'bluetooth', 'debug',
    ]);
    expect(Object.keys(info_field_catalog)).toEqual(['region', 'software', 'battery_level']);
  });

  it.each([
    ['Sht3x', 1, ['sensor.send_period', 'sensor.collect_period', 'sensor.temp.up', 'sensor.temp.down', 'sensor.temp.vtp', 'sensor.temp.k', 'sensor.temp.b']],
    ['WaterLeak', 12, ['sensor.send_period', 'sensor.collect_period', 'device_config.slots[0]']],
    ['Sos', 52, ['event.mode', 'event.pkg_period', 'event.cycle_period', 'event.sostimeout']],
    ['RtuHek', 20, []],
  ])('the sensor section of %s writes %j first', (_n, type, paths) => {
    const sensorPaths = writablePathsForType(type).filter((p) => p.startsWith('sensor.') || p.startsWith('event.') || p.startsWith('device_config'));
    expect(sensorPaths.slice(0, paths.length)).toEqual(paths);
    if (paths.length === 0) expect(sensorPaths).toEqual([]);
  });

  it('value groups follow the type quantity order', () => {
    const groups = Object.keys(field('sensor', '3')).filter((k) => !k.endsWith('period'));
    expect(groups).toEqual(['pm25', 'pm10', 'temp', 'humi']);
    const vyt = field('sensor', '55', 'roll') as unknown as { _group: { collapsible: boolean } };
    expect(vyt._group.collapsible).toBe(true);
  });

  it('DTU script slots: sixteen subgroups, hidden past the type count and in combined collection', () => {
    const dtu = field('sensor', '23');
    expect(Object.keys(dtu)).toHaveLength(16);
    const hidden = (p: ProtocolParam, n: number) => isFieldHidden(field('sensor', '23', `item_${n}`, 'period'), buildVisibilityContext(p, p.info.dev_type));
    const noj = tree(23);
    expect([hidden(noj, 8), hidden(noj, 9)]).toEqual([false, true]);
    const combined = tree(16, (p) => {
      p.info.version.protocol = '7';
      p.dtu_round_capabilities = new DtuRoundCapabilities({ version: 3, header_len: 4 });
      p.dtu_round.mode = 1;
    });
    expect([script_slot_hidden(combined, 0), script_slot_hidden(combined, 1)]).toEqual([false, true]);
    const transparent = field('uart', 'transparent_enable');
    expect((transparent.readonly as (c: unknown, t: number) => boolean)(combined, 16)).toBe(true);
    expect((transparent.description as (c: unknown, t: number) => string)(combined, 16)).toBe('dtuRound.transparentPaused');
    expect(script_port_options(noj, 23)).toEqual([
      { value: 0, label: 'serial.RS485' },
      { value: 2, label: 'serial.heartbeat', disabled: true },
    ]);
  });

  it.each([
    ['OTAA', true, { dev_addr: true, app_key: false, app_s_key: true, nw_s_key: true }],
    ['ABP', false, { dev_addr: false, app_key: true, app_s_key: false, nw_s_key: false }],
    ['absent', undefined, { dev_addr: false, app_key: false, app_s_key: false, nw_s_key: false }],
  ])('activation %s: read-only address and hidden keys', (_n, activate, expected) => {
    const p = tree(1, (m) => ((m.lorawan as unknown as Record<string, unknown>).activate = activate));
    const ctx = buildVisibilityContext(p, 1);
    const addr = field('lorawanKey', 'dev_addr').readonly as (c: unknown, t: number) => boolean;
    expect({
      dev_addr: addr(p, 1),
      app_key: isFieldHidden(field('lorawanKey', 'app_key'), ctx),
      app_s_key: isFieldHidden(field('lorawanKey', 'app_s_key'), ctx),
      nw_s_key: isFieldHidden(field('lorawanKey', 'nw_s_key'), ctx),
    }).toEqual(expected);
  });

  it('groups shown per kind of device', () => {
    const shown = (type: number) =>
      Object.entries(config_field_catalog)
        .filter(([, g]) => !evaluateVisibilityRule((g as { _group?: { hidden?: never } })._group?.hidden, buildVisibilityContext(tree(type), type)))
        .map(([k]) => k);
    const common = ['sensor', 'lorawanKey', 'lorawanBase', 'lorawanMulticast', 'timeout'];
    expect(shown(1)).toEqual([...common, 'debug']);
    expect(shown(9)).toEqual([...common, 'bluetooth', 'debug']);
    expect(shown(16)).toEqual([...common, 'collect_time', 'uart', 'debug']);
    expect(shown(19)).toEqual([...common, 'collect_time', 'uart', 'debug']);
  });

  it('every field with an instruction has a data path, every writable path belongs to one instruction', () => {
    const byPath = new Map<string, number>();
    for (const v of catalogFields(config_field_catalog)) {
      const instr = v.entry.instruction ?? v.valueGroup?.instruction;
      if (instr === undefined || !v.entry.dataPath) continue;
      if (v.valueGroup) expect(instr).toBe(Command.SensorData);
      const seen = byPath.get(v.entry.dataPath);
      if (seen !== undefined) expect(seen).toBe(instr);
      byPath.set(v.entry.dataPath, instr);
    }
    expect(byPath.get('info.region')).toBe(Command.Region);
    expect(byPath.get('lorawan.cast_mode')).toBeUndefined();
  });
});
