import { describe, expect, it } from 'vitest';
import { DeviceType } from '../../devices/deviceTypes';
import { ProtocolParam } from '../../devices/model/protocolParam';
import { Command } from '../../codec/commands';
import { dispatch_instruction, WriteEncodeError } from './index';
import { normalize_rtu_config } from './rtuHandlers';
import { hex, makeContext, modelOfType, reply, write } from './testContext';

function rtuModel(edit: (p: ProtocolParam) => void = () => undefined): ProtocolParam {
  const p = modelOfType(DeviceType.RtuHek);
  normalize_rtu_config(p);
  edit(p);
  return p;
}

function encode(instr: number, index: number, edit: (p: ProtocolParam) => void): number[] {
  const item = write(instr, index);
  dispatch_instruction(makeContext(rtuModel(edit)), item);
  return item.data;
}

function decode(instr: number, data: number[], param = rtuModel()) {
  const ctx = makeContext(param);
  dispatch_instruction(ctx, reply(instr, data));
  return ctx;
}

describe('RTU base', () => {
  it.each([
    [5, '00 00 0A 00 00 00 00 00'],
    [100000, '01 51 80 00 00 00 00 00'],
    [Number.NaN, '00 00 3C 00 00 00 00 00'],
    [300, '00 01 2C 00 00 00 00 00'],
  ])('writes heartbeat %d as %s', (interval, bytes) => {
    expect(encode(Command.RtuBase, 0, (p) => (p.heartbeat_interval = interval))).toEqual(hex(bytes));
  });

  it('decodes the heartbeat interval', () => {
    expect(decode(Command.RtuBase, hex('00 01 2C 00 00 00 00 00')).protocol_param.heartbeat_interval).toBe(300);
    expect(decode(Command.RtuBase, hex('00 01 2C')).updates).toBe(0);
  });
});

describe('normalize_rtu_config', () => {
  it('gives an empty model four relays with four rules, analogs by kind, inputs and a 60 s heartbeat', () => {
    const p = new ProtocolParam({ relays: undefined, heartbeat_interval: 'x' as unknown as number });
    dispatch_instruction(makeContext(p), reply(Command.RtuInput, [9, 0, 0, 0]));
    expect(p.relays).toEqual([]);
    dispatch_instruction(makeContext(p), reply(Command.RtuInput, [0, 1, 1, 1]));
    expect(p.relays).toHaveLength(4);
    expect(p.relays.every((r) => r.rules.length === 4)).toBe(true);
    expect(p.relays[0]).toMatchObject({ enabled: true, allow_remote_ctrl: true, timer_period_ms: 1000, pulse_ms: 1000, change_flags: 3 });
    expect(p.relays[2].rules[3]).toEqual({ enable: false, source_index: 0, action: 0, change_flags: 1 });
    expect(p.analogs[1]).toMatchObject({ upper_limit: 20000, lower_limit: 4000, delta_threshold: 1000 });
    expect(p.analogs[2]).toMatchObject({ upper_limit: 10000, lower_limit: 0, delta_threshold: 500 });
    expect(p.inputs[0]).toEqual({ enabled: true, monitor_mode: 1, change_flags: 1 });
    expect(p.inputs[3]).toEqual({ enabled: true, monitor_mode: 0, change_flags: 3 });
    expect(p.heartbeat_interval).toBe(60);
  });
});

describe('relay general', () => {
  const general = (index: number, timer: string) => [index, ...hex(`01 00 02 01 F4 01 03 ${timer} 01 02`)];

  it('reads the timer in seconds into milliseconds and normalises the flags', () => {
    const p = decode(Command.RtuRelayGeneral, general(1, '00 00 3C')).protocol_param;
    expect(p.relays[1]).toMatchObject({
      enabled: true,
      allow_remote_ctrl: false,
      default_mode: 2,
      pulse_ms: 500,
      timer_enabled: true,
      timer_action: 3,
      timer_period_ms: 60000,
      monitor_mode: 1,
      change_flags: 2,
    });
    expect(p.relays[1].rules).toHaveLength(4);
  });

  it.each([
    ['12 bytes', general(0, '00 00 3C').slice(0, 12)],
    ['14 bytes', [...general(0, '00 00 3C'), 0]],
    ['index 4', general(4, '00 00 3C')],
  ])('ignores a reply of %s', (_name, data) => {
    const ctx = decode(Command.RtuRelayGeneral, data);
    expect(ctx.updates).toBe(0);
    expect(ctx.protocol_param.relays[0].timer_period_ms).toBe(1000);
  });

  it.each([
    [1499, [0, 0, 1]],
    [1500, [0, 0, 2]],
    [-3000, [0, 0, 1]],
  ])('writes a timer of %d ms as %j seconds', (ms, seconds) => {
    const data = encode(Command.RtuRelayGeneral, 2, (p) => {
      p.relays[2].timer_period_ms = ms;
      p.relays[2].monitor_mode = 5;
      p.relays[2].change_flags = 0;
    });
    expect(data).toEqual([2, 1, 1, 0, 0x03, 0xe8, 0, 0, ...seconds, 0, 3]);
  });
});

describe('relay linkage', () => {
  it.each([
    [1, 4, 1],
    [4, 0, 3],
    [0, 6, 2],
    [8, 7, 3],
  ])('writes source %i with flags %i as %i', (source, flags, sent) => {
    const data = encode(Command.RtuRelayLinkage, 6, (p) => {
      p.relays[1].rules[2] = { enable: true, source_index: source, action: 2, change_flags: flags };
    });
    expect(data).toEqual([1, 2, 1, source, sent, 2]);
  });

  it('decodes a rule and ignores out-of-range indexes', () => {
    const p = decode(Command.RtuRelayLinkage, [3, 1, 1, 2, 4, 5]).protocol_param;
    expect(p.relays[3].rules[1]).toEqual({ enable: true, source_index: 2, change_flags: 1, action: 5 });
    expect(decode(Command.RtuRelayLinkage, [3, 4, 1, 2, 4, 5]).updates).toBe(0);
  });

  it('refuses a rule index beyond the fourth output', () => {
    expect(() => encode(Command.RtuRelayLinkage, 16, () => undefined)).toThrow(WriteEncodeError);
  });
});

describe('analog inputs', () => {
  const i32 = (v: number) => [(v >>> 24) & 0xff, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff];

  it.each([
    [0, { upper_limit: 25000, lower_limit: 25000, hysteresis: 900 }, 20000, 19999, 500],
    [2, { upper_limit: 8000, lower_limit: -5, hysteresis: undefined }, 8000, 0, 50],
    [1, { upper_limit: 10000, lower_limit: 5000, hysteresis: 20 }, 10000, 5000, 20],
  ])('writes slot %i %j with limits %i/%i and hysteresis %i', (slot, edit, upper, lower, hyst) => {
    const data = encode(Command.RtuAnalog, slot, (p) => Object.assign(p.analogs[slot], edit, { delta_threshold: 300, monitor_mode: 9 }));
    expect(data).toEqual([slot, 1, 1, 0, ...i32(upper), ...i32(lower), ...i32(300), (hyst >> 8) & 0xff, hyst & 0xff]);
  });

  it('clamps limits read from the device to the slot range', () => {
    const data = [3, 1, 7, 0, ...i32(12000), ...i32(-100), ...i32(250), 0, 40];
    const p = decode(Command.RtuAnalog, data).protocol_param;
    expect(p.analogs[3]).toEqual({ enabled: true, monitor_mode: 7, upper_limit: 10000, lower_limit: 0, delta_threshold: 250, hysteresis: 40 });
    expect(decode(Command.RtuAnalog, data.slice(0, 17)).updates).toBe(0);
  });
});

describe('digital inputs and script triggers', () => {
  it('writes normalised input modes and flags', () => {
    expect(encode(Command.RtuInput, 1, (p) => (p.inputs[1] = { enabled: false, monitor_mode: 2, change_flags: 4 }))).toEqual([1, 0, 0, 3]);
    expect(encode(Command.RtuInput, 9, (p) => (p.inputs[0] = { enabled: true, monitor_mode: 1, change_flags: 2 }))).toEqual([9, 1, 1, 2]);
  });

  it('writes a script trigger, creating the entry on the copy', () => {
    const p = new ProtocolParam();
    p.script_events = [];
    const item = write(Command.ItermRemoteInoutput, 2);
    dispatch_instruction(makeContext(p), item);
    expect(item.data).toEqual([2, 0, 0, 0, 1]);
    p.script_events[2] = { enable: true, source_index: 8, change_flags: 1 };
    const relay = write(Command.ItermRemoteInoutput, 2);
    dispatch_instruction(makeContext(p), relay);
    expect(relay.data).toEqual([0x02, 0x01, 0x08, 0x00, 0x01]);
  });

  it('decodes a script trigger with the flags of its source', () => {
    const p = decode(Command.ItermRemoteInoutput, [3, 1, 1, 0x00, 0x04], new ProtocolParam()).protocol_param;
    expect(p.script_events).toHaveLength(4);
    expect(p.script_events[3]).toEqual({ enable: true, source_index: 1, change_flags: 1 });
    expect(p.relays).toEqual([]);
  });
});

describe('values wider than their field are clamped, never wrapped', () => {
  // Each row: a raw edit on an otherwise default record, and the record as it must
  // reach the device; where plain byte arithmetic would wrap, the comment shows into what.
  it.each([
    ['pulse 70000 ms', (p: ProtocolParam) => (p.relays[0].pulse_ms = 70000), '00 01 01 00 27 10 00 00 00 00 01 00 03'], // 11 70 = 4464
    ['pulse -5 ms', (p: ProtocolParam) => (p.relays[0].pulse_ms = -5), '00 01 01 00 00 01 00 00 00 00 01 00 03'],
    ['pulse 0 ms', (p: ProtocolParam) => (p.relays[0].pulse_ms = 0), '00 01 01 00 00 01 00 00 00 00 01 00 03'],
    ['timer 2e10 ms', (p: ProtocolParam) => (p.relays[0].timer_period_ms = 2e10), '00 01 01 00 03 E8 00 00 01 51 80 00 03'], // 31 2D 00
    ['timer 0 ms', (p: ProtocolParam) => (p.relays[0].timer_period_ms = 0), '00 01 01 00 03 E8 00 00 00 00 01 00 03'],
    ['restore mode 259', (p: ProtocolParam) => (p.relays[0].default_mode = 259), '00 01 01 02 03 E8 00 00 00 00 01 00 03'], // 03
    ['timer action 300', (p: ProtocolParam) => (p.relays[0].timer_action = 300), '00 01 01 00 03 E8 00 05 00 00 01 00 03'], // 2C
  ])('output: %s', (_name, edit, bytes) => {
    expect(encode(Command.RtuRelayGeneral, 0, edit)).toEqual(hex(bytes));
  });

  it.each([
    ['AI delta 5e9', 0, { delta_threshold: 5e9 }, '00 01 00 00 00 00 4E 20 00 00 0F A0 00 00 4E 20 00 32'], // 2A 05 F2 00
    ['AI delta -1', 0, { delta_threshold: -1 }, '00 01 00 00 00 00 4E 20 00 00 0F A0 00 00 00 00 00 32'],
    ['AV delta 12000', 2, { delta_threshold: 12000 }, '02 01 00 00 00 00 27 10 00 00 00 00 00 00 27 10 00 32'], // 00 00 2E E0
    ['AI upper 2^32 + 5000', 1, { upper_limit: 2 ** 32 + 5000 }, '01 01 00 00 00 00 4E 20 00 00 0F A0 00 00 03 E8 00 32'],
    ['hysteresis 70000', 3, { hysteresis: 70000 }, '03 01 00 00 00 00 27 10 00 00 00 00 00 00 01 F4 01 F4'],
  ])('analog: %s', (_name, slot, edit, bytes) => {
    expect(encode(Command.RtuAnalog, slot, (p) => Object.assign(p.analogs[slot], edit))).toEqual(hex(bytes));
  });

  it('linkage rule: source 300 and action 300 stay the last of their kind', () => {
    const data = encode(Command.RtuRelayLinkage, 5, (p) => {
      p.relays[1].rules[1] = { enable: true, source_index: 300, action: 300, change_flags: 2 };
    });
    expect(data).toEqual(hex('01 01 01 0B 02 05')); // 2C 02 2C: source 44, action 44
  });

  it('script trigger: source 256 does not turn into Ai1', () => {
    const p = new ProtocolParam();
    p.script_events = [{ enable: true, source_index: 256, change_flags: 0x102 }];
    const item = write(Command.ItermRemoteInoutput, 0);
    dispatch_instruction(makeContext(p), item);
    expect(item.data).toEqual(hex('00 01 0B 00 02')); // 00 01 00 00 02: source Ai1
  });
});
