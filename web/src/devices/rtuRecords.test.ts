import { describe, expect, it } from 'vitest';
import {
  canonicalRtuConfig,
  clamp_int,
  normalize_analog_monitor_mode,
  normalize_discrete_monitor_mode,
  normalizeHeartbeatInterval,
  normalizeRtuAnalog,
  normalize_rtu_analog_limits,
  normalizeRtuRelay,
  normalize_trigger_change_flags,
  prepareRtuRecordsForWrite,
  rtu_analog_counts,
  rtu_analog_range,
  rtu_analog_slot,
  rtu_full_profile,
  rtu_power12v_profile,
  rtu_profile,
} from './rtuRecords';
import { defaultRtuRelay } from './model/rtuConfig';

describe('RTU normal forms', () => {
  it.each([
    ['analog source, delta bit alone', 2, 4, 1],
    ['input source, 0', 5, 0, 3],
    ['output source, 6', 9, 6, 2],
    ['analog source, absent', 0, undefined, 1],
  ])('trigger flags: %s', (_n, source, value, expected) => {
    expect(normalize_trigger_change_flags(source, value)).toBe(expected);
  });

  it('monitor modes and the heartbeat interval', () => {
    expect([2, '1', 1, undefined].map(normalize_discrete_monitor_mode)).toEqual([0, 1, 1, 0]);
    expect([5, 12, -1, 'x'].map(normalize_analog_monitor_mode)).toEqual([5, 4, 0, 0]);
    expect([5, 100000, 59.5, 'sixty', null].map(normalizeHeartbeatInterval)).toEqual([10, 86400, 60, 60, 60]);
    expect(clamp_int(2.5, 0, 10, 7)).toBe(3);
    expect(clamp_int(-2.5, -10, 10, 7)).toBe(-2);
  });

  it('nothing wider than its field survives: pulse, timer seconds, delta and hysteresis', () => {
    const relay = normalizeRtuRelay({ ...defaultRtuRelay(), pulse_ms: 70000, timer_period_ms: 1e9 });
    expect([relay.pulse_ms, relay.timer_period_ms]).toEqual([10000, 86400000]);
    expect(normalizeRtuRelay({ pulse_ms: 0, timer_period_ms: 1500 })).toMatchObject({ pulse_ms: 1, timer_period_ms: 2000 });
    expect(normalizeRtuRelay({ timer_ms: 500, allow_remote: true })).toMatchObject({ pulse_ms: 500, timer_period_ms: 1000, allow_remote_ctrl: true });
    expect(normalizeRtuAnalog(0, { delta_threshold: 99999, hysteresis: 800 })).toMatchObject({ delta_threshold: 20000, hysteresis: 500 });
    expect(normalizeRtuAnalog(3, { delta_threshold: -5, hysteresis: 'x' })).toMatchObject({ delta_threshold: 0, hysteresis: 50 });
  });

  it.each([
    [0, 3000, 5000, 4001, 4000],
    [2, Number.NaN, undefined, 10000, 0],
    [3, 500, 800, 500, 499],
    [1, 25000, 19999.6, 20000, 19999],
  ])('limits of slot %i: %s/%s give %i/%i', (slot, upper, lower, u, l) => {
    expect(normalize_rtu_analog_limits(slot, upper, lower)).toEqual({ upper_limit: u, lower_limit: l });
  });
});

describe('RTU board profiles', () => {
  it('maps device types to profiles', () => {
    expect([19, '19', 25].map((t) => rtu_profile(t as number))).toEqual([rtu_power12v_profile, rtu_power12v_profile, rtu_power12v_profile]);
    expect([20, 22, 26, 16, undefined, 'x'].map((t) => rtu_profile(t as number))).toEqual(Array(6).fill(rtu_full_profile));
    expect(rtu_power12v_profile).toMatchObject({ aiSlots: [0], avSlots: [2], inputSlots: [0, 1], outputSlots: [0, 1], outputKind: 'power12v', relayCount: 2, scriptCount: 5 });
    expect([rtu_analog_counts(19), rtu_analog_counts(21)]).toEqual([{ ai: 1, av: 1 }, { ai: 2, av: 2 }]);
    expect([rtu_analog_slot(rtu_power12v_profile, 'av', 0), rtu_analog_slot(rtu_power12v_profile, 'ai', 1), rtu_analog_slot(20, 'av', 1)]).toEqual([2, -1, 3]);
    expect([rtu_analog_range(5).unit, rtu_analog_range(-1).unit, rtu_analog_range(1).unit]).toEqual(['mV', 'mV', 'uA']);
  });

  it('canonical form: board slots normalised, missing slots empty, fixed sizes', () => {
    const c = canonicalRtuConfig(19, { relays: [defaultRtuRelay(), defaultRtuRelay(), defaultRtuRelay(), { pulse_ms: 5 }] });
    expect([c.relays.length, c.analogs.length, c.inputs.length, c.script.length, c.script_events.length]).toEqual([4, 4, 4, 5, 5]);
    expect(c.relays[3]).toMatchObject({ enabled: false, pulse_ms: 0, change_flags: 3 });
    expect(c.relays[0]).toMatchObject({ enabled: true, pulse_ms: 1000, rules: [{ enable: false, source_index: 0, action: 0, change_flags: 1 }, {}, {}, {}] });
    expect(c.script[1]).toEqual({ script: '', hex: '', is_open: false, period: 60, port: 0 });
    expect(c.script[0]).toMatchObject({ period: 0, port: 2 });
  });

  it('a copy prepared for writing clamps board slots only', () => {
    const model: Record<string, unknown> = {
      relays: [{ pulse_ms: 70000 }, { pulse_ms: 20 }, { pulse_ms: 70000 }],
      heartbeat_interval: 3,
    };
    prepareRtuRecordsForWrite(19, model);
    expect((model.relays as { pulse_ms: number }[]).map((r) => r.pulse_ms)).toEqual([10000, 20, 70000]);
    expect(model.heartbeat_interval).toBe(10);
  });
});
