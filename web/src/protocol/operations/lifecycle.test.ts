import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { finish, makeOperationEngine } from '../../../tests/support/protocol/operationFixture';
import { parse_lifecycle_stats } from './lifecycle';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('lifecycle statistics', () => {
  it('decodes the 40-byte big-endian record and nothing of another length', () => {
    const bytes = new Array<number>(40).fill(0);
    bytes[3] = 0x10;
    bytes[28] = 0x00;
    bytes[29] = 0x03;
    bytes[37] = 0x02;
    expect(parse_lifecycle_stats(bytes)).toMatchObject({ txCount: 16, hardwareResetCount: 3, clearCount: 2, reserved: 0 });
    expect(parse_lifecycle_stats(bytes.slice(1))).toBeNull();
  });

  it('reads the counters, and clears them when asked', async () => {
    const f = makeOperationEngine('sht3x');
    const stats = await finish(f.engine.lifecycle_statistics());
    expect(stats).toMatchObject({ txCount: 1520, joinSuccessCount: 2, hardwareResetCount: 3, clearCount: 0 });
    const cleared = await finish(f.engine.lifecycle_statistics(true));
    expect(cleared).toMatchObject({ txCount: 0, hardwareResetCount: 0, clearCount: 1 });
    expect(f.sentHex()).toEqual(['CE DE 02 85 00 87 EC ED', 'CE DE 02 85 01 86 EC ED']);
    f.engine.terminate();
  });

  it('answers null when the device refuses or stays silent', async () => {
    const f = makeOperationEngine('sht3x');
    f.device.faults.answerError(0x85, 9, 1);
    expect(await finish(f.engine.lifecycle_statistics())).toBeNull();
    f.device.faults.silence(1);
    expect(await finish(f.engine.lifecycle_statistics())).toBeNull();
    f.engine.terminate();
  });
});

describe('restart and factory reset', () => {
  it.each([
    ['restart', 'CE DE 04 00 04 EC ED', 0],
    ['reset', 'CE DE 04 01 05 EC ED', 1],
  ] as const)('%s is sent without waiting for an answer and leaves the heartbeat off', async (method, frame, value) => {
    const f = makeOperationEngine('sht3x');
    f.engine.start_heartbeat();
    f.device.model.set(0x17, 0, [2]);
    expect(await finish(f.engine[method]())).toBe(true);
    expect(f.sentHex()).toEqual([frame]);
    expect(f.device.resets).toEqual([value]);
    expect(f.engine.heartbeat.running).toBe(false);
    // A factory reset forgets the settings; a restart keeps them.
    expect(f.device.model.get(0x17)).toEqual(value === 1 ? [0] : [2]);
  });

  it('reports a link that refuses the frame', async () => {
    const f = makeOperationEngine('sht3x');
    f.transport.sendError = 'port closed';
    expect(await finish(f.engine.restart())).toBe(false);
    expect(f.has('重启设备发送失败: port closed', 'error')).toBe(true);
  });
});
