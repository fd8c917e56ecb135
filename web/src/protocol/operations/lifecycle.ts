// Lifecycle statistics (counters the device keeps across resets), restart and
// factory reset. Restart and reset are fire-and-forget: the device restarts
// before it could answer.
import { CHANNEL_SCAN_CODE, Command } from '../commands';
import type { ProtocolManager } from '../engine';
import { build_frame, bytesToHex } from '../frame';
import { LIFECYCLE_STATS_LENGTH } from '../receive';
import { delay, errorText } from '../requestQueue';

export const LIFECYCLE_STATS_TIMEOUT_MS = 2500;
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

/** The byte layout of the counters, for tools and the emulator. */
export function encode_lifecycle_stats(stats: LifecycleStats): number[] {
  const out: number[] = [];
  for (const [key, width] of LAYOUT) {
    let v = Math.max(0, Math.trunc(stats[key]));
    const bytes: number[] = [];
    for (let i = 0; i < width; i += 1) {
      bytes.unshift(v % 256);
      v = Math.floor(v / 256);
    }
    out.push(...bytes);
  }
  return out;
}

export function lifecycle_statistics(engine: ProtocolManager, clear = false): Promise<LifecycleStats | null> {
  return engine.runProtocolOperation(async () => {
    engine.stop_heartbeat();
    try {
      engine.clear_pipeline();
      engine.last_lifecycle_stats = null;
      await delay(SETTLE_MS);
      engine.push_command({
        buff: build_frame(Command.WakeOrGetConfig, [CHANNEL_SCAN_CODE, clear ? 1 : 0]),
        sent_command: [CHANNEL_SCAN_CODE],
        description: [clear ? '清除后读取生命周期统计' : '读取生命周期统计'],
        timeout_ms: LIFECYCLE_STATS_TIMEOUT_MS,
        max_retries: 0,
      });
      const ok = await engine.process_queue({ silent: true });
      return ok ? engine.last_lifecycle_stats : null;
    } finally {
      engine.start_heartbeat();
    }
  });
}

export const RESTART_LABEL = '重启设备';
export const FACTORY_RESET_LABEL = '恢复出厂设置';

export function send_reset_command(engine: ProtocolManager, value: 0 | 1, label: string): Promise<boolean> {
  return engine.runProtocolOperation(async () => {
    try {
      await engine.suspendHeartbeatForForegroundOp();
    } catch (error) {
      engine.error(`${label}前协议队列未退出: ${errorText(error)}`);
      return false;
    }
    engine.stop_heartbeat();
    if (engine.protocol_terminated || engine.exclusive_transfer_pending || engine.incomingSuspended) return false;
    const frame = build_frame(Command.Reset, [value]);
    engine.logger.tx(`发送数据: [${label}] 不等待同步回复`, bytesToHex(frame), label);
    try {
      await engine.transport.send(frame);
      return true;
    } catch (error) {
      engine.error(`${label}发送失败: ${errorText(error)}`);
      return false;
    }
  });
}
