// The emulator's answers pinned as golden frames. Each expected frame is written out
// byte for byte from the protocol's record layouts (big-endian fields, check byte =
// XOR of command and data), so a fault in a layout shows up here and not only as an
// agreement between the engine and the emulator.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EmulatedDevice } from './device';
import { hex, unhex } from './wire';

/** Collects what the device puts on the line; `send` delivers a request, whole or cut into chunks. */
function line(device: EmulatedDevice) {
  const out: string[] = [];
  device.connect((bytes) => out.push(hex(bytes)));
  const send = async (request: string, chunkSize = 0) => {
    out.length = 0;
    const bytes = unhex(request);
    if (chunkSize > 0) for (let i = 0; i < bytes.length; i += chunkSize) device.receive(bytes.slice(i, i + chunkSize));
    else device.receive(bytes);
    await Promise.resolve();
    return [...out];
  };
  return { out, send };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('lifecycle counters (85, 40-byte record)', () => {
  // tx 1520, tx time-outs 3, downlinks 88, join attempts 4, joins 2, active 7200 s,
  // low power 86400 s, hardware resets 3; software, watchdog and factory resets, clears and reserved 0.
  const fields = (software: string, factory: string, clears: string) =>
    [
      '00 00 05 F0', '00 00 00 03', '00 00 00 58', '00 00 00 04', '00 00 00 02', '00 00 1C 20', '00 01 51 80',
      '00 03', software, '00 00', factory, clears, '00 00',
    ].join(' ');

  it('answers a read with the record, counts restarts and factory resets, and clears on request', async () => {
    const device = new EmulatedDevice('sht3x');
    const { send } = line(device);
    expect(await send('CE DE 02 85 00 87 EC ED')).toEqual([`CE DE 85 ${fields('00 00', '00 00', '00 00')} C2 EC ED`]);
    await send('CE DE 04 00 04 EC ED');
    await send('CE DE 04 01 05 EC ED');
    expect(await send('CE DE 02 85 00 87 EC ED')).toEqual([`CE DE 85 ${fields('00 01', '00 01', '00 00')} C2 EC ED`]);
    // Cleared first, then answered: every counter 0 but the clear count.
    expect(await send('CE DE 02 85 01 86 EC ED')).toEqual([`CE DE 85 ${'00 '.repeat(36)}00 01 00 00 84 EC ED`]);
  });
});

describe('collection-plan records (38-3D)', () => {
  const TASK = 'CE DE 3A 00 01 00 01 03 01 EC ED 00 20 03 E8 F2 EC ED'; // start register 0xECED: EC ED inside a fixed-length record
  const FIELD = 'CE DE 3B 00 01 00 00 00 00 00 20 1A EC ED';
  const CONTROL = 'CE DE 39 00 01 01 01 00 00 00 3C 00 00 00 2A 00 00 00 00 2E EC ED'; // combined, 1 task, 1 field, 60 s, revision 42

  it.each([
    // version 3, 8 tasks, 16 fields, 2 packets, 32 registers, ports 3, header 4, flags 1, 200 bytes, 100-5000 ms, 2 retries
    ['capabilities', 'CE DE 02 38 00 3A EC ED', 'CE DE 38 03 08 10 02 20 03 04 01 00 C8 00 64 13 88 02 00 32 EC ED'],
    // version 2, idle, no test, no task, session 0x1234, round 7, the rest 0
    ['status', 'CE DE 02 3C 00 3E EC ED', `CE DE 3C 02 00 00 FF 00 00 12 34 00 00 00 07 ${'00 '.repeat(14)}E0 EC ED`],
    ['empty control', 'CE DE 02 39 00 3B EC ED', `CE DE 39 ${'00 '.repeat(16)}39 EC ED`],
  ])('answers a read of the %s record', async (_name, request, reply) => {
    const { send } = line(new EmulatedDevice('dtu_round'));
    expect(await send(request)).toEqual([reply]);
  });

  it('takes a plan record by record, commits it with the control record and reads it back', async () => {
    const device = new EmulatedDevice('dtu_round');
    const { send } = line(device);
    expect(await send(TASK, 1)).toEqual([TASK]);
    expect(await send(FIELD)).toEqual([FIELD]);
    expect(await send(CONTROL)).toEqual(['CE DE 01 39 00 38 EC ED']);
    expect(device.dtuRound!.committed).toEqual({
      mode: 1,
      period_s: 60,
      revision: 42,
      tasks: [{ id: 1, port: 0, slave: 1, function: 3, retries: 1, start: 0xeced, count: 32, timeout_ms: 1000 }],
      fields: [{ task_id: 1, packet_id: 0, offset: 0, count: 32 }],
    });
    expect(await send('CE DE 02 39 00 3B EC ED')).toEqual([CONTROL]);
    expect(await send('CE DE 02 3A 00 38 EC ED')).toEqual([TASK]);
    expect(await send('CE DE 02 3B 00 39 EC ED')).toEqual([FIELD]);
    // A control record that names records never written is refused.
    expect(await send('CE DE 39 00 01 02 01 00 00 00 3C 00 00 00 2B 00 00 00 00 2C EC ED')).toEqual(['CE DE 01 39 0E 36 EC ED']);
  });

  it('runs a test round and pages its 64-byte result', async () => {
    const device = new EmulatedDevice('dtu_round');
    const { send } = line(device);
    await send(TASK);
    await send(FIELD);
    await send(CONTROL);
    expect(await send('CE DE 06 01 07 EC ED')).toEqual(['CE DE 06 01 07 EC ED']);
    await vi.advanceTimersByTimeAsync(3000);
    // idle, test round, round 8, field 0 valid, 3000 ms, 1 task done, none failed
    expect(await send('CE DE 02 3C 00 3E EC ED')).toEqual([
      'CE DE 3C 02 00 01 FF 00 00 12 34 00 00 00 08 00 00 00 01 00 00 0B B8 00 01 00 00 00 00 5D EC ED',
    ]);
    const page = (n: number) => device.answer(0x02, [0x3d, n])[0];
    // page, bytes in it, valid fields, round, total, then 36 data bytes
    expect(hex(page(0).data.slice(0, 12))).toBe('00 24 00 00 00 01 00 00 00 08 00 40');
    expect(hex(page(1).data.slice(0, 12))).toBe('01 1C 00 00 00 01 00 00 00 08 00 40');
    expect(page(1).data).toHaveLength(48);
    expect(page(1).data.slice(40)).toEqual(new Array(8).fill(0));
    expect([...page(0).data.slice(12), ...page(1).data.slice(12, 40)]).toEqual(device.dtuRound!.result);
  });
});

describe('radio reports', () => {
  it('answers a band scan start with its status, then reports one result per 100 ms step until stopped', async () => {
    const device = new EmulatedDevice('sht3x');
    const { out, send } = line(device);
    // scanning, channel 0, SF 7, round 0
    expect(await send('CE DE 85 01 00 07 07 0C 88 EC ED')).toEqual(['CE DE 85 00 01 00 07 00 00 83 EC ED']);
    out.length = 0;
    await vi.advanceTimersByTimeAsync(150);
    // round 0, channel 0, SF 7, RSSI -81 dBm in byte 7
    expect(out).toEqual(['CE DE 85 01 00 00 00 07 00 00 AF 2C EC ED']);
    expect(await send('CE DE 85 02 87 EC ED')).toEqual(['CE DE 85 00 00 00 07 00 00 82 EC ED']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(out).toEqual(['CE DE 85 00 00 00 07 00 00 82 EC ED']);
  });

  it('sends a transmit notice with the next heartbeat as a big-endian 32-bit value', () => {
    const device = new EmulatedDevice('sht3x');
    const { out } = line(device);
    device.notifyUplink(2, 11, true, 10000);
    return Promise.resolve().then(() => expect(out).toEqual(['CE DE 86 02 0B 01 00 00 27 10 B9 EC ED']));
  });
});

describe('answers that take the device time', () => {
  it.each([
    // RSSI -60 as a little-endian 16-bit value, SNR -10, SF 12
    ['LoRaWAN link test', 'sht3x', 'CE DE 06 00 06 EC ED', 1500, ['CE DE 06 00 C4 FF F6 0C C7 EC ED']],
    // type 49, operation 2, value 1.5 as a big-endian float32; answered with result 1
    ['probe calibration', 'residual_chlorine', 'CE DE 55 31 02 3F C0 00 00 99 EC ED', 3000, ['CE DE 55 31 02 00 00 00 01 67 EC ED']],
    // output 1 switched on: the state report follows at once
    ['output switch', 'rtu_haq', 'CE DE B5 01 01 00 00 B5 EC ED', 0, ['CE DE B5 01 00 01 00 B5 EC ED']],
  ])('%s', async (_name, profile, request, delayMs, replies) => {
    const device = new EmulatedDevice(profile);
    const { out, send } = line(device);
    // Nothing but the immediate answer leaves before the delay; the full answer after it.
    expect(await send(request)).toEqual(delayMs > 0 ? [] : replies);
    await vi.advanceTimersByTimeAsync(delayMs + 1);
    expect(out).toEqual(replies);
  });
});

describe('records and requests', () => {
  it('answers an RTU analog read with the 18-byte record', async () => {
    const { send } = line(new EmulatedDevice('rtu_haq'));
    // index 2 (a voltage input), enabled, monitor off, upper 10000 mV, lower 0, delta 500, hysteresis 50
    expect(await send('CE DE 02 B3 02 B3 EC ED')).toEqual(['CE DE B3 02 01 00 00 00 00 27 10 00 00 00 00 00 00 01 F4 00 32 40 EC ED']);
  });

  it('reads a batch write item of a script by its own length byte', async () => {
    const device = new EmulatedDevice('dtu');
    const { send } = line(device);
    expect(await send('CE DE FF 0A 30 06 01 41 54 0D 0A 00 17 02 C5 EC ED')).toEqual(['CE DE FF 06 01 30 00 01 17 00 DE EC ED']);
    expect(device.model.get(0x30, 1)).toEqual([6, 1, 0x41, 0x54, 0x0d, 0x0a, 0x00]);
    expect(device.model.get(0x17)).toEqual([2]);
  });

  it('takes EC ED inside a request, and drops noise and a frame whose check fails', async () => {
    const device = new EmulatedDevice('sht3x');
    const { send } = line(device);
    expect(await send('CE DE 11 01 EC ED 04 05 06 07 08 19 EC ED', 1)).toEqual(['CE DE 01 11 00 10 EC ED']);
    expect(device.model.get(0x11)).toEqual([1, 0xec, 0xed, 4, 5, 6, 7, 8]);
    expect(await send('FF 00 CE DE 02 11 00 14 EC ED CE DE 02 03 00 01 EC ED', 3)).toEqual(['CE DE 03 01 02 EC ED']);
    expect(device.received().map((r) => r.cmd)).toEqual([0x11, 0x02]);
  });
});
