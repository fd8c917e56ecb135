// The sound-and-light alarm panel's reading of the device tree: one row per
// channel with its state and what switched it, and the heartbeat badge text.
export const ALARM_CHANNELS = ['white', 'blue', 'green', 'yellow', 'red', 'buzzer'] as const;
export type AlarmChannel = (typeof ALARM_CHANNELS)[number];

export interface AlarmRow {
  index: number;
  channel: AlarmChannel;
  /** 0 off, 1 on, null unknown (drawn as off). */
  state: 0 | 1 | null;
  /** 0 none, 1 external trigger, 2 platform, null unknown. */
  source: 0 | 1 | 2 | null;
}

/** What a press asks of the host; the host calls `done` when the command has ended. */
export interface RelayControlRequest {
  relayIndex: number;
  action: 0 | 1;
  done: () => void;
}

type Entry = { source?: unknown; actual?: unknown; value?: unknown };

const oneOf = <T extends number>(value: unknown, allowed: readonly T[]): T | null =>
  allowed.includes(value as T) ? (value as T) : null;

export function alarmRows(sensor: unknown): AlarmRow[] {
  const tree = (typeof sensor === 'object' && sensor !== null ? sensor : {}) as Record<string, unknown>;
  return ALARM_CHANNELS.map((channel, index) => {
    const raw = tree[channel];
    const entry: Entry = typeof raw === 'object' && raw !== null ? (raw as Entry) : {};
    const reported = entry.actual !== undefined && entry.actual !== null ? entry.actual : entry.value;
    return { index, channel, state: oneOf(reported, [0, 1] as const), source: oneOf(entry.source, [0, 1, 2] as const) };
  });
}

export const SOURCE_KEYS: Readonly<Record<0 | 1 | 2, string>> = Object.freeze({
  0: 'sound_light_alarm.sources.none',
  1: 'sound_light_alarm.sources.external',
  2: 'sound_light_alarm.sources.platform',
});

interface BadgeClock {
  now: number;
  lastHeartbeatTs?: number | null;
  nextHeartbeatAt?: number | null;
  nextHeartbeatStatus?: string | null;
}

/**
 * The countdown to the next heartbeat, else the age of the last one; "--"
 * before any heartbeat, and a clock running behind the device never shows a
 * negative age. `off` is the translated "Off" of a disabled heartbeat.
 */
export function alarmBadgeText({ now, lastHeartbeatTs, nextHeartbeatAt, nextHeartbeatStatus }: BadgeClock, off: string): string {
  if (nextHeartbeatStatus === 'disabled') return off;
  const next = Number(nextHeartbeatAt);
  if (nextHeartbeatAt != null && Number.isFinite(next) && next > now) return `${Math.ceil((next - now) / 1000)}s`;
  if (nextHeartbeatStatus === 'unknown') return '--';
  const last = Number(lastHeartbeatTs);
  if (lastHeartbeatTs == null || !Number.isFinite(last) || last <= 0) return '--';
  const age = Math.max(0, Math.floor((now - last) / 1000));
  if (age < 60) return `${age}s`;
  if (age < 3600) return `${Math.floor(age / 60)}m`;
  return `${Math.floor(age / 3600)}h`;
}
