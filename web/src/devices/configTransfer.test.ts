import { describe, expect, it } from 'vitest';
import {
  build_config_export,
  list_config_groups,
  merge_config_patch,
  merge_imported_config,
  parse_config_import,
  sanitize_config_for_transfer,
  select_config_groups,
  writable_config_paths,
} from './configTransfer';

const sensor = () => ({
  info: { dev_type: 1, region: 5, debug: 0, battery_level: 3, version: { software: '2.1' } },
  lorawan: {
    sf: 7, tx_power: 16, class_mode: 0, adr: true, activate: 1, channel: { start: 0, end: 2 },
    dev_eui: '0102030405060a0b', app_key: '101112131415161718191a1b1c1d1e1f', multicast: { enable: false },
  },
  sensor: { send_period: 60, collect_period: 60, temperature: { value: 21.5, trigger: 1, up: 30 } },
  link_test: { lorawan: { status: 'idle' } },
  any_buffer: [1, 2],
});

describe('configuration files', () => {
  it('travel without the readings and the identity of the moment', () => {
    const out = sanitize_config_for_transfer(sensor());
    expect(out.info).toEqual({ region: 5, debug: 0 });
    expect(out).not.toHaveProperty('link_test');
    expect(out).not.toHaveProperty('any_buffer');
    expect(JSON.stringify(out.sensor)).not.toMatch(/"value"|"trigger"/);
    const file = build_config_export(sensor(), 1, sensor(), new Date(2026, 0, 2, 3, 4, 5, 6));
    expect(Object.keys(file)).toEqual(['schema', 'exported_at', 'device_type', 'config']);
    expect(file.exported_at).toMatch(/^2026-01-02T03:04:05\.006[+-]\d\d:\d\d$/);
  });

  it.each([
    ['same plan as saved', { mode: 1, revision: 7, tasks: [] }, { mode: 1, revision: 7, tasks: [] }, 7],
    ['plan edited, not saved', { mode: 1, revision: 7, tasks: [{ id: 1 }] }, { mode: 1, revision: 7, tasks: [] }, 0],
    ['nothing saved', { mode: 1, revision: 7, tasks: [] }, undefined, 0],
  ])('exports the round plan revision: %s', (_name, plan, savedPlan, revision) => {
    const file = build_config_export({ ...sensor(), dtu_round: plan }, 16, savedPlan ? { dtu_round: savedPlan } : {});
    expect((file.config as { dtu_round: { revision: number } }).dtu_round.revision).toBe(revision);
  });

  it.each([
    ['a wrapper whose config is a list', JSON.stringify({ schema: 'belvarin-config.v1', config: [1] }), /invalid config payload/],
    ['a list', '[]', /invalid config payload/],
    ['a number', '42', /invalid config payload/],
    ['null', 'null', /invalid config payload/],
    ['not JSON', '{"info":', /not JSON/],
    ['a byte-order mark', '\ufeff{"info":{}}', /byte-order mark/],
    ['10 MB', `{"pad":"${'x'.repeat(10 * 1024 * 1024)}"}`, /too large/],
    ['deep nesting', `${'{"a":'.repeat(200)}1${'}'.repeat(200)}`, /nested too deeply/],
  ])('refuses %s', (_name, text, error) => {
    expect(() => parse_config_import(text)).toThrow(error);
  });

  it('reads a bare configuration like a wrapped one, and never lets a file reach a prototype', () => {
    const bare = parse_config_import(JSON.stringify({ lorawan: { sf: 9 } }));
    const wrapped = parse_config_import(JSON.stringify({ schema: 'other', device_type: 99, config: { lorawan: { sf: 9 } } }));
    expect(bare).toEqual(wrapped);
    const hostile = parse_config_import('{"__proto__":{"polluted":1},"lorawan":{"constructor":{"prototype":{"x":1}},"sf":9}}');
    const merged = merge_config_patch({}, hostile) as Record<string, unknown>;
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.keys(merged.lorawan as object)).toEqual(['sf']);
  });
});

describe('importing into a device', () => {
  const file = (config: object) => parse_config_import(JSON.stringify({ schema: 'belvarin-config.v1', config }));

  it('offers the groups the device can take; identity and multicast start unchecked', () => {
    const groups = list_config_groups(file(sensor()), sensor(), 1);
    const byId = Object.fromEntries(groups.map((g) => [g.id, g]));
    expect([byId.lorawan.available, byId.sensor.available, byId.uart.available, byId.dtuRound.available]).toEqual([true, true, false, false]);
    expect([byId.lorawanKeys.defaultSelected, byId.lorawanMulticast.defaultSelected, byId.lorawan.defaultSelected]).toEqual([false, false, true]);
  });

  it('takes only the paths writable for this device type from another device type file', () => {
    const dtuFile = file({ ...sensor(), uart: { cfg: [{ baud: 9600 }] }, script: [{ script: 'x' }], lorawan: { sf: 9 } });
    const partial = select_config_groups(dtuFile, ['lorawan', 'uart', 'script'], sensor(), 1);
    expect(partial).toEqual({ lorawan: { sf: 9 } });
    expect(writable_config_paths(sensor(), 1)).not.toContain('uart.cfg[0].baud');
  });

  it('merges: null means no value, lists merge element by element, the round plan is replaced whole', () => {
    expect(merge_config_patch({ a: 1, relays: [{ on: 1 }, { on: 2 }] }, { a: null, relays: [null, { on: 5 }] })).toEqual({
      a: 1,
      relays: [{ on: 1 }, { on: 5 }],
    });
    expect(merge_config_patch({ dtu_round: { tasks: [1, 2], revision: 3 } }, { dtu_round: { tasks: [9] } })).toEqual({ dtu_round: { tasks: [9] } });
    const merged = merge_imported_config(sensor(), { lorawan: { sf: 9, adr: null } }, 1);
    expect((merged.lorawan as { sf: number; adr: boolean }).sf).toBe(9);
    expect((merged.lorawan as { adr: boolean }).adr).toBe(true);
  });

  it.each([
    ['a spreading factor outside the choices', { lorawan: { sf: 99 } }, 'lorawan.sf'],
    ['a choice of the wrong kind', { lorawan: { sf: '9' } }, 'lorawan.sf'],
    ['a key of the wrong length', { lorawan: { dev_eui: '0102' } }, 'lorawan.dev_eui'],
    ['a key that is not hexadecimal', { lorawan: { app_key: 'zz1112131415161718191a1b1c1d1e1f' } }, 'lorawan.app_key'],
    ['a period above its range', { sensor: { send_period: 1e9 } }, 'sensor.send_period'],
    ['a switch given as text', { lorawan: { adr: 'yes' } }, 'lorawan.adr'],
  ])('refuses the whole import for %s, naming the path, and leaves the working copy alone', (_name, partial, path) => {
    const working = sensor();
    const before = JSON.stringify(working);
    expect(() => merge_imported_config(working, { ...partial, lorawan: { tx_power: 10, ...(partial as { lorawan?: object }).lorawan } }, 1)).toThrow(path);
    expect(JSON.stringify(working)).toBe(before);
  });

  it('takes a round plan only into a DTU that runs rounds', () => {
    const dtu = { ...sensor(), info: { dev_type: 16, region: 5 } };
    expect(merge_imported_config(dtu, { dtu_round: { mode: 9 } }, 16, () => false)).not.toHaveProperty('dtu_round');
  });
});
