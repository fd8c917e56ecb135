import { describe, expect, it, vi } from 'vitest';
import { Command } from '../src/protocol/commands';
import { build_frame, bytesToHex } from '../src/protocol/frame';
import { hexBytes } from '../tests/support/protocol/hex';
import { EmulatedDevice } from './device';
import { applyFaultOption, DeviceFaults, LinkShaper } from './faults';
import { f32 } from './model';

/** Sends one request and collects what the device puts on the line. */
async function exchange(device: EmulatedDevice, request: number[] | Uint8Array, chunkSize = 0): Promise<string[]> {
  const out: string[] = [];
  device.connect((bytes) => out.push(bytesToHex(bytes)));
  const bytes = Uint8Array.from(request);
  if (chunkSize > 0) for (let i = 0; i < bytes.length; i += chunkSize) device.receive(bytes.slice(i, i + chunkSize));
  else device.receive(bytes);
  await Promise.resolve();
  return out;
}

describe('EmulatedDevice', () => {
  it.each<[string, number, string, string[]]>([
    ['wake', 1, 'CE DE 02 00 00 02 EC ED', ['CE DE 01 00 01 EC ED']],
    ['type read', 1, 'CE DE 02 03 00 01 EC ED', ['CE DE 03 01 02 EC ED']],
    ['identity read', 1, 'CE DE 02 11 00 13 EC ED', ['CE DE 11 01 02 03 04 05 06 0A 0B 17 EC ED']],
    ['unsupported read', 1, 'CE DE 02 B0 00 B2 EC ED', ['CE DE 01 B0 09 B8 EC ED']],
    ['write', 1, 'CE DE 17 01 16 EC ED', ['CE DE 01 17 00 16 EC ED']],
    ['restart (the device restarts without answering)', 1, 'CE DE 04 00 04 EC ED', []],
    ['batch of reads', 1, 'CE DE FF 06 02 18 00 02 19 00 F8 EC ED', ['CE DE FF 04 18 01 19 00 FB EC ED']],
    ['batch of writes', 1, 'CE DE FF 04 18 01 19 01 FA EC ED', ['CE DE FF 06 01 18 00 01 19 00 F8 EC ED']],
    ['DTU heartbeat', 16, 'CE DE 02 34 00 36 EC ED', [bytesToHex(build_frame(0x34, [0, 0, 0, 60, 0, 250, 0x0e, 0x10, 0, 0, 0, 2, 0]))]],
  ])('answers a %s', async (_name, type, request, replies) => {
    expect(await exchange(new EmulatedDevice(type), hexBytes(request))).toEqual(replies);
  });

  it('answers a sensor read with one frame per quantity', async () => {
    const replies = await exchange(new EmulatedDevice('sht3x'), hexBytes('CE DE 02 54 00 56 EC ED'));
    expect(replies).toEqual([
      bytesToHex(build_frame(0x54, [1, ...f32(25)])),
      bytesToHex(build_frame(0x54, [1, ...f32(60)])),
    ]);
  });

  it('applies writes so that later reads return them, also per slot', async () => {
    const device = new EmulatedDevice(16);
    await exchange(device, build_frame(Command.Class, [2]));
    await exchange(device, build_frame(Command.ItermPeriod, [3, 0, 0x0e, 0x10]));
    expect(await exchange(device, build_frame(2, [Command.Class, 0]))).toEqual([bytesToHex(build_frame(0x17, [2]))]);
    expect(await exchange(device, build_frame(2, [Command.ItermPeriod, 3]))).toEqual([
      bytesToHex(build_frame(0x32, [3, 0, 0x0e, 0x10])),
    ]);
    expect(device.model.get(Command.ItermPeriod, 2)).toEqual([2, 0, 0, 60]);
  });

  it('takes requests cut at any byte and ignores ones with a bad check', async () => {
    const device = new EmulatedDevice(1);
    expect(await exchange(device, hexBytes('CE DE 02 11 00 13 EC ED'), 1)).toHaveLength(1);
    expect(await exchange(device, hexBytes('CE DE 02 11 00 14 EC ED'))).toEqual([]);
    expect(device.requests).toHaveLength(1);
  });

  it('injects its faults', async () => {
    const device = new EmulatedDevice(1);
    device.faults.answerError(Command.Class, 14, 1).busy(Command.DevEui).corruptNext(1);
    // Class refused once, and the reply's check byte spoiled.
    const good = build_frame(0xff, [6, 1, 0x17, 0x0e, 1, 0x18, 0]);
    const spoiled = Uint8Array.from(good);
    spoiled[spoiled.length - 3] ^= 0x5a;
    expect(await exchange(device, build_frame(0xff, [4, 0x17, 1, 0x18, 0]))).toEqual([bytesToHex(spoiled)]);
    expect(await exchange(device, hexBytes('CE DE 02 11 00 13 EC ED'))).toEqual(['CE DE 01 11 14 04 EC ED']);
    expect(await exchange(device, hexBytes('CE DE 02 11 00 13 EC ED'))).toHaveLength(1);
    device.faults.silence(1);
    expect(await exchange(device, hexBytes('CE DE 02 11 00 13 EC ED'))).toEqual([]);
  });

  it('sends late replies after their delay', async () => {
    vi.useFakeTimers();
    try {
      const device = new EmulatedDevice(1);
      const out: string[] = [];
      device.connect((b) => out.push(bytesToHex(b)));
      device.faults.delayReplies(5000);
      device.receive(hexBytes('CE DE 02 03 00 01 EC ED'));
      await vi.advanceTimersByTimeAsync(4999);
      expect(out).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(out).toEqual(['CE DE 03 01 02 EC ED']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('LinkShaper', () => {
  const frame = Uint8Array.from(hexBytes('CE DE 01 17 00 16 EC ED'));
  it.each<[string, (l: LinkShaper) => void, number[]]>([
    ['whole', () => {}, [8]],
    ['byte', (l) => (l.chunking = 'byte'), [1, 1, 1, 1, 1, 1, 1, 1]],
    ['fixed size', (l) => (l.chunking = 3), [3, 3, 2]],
    ['cut points', (l) => (l.chunking = () => [1, 4]), [1, 4, 3]],
  ])('cuts %s', (_name, setup, lengths) => {
    const link = new LinkShaper();
    setup(link);
    const chunks = link.shape(frame);
    expect(chunks.map((c) => c.length)).toEqual(lengths);
    expect(bytesToHex(Uint8Array.from(chunks.flatMap((c) => [...c])))).toBe(bytesToHex(frame));
  });

  it('puts repeatable noise without a header byte before each frame', () => {
    const a = new LinkShaper().randomNoise(5, 20);
    const b = new LinkShaper().randomNoise(5, 20);
    for (let i = 0; i < 20; i++) {
      const x = a.shape(frame);
      expect(x).toEqual(b.shape(frame));
      const bytes = [...x[0]];
      expect(bytes.slice(-8)).toEqual([...frame]);
      expect(bytes.slice(0, -8)).not.toContain(0xce);
    }
  });
});

describe('applyFaultOption', () => {
  it.each([
    ['silence:2', (d: DeviceFaults) => expect(d.silentRequests).toBe(2)],
    ['silence', (d: DeviceFaults) => expect(d.silentRequests).toBe(Infinity)],
    ['late:700', (d: DeviceFaults) => expect(d.replyDelayMs).toBe(700)],
    ['corrupt', (d: DeviceFaults) => expect(d.corruptFrames).toBe(1)],
    ['error:23:14:1', (d: DeviceFaults) => expect([d.takeError(23), d.takeError(23)]).toEqual([14, null])],
    ['busy:17', (d: DeviceFaults) => expect(d.takeError(17)).toBe(20)],
  ])('%s', (option, check) => {
    const faults = new DeviceFaults();
    applyFaultOption(option, faults, new LinkShaper());
    check(faults);
  });

  it('sets link faults and refuses unknown ones', () => {
    const link = new LinkShaper();
    applyFaultOption('split:1', new DeviceFaults(), link);
    expect(link.chunking).toBe(1);
    expect(() => applyFaultOption('meltdown', new DeviceFaults(), link)).toThrow('unknown fault meltdown');
    expect(() => applyFaultOption('error:x', new DeviceFaults(), link)).toThrow('bad number x');
  });
});
