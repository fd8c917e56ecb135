import { describe, expect, it } from 'vitest';
import {
  Command,
  CommandMeta,
  command_meta,
  commandByName,
  formatCommandLabel,
  formatExpectedCommands,
  getCommandFixedReplyDataLength,
  getEffectiveCommand,
  list_command_meta,
} from '../codec/commands';
import { build_frame, bytesToHex, isValidFrameAt, xor } from './frame';
import { CommandData, DeviceState, ErrorInfo, lorawanRegionLabel, lorawanRegionMessageKey } from './types';

describe('build_frame', () => {
  it.each([
    ['wake', 0x02, [0x00, 0x00], 'CE DE 02 00 00 02 EC ED'],
    ['read DevType', 0x02, [Command.DevType, 0], 'CE DE 02 03 00 01 EC ED'],
    ['read BaseInfo', 0x02, [Command.BaseInfo, 0], 'CE DE 02 07 00 05 EC ED'],
    ['read DevEui', 0x02, [Command.DevEui, 0], 'CE DE 02 11 00 13 EC ED'],
    ['write Reset', Command.Reset, [0x00], 'CE DE 04 00 04 EC ED'],
    ['reply ok to Class', Command.Reply, [0x17, 0x00], 'CE DE 01 17 00 16 EC ED'],
    ['reply to a wake', Command.Reply, [0x00], 'CE DE 01 00 01 EC ED'],
    ['no data', 0x56, [], 'CE DE 56 56 EC ED'],
    ['values taken modulo 256', 0x10, [256, -1], 'CE DE 10 00 FF EF EC ED'],
    ['channel scan start', 0x85, [0x01, 0x00, 0x07, 0x07, 0x0c], 'CE DE 85 01 00 07 07 0C 88 EC ED'],
    ['calibration write', 0x55, [0x31, 0x02, 0x3f, 0xc0, 0x00, 0x00], 'CE DE 55 31 02 3F C0 00 00 99 EC ED'],
  ])('%s', (_name, cmd, data, expected) => {
    const frame = build_frame(cmd, data);
    expect(bytesToHex(frame)).toBe(expected);
    expect(frame.length).toBe(data.length + 6);
    expect(isValidFrameAt(frame, 0, frame.length)).toBe(true);
  });

  it('check byte is the XOR of the stored bytes', () => {
    expect(xor([])).toBe(0);
    expect(xor([0x02, 0x11, 0x00])).toBe(0x13);
    const frame = build_frame(0x30, [0x12, 0x34, 0x56]);
    frame[4] ^= 1;
    expect(isValidFrameAt(frame, 0, frame.length)).toBe(false);
  });
});

describe('command catalogue', () => {
  it.each([
    [0x4a, 20],
    [0x00, 245],
    [0x09, 8],
    [0x85, 1],
    [0x0a, 1],
    [0x3d, 48],
  ])('fixed reply length of 0x%s is %s', (code, length) => {
    expect(getCommandFixedReplyDataLength(code)).toBe(length);
  });

  it.each([
    [0x11, '设备EUI(0x11)'],
    [0x85, 'ChannelScan(0x85)'],
    [0x86, 'LorawanTxNotify(0x86)'],
    [0x0a, 'Unknown(0x0A)'],
    [0x09, '设备型号(0x09)'],
  ])('label of 0x%s', (code, label) => {
    expect(formatCommandLabel(code)).toBe(label);
  });

  it('formats expected codes by first occurrence with counts', () => {
    expect(formatExpectedCommands([0x11, 0x11, 0x12])).toBe('设备EUI(0x11) x2, 应用EUI(0x12)');
    expect(formatExpectedCommands([0x12, 0x11, 0x12])).toBe('应用EUI(0x12) x2, 设备EUI(0x11)');
    expect(formatExpectedCommands([])).toBe('');
  });

  it('looks rows up in the member table first, then the extra rows', () => {
    expect(command_meta(0x62)).toBe(CommandMeta[Command.MulticastTxSchedule]);
    expect(command_meta(0x85)).toBeNull();
    expect(command_meta(0xa1)?.label).toBe('device_config');
    const codes = list_command_meta().map((r) => r.code);
    expect(codes.filter((c) => c === 0x62)).toHaveLength(1);
    expect(new Set(codes).size).toBe(codes.length);
    expect(codes).toEqual(expect.arrayContaining([0x09, 0x20, 0xa1, 0x86, 0x92]));
  });

  it('every member has a row whose code equals the member value', () => {
    const members = Object.values(Command).filter((v): v is number => typeof v === 'number');
    expect(members).toHaveLength(Object.keys(CommandMeta).length);
    for (const code of members) expect(CommandMeta[code].code).toBe(code);
    expect(CommandMeta[Command.RxContiunous].label).toBe('rx_contiunous');
  });

  it('resolves heartbeat command names only for members', () => {
    expect(commandByName('DataPush')).toBe(0x56);
    expect(commandByName('ItermHeart')).toBe(0x34);
    expect(commandByName('86')).toBeNull();
    expect(commandByName('toString')).toBeNull();
    expect(commandByName('')).toBeNull();
    expect(commandByName(undefined)).toBeNull();
  });

  it('effective command is the read target, else the instruction', () => {
    expect(getEffectiveCommand({ instr: 0x02, data: [] })).toBe(0x02);
    expect(getEffectiveCommand({ instr: 0x02, data: [0x80, 0] })).toBe(0x80);
    expect(getEffectiveCommand({ instr: 0x17, data: [1] })).toBe(0x17);
  });
});

describe('protocol records', () => {
  it('build from defaults or a partial record', () => {
    expect({ ...new CommandData() }).toEqual({ instr: 0, is_set: false, data: [], description: null });
    const item = new CommandData({ data: [0x1b, 0] });
    expect(item.instr).toBe(0);
    expect(item.is_set).toBe(false);
    expect(new CommandData({ instr: 0x17, description: undefined }).description).toBeNull();
    expect({ ...new DeviceState() }).toEqual({ is_run: false, is_busy: false, progress: 0, error: [] });
    expect({ ...new ErrorInfo({ error_code: 9 }) }).toEqual({ command: 0, error_code: 9 });
  });

  it.each([
    [0, 'AS923-1'],
    [16, 'AS923-2'],
    [32, 'AS923-3'],
    [48, 'AS923-4'],
    [0x22, 'CN470B'],
    [10, null],
    [255, null],
  ])('region %s label', (code, label) => {
    expect(lorawanRegionLabel(code)).toBe(label);
    expect(lorawanRegionMessageKey(code)).toBe(label === null ? null : `options.region_${code}`);
  });
});
