import { describe, expect, it, vi } from 'vitest';
// Every expected frame here is written out byte for byte (check byte included),
// worked out from the protocol description and not from any encoder: the emulator
// is checked against its own golden bytes, the engine against the emulator.
import { Code } from './codes';
import { EmulatedDevice } from './device';
import { applyFaultOption, DeviceFaults, LinkShaper } from './faults';
import { hex as bytesToHex, frame, unhex as hexBytes } from './wire';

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
    // Period 60 s in 3 bytes, temperature 250, battery 3600 mV, slot 1 open, execution state 0: 15 bytes.
    ['DTU heartbeat', 16, 'CE DE 02 34 00 36 EC ED', ['CE DE 34 00 00 3C 00 FA 0E 10 00 00 00 02 00 00 00 00 EE EC ED']],
  ])('answers a %s', async (_name, type, request, replies) => {
    expect(await exchange(new EmulatedDevice(type), hexBytes(request))).toEqual(replies);
  });

  it('answers a sensor read with one frame per quantity', async () => {
    const replies = await exchange(new EmulatedDevice('sht3x'), hexBytes('CE DE 02 54 00 56 EC ED'));
    // Type byte, then 25.0 and 60.0 as big-endian float32.
    expect(replies).toEqual(['CE DE 54 01 41 C8 00 00 DC EC ED', 'CE DE 54 01 42 70 00 00 67 EC ED']);
  });

  it('applies writes so that later reads return them, also per slot', async () => {
    const device = new EmulatedDevice(16);
    await exchange(device, hexBytes('CE DE 17 02 15 EC ED'));
    await exchange(device, hexBytes('CE DE 32 03 00 0E 10 2F EC ED'));
    expect(await exchange(device, hexBytes('CE DE 02 17 00 15 EC ED'))).toEqual(['CE DE 17 02 15 EC ED']);
    expect(await exchange(device, hexBytes('CE DE 02 32 03 33 EC ED'))).toEqual(['CE DE 32 03 00 0E 10 2F EC ED']);
    expect(device.model.get(Code.ItermPeriod, 2)).toEqual([2, 0, 0, 60]);
  });

  it('takes requests cut at any byte and ignores ones with a bad check', async () => {
    const device = new EmulatedDevice(1);
    expect(await exchange(device, hexBytes('CE DE 02 11 00 13 EC ED'), 1)).toHaveLength(1);
    expect(await exchange(device, hexBytes('CE DE 02 11 00 14 EC ED'))).toEqual([]);
    expect(device.requests).toHaveLength(1);
  });

  it('sends a scan report measured before a stop ahead of the stop\'s answer, as its one UART would', async () => {
    vi.useFakeTimers();
    try {
      const device = new EmulatedDevice(1);
      const ops: number[] = [];
      device.connect((bytes) => {
        if (bytes[2] === Code.ChannelScan) ops.push(bytes[3]);
      });
      device.receive(frame(Code.ChannelScan, [1, 0, 0, 7, 7]));
      await vi.advanceTimersByTimeAsync(0);
      // The measurement falls due, and the stop arrives before anything else runs.
      vi.advanceTimersByTime(device.channelScan.stepMs);
      device.receive(frame(Code.ChannelScan, [2]));
      await vi.advanceTimersByTimeAsync(0);
      // Start's status, the result with its round-done report, then the stop's status.
      expect(ops).toEqual([0, 1, 2, 0]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('injects its faults', async () => {
    const device = new EmulatedDevice(1);
    device.faults.answerError(Code.Class, 14, 1).busy(Code.DevEui).corruptNext(1);
    // Class refused once, and the reply's check byte spoiled (F8 XOR 5A).
    expect(await exchange(device, hexBytes('CE DE FF 04 17 01 18 00 F5 EC ED'))).toEqual(['CE DE FF 06 01 17 0E 01 18 00 A2 EC ED']);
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
    ['mute:255:1', (d: DeviceFaults) => expect([d.takeMute(0x50), d.takeMute(255), d.takeMute(255)]).toEqual([false, true, false])],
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
