// Reply time-outs computed from the frame sizes and the line rate, per request class,
// so slow links get longer waits and fast links short ones.
import { estimateCommandReplyBytes } from './batch';
import { getEffectiveCommand, is_rtu_command } from '../codec/commands';
import type { BuiltFrame } from './frame';

export type TimeoutClass = 'wake' | 'identity' | 'read' | 'write' | 'heartbeat';

interface TimeoutProfile {
  processingMs: number;
  guardMs: number;
  minMs: number;
  maxMs: number;
}

const TIMEOUT_PROFILES: Readonly<Record<TimeoutClass, Readonly<TimeoutProfile>>> = Object.freeze({
  wake: { processingMs: 220, guardMs: 80, minMs: 500, maxMs: 1500 },
  identity: { processingMs: 140, guardMs: 70, minMs: 300, maxMs: 1200 },
  read: { processingMs: 180, guardMs: 80, minMs: 360, maxMs: 1600 },
  write: { processingMs: 200, guardMs: 90, minMs: 420, maxMs: 1800 },
  heartbeat: { processingMs: 200, guardMs: 50, minMs: 220, maxMs: 1200 },
});

/** What the time-out needs to know of the transport. */
export interface LinkTiming {
  transportKind?: string | null;
  currentBaudRate?: number | null;
  linkBaudRate?: number | null;
}

const DEFAULT_BAUD = 115200;
const MIN_BAUD = 1200;
const BLUETOOTH_LINK_DELAY_MS = 90;
const SERIAL_LINK_DELAY_MS = 25;
// RTU devices answer single configuration records noticeably slower.
const RTU_EXTRA_PROCESSING_MS = 120;
const RTU_EXTRA_GUARD_MS = 30;
/** Ten bit times per byte on the wire. */
const BITS_PER_BYTE = 10;

function lineRate(link: LinkTiming | null | undefined): number {
  const candidates = [link?.currentBaudRate, link?.linkBaudRate];
  let baud = DEFAULT_BAUD;
  for (const c of candidates) {
    if (typeof c === 'number' && Number.isFinite(c) && c !== 0) {
      baud = c;
      break;
    }
  }
  return Math.max(MIN_BAUD, baud);
}

export function getCommonTimeoutMs(frame: BuiltFrame, cls: TimeoutClass, link: LinkTiming | null | undefined): number {
  const baud = lineRate(link);
  const linkDelay = link?.transportKind === 'bluetooth' ? BLUETOOTH_LINK_DELAY_MS : SERIAL_LINK_DELAY_MS;
  const requestMs = (frame.buff.length * BITS_PER_BYTE * 1000) / baud;
  const replyMs = (estimateCommandReplyBytes(frame.commands) * BITS_PER_BYTE * 1000) / baud;
  const profile = TIMEOUT_PROFILES[cls];
  let processing = profile.processingMs;
  let guard = profile.guardMs;
  if (
    frame.commands.length === 1 &&
    is_rtu_command(getEffectiveCommand(frame.commands[0])) &&
    (cls === 'read' || cls === 'write')
  ) {
    processing += RTU_EXTRA_PROCESSING_MS;
    guard += RTU_EXTRA_GUARD_MS;
  }
  const t = Math.ceil(requestMs + replyMs + processing + guard + linkDelay);
  return Math.min(profile.maxMs, Math.max(profile.minMs, t));
}

const SENSOR_REALTIME_MIN_MS = 4000;
const SENSOR_REALTIME_MARGIN_MS = 800;

const nonNegative = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

/** A sensor powers its probe and waits before it answers with values. */
export function getSensorRealtimeTimeoutMs(uart: { power_wait_time?: unknown; wait_delay?: unknown } | null | undefined): number {
  return Math.max(
    SENSOR_REALTIME_MIN_MS,
    nonNegative(uart?.power_wait_time) + nonNegative(uart?.wait_delay) + SENSOR_REALTIME_MARGIN_MS,
  );
}
