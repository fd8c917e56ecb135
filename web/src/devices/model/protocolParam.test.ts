import { describe, expect, it } from 'vitest';
import { ensure_param_arrays } from './ensureParamArrays';
import { DtuRoundCapabilities, DtuRoundConfig, DtuRoundStatus, DtuRoundTask, isV3DtuRoundCapabilities } from './dtuRoundRecords';
import { BaseInfo, Lorawan, ProtocolParam, Sensor, UartConfig } from './protocolParam';

describe('model constructors', () => {
  it('a default tree has every member in order with its default, and two trees share nothing', () => {
    const a = new ProtocolParam();
    const b = new ProtocolParam();
    expect(Object.keys(a)).toEqual([
      'info', 'lorawan', 'uart', 'script', 'script_events', 'dtu_round', 'dtu_round_capabilities', 'dtu_round_status',
      'dtu_round_result', 'sensor', 'bluetooth', 'dtu_heartbeat', 'timeout', 'device_config', 'extend', 'event',
      'relays', 'analogs', 'inputs', 'heartbeat_interval', 'link_test', 'any_buffer',
    ]);
    expect(a.heartbeat_interval).toBe(0);
    expect(a.uart.transparent_enable).toBe(true);
    expect(JSON.parse(JSON.stringify(a.lorawan))).toEqual({
      dev_addr: '', dev_eui: '', app_eui: '', app_key: '', app_s_key: '', nw_s_key: '',
      channel: { start: 0, end: 0 }, tx_power: 0, join_number: 0, nb_trials: 0, bw: 0, sf: 0, activate: false,
      class_mode: 0, ack: false, adr: false, freq_mode: false, rx2: { channel: 0, sf: 0 },
      window: { rx1_delay: 0, rx1_wait: 0, rx2_delay: 0, rx2_wait: 0 },
      multicast: { enable: false, id: 0, addr: '', appskey: '', nwskey: '', channel: 0, sf: 0, tx_schedule: { delay_ms: 0 } },
    });
    const shared: string[] = [];
    const visit = (x: unknown, y: unknown, path: string) => {
      if (typeof x !== 'object' || x === null) return;
      if (x === y) shared.push(path);
      for (const k of Object.keys(x)) visit((x as never)[k], (y as never)[k], `${path}.${k}`);
    };
    visit(a, b, 'root');
    expect(shared).toEqual([]);
  });

  it('passes members through unchanged, keeps null, drops undeclared keys', () => {
    const info = new BaseInfo({ dev_type: 16 });
    const p = new ProtocolParam({ info, lorawan: null, bogus: 1 } as never);
    expect(p.info).toBe(info);
    expect(p.lorawan).toBeNull();
    expect('bogus' in p).toBe(false);
    expect(new UartConfig({}).transparent_enable).toBe(true);
    expect('temp' in new Sensor({ temp: { up: 1 } } as never)).toBe(false);
    expect('cast_mode' in new Lorawan({ cast_mode: 1 })).toBe(false);
  });

  it('DTU round records carry their own defaults', () => {
    expect({ ...new DtuRoundConfig() }).toEqual({ mode: 0, period_s: 60, revision: 0, tasks: [], fields: [] });
    expect({ ...new DtuRoundStatus() }).toMatchObject({ task_index: 255, test: false });
    expect({ ...new DtuRoundTask({ id: 5 }) }).toEqual({ id: 5, port: 0, slave: 1, function: 3, retries: 0, start: 0, count: 1, timeout_ms: 1000 });
    expect(isV3DtuRoundCapabilities(new DtuRoundCapabilities())).toBe(false);
    expect(isV3DtuRoundCapabilities(new DtuRoundCapabilities({ version: 3, header_len: 4 }))).toBe(true);
  });
});

describe('ensure_param_arrays', () => {
  const tree = (type: number) => {
    const p = new ProtocolParam();
    p.info.dev_type = type;
    ensure_param_arrays(p);
    return p;
  };

  it.each([
    ['Dtu', 16, 17, 0, 2],
    ['DtuNoj', 23, 9, 0, 2],
    ['RtuHek', 20, 5, 5, 2],
    ['Sht3x', 1, 0, 0, 2],
    ['Idle', 0, 0, 0, 2],
  ])('%s gets %i script slots, %i events, %i serial ports', (_n, type, slots, events, ports) => {
    const p = tree(type);
    expect(p.script).toHaveLength(slots);
    expect(p.script_events).toHaveLength(events);
    expect(p.uart.cfg).toEqual(Array.from({ length: ports }, () => ({ baud: 0, data: 0, stop: 0, parity: 0 })));
    if (slots) expect(p.script.map((s) => s.port)).toEqual([2, ...Array(slots - 1).fill(0)]);
    if (events) expect(p.script_events[4]).toEqual({ enable: false, source_index: 0, change_flags: 1 });
  });

  it('normalises DTU ports by type and never shortens', () => {
    const p = new ProtocolParam();
    p.info.dev_type = 16;
    p.script = Array.from({ length: 20 }, () => ({ script: '', hex: '', is_open: false, period: 0, port: 1 }));
    ensure_param_arrays(p);
    expect(p.script).toHaveLength(20);
    expect(p.script[0].port).toBe(2);
    expect(p.script[3].port).toBe(1);
    p.info.dev_type = 23;
    ensure_param_arrays(p);
    expect(p.script[3].port).toBe(0);
    expect(p.script[12].port).toBe(1);
  });

  it('does nothing without a serial record', () => {
    const p = { info: { dev_type: 16 } } as never;
    ensure_param_arrays(p);
    expect(p).toEqual({ info: { dev_type: 16 } });
  });
});
