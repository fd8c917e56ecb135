import { describe, expect, it } from 'vitest';
import { DeviceType } from '../../devices/deviceTypes';
import { ScriptPort } from '../../devices/model/enums';
import { ProtocolParam } from '../../devices/model/protocolParam';
import { getByPath, setByPath } from '../../codec/treePath';
import { Command } from '../../codec/commands';
import { dispatch_instruction, instruction_handlers, WriteEncodeError } from './index';
import { f32Bytes, hex, makeContext, modelOfType, reply, write } from './testContext';

/** Encodes one write on a model prepared by `init` and returns the payload. */
function encode(instr: number, index: number, init: (p: ProtocolParam) => void, devType = 0): number[] {
  const ctx = makeContext(modelOfType(devType, init));
  const item = write(instr, index);
  dispatch_instruction(ctx, item);
  return item.data;
}

function decode(instr: number, data: number[], param = new ProtocolParam(), responseIndex?: number) {
  const ctx = makeContext(param);
  dispatch_instruction(ctx, reply(instr, data, responseIndex));
  return ctx;
}

describe('handler table', () => {
  it('registers the 66 codes in order', () => {
    const codes = [...instruction_handlers.keys()].map((c) => c.toString(16).padStart(2, '0').toUpperCase());
    expect(codes.join(' ')).toBe(
      '03 04 90 91 05 07 06 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 21 30 31 32 33 35 34 84 A1 40 41 42 43 44 45 46 4A 60 61 62 50 51 52 53 54 71 75 76 77 78 79 80 81 82 83 A0 B0 B1 B2 B3 B4 56 B5',
    );
  });

  it.each([0x00, 0x02, 0x08, 0x09, 0x20, 0x36, 0x37, 0x86, 0x92, 0xff])('has no handler for code %i and warns', (code) => {
    const ctx = decode(code, [1]);
    expect(ctx.warnings).toEqual([`未知或未实现的指令: 0x${code.toString(16).padStart(2, '0')}`]);
    expect(ctx.updates).toBe(0);
  });

  it('handles Reply items: wake success, error codes, one-byte code 255', () => {
    expect(decode(Command.Reply, [0x00]).infos).toEqual(['唤醒成功']);
    expect(decode(Command.Reply, [0x17, 0x0e]).errors).toEqual([[0x17, 14]]);
    expect(decode(Command.Reply, [0x40]).errors).toEqual([[0x40, 255]]);
  });

  it('ignores empty items and does nothing for Reset, Ota and OtaState in either direction', () => {
    expect(decode(Command.BaseInfo, []).updates).toBe(0);
    for (const code of [Command.Reset, Command.Ota, Command.OtaState]) {
      const ctx = decode(code, [1, 2, 3]);
      expect(ctx.updates + ctx.warnings.length).toBe(0);
      expect(encode(code, 1, () => undefined)).toEqual([1]);
    }
  });
});

describe('device information', () => {
  it('decodes the long BaseInfo form as three-part versions and shapes the model for the type', () => {
    const data = [19, 1, 0, 4, 2, 1, 0, 7, 0, 1, 3, 5, ...new Array(15).fill(0)];
    const p = decode(Command.BaseInfo, data).protocol_param;
    expect(p.info).toMatchObject({ dev_type: 19, battery_level: 3, region: 5 });
    expect(p.info.version).toMatchObject({ lorawan: '1.0.4', software: '2.1.0', protocol: '7.0.1', hardware: '' });
    expect(p.script).toHaveLength(5);
    expect(p.script_events).toHaveLength(5);
    expect(p.uart.cfg).toHaveLength(2);
  });

  it.each([
    [[19, 7, 2, 1, 5, 3], { protocol: '7', software: '2.1', lorawan: '1.0.4' }],
    [[19, 7, 1, 9, 5, 3], { protocol: '7', software: '1.9', lorawan: '1.0.3' }],
  ])('decodes the short BaseInfo form %j', (data, versions) => {
    const p = decode(Command.BaseInfo, data).protocol_param;
    expect(p.info.version).toMatchObject(versions);
    expect(p.info).toMatchObject({ region: 5, battery_level: 3 });
  });

  it('changes and reports nothing for a DevType equal to the current one', () => {
    const ctx = decode(Command.DevType, [16], modelOfType(16));
    expect(ctx.updates).toBe(0);
    const changed = decode(Command.DevType, [23], modelOfType(16));
    expect(changed.updates).toBe(1);
    expect(changed.protocol_param.script).toHaveLength(9);
    expect(changed.protocol_param.script[0].port).toBe(ScriptPort.LORA);
  });

  it('decodes and encodes the debug bits over F0', () => {
    expect(decode(Command.Debug, [0x02]).protocol_param.info.debug).toEqual({ state0: false, state1: true });
    expect(encode(Command.Debug, 0, (p) => (p.info.debug = { state0: true, state1: true }))).toEqual([0xf3]);
    expect(encode(Command.Debug, 0, () => undefined)).toEqual([0xf0]);
  });
});

describe('LoRaWAN keys as hex text', () => {
  it('stores DevEui in lower case without separators', () => {
    const p = decode(Command.DevEui, hex('01 02 03 04 05 06 0A 0B')).protocol_param;
    expect(p.lorawan.dev_eui).toBe('0102030405060a0b');
  });

  it.each(['0102030405060a0b', '01 02 03 04 05 06 0A 0B', ' 0102030405060A0B '])('writes %j back as the same 8 bytes', (text) => {
    expect(encode(Command.DevEui, 0, (p) => (p.lorawan.dev_eui = text))).toEqual(hex('01 02 03 04 05 06 0A 0B'));
  });

  it.each([
    [Command.DevEui, 'lorawan.dev_eui', '0102030405060a0', 'must be 16 hexadecimal digits, has 15'],
    [Command.AppKey, 'lorawan.app_key', '01zz', 'has a character that is no hexadecimal digit'],
    // Even-length, valid hex of the wrong size would have been sent cut or short.
    [Command.DevAddress, 'lorawan.dev_addr', '0102', 'must be 8 hexadecimal digits, has 4'],
    [Command.DevEui, 'lorawan.dev_eui', '0102030405060a0b0c', 'must be 16 hexadecimal digits, has 18'],
    [Command.AppsKey, 'lorawan.app_s_key', '', 'must be 32 hexadecimal digits, has 0'],
    [Command.NwsKey, 'lorawan.nw_s_key', 'ff'.repeat(15), 'must be 32 hexadecimal digits, has 30'],
    [Command.AppEui, 'lorawan.app_eui', null, 'must be 16 hexadecimal digits, has 0'],
  ])('refuses to encode code %i with invalid hex, naming the field', (instr, path, text, reason) => {
    let error: unknown;
    try {
      encode(instr, 0, (p) => setByPath(p, path, text));
    } catch (err) {
      error = err;
    }
    expect(error).toBeInstanceOf(WriteEncodeError);
    expect((error as WriteEncodeError).field).toBe(path);
    expect((error as Error).message).toBe(`Invalid hex value for ${path}: ${reason}`);
  });
});

describe('one-byte parameters and pairs', () => {
  it.each([
    [Command.JoinNet, 'lorawan.activate', [1], true, [1]],
    [Command.Class, 'lorawan.class_mode', [2], 2, [2]],
    [Command.Ack, 'lorawan.ack', [5], true, [1]],
    [Command.Adr, 'lorawan.adr', [0], false, [0]],
    [Command.Sf, 'lorawan.sf', [12], 12, [12]],
    [Command.SendPower, 'lorawan.tx_power', [16], 16, [16]],
    [Command.JoinAgainCount, 'lorawan.join_number', [3], 3, [3]],
    [Command.NbTrials, 'lorawan.nb_trials', [4], 4, [4]],
    [Command.MulticastEnable, 'lorawan.multicast.enable', [1], true, [1]],
    [Command.SleepEnable, 'extend.sleep', [1], true, [1]],
    [Command.Fast, 'extend.fast', [1], true, [1]],
    [Command.HotLoad, 'extend.hot_load', [1], true, [1]],
    [Command.SimpleFcnt, 'extend.simple_fcnt', [1], true, [1]],
    [Command.RxContiunous, 'extend.rx_continuous', [1], true, [1]],
    [Command.Region, 'info.region', [16], 16, [16]],
    [Command.ChannelActivity, 'extend.channel_activity', [1], true, [1]],
    [Command.FcntUpHold, 'extend.fcntup_hold', [1], true, [1]],
  ])('code %i decodes %s and writes it back', (instr, path, data, value, written) => {
    const p = decode(instr, data).protocol_param;
    expect(getByPath(p, path)).toBe(value);
    expect(encode(instr, 0, (m) => setByPath(m, path, value))).toEqual(written);
  });

  it('keeps the low 8 bits of a byte value', () => {
    expect(encode(Command.Class, 0, (p) => (p.lorawan.class_mode = 258))).toEqual([2]);
    expect(encode(Command.SendPower, 0, (p) => (p.lorawan.tx_power = -1))).toEqual([0xff]);
  });

  it('decodes and writes the Channel and Rx2 pairs', () => {
    const p = decode(Command.Channel, [0, 7]).protocol_param;
    expect(p.lorawan.channel).toEqual({ start: 0, end: 7 });
    expect(decode(Command.Channel, [3]).updates).toBe(0);
    expect(encode(Command.Rx2FrequencySf, 0, (m) => (m.lorawan.rx2 = { channel: 2, sf: 9 }))).toEqual([2, 9]);
  });
});

describe('checked switches', () => {
  it.each([
    [[1], true],
    [[0], false],
    [[2], 'unchanged'],
    [[1, 0], 'unchanged'],
  ])('freq mode reply %j gives %j', (data, expected) => {
    const ctx = decode(Command.Placeholder, data);
    expect(ctx.protocol_param.lorawan.freq_mode).toBe(expected === 'unchanged' ? false : expected);
    expect(ctx.updates).toBe(expected === 'unchanged' ? 0 : 1);
  });

  it.each([
    [true, [1]],
    [0, [0]],
    ['1', 'Invalid frequency mode'],
    [undefined, 'Invalid frequency mode'],
  ])('freq mode write of %j', (value, expected) => {
    const run = () => encode(Command.Placeholder, 0, (p) => setByPath(p, 'lorawan.freq_mode', value));
    if (typeof expected === 'string') expect(run).toThrow(expected);
    else expect(run()).toEqual(expected);
  });

  it('writes transparent mode only on DTU and RTU types', () => {
    expect(encode(Command.TransparentEnable, 0, (p) => (p.uart.transparent_enable = false), DeviceType.Dtu)).toEqual([0]);
    expect(() => encode(Command.TransparentEnable, 0, () => undefined, DeviceType.Sht3x)).toThrow(
      'Transparent mode requires a DTU or RTU',
    );
    expect(() => encode(Command.TransparentEnable, 0, (p) => setByPath(p, 'uart.transparent_enable', 2), DeviceType.RtuHek)).toThrow(
      'Invalid transparent mode',
    );
  });
});

describe('LoRaWAN and extension records', () => {
  it('round-trips the receive windows as 24-bit values', () => {
    const bytes = hex('00 03 E8 00 01 F4 00 07 D0 01 00 00');
    const p = decode(Command.Window, bytes).protocol_param;
    expect(p.lorawan.window).toEqual({ rx1_delay: 1000, rx1_wait: 500, rx2_delay: 2000, rx2_wait: 65536 });
    expect(encode(Command.Window, 0, (m) => (m.lorawan.window = p.lorawan.window))).toEqual(bytes);
    expect(decode(Command.Window, bytes.slice(0, 11)).updates).toBe(0);
  });

  it('round-trips the event record', () => {
    const bytes = hex('02 05 00 0E 10 00 00 3C');
    const p = decode(Command.EventOrder, bytes).protocol_param;
    expect(p.event).toEqual({ mode: 2, pkg_period: 5, cycle_period: 3600, sostimeout: 60 });
    expect(encode(Command.EventOrder, 0, (m) => (m.event = p.event))).toEqual(bytes);
  });

  it('decodes and encodes the multicast configuration', () => {
    const bytes = [1, 9, 3, ...hex('26 01 02 03'), ...new Array(16).fill(0xaa), ...new Array(16).fill(0xbb)];
    const p = decode(Command.MulticastCfg, bytes).protocol_param;
    expect(p.lorawan.multicast).toMatchObject({ channel: 1, sf: 9, id: 3, addr: '26010203', appskey: 'aa'.repeat(16), nwskey: 'bb'.repeat(16) });
    expect(encode(Command.MulticastCfg, 0, (m) => (m.lorawan.multicast = { ...p.lorawan.multicast }))).toEqual(bytes);
    expect(() => encode(Command.MulticastCfg, 0, (m) => (m.lorawan.multicast = { ...p.lorawan.multicast, nwskey: 'xyz' }))).toThrow(
      /lorawan\.multicast\.nwskey/,
    );
    // The address is four bytes and the keys sixteen; anything else is refused, naming the member.
    expect(() => encode(Command.MulticastCfg, 0, (m) => (m.lorawan.multicast = { ...p.lorawan.multicast, addr: '260102' }))).toThrow(
      'Invalid hex value for lorawan.multicast.addr: must be 8 hexadecimal digits, has 6',
    );
    expect(() => encode(Command.MulticastCfg, 0, (m) => (m.lorawan.multicast = { ...p.lorawan.multicast, appskey: 'aa'.repeat(17) }))).toThrow(
      'Invalid hex value for lorawan.multicast.appskey: must be 32 hexadecimal digits, has 34',
    );
  });

  it.each([
    [60000, [0x00, 0x00, 0xea, 0x60]],
    [0, [0, 0, 0, 0]],
    [60001, 'Multicast uplink delay must be an integer between 0 and 60000 ms'],
    [10.5, 'Multicast uplink delay must be an integer between 0 and 60000 ms'],
    [-1, 'Multicast uplink delay must be an integer between 0 and 60000 ms'],
  ])('multicast uplink delay %d', (delay, expected) => {
    const run = () => encode(Command.MulticastTxSchedule, 0, (p) => (p.lorawan.multicast.tx_schedule = { delay_ms: delay }));
    if (typeof expected === 'string') expect(run).toThrow(expected);
    else expect(run()).toEqual(expected);
  });

  it('repairs a missing uplink schedule before use', () => {
    const repaired = (p: ProtocolParam) => setByPath(p, 'lorawan.multicast.tx_schedule', undefined);
    expect(encode(Command.MulticastTxSchedule, 0, repaired)).toEqual([0, 0, 0, 0]);
    const param = new ProtocolParam();
    repaired(param);
    expect(decode(Command.MulticastTxSchedule, [0, 0, 1, 0], param).protocol_param.lorawan.multicast.tx_schedule).toEqual({ delay_ms: 256 });
  });

  it('decodes the device-specific configuration and writes one slot under its mask bit', () => {
    const data = [0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2, ...new Array(20).fill(0)];
    expect(decode(0xa1, data).protocol_param.device_config).toEqual({ slot_mask: 3, slots: [1, 2, 0, 0, 0, 0, 0] });
    const slot1 = encode(0xa1, 1, (p) => (p.device_config = { slot_mask: 0, slots: [1, 7, 0, 0, 0, 0, 0] }));
    expect(slot1).toHaveLength(32);
    expect(slot1.slice(0, 10)).toEqual([0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 7]);
    const clamped = encode(0xa1, 9, (p) => (p.device_config = { slot_mask: 0, slots: [0, 0, 0, 0, 0, 0, -5] }));
    expect(clamped.slice(0, 2)).toEqual([0x00, 0x40]);
    expect(clamped.slice(26, 30)).toEqual([0, 0, 0, 0]);
  });

  it('prefixes reported extra frequencies with the region defaults', () => {
    const eu868 = modelOfType(1, (p) => (p.info.region = 5));
    const p = decode(Command.ExtendFreq, hex('07 18 4F 84 98 8D 84'), eu868).protocol_param;
    expect(p.extend.extend_freq).toEqual([868100000, 868300000, 868500000, 867100000, 868700000]);
    expect(decode(Command.ExtendFreq, [0x01], modelOfType(1, (m) => (m.info.region = 5))).protocol_param.extend.extend_freq).toEqual([
      868100000, 868300000, 868500000,
    ]);
    expect(decode(Command.ExtendFreq, hex('06 18 4F 84 98 8D 84')).updates).toBe(0);
    expect(decode(Command.ExtendFreq, hex('03 18 4F')).updates).toBe(0);
  });
});

describe('TimeoutOrder', () => {
  const zeros = (n: number) => new Array(n).fill(0);

  it.each([
    [[0x00, 0x3c, 0x0e, 0x10, ...zeros(28)], 60, 3600],
    [[0x3c, 0x00, 0x00, 0x00, ...zeros(28)], 60, 60],
    [[0, 0, 0, 0, ...zeros(28)], 0, 0],
    [[0x0e, 0x10, 0x00, 0x3c], 14, 14],
  ])('decodes %j as backoff %i..%i', (data, min, max) => {
    const p = decode(Command.TimeoutOrder, data).protocol_param;
    expect(p.timeout).toMatchObject({ activate_backoff_min: min, activate_backoff_max: max });
  });

  /** Decodes into a live model, then encodes an edited copy the way the save sequence does. */
  function writeAfterRead(readBytes: number[], edit: (p: ProtocolParam) => void): { data: number[]; warnings: string[] } {
    const live = new ProtocolParam();
    dispatch_instruction(makeContext(live), reply(Command.TimeoutOrder, readBytes));
    const copy = new ProtocolParam(JSON.parse(JSON.stringify(live)));
    edit(copy);
    const ctx = makeContext(copy, { live_protocol_param: live });
    const item = write(Command.TimeoutOrder);
    dispatch_instruction(ctx, item);
    return { data: item.data, warnings: ctx.warnings };
  }

  it('writes a legacy device back changing only byte 0, at most 60; a back-off past 60 is refused by name, never cut', () => {
    const read = [0x3c, 0x00, 0x00, 0x00, ...Array.from({ length: 28 }, (_, i) => i + 1)];
    expect(writeAfterRead(read, (p) => (p.timeout.activate_backoff_min = 45)).data).toEqual([45, ...read.slice(1)]);
    for (const key of ['activate_backoff_min', 'activate_backoff_max'] as const) {
      expect(() => writeAfterRead(read, (p) => (p.timeout[key] = 500))).toThrow(
        expect.objectContaining({ name: 'DeviceLimitError', field: `timeout.${key}`, violation: expect.objectContaining({ reason: 'above', params: { value: 500, max: 60 } }) }),
      );
    }
  });

  it('a legacy device keeps one back-off: a greatest one changed apart from the least is refused, never lost', () => {
    const read = [0x14, 0x00, 0x00, 0x00, ...zeros(28)];
    const refusal = expect.objectContaining({ name: 'DeviceLimitError', field: 'timeout.activate_backoff_max', violation: expect.objectContaining({ reason: 'backoff_single' }) });
    expect(() => writeAfterRead(read, (p) => (p.timeout.activate_backoff_max = 30))).toThrow(refusal);
    expect(() =>
      writeAfterRead(read, (p) => {
        p.timeout.activate_backoff_min = 25;
        p.timeout.activate_backoff_max = 30;
      }),
    ).toThrow(refusal);
    // Both moved together (the form raises the greatest with the least): the one byte carries it.
    const both = writeAfterRead(read, (p) => {
      p.timeout.activate_backoff_min = 30;
      p.timeout.activate_backoff_max = 30;
    });
    expect(both.data.slice(0, 4)).toEqual([30, 0, 0, 0]);
  });

  it('repeats the bytes read for an ambiguous device and warns; a changed back-off there is refused by name', () => {
    const read = [0, 0, 0, 0, ...Array.from({ length: 28 }, (_, i) => i)];
    const { data, warnings } = writeAfterRead(read, (p) => (p.timeout.ref_3 = [...p.timeout.ref_3]));
    expect(data).toEqual(read);
    expect(warnings).toHaveLength(1);
    for (const key of ['activate_backoff_min', 'activate_backoff_max'] as const) {
      expect(() => writeAfterRead(read, (p) => (p.timeout[key] = 30))).toThrow(
        expect.objectContaining({ name: 'DeviceLimitError', field: `timeout.${key}`, violation: expect.objectContaining({ reason: 'backoff_layout', params: { value: '30' } }) }),
      );
    }
  });

  it('writes the range layout for range devices and without memory', () => {
    const { data } = writeAfterRead([0x00, 0x3c, 0x0e, 0x10], (p) => {
      p.timeout.activate_backoff_min = 40000;
      p.timeout.activate_backoff_max = 10;
      p.timeout.ref_3 = [7, 8];
    });
    expect(data.slice(0, 6)).toEqual([0x8c, 0xa0, 0x8c, 0xa0, 7, 8]);
    expect(data).toHaveLength(32);
    const fresh = encode(Command.TimeoutOrder, 0, (p) => {
      p.timeout.activate_backoff_min = 60;
      p.timeout.activate_backoff_max = 3600;
    });
    expect(fresh.slice(0, 4)).toEqual([0x00, 0x3c, 0x0e, 0x10]);
  });
});

describe('script slots', () => {
  it('decodes a script payload as hex and, when printable, as text', () => {
    const p = decode(Command.ItermScript, hex('06 03 41 54 0D 0A 00')).protocol_param;
    expect(p.script).toHaveLength(4);
    expect(p.script[3]).toMatchObject({ hex: '41540d0a00', script: 'AT\r\n' });
    const binary = decode(Command.ItermScript, hex('04 01 41 FF 42')).protocol_param;
    expect(binary.script[1]).toMatchObject({ hex: '41ff42', script: '' });
  });

  it.each([
    ['01 03', 'x', [3, 1, 1, 3]],
    ['', 'AT', [3, 1, 0x41, 0x54]],
    ['zz', 'AT', [3, 1, 0x41, 0x54]],
  ])('encodes slot 1 from hex %j or text %j', (hexText, text, expected) => {
    expect(
      encode(Command.ItermScript, 1, (p) => {
        p.script = [
          { script: '', hex: '', is_open: false, period: 0, port: 2 },
          { script: text, hex: hexText, is_open: false, period: 0, port: 0 },
        ];
      }),
    ).toEqual(expected);
  });

  it.each([
    [0, 0],
    [100000, 86400],
    [Number.NaN, 0],
    [0.4, 1],
    [3600, 3600],
  ])('writes period %d as %d', (period, sent) => {
    const data = encode(Command.ItermPeriod, 1, (p) => {
      p.script = [
        { script: '', hex: '', is_open: false, period: 0, port: 2 },
        { script: '', hex: '', is_open: true, period, port: 0 },
      ];
    });
    expect(data).toEqual([1, (sent >> 16) & 0xff, (sent >> 8) & 0xff, sent & 0xff]);
  });

  it('normalises ports on DTUs only', () => {
    expect(decode(Command.ItermPort, [2, ScriptPort.RS232], modelOfType(DeviceType.DtuNoj)).protocol_param.script[2].port).toBe(ScriptPort.RS485);
    expect(decode(Command.ItermPort, [0, ScriptPort.RS232], modelOfType(DeviceType.DtuNoj)).protocol_param.script[0].port).toBe(ScriptPort.LORA);
    expect(decode(Command.ItermPort, [2, ScriptPort.RS232], modelOfType(DeviceType.RtuHek)).protocol_param.script[2].port).toBe(ScriptPort.RS232);
    const slots = (p: ProtocolParam) => {
      p.script = [0, 1, 2].map(() => ({ script: '', hex: '', is_open: false, period: 0, port: ScriptPort.RS232 }));
    };
    expect(encode(Command.ItermPort, 2, slots, DeviceType.DtuNud)).toEqual([2, ScriptPort.RS485]);
    expect(encode(Command.ItermPort, 2, slots, DeviceType.Dtu)).toEqual([2, ScriptPort.RS232]);
  });

  it('switches a slot and creates missing slots on replies', () => {
    const p = decode(Command.ItermSwitch, [4, 1]).protocol_param;
    expect(p.script).toHaveLength(5);
    expect(p.script[4].is_open).toBe(true);
    expect(p.script[0].port).toBe(ScriptPort.LORA);
  });

  it.each([Command.ItermScript, Command.ItermSwitch, Command.ItermPeriod, Command.ItermPort])(
    'refuses to write code %i for a slot that does not exist',
    (instr) => {
      expect(() => encode(instr, 5, () => undefined, DeviceType.Dtu)).toThrow(WriteEncodeError);
      expect(() => encode(instr, 5, () => undefined, DeviceType.Dtu)).toThrow(/script\[5\]/);
    },
  );
});

describe('serial settings', () => {
  it('extends the port list on replies and writes existing ports', () => {
    const p = decode(Command.Baud, [1, 4]).protocol_param;
    expect(p.uart.cfg).toEqual([
      { baud: 0, data: 0, stop: 0, parity: 0 },
      { baud: 4, data: 0, stop: 0, parity: 0 },
    ]);
    const withPorts = (m: ProtocolParam) => (m.uart.cfg = [{ baud: 11, data: 1, stop: 0, parity: 2 }]);
    expect(encode(Command.ParityBit, 0, withPorts)).toEqual([0, 2]);
    expect(() => encode(Command.Baud, 1, withPorts)).toThrow(/uart\.cfg\[1\]\.baud/);
  });

  it('reads and writes the two 16-bit delays', () => {
    expect(decode(Command.CollectionLatency, [0x03, 0xe8]).protocol_param.uart.wait_delay).toBe(1000);
    expect(encode(Command.PowerWaitTime, 0, (p) => (p.uart.power_wait_time = 70000))).toEqual([0x11, 0x70]);
  });
});

describe('Bluetooth', () => {
  const reply20 = (name: string, cycle: number, power: number) => {
    const bytes = new Array(20).fill(0);
    const encoded = [...new TextEncoder().encode(name)];
    bytes[0] = encoded.length;
    bytes.splice(1, encoded.length, ...encoded);
    bytes[17] = cycle >> 8;
    bytes[18] = cycle & 0xff;
    bytes[19] = power & 0xff;
    return bytes;
  };

  it('writes a long name cut to 16 bytes and a negative power as its byte', () => {
    const data = encode(Command.Bluetooth, 0, (p) => (p.bluetooth = { name: 'ABCDEFGHIJKLMNOPQRST', broadcast_cycle: 1000, power: -8 }));
    expect(data).toHaveLength(20);
    expect(data[0]).toBe(16);
    expect(String.fromCharCode(...data.slice(1, 17))).toBe('ABCDEFGHIJKLMNOP');
    expect(data.slice(17)).toEqual([0x03, 0xe8, 0xf8]);
  });

  it('cuts a multi-byte name at a character boundary', () => {
    const data = encode(Command.Bluetooth, 0, (p) => (p.bluetooth = { name: '温湿度传感器一号', broadcast_cycle: 0, power: 0 }));
    expect(data[0]).toBe(15);
    expect(new TextDecoder().decode(Uint8Array.from(data.slice(1, 16)))).toBe('温湿度传感');
  });

  it('reads the name, the cycle and a signed power', () => {
    const p = decode(Command.Bluetooth, reply20('K-VAK-01', 1000, -8)).protocol_param;
    expect(p.bluetooth).toEqual({ name: 'K-VAK-01', broadcast_cycle: 1000, power: -8 });
  });

  it.each([
    [15, { name: 'AB', broadcast_cycle: 5, power: 3 }],
    [18, { name: 'AB', broadcast_cycle: 5, power: 3 }],
    [19, { name: 'AB', broadcast_cycle: 1000, power: 3 }],
    [20, { name: 'AB', broadcast_cycle: 1000, power: -8 }],
  ])('decodes only the bytes present in a %i-byte reply', (length, expected) => {
    const param = new ProtocolParam();
    param.bluetooth = { name: 'old', broadcast_cycle: 5, power: 3 };
    const p = decode(Command.Bluetooth, reply20('AB', 1000, -8).slice(0, length), param).protocol_param;
    expect(p.bluetooth).toEqual(expected);
  });

  it('keeps the old name when the declared name runs past the reply', () => {
    const param = new ProtocolParam();
    param.bluetooth = { name: 'old', broadcast_cycle: 0, power: 0 };
    const bytes = reply20('ABCDEFGHIJKLMNOP', 1, 1).slice(0, 16);
    expect(decode(Command.Bluetooth, bytes, param).protocol_param.bluetooth.name).toBe('old');
    expect(decode(Command.Bluetooth, bytes.slice(0, 14), param).updates).toBe(0);
  });
});

describe('sensor configuration', () => {
  it('clamps the periods on writes', () => {
    const data = encode(
      Command.Period,
      0,
      (p) => {
        p.sensor.send_period = 5;
        p.sensor.collect_period = 20;
      },
      DeviceType.Sht3x,
    );
    expect(data).toEqual([1, 0, 0, 10, 0, 0, 10]);
    expect(decode(Command.Period, [1, 0, 0, 60, 0, 0, 30]).protocol_param.sensor).toMatchObject({ send_period: 60, collect_period: 30 });
  });

  it('stores an UpDown reply under its response index and quantity', () => {
    const p = decode(Command.UpDown, [1, ...f32Bytes(30), ...f32Bytes(-10)], modelOfType(DeviceType.Sht3x), 1).protocol_param;
    expect(p.sensor.data[1]).toMatchObject({ up: 30, down: -10 });
    expect(p.sensor.humi).toEqual({ up: 30, down: -10 });
    expect(p.sensor.data[0]).toEqual({ up: 0, down: 0, vtp: 0, k: 0, b: 0, value: 0 });
  });

  it('writes one quantity, the keyed record winning over the list', () => {
    const data = encode(
      Command.Liner,
      1,
      (p) => {
        p.sensor.data = [
          { up: 0, down: 0, vtp: 0, k: 9, b: 9, value: 0 },
          { up: 0, down: 0, vtp: 0, k: 2, b: 3, value: 0 },
        ];
        p.sensor.humi = { k: 1.5 };
      },
      DeviceType.Sht3x,
    );
    expect(data).toEqual([1, ...f32Bytes(1.5), ...f32Bytes(3)]);
    expect(encode(Command.Bias, 0, () => undefined, DeviceType.Ds18b20)).toEqual([4, 0, 0, 0, 0]);
  });
});
