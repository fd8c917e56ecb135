// The band map (channel scan) and the device's transmit notices. Both arrive as
// reports at any time, so listeners get them from the receive path whether or not
// an operation waits.
import { CHANNEL_SCAN_CODE } from '../../codec/commands';
import { build_frame, bytesToHex } from '../frame';
import { delay } from '../requestQueue';
import { errorText } from '../../utils/errors';
import { forgetReplyError, type OperationHost } from './host';
import { PT_STATE_BUSY } from './replyErrors';

const CHANNEL_SCAN_REQUEST_TIMEOUT_MS = 2500;
export const CHANNEL_SCAN_BUSY_RETRY_DELAY_MS = 700;
export const CHANNEL_SCAN_BUSY_MAX_RETRIES = 8;
const SETTLE_MS = 30;
/** Error report codes a starting scan treats as "try again shortly" (1 and the busy state). */
const scanBusyCodes = (): readonly number[] => [1, PT_STATE_BUSY];

export interface ChannelScanRange {
  channelStart: number;
  channelEnd: number;
  sfStart: number;
  sfEnd: number;
}

const DEFAULT_CHANNEL_SCAN_RANGE: Readonly<ChannelScanRange> = Object.freeze({
  channelStart: 0,
  channelEnd: 7,
  sfStart: 7,
  sfEnd: 12,
});

export type ChannelScanReport =
  | { frameType: 'status'; state: number; channel: number; sf: number; round: number; raw: number[] }
  | { frameType: 'result'; round: number; channel: number; sf: number; rssiAvg: number; raw: number[] }
  | {
      frameType: 'round_done';
      round: number;
      channelStart: number;
      channelEnd: number;
      sfStart: number;
      sfEnd: number;
      raw: number[];
    }
  | { frameType: 'error'; error: number; raw: number[] };

export interface LorawanTxNotify {
  port: number;
  length: number;
  ack: boolean;
  nextHeartbeatMs?: number;
  nextHeartbeatStatus: 'unknown' | 'disabled' | 'scheduled';
  nextHeartbeatAt?: number;
  receivedAt: number;
  raw: number[];
}

/** Who hears the reports: the listeners the engine keeps for its session. */
export interface DeviceReportListeners {
  readonly channel_scan_listeners: Set<(report: ChannelScanReport) => void>;
  readonly lorawan_tx_notify_listeners: Set<(notice: LorawanTxNotify) => void>;
  warn(text: string): void;
}

const toInt8 = (value: number): number => {
  const v = value & 0xff;
  return v > 127 ? v - 256 : v;
};

const u16le = (d: readonly number[], at: number) => (d[at] & 0xff) | ((d[at + 1] & 0xff) << 8);

export function parseChannelScanReport(bytes: ArrayLike<number>): ChannelScanReport | null {
  const d = Array.from(bytes, (b) => b & 0xff);
  if (d.length === 0) return null;
  switch (d[0]) {
    case 0:
      return d.length < 6 ? null : { frameType: 'status', state: d[1], channel: d[2], sf: d[3], round: u16le(d, 4), raw: d };
    case 1:
      return d.length < 6
        ? null
        : { frameType: 'result', round: u16le(d, 1), channel: d[3], sf: d[4], rssiAvg: toInt8(d.length >= 8 ? d[7] : d[5]), raw: d };
    case 2:
      return d.length < 7
        ? null
        : { frameType: 'round_done', round: u16le(d, 1), channelStart: d[3], channelEnd: d[4], sfStart: d[5], sfEnd: d[6], raw: d };
    case 3:
      return d.length < 2 ? null : { frameType: 'error', error: d[1], raw: d };
    default:
      return null;
  }
}

export function parseLorawanTxNotify(bytes: ArrayLike<number>, receivedAt = Date.now()): LorawanTxNotify | null {
  const d = Array.from(bytes, (b) => b & 0xff);
  if (d.length < 3) return null;
  const nextHeartbeatMs = d.length >= 7 ? ((d[3] << 24) >>> 0) + (d[4] << 16) + (d[5] << 8) + d[6] : undefined;
  let nextHeartbeatStatus: LorawanTxNotify['nextHeartbeatStatus'] = 'scheduled';
  if (nextHeartbeatMs === undefined || nextHeartbeatMs === 0) nextHeartbeatStatus = 'unknown';
  else if (nextHeartbeatMs === 0xffffffff) nextHeartbeatStatus = 'disabled';
  const notice: LorawanTxNotify = { port: d[0], length: d[1], ack: d[2] !== 0, nextHeartbeatStatus, receivedAt, raw: d };
  if (nextHeartbeatMs !== undefined) notice.nextHeartbeatMs = nextHeartbeatMs;
  if (nextHeartbeatStatus === 'scheduled') notice.nextHeartbeatAt = receivedAt + (nextHeartbeatMs ?? 0);
  return notice;
}

function callEach<T>(owner: DeviceReportListeners, listeners: Iterable<(value: T) => void>, value: T, label: string): void {
  for (const listener of [...listeners]) {
    try {
      listener(value);
    } catch (error) {
      owner.warn(`${label} listener error: ${errorText(error)}`);
    }
  }
}

export function emitChannelScanReport(owner: DeviceReportListeners, bytes: ArrayLike<number>): void {
  const report = parseChannelScanReport(bytes);
  if (report) callEach(owner, owner.channel_scan_listeners, report, 'channel scan');
}

export function emitLorawanTxNotify(owner: DeviceReportListeners, bytes: ArrayLike<number>): void {
  const notice = parseLorawanTxNotify(bytes);
  if (notice) callEach(owner, owner.lorawan_tx_notify_listeners, notice, 'lorawan tx notify');
}

function queueScanRequest(host: OperationHost, data: number[], description: string): void {
  host.queue.push_command({
    buff: build_frame(CHANNEL_SCAN_CODE, data),
    sent_command: [CHANNEL_SCAN_CODE],
    description: [description],
    timeout_ms: CHANNEL_SCAN_REQUEST_TIMEOUT_MS,
    max_retries: 0,
  });
}

export function channel_scan_start(host: OperationHost, range: Partial<ChannelScanRange> = {}): Promise<boolean> {
  const r = { ...DEFAULT_CHANNEL_SCAN_RANGE, ...range };
  return host.runProtocolOperation(async () => {
    host.heartbeat.stop_heartbeat();
    host.queue.clear_pipeline();
    await delay(SETTLE_MS);
    let ok = false;
    for (let attempt = 0; attempt <= CHANNEL_SCAN_BUSY_MAX_RETRIES; attempt += 1) {
      forgetReplyError(host);
      queueScanRequest(host, [1, r.channelStart & 0xff, r.channelEnd & 0xff, r.sfStart & 0xff, r.sfEnd & 0xff], '频段图谱扫描开始');
      ok = await host.queue.process_queue({ silent: true });
      if (ok) break;
      const busy = scanBusyCodes().some((code) => host.queue.is_reply_error(CHANNEL_SCAN_CODE, code));
      if (!busy || attempt === CHANNEL_SCAN_BUSY_MAX_RETRIES) break;
      host.logger.warn(
        `频段图谱扫描启动忙，${CHANNEL_SCAN_BUSY_RETRY_DELAY_MS}ms 后重试 (${attempt + 1}/${CHANNEL_SCAN_BUSY_MAX_RETRIES})`,
      );
      await delay(CHANNEL_SCAN_BUSY_RETRY_DELAY_MS);
    }
    // A running scan keeps the device listening; the stop brings the heartbeat back.
    if (!ok) host.heartbeat.start_heartbeat();
    return ok;
  });
}

export function channel_scan_stop(host: OperationHost): Promise<boolean> {
  return host.runProtocolOperation(async () => {
    host.queue.clear_pipeline();
    await delay(SETTLE_MS);
    const frame = build_frame(CHANNEL_SCAN_CODE, [2]);
    const label = '频段图谱扫描停止';
    host.logger.tx(`发送数据: [${label}] 不等待同步回复`, bytesToHex(frame), label);
    try {
      await host.transport.send(frame);
      return true;
    } catch (error) {
      host.logger.error(`频段图谱扫描停止发送失败: ${errorText(error)}`);
      return false;
    } finally {
      host.heartbeat.start_heartbeat();
    }
  });
}

export function channel_scan_query(host: OperationHost): Promise<boolean> {
  return host.runProtocolOperation(async () => {
    queueScanRequest(host, [3], '频段图谱扫描状态');
    return host.queue.process_queue({ silent: true });
  });
}
