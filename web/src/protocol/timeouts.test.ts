import { describe, expect, it } from 'vitest';
import { Command } from '../codec/commands';
import { build_frame, type BuiltFrame } from './frame';
import { getCommonTimeoutMs, getSensorRealtimeTimeoutMs, type LinkTiming, type TimeoutClass } from './timeouts';
import { CommandData } from './types';

const readFrame = (code: number, index = 0): BuiltFrame => {
  const item = new CommandData({ instr: Command.WakeOrGetConfig, data: [code, index] });
  return { buff: build_frame(item.instr, item.data), commands: [item] };
};
const wake = readFrame(0x00);
const classWrite: BuiltFrame = (() => {
  const item = new CommandData({ instr: Command.Class, is_set: true, data: [1] });
  return { buff: build_frame(item.instr, item.data), commands: [item] };
})();

const serial = (baud: number | null): LinkTiming => ({ transportKind: 'serial', currentBaudRate: baud });
const ble: LinkTiming = { transportKind: 'bluetooth', linkBaudRate: 115200 };

describe('getCommonTimeoutMs', () => {
  it.each<[string, BuiltFrame, TimeoutClass, LinkTiming, number]>([
    ['wake at 115200, raised to the floor', wake, 'wake', serial(115200), 500],
    ['wake at 9600', wake, 'wake', serial(9600), 596],
    ['wake at 2400', wake, 'wake', serial(2400), 1409],
    ['wake over Bluetooth LE', wake, 'wake', ble, 500],
    ['identity DevEui at 115200', readFrame(Command.DevEui), 'identity', serial(115200), 300],
    ['identity DevEui at 9600', readFrame(Command.DevEui), 'identity', serial(9600), 300],
    ['heartbeat DataPush at 115200', readFrame(Command.DataPush), 'heartbeat', serial(115200), 298],
    ['heartbeat DataPush at 9600', readFrame(Command.DataPush), 'heartbeat', serial(9600), 546],
    ['heartbeat DataPush at 1200, the ceiling', readFrame(Command.DataPush), 'heartbeat', serial(1200), 1200],
    ['one RTU read at 9600', readFrame(Command.RtuRelayGeneral), 'read', serial(9600), 465],
    ['one RTU read at 115200', readFrame(Command.RtuRelayGeneral), 'read', serial(115200), 438],
    ['Class write at 115200', classWrite, 'write', serial(115200), 420],
    ['no line rate yet counts as 115200', wake, 'wake', serial(null), 500],
    ['a rate below 1200 counts as 1200', readFrame(Command.DataPush), 'heartbeat', serial(300), 1200],
  ])('%s', (_name, frame, cls, link, expected) => {
    expect(getCommonTimeoutMs(frame, cls, link)).toBe(expected);
  });
});

describe('getSensorRealtimeTimeoutMs', () => {
  it.each([
    [{ power_wait_time: 5000, wait_delay: 1000 }, 6800],
    [{ power_wait_time: 0, wait_delay: 0 }, 4000],
    [{ power_wait_time: -50, wait_delay: 3500 }, 4300],
    [undefined, 4000],
  ])('%j', (uart, expected) => {
    expect(getSensorRealtimeTimeoutMs(uart)).toBe(expected);
  });
});
