// Lifecycle statistics (counters the device keeps across resets), restart and
// factory reset. Restart and reset are fire-and-forget: the device restarts
// before it could answer.
import { CHANNEL_SCAN_CODE, Command } from '../../codec/commands';
import { build_frame, bytesToHex } from '../frame';
import { LIFECYCLE_STATS_LENGTH } from '../receive';
import { delay } from '../requestQueue';
import { errorText } from '../../utils/errors';
import type { OperationHost } from './host';

const LIFECYCLE_STATS_TIMEOUT_MS = 2500;
const SETTLE_MS = 30;

export interface LifecycleStats {
  txCount: number;
  txTimeoutCount: number;
  rxCount: number;
  joinAttemptCount: number;
  joinSuccessCount: number;
  activeTimeS: number;
  lowPowerTimeS: number;
  hardwareResetCount: number;
  softwareResetCount: number;
  watchdogResetCount: number;
  factoryResetCount: number;
  clearCount: number;
  reserved: number;
}

/** The engine as the lifecycle operations see it. */
export interface LifecycleHost extends OperationHost {
  /** The counters of the last statistics reply; the receive path fills it in. */
  last_lifecycle_stats: LifecycleStats | null;
}

const LAYOUT: readonly [keyof LifecycleStats, number][] = [
  ['txCount', 4],
  ['txTimeoutCount', 4],
  ['rxCount', 4],
  ['joinAttemptCount', 4],
  ['joinSuccessCount', 4],
  ['activeTimeS', 4],
  ['lowPowerTimeS', 4],
  ['hardwareResetCount', 2],
  ['softwareResetCount', 2],
  ['watchdogResetCount', 2],
  ['factoryResetCount', 2],
  ['clearCount', 2],
  ['reserved', 2],
];

export function parse_lifecycle_stats(bytes: ArrayLike<number>): LifecycleStats | null {
  if (!bytes || bytes.length !== LIFECYCLE_STATS_LENGTH) return null;
  const stats = {} as LifecycleStats;
  let at = 0;
  for (const [key, width] of LAYOUT) {
    let v = 0;
    for (let i = 0; i < width; i += 1) v = v * 256 + (bytes[at + i] & 0xff);
    stats[key] = v;
    at += width;
  }
  return stats;
}

export function lifecycle_statistics(host: LifecycleHost, clear = false): Promise<LifecycleStats | null> {
  return host.runProtocolOperation(async () => {
    host.heartbeat.stop_heartbeat();
    try {
      host.queue.clear_pipeline();
      host.last_lifecycle_stats = null;
      await delay(SETTLE_MS);
      host.queue.push_command({
        buff: build_frame(Command.WakeOrGetConfig, [CHANNEL_SCAN_CODE, clear ? 1 : 0]),
        sent_command: [CHANNEL_SCAN_CODE],
        description: [clear ? '清除后读取生命周期统计' : '读取生命周期统计'],
        timeout_ms: LIFECYCLE_STATS_TIMEOUT_MS,
        max_retries: 0,
      });
      const ok = await host.queue.process_queue({ silent: true });
      return ok ? host.last_lifecycle_stats : null;
    } finally {
      host.heartbeat.start_heartbeat();
    }
  });
}

export const RESTART_LABEL = '重启设备';
export const FACTORY_RESET_LABEL = '恢复出厂设置';

export function send_reset_command(host: OperationHost, value: 0 | 1, label: string): Promise<boolean> {
  return host.runProtocolOperation(async () => {
    try {
      await host.heartbeat.suspendHeartbeatForForegroundOp();
    } catch (error) {
      host.logger.error(`${label}前协议队列未退出: ${errorText(error)}`);
      return false;
    }
    host.heartbeat.stop_heartbeat();
    if (host.stopped) return false;
    const frame = build_frame(Command.Reset, [value]);
    host.logger.tx(`发送数据: [${label}] 不等待同步回复`, bytesToHex(frame), label);
    try {
      await host.transport.send(frame);
      return true;
    } catch (error) {
      host.logger.error(`${label}发送失败: ${errorText(error)}`);
      return false;
    }
  });
}
