import { describe, expect, it } from 'vitest';
import { Command } from '../codec/commands';
import { buildReplyMatcher, matchesBatchReplyMatcher, matchesReplyMatcher } from './matchers';
import { CommandData, type ReplyMatcher } from './types';
import { hexBytes } from '../../tests/support/protocol/hex';

const read = (code: number, index = 0) => new CommandData({ instr: Command.WakeOrGetConfig, data: [code, index] });
const write = (code: number, value: number[]) => new CommandData({ instr: code, is_set: true, data: value });

describe('buildReplyMatcher', () => {
  it.each<[string, CommandData[], ReplyMatcher | null]>([
    ['batch of two reads', [read(Command.Sf), read(Command.Adr)], null],
    ['analog slot 3', [read(Command.RtuAnalog, 3)], { kind: 'rtu-single-index', cmd: Command.RtuAnalog, index: 3 }],
    ['linkage index 6', [read(Command.RtuRelayLinkage, 6)], { kind: 'rtu-linkage', cmd: 0xb2, relayId: 1, ruleId: 2 }],
    ['plain write', [write(Command.Class, [1])], null],
    ['plain read', [read(Command.DevEui)], null],
    [
      'task read drops bit 7 of the index',
      [read(Command.DtuRoundTask, 0x83)],
      { kind: 'dtu-round', cmd: 0x3a, length: 12, read: true, index: 3 },
    ],
    ['result page read', [read(Command.DtuRoundResult, 2)], { kind: 'dtu-round', cmd: 0x3d, length: 48, read: true, index: 2 }],
    [
      'field write echoes its payload',
      [write(Command.DtuRoundField, [1, 2, 0, 0, 0, 0, 0, 4])],
      { kind: 'dtu-round', cmd: 0x3b, length: 8, read: false, payload: [1, 2, 0, 0, 0, 0, 0, 4] },
    ],
    ['control read', [read(Command.DtuRoundControl)], { kind: 'dtu-round', cmd: 0x39, length: 16, read: true }],
  ])('%s', (_name, items, matcher) => {
    expect(buildReplyMatcher(items)).toEqual(matcher);
  });
});

describe('matchesReplyMatcher', () => {
  const relayCtrl: ReplyMatcher = { kind: 'rtu-single-index', cmd: Command.RtuRelayCtrl, index: 3 };
  const task: ReplyMatcher = { kind: 'dtu-round', cmd: 0x3a, length: 12, read: true, index: 3 };
  const lorawan: ReplyMatcher = { kind: 'lorawan-link-test', cmd: Command.Test };
  it.each<[string, ReplyMatcher | null, number, number[], boolean]>([
    ['no matcher', null, 0x11, [], true],
    ['other code', relayCtrl, 0xb4, [3, 1, 1, 0], false],
    ['relay state 2 refused', relayCtrl, 0xb5, [3, 1, 2, 0], false],
    ['relay reply of index 3', relayCtrl, 0xb5, [3, 1, 1, 0], true],
    ['relay reply of 5 bytes', relayCtrl, 0xb5, [3, 1, 1, 0, 0], false],
    ['task of another index', task, 0x3a, [4, ...new Array(11).fill(0)], false],
    ['task of the index', task, 0x3a, [3, ...new Array(11).fill(0)], true],
    ['task of a wrong length', task, 0x3a, [3, 0], false],
    ['LoRaWAN result', lorawan, 0x06, [0, 0xc4, 0xff, 0xf6, 0x0c], true],
    ['LoRaWAN short result', lorawan, 0x06, [0, 0xc4], false],
    ['LoRaWAN older result', lorawan, 0x06, [0xc4, 0xff, 0xf6, 0x0c], true],
    ['script result is not a LoRaWAN one', lorawan, 0x06, [1, 1, 0, 0], false],
  ])('%s', (_name, matcher, code, data, expected) => {
    expect(matchesReplyMatcher(matcher, code, data)).toBe(expected);
  });

  it('leaves calibration and script results to their operations', () => {
    const calibration: ReplyMatcher = { kind: 'sensor-calibration', cmd: 0x55, operation: 2 };
    expect(matchesReplyMatcher(calibration, 0x55, [0x31, 2, 0, 0, 0, 1])).toBe(false);
    const hooks = { decodeSensorCalibrationReply: (op: number, data: readonly number[]) => (data[1] === op ? {} : null) };
    expect(matchesReplyMatcher(calibration, 0x55, [0x31, 2, 0, 0, 0, 1], hooks)).toBe(true);
    expect(matchesReplyMatcher(calibration, 0x55, [0x31, 3, 0, 0, 0, 1], hooks)).toBe(false);
  });
});

describe('matchesBatchReplyMatcher', () => {
  const linkage: ReplyMatcher = { kind: 'rtu-linkage', cmd: 0xb2, relayId: 1, ruleId: 2 };
  it.each<[string, ReplyMatcher | null, string, number[] | null, boolean]>([
    ['no request waiting', null, '02 18 01', null, true],
    ['names an expected code', null, '04 18 01 19 00', [0x18, 0x19], true],
    ['answers an earlier request', null, '04 1C 0C 1D 10', [0x18, 0x19], false],
    ['Reply items naming the writes', null, '06 01 18 00 01 19 00', [0x18, 0x19], true],
    ['Reply items naming other writes', null, '03 01 17 00', [0x18, 0x19], false],
    ['matcher accepts an item', linkage, '07 B2 01 02 00 00 00 00', [0xb2], true],
    ['matcher accepts no item', linkage, '07 B2 01 03 00 00 00 00', [0xb2], false],
    ['cannot be walked', null, '09 18 01', [0x18], false],
  ])('%s', (_name, matcher, data, expected, result) => {
    expect(matchesBatchReplyMatcher(matcher, hexBytes(data), expected)).toBe(result);
  });
});
