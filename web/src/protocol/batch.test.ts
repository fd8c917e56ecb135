import { describe, expect, it } from 'vitest';
import { build_batch_frame, build_mixed_frames, estimateCommandReplyBytes, walkBatchReply } from './batch';
import { Command } from '../codec/commands';
import { bytesToHex } from './frame';
import { CommandData } from './types';
import { hexBytes } from '../../tests/support/protocol/hex';

const read = (code: number, index = 0) => new CommandData({ instr: Command.WakeOrGetConfig, data: [code, index] });
const write = (code: number, value: number[]) => new CommandData({ instr: code, is_set: true, data: value });

describe('build_batch_frame', () => {
  it.each([
    ['one read is a plain frame', [read(Command.Ack)], ['CE DE 02 18 00 1A EC ED']],
    ['two reads', [read(Command.Ack), read(Command.Adr)], ['CE DE FF 06 02 18 00 02 19 00 F8 EC ED']],
    ['two writes', [write(Command.Ack, [1]), write(Command.Adr, [1])], ['CE DE FF 04 18 01 19 01 FA EC ED']],
    [
      'identity reads',
      [read(Command.DevAddress), read(Command.DevEui), read(Command.AppEui), read(Command.AppKey)],
      ['CE DE FF 0C 02 10 00 02 11 00 02 12 00 02 13 00 F3 EC ED'],
    ],
    ['nothing', [], []],
  ])('%s', (_name, items, frames) => {
    const built = build_batch_frame(items);
    expect(built.map((f) => bytesToHex(f.buff))).toEqual(frames);
    expect(built.flatMap((f) => f.commands)).toEqual(items);
  });

  it.each([
    ['16 script reads', 16, Command.ItermScript, [4, 4, 4, 4]],
    ['5 script reads', 5, Command.ItermScript, [4, 1]],
    ['50 period reads', 50, Command.ItermPeriod, [38, 12]],
  ])('splits %s by the reply limit', (_name, count, code, split) => {
    const items = Array.from({ length: count }, (_, i) => read(code, i));
    const frames = build_batch_frame(items);
    expect(frames.map((f) => f.commands.length)).toEqual(split);
    for (const frame of frames) expect(frame.buff[2]).toBe(0xff);
    expect(frames.flatMap((f) => f.commands)).toEqual(items);
  });

  it('sends a one-item remainder as a batch', () => {
    const frames = build_batch_frame(Array.from({ length: 5 }, (_, i) => read(Command.ItermScript, i)));
    expect(bytesToHex(frames[1].buff)).toBe('CE DE FF 03 02 30 04 CA EC ED');
  });

  it('puts an item larger than the limit in a batch of its own', () => {
    const big = write(Command.ItermScript, new Array(210).fill(0x41));
    const frames = build_batch_frame([write(Command.Ack, [1]), big, write(Command.Adr, [0])]);
    expect(frames.map((f) => f.commands.length)).toEqual([1, 1, 1]);
    expect(frames[1].buff.length).toBe(211 + 7);
  });
});

describe('build_mixed_frames', () => {
  it('sends RTU, DTU-round and model reads alone, in item order', () => {
    const frames = build_mixed_frames([read(Command.Ack), read(Command.RtuBase), read(Command.Adr)]);
    expect(frames.map((f) => bytesToHex(f.buff))).toEqual([
      'CE DE 02 18 00 1A EC ED',
      'CE DE 02 B0 00 B2 EC ED',
      'CE DE 02 19 00 1B EC ED',
    ]);
  });

  it('keeps batchable neighbours together around a lone item', () => {
    const frames = build_mixed_frames([
      read(Command.Ack),
      read(Command.Adr),
      read(0x09),
      read(Command.DtuRoundControl),
      read(Command.Sf),
      read(Command.SendPower),
    ]);
    expect(frames.map((f) => f.commands.map((c) => c.data[0]))).toEqual([[0x18, 0x19], [0x09], [0x39], [0x1c, 0x1d]]);
  });
});

describe('estimateCommandReplyBytes', () => {
  it.each([
    ['identity reads', [read(0x10), read(0x11), read(0x12), read(0x13)], 46],
    ['wake', [new CommandData({ instr: 0x02, data: [0, 0] })], 252],
    ['write without data counts one byte', [write(Command.Reset, [])], 8],
    ['Class write', [write(Command.Class, [1])], 8],
  ])('%s', (_name, items, bytes) => {
    expect(estimateCommandReplyBytes(items)).toBe(bytes);
  });
});

describe('walkBatchReply', () => {
  const six = '19 07 02 01 05 03';
  const zeros27 = new Array(27).fill('00').join(' ');
  const long27 = Array.from({ length: 27 }, (_, i) => (i + 1).toString(16).padStart(2, '0')).join(' ');
  it.each([
    ['short BaseInfo', `07 07 ${six}`, [[0x07, 6]], false],
    ['long BaseInfo as the last item', `1C 07 ${long27}`, [[0x07, 27]], false],
    ['long BaseInfo followed by another item is read short', `1E 07 ${zeros27} 18 01`, [[0x07, 6]], true],
    ['unknown first code', '03 85 01 02', [], true],
    ['valid item then unknown code', '04 18 01 85 00', [[0x18, 1]], true],
    ['L larger than the bytes present', '05 18 01', [], true],
    ['empty', '', [], true],
    ['script length byte counts what follows it', '05 30 03 02 41 42', [[0x30, 4]], false],
    ['extended frequencies length byte counts itself', '07 83 04 18 4F 84 19 01', [[0x83, 4], [0x19, 1]], false],
    ['Test first takes the rest', '05 06 00 C4 FF F6', [[0x06, 4]], false],
    ['Test later has its catalogue length', '04 18 01 06 01', [[0x18, 1], [0x06, 1]], false],
    ['missing length byte', '03 18 01 30', [[0x18, 1]], true],
    ['reply items', '06 01 17 0E 01 18 00', [[0x01, 2], [0x01, 2]], false],
    ['bytes after L are ignored', '02 18 01 EE', [[0x18, 1]], false],
  ])('%s', (_name, hex, items, stoppedEarly) => {
    const walk = walkBatchReply(hexBytes(hex));
    expect(walk.items.map((i) => [i.code, i.data.length])).toEqual(items);
    expect(walk.stoppedEarly).toBe(stoppedEarly);
  });

  it('writes its log lines with lower-case codes', () => {
    const lines: string[] = [];
    const log = { info: (t: string) => lines.push(`I ${t}`), warn: (t: string) => lines.push(`W ${t}`) };
    walkBatchReply(hexBytes('03 07 01 02'), log);
    walkBatchReply(hexBytes('01 18'), log);
    walkBatchReply(hexBytes('09 18 01 0A'), log);
    walkBatchReply(hexBytes('09 18'), log);
    expect(lines).toEqual([
      'I <<< 解析批量指令 (TotalLen: 3)',
      'W Insufficient data for command 0x7. Expected: 6, Remaining: 2',
      'I <<< 解析批量指令 (TotalLen: 1)',
      'W Insufficient data for command 0x18. Expected: 1, Remaining: 0',
      'W Batch payload incomplete. Expected: 9, Got: 3',
      'W Batch payload incomplete. Expected: 9, Got: 1',
    ]);
  });
});
