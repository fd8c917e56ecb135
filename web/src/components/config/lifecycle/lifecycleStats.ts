// What the lifecycle statistics dialog does, apart from drawing: the fields it
// shows, how times read, which link is asked, and what a run leaves behind.
import type { LifecycleStats } from '@/protocol/operations/lifecycle';

export type { LifecycleStats };

/** The shown fields, in display order; the trailing reserved half-word is not shown. */
export const LIFECYCLE_FIELDS: readonly { key: keyof LifecycleStats; time: boolean }[] = [
  { key: 'txCount', time: false },
  { key: 'txTimeoutCount', time: false },
  { key: 'rxCount', time: false },
  { key: 'joinAttemptCount', time: false },
  { key: 'joinSuccessCount', time: false },
  { key: 'activeTimeS', time: true },
  { key: 'lowPowerTimeS', time: true },
  { key: 'hardwareResetCount', time: false },
  { key: 'softwareResetCount', time: false },
  { key: 'watchdogResetCount', time: false },
  { key: 'factoryResetCount', time: false },
  { key: 'clearCount', time: false },
];

/** 90061 -> "90061s (1d 1h 1m 1s)". */
export function formatSeconds(total: number): string {
  const s = Math.max(0, Math.floor(total));
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  return `${s}s (${days}d ${hours}h ${minutes}m ${s % 60}s)`;
}

export function formatField(stats: LifecycleStats, key: keyof LifecycleStats, time: boolean): string {
  const value = stats[key];
  return time ? formatSeconds(value) : String(value);
}

/** One link that can run the statistics operation. */
export interface StatsLink {
  connected(): boolean;
  lifecycleStatistics(clear: boolean): Promise<LifecycleStats | null>;
}

type StatsOutcome =
  | { kind: 'notConnected' }
  | { kind: 'record'; stats: LifecycleStats }
  | { kind: 'failed'; error: unknown };

export const INVALID_RESPONSE = 'invalid lifecycle statistics response';

/**
 * Runs the operation on the serial link when it is connected, otherwise on
 * Bluetooth. An answer of nothing is a failure like any other.
 */
export async function runLifecycleStatistics(
  serial: StatsLink,
  bluetooth: StatsLink,
  clear: boolean,
): Promise<StatsOutcome> {
  const link = serial.connected() ? serial : bluetooth.connected() ? bluetooth : null;
  if (!link) return { kind: 'notConnected' };
  try {
    const stats = await link.lifecycleStatistics(clear);
    if (!stats) return { kind: 'failed', error: new Error(INVALID_RESPONSE) };
    return { kind: 'record', stats };
  } catch (error) {
    return { kind: 'failed', error };
  }
}

