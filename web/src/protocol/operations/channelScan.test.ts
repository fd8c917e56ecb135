import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hexBytes } from '../../../tests/support/protocol/hex';
import { finish, makeOperationEngine } from '../../../tests/support/protocol/operationFixture';
import { parseChannelScanReport, parseLorawanTxNotify, type ChannelScanReport } from './channelScan';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('channel scan reports and transmit notices', () => {
  it.each<[string, string, Partial<ChannelScanReport> | null]>([
    ['result', '01 2C 01 05 07 00 00 BA', { frameType: 'result', round: 300, channel: 5, sf: 7, rssiAvg: -70 }],
    ['short result', '01 2C 01 05 07 BA', { frameType: 'result', round: 300, channel: 5, sf: 7, rssiAvg: -70 }],
    ['round done', '02 01 00 00 07 07 0C', { frameType: 'round_done', round: 1, channelStart: 0, channelEnd: 7, sfStart: 7, sfEnd: 12 }],
    ['status', '00 01 03 09 02 00', { frameType: 'status', state: 1, channel: 3, sf: 9, round: 2 }],
    ['error', '03 14', { frameType: 'error', error: 20 }],
    ['unknown type', '04 00 00 00 00 00 00', null],
    ['short status', '00 01 03', null],
  ])('parses a %s report', (_name, hex, expected) => {
    const report = parseChannelScanReport(hexBytes(hex));
    if (expected === null) expect(report).toBeNull();
    else expect(report).toMatchObject(expected);
  });

  it.each([
    ['02 0B 01 00 00 27 10', { port: 2, length: 11, ack: true, nextHeartbeatMs: 10000, nextHeartbeatStatus: 'scheduled', nextHeartbeatAt: 11000 }],
    ['02 0B 00 FF FF FF FF', { nextHeartbeatMs: 4294967295, nextHeartbeatStatus: 'disabled' }],
    ['02 0B 00', { nextHeartbeatStatus: 'unknown' }],
  ])('parses the transmit notice %s', (hex, expected) => {
    const notice = parseLorawanTxNotify(hexBytes(hex), 1000);
    expect(notice).toMatchObject({ receivedAt: 1000, ...expected });
    if (expected.nextHeartbeatStatus !== 'scheduled') expect(notice?.nextHeartbeatAt).toBeUndefined();
  });

  it('hands the device notices to every listener, also when one of them throws', async () => {
    const f = makeOperationEngine('sht3x');
    const seen: number[] = [];
    f.engine.on_lorawan_tx_notify(() => {
      throw new Error('boom');
    });
    const off = f.engine.on_lorawan_tx_notify((n) => seen.push(n.port));
    f.device.notifyUplink(2, 11, true, 10000);
    await vi.advanceTimersByTimeAsync(1);
    off();
    f.device.notifyUplink(3, 11, true, 10000);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual([2]);
    expect(f.has('lorawan tx notify listener error: boom', 'warn')).toBe(true);
  });
});

describe('channel scan', () => {
  it('starts with the default range and streams the device reports to its listeners', async () => {
    const f = makeOperationEngine('sht3x');
    const reports: ChannelScanReport[] = [];
    f.engine.on_channel_scan_report((r) => reports.push(r));
    f.engine.start_heartbeat();
    expect(await finish(f.engine.channel_scan_start())).toBe(true);
    expect(f.sentHex()).toEqual(['CE DE 85 01 00 07 07 0C 88 EC ED']);
    // A running scan keeps the heartbeat off until it is stopped.
    expect(f.engine.heartbeat.running).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    const results = reports.filter((r) => r.frameType === 'result');
    expect(results.length).toBeGreaterThan(40);
    expect(reports.some((r) => r.frameType === 'round_done')).toBe(true);
    // Streamed results are not logged one by one.
    expect(f.texts('rx').filter((t) => t.includes('ChannelScan')).length).toBeLessThan(reports.length);

    expect(await finish(f.engine.channel_scan_stop())).toBe(true);
    expect(f.sentHex().at(-1)).toBe('CE DE 85 02 87 EC ED');
    expect(f.engine.heartbeat.running).toBe(true);
    const count = reports.length;
    await vi.advanceTimersByTimeAsync(10000);
    expect(reports.length).toBeLessThanOrEqual(count + 1);
    f.engine.terminate();
  });

  it.each([
    [20, 2, true, 3],
    [1, 8, true, 9],
    [20, 9, false, 9],
    [5, 1, false, 1],
  ])('retries a start refused with code %i %i times (ok %s after %i requests)', async (code, times, ok, requests) => {
    const f = makeOperationEngine('sht3x');
    f.device.channelScan.refuseCode = code;
    f.device.channelScan.refuseTimes = times;
    expect(await finish(f.engine.channel_scan_start())).toBe(ok);
    expect(f.transport.sent).toHaveLength(requests);
    expect(f.texts('warn').filter((t) => t.startsWith('频段图谱扫描启动忙，700ms 后重试')).length).toBe(requests - 1);
    expect(f.engine.heartbeat.running).toBe(!ok);
    f.device.stop();
    f.engine.terminate();
  });

  it('answers a state query without stopping anything', async () => {
    const f = makeOperationEngine('sht3x');
    expect(await finish(f.engine.channel_scan_query())).toBe(true);
    expect(f.sentHex()).toEqual(['CE DE 85 03 86 EC ED']);
  });
});
