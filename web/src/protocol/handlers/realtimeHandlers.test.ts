import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DeviceType } from '../../devices/deviceTypes';
import { ProtocolParam } from '../../devices/model/protocolParam';
import { Command } from '../../codec/commands';
import { captureDeviceModel, dispatch_instruction } from './index';
import { f32Bytes, hex, makeContext, modelOfType, reply } from './testContext';

const NOW = new Date(2026, 2, 5, 7, 8, 9).getTime();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

function decode(instr: number, data: number[], param = new ProtocolParam(), responseIndex?: number) {
  const ctx = makeContext(param);
  dispatch_instruction(ctx, reply(instr, data, responseIndex));
  return ctx;
}

const ALARM_STATUS = hex('36 01 01 01 00 00 00 00 00 00 02 01 00 00 64');

describe('SensorData', () => {
  it.each([
    [0, 'temp'],
    [1, 'humi'],
  ])('stores reply %i of a Sht3x read under %s', (index, quantity) => {
    const p = decode(Command.SensorData, [1, ...hex('41 C8 00 00')], modelOfType(DeviceType.Sht3x), index).protocol_param;
    expect(p.sensor.data[index].value).toBe(25);
    expect((p.sensor[quantity] as { value: number }).value).toBe(25);
    expect(p.heartbeat_ts).toBe(NOW);
  });

  it.each([
    ['3F 00 00 00', 1],
    ['3E CC CC CD', 0],
  ])('turns an infrared reading %s into trigger %i', (value, trigger) => {
    expect(decode(Command.SensorData, [7, ...hex(value)]).protocol_param.sensor.trigger).toEqual({ value: trigger });
  });

  it('ignores a short reading', () => {
    expect(decode(Command.SensorData, [1, 0x41, 0xc8, 0]).updates).toBe(0);
  });
});

describe('DataPush', () => {
  it('logs every push and updates an unknown payload only when it changes', () => {
    const ctx = makeContext(new ProtocolParam());
    dispatch_instruction(ctx, reply(Command.DataPush, [0xaa, 0xbb]));
    dispatch_instruction(ctx, reply(Command.DataPush, [0xaa, 0xbb]));
    expect(ctx.updates).toBe(1);
    expect(ctx.infos).toEqual(['[Handler] DataPush received, len=2', '[Handler] DataPush received, len=2']);
    dispatch_instruction(ctx, reply(Command.DataPush, [0xaa]));
    expect(ctx.updates).toBe(2);
    expect(ctx.protocol_param.any_buffer).toEqual([0xaa]);
  });

  it('stores a length-prefixed alarm status without its length byte and applies it', () => {
    const p = decode(Command.DataPush, [0x0f, ...ALARM_STATUS]).protocol_param;
    expect(p.any_buffer).toEqual(ALARM_STATUS);
    expect(p.sound_light_alarm).toMatchObject({ alarm: 1, battery: 100 });
    expect(p.sensor.white).toEqual({ source: 1, actual: 1, value: 1 });
    expect(p.sensor.red).toEqual({ source: 2, actual: 1, value: 1 });
    expect(p.sensor.data).toHaveLength(6);
  });

  it('adopts the type of an RTU status packet on an unknown model and cuts it to its layout', () => {
    const packet = [0x13, 0x00, 0, 0x0f, 0xa0, 0, 0x13, 0x88, 0, 1, 0, 0, 0, 1, 0, 0, 0x04, 0xb0];
    const p = decode(Command.DataPush, [...packet, 0xee, 0xee]).protocol_param;
    expect(p.info.dev_type).toBe(DeviceType.RtuHaq);
    expect(p.any_buffer).toEqual(packet);
    expect(p.script).toHaveLength(5);
    expect(p.script_events).toHaveLength(5);
  });

  it('updates on every RTU packet, even an unchanged one', () => {
    const ctx = makeContext(modelOfType(DeviceType.RtuHek));
    const packet = hex('00 00 00 0F A0 00 4E 20 00 13 88 00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 04 B0');
    dispatch_instruction(ctx, reply(Command.DataPush, packet));
    dispatch_instruction(ctx, reply(Command.DataPush, packet));
    expect(ctx.updates).toBe(2);
    expect(ctx.protocol_param.info.dev_type).toBe(DeviceType.RtuHek);
  });

  it.each([
    [[0x0c, 0x00, 0x01], 12, 1],
    [[0x05, 0x09, 0x00, 0x00, 0x00, 0x00], 9, 0],
    [[0x07, ...f32Bytes(0.7)], 7, 1],
  ])('reads binary sensor payload %j as type %i value %i', (data, type, value) => {
    const p = decode(Command.DataPush, data).protocol_param;
    expect(p.sensor.data[0].value).toBe(value);
    const key = type === 9 ? 'door_status' : 'trigger';
    expect((p.sensor[key] as { value: number }).value).toBe(value);
  });
});

describe('ItermHeart', () => {
  it('decodes the DTU heartbeat and opens the slots of the switch mask', () => {
    const data = hex('00 00 3C FF 38 0E 10 00 00 00 05 00 00 00 01');
    const p = decode(Command.ItermHeart, data, modelOfType(DeviceType.Dtu)).protocol_param;
    expect(p.dtu_heartbeat).toEqual({ period: 60, temperature: -200, battery_mv: 3600, script_switch: 5, script_exec_state: 1 });
    expect(p.any_buffer).toEqual(data);
    expect(p.script).toHaveLength(17);
    expect(p.script.map((s) => s.is_open).slice(0, 4)).toEqual([true, false, true, false]);
    expect(p.heartbeat_ts).toBeUndefined();
    expect(decode(Command.ItermHeart, data.slice(0, 14)).updates).toBe(0);
  });
});

describe('device model capture', () => {
  it.each([
    ['QELT-DTU', 'QELT-DTU'],
    ['00000000', 'previous'],
    [' AB\0\0\0\0\0', 'AB'],
    ['  \0XYZ  ', 'previous'],
    ['LONGER-THAN-8', 'LONGER-T'],
  ])('%j gives %j', (text, expected) => {
    const param = new ProtocolParam();
    param.device_model = 'previous';
    const ctx = makeContext(param);
    captureDeviceModel(ctx, [...text].map((c) => c.charCodeAt(0)));
    expect(param.device_model).toBe(expected);
    expect(ctx.updates).toBe(expected === 'previous' ? 0 : 1);
  });
});

describe('output state report (B5)', () => {
  it('updates the alarm channel and keeps its other keys', () => {
    const p = modelOfType(DeviceType.SoundLightAlarm);
    p.sensor.buzzer = { source: 2, actual: 0, value: 0 };
    decode(Command.RtuRelayCtrl, [5, 0, 1, 0], p);
    expect(p.sensor.buzzer).toEqual({ source: 2, actual: 1, value: 1 });
    expect(p.sensor.data[5]).toEqual({ value: 1 });
  });

  it.each([
    ['an RTU', DeviceType.RtuHaq, [1, 0, 1, 0]],
    ['a channel above 5', DeviceType.SoundLightAlarm, [6, 0, 1, 0]],
    ['a state of 2', DeviceType.SoundLightAlarm, [1, 0, 2, 0]],
    ['5 bytes', DeviceType.SoundLightAlarm, [1, 0, 1, 0, 0]],
  ])('changes nothing for %s', (_name, type, data) => {
    expect(decode(Command.RtuRelayCtrl, data, modelOfType(type)).updates).toBe(0);
  });
});
