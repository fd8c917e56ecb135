// The serial terminal log. Serial traffic can outrun the view, so chunks are
// queued without touching it and moved into the shown list in short slices, one
// per animation frame; both the queue and the shown list are capped by payload size.
import { formatLocalTimestamp } from '../../utils/timestamp';
import type { TextSegment } from '../../platform/transport';
import { bytesToAscii, bytesToSpacedHex, parseHexStrict } from '@/codec/hexText';

export type TerminalDirection = 'rx' | 'tx' | 'sys';

export interface TerminalEntry {
  readonly id: number;
  readonly time: string;
  readonly direction: TerminalDirection;
  readonly hex: string;
  readonly ascii: string;
  readonly time_diff?: string;
  readonly segments?: readonly TextSegment[];
}

export const TERMINAL_SHOWN_CAP_BYTES = 20 * 1024 * 1024;
export const TERMINAL_PENDING_CAP_BYTES = 20 * 1024 * 1024;
export const TERMINAL_SLICE_MAX_RECORDS = 256;
export const TERMINAL_SLICE_MAX_MS = 5;
const COMPACT_MIN_READ = 1024;

interface PendingRecord {
  direction: TerminalDirection;
  bytes: Uint8Array;
  timeMs: number;
  segments?: readonly TextSegment[];
  diffMs?: number;
}

/** "+0.052" / "-1.250": seconds with the sign always written, as the gap column shows it. */
export function formatTimeDiff(ms: number): string {
  return `${ms < 0 ? '-' : '+'}${(Math.abs(ms) / 1000).toFixed(3)}`;
}

/**
 * A shown record. It keeps the bytes and the time as received; the texts the
 * viewers and the saved log read (time, hex, ascii, gap) are made the first
 * time something reads them, so records scrolled past or dropped by the cap
 * never pay for them. `toJSON` gives the record's stored shape, which is what
 * a copy of the store (the browser page's mirror) carries.
 */
export class TerminalRecord implements TerminalEntry {
  private timeText: string | undefined;
  private hexText: string | undefined;
  private asciiText: string | undefined;

  constructor(
    readonly id: number,
    readonly direction: TerminalDirection,
    readonly bytes: Uint8Array,
    readonly timeMs: number,
    readonly diffMs?: number,
    readonly segments?: readonly TextSegment[],
  ) {}

  get time(): string {
    return (this.timeText ??= formatLocalTimestamp(new Date(this.timeMs)));
  }

  get hex(): string {
    return (this.hexText ??= bytesToSpacedHex(this.bytes));
  }

  get ascii(): string {
    return (this.asciiText ??= bytesToAscii(this.bytes));
  }

  get time_diff(): string | undefined {
    return this.diffMs === undefined ? undefined : formatTimeDiff(this.diffMs);
  }

  toJSON(): Record<string, unknown> {
    const out: Record<string, unknown> = { id: this.id, time: this.time, direction: this.direction, hex: this.hex, ascii: this.ascii };
    if (this.diffMs !== undefined) out.time_diff = this.time_diff;
    if (this.segments !== undefined) out.segments = this.segments;
    return out;
  }
}

export interface FrameScheduler {
  request(callback: () => void): unknown;
  cancel(handle: unknown): void;
  now(): number;
}

export const animationFrameScheduler: FrameScheduler = {
  request: (callback) =>
    typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => callback()) : setTimeout(callback, 16),
  cancel: (handle) => {
    if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(handle as number);
    else clearTimeout(handle as ReturnType<typeof setTimeout>);
  },
  now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
};

export class TerminalLog {
  /** The shown entries, oldest first; changed only inside a slice or a clear. */
  readonly entries: TerminalEntry[] = [];
  private readonly entryBytes: number[] = [];
  private shownBytes = 0;
  private queue: PendingRecord[] = [];
  private readPos = 0;
  private pendingBytes = 0;
  private nextId = 1;
  private frame: unknown = null;

  private readonly shownCapBytes: number;
  private readonly pendingCapBytes: number;

  constructor(
    private readonly onChange: (entries: TerminalEntry[]) => void,
    private readonly scheduler: FrameScheduler = animationFrameScheduler,
    limits: { shownCapBytes?: number; pendingCapBytes?: number } = {},
  ) {
    this.shownCapBytes = limits.shownCapBytes ?? TERMINAL_SHOWN_CAP_BYTES;
    this.pendingCapBytes = limits.pendingCapBytes ?? TERMINAL_PENDING_CAP_BYTES;
  }

  get pendingCount(): number {
    return this.queue.length - this.readPos;
  }

  get pendingByteTotal(): number {
    return this.pendingBytes;
  }

  get shownByteTotal(): number {
    return this.shownBytes;
  }

  /**
   * Queues one chunk: its bytes as hex (decoded here, once), its time in epoch
   * milliseconds (now when not given) and the gap to the previous record of its
   * clock. Malformed byte text is dropped whole.
   */
  add(
    direction: TerminalDirection,
    hexRaw: string,
    timeMs?: number | null,
    segments?: readonly TextSegment[] | null,
    diffMs?: number | null,
  ): void {
    const bytes = parseHexStrict(hexRaw);
    if (!bytes) return;
    this.queue.push({
      direction,
      bytes,
      timeMs: typeof timeMs === 'number' && Number.isFinite(timeMs) ? timeMs : Date.now(),
      segments: segments ?? undefined,
      diffMs: typeof diffMs === 'number' && Number.isFinite(diffMs) ? diffMs : undefined,
    });
    this.pendingBytes += bytes.length;
    while (this.pendingBytes > this.pendingCapBytes && this.readPos < this.queue.length) {
      this.pendingBytes -= this.queue[this.readPos].bytes.length;
      this.readPos++;
    }
    this.compact();
    this.requestFrame();
  }

  /** Shows everything still queued at once (before a save). */
  flush(): void {
    if (this.frame !== null) this.scheduler.cancel(this.frame);
    this.frame = null;
    this.slice(true);
  }

  clear(): void {
    if (this.frame !== null) this.scheduler.cancel(this.frame);
    this.frame = null;
    this.queue = [];
    this.readPos = 0;
    this.pendingBytes = 0;
    this.entries.length = 0;
    this.entryBytes.length = 0;
    this.shownBytes = 0;
    this.onChange(this.entries);
  }

  private requestFrame(): void {
    if (this.frame !== null) return;
    this.frame = this.scheduler.request(() => {
      this.frame = null;
      this.slice(false);
    });
  }

  private slice(unlimited: boolean): void {
    const started = this.scheduler.now();
    const added: TerminalEntry[] = [];
    const addedBytes: number[] = [];
    while (this.readPos < this.queue.length) {
      const record = this.queue[this.readPos++];
      this.pendingBytes -= record.bytes.length;
      added.push(this.toEntry(record));
      addedBytes.push(record.bytes.length);
      if (unlimited) continue;
      if (added.length >= TERMINAL_SLICE_MAX_RECORDS) break;
      if (this.scheduler.now() - started >= TERMINAL_SLICE_MAX_MS) break;
    }
    if (added.length > 0) {
      this.entries.push(...added);
      this.entryBytes.push(...addedBytes);
      for (const n of addedBytes) this.shownBytes += n;
      let drop = 0;
      while (this.shownBytes > this.shownCapBytes && drop < this.entries.length) {
        this.shownBytes -= this.entryBytes[drop];
        drop++;
      }
      if (drop > 0) {
        this.entries.splice(0, drop);
        this.entryBytes.splice(0, drop);
      }
    }
    this.compact();
    if (added.length > 0) this.onChange(this.entries);
    if (this.readPos < this.queue.length) this.requestFrame();
  }

  private compact(): void {
    if (this.readPos >= this.queue.length) {
      this.queue = [];
      this.readPos = 0;
    } else if (this.readPos >= COMPACT_MIN_READ && this.readPos * 2 >= this.queue.length) {
      this.queue = this.queue.slice(this.readPos);
      this.readPos = 0;
    }
  }

  private toEntry(record: PendingRecord): TerminalEntry {
    return new TerminalRecord(this.nextId++, record.direction, record.bytes, record.timeMs, record.diffMs, record.segments);
  }
}

export function formatLogLine(entry: TerminalEntry, withHex: boolean): string {
  const hex = withHex ? `\tHEX: ${entry.hex}` : '';
  return `[${entry.time}] [${entry.direction.toUpperCase()}] ${entry.ascii}${hex}\n`;
}

/** The time without its leading year unless the year is wanted. */
export function displayTime(time: string, showYear: boolean): string {
  return showYear ? time : time.replace(/^\d{4}[-/.]/, '');
}

/** 2026-01-05 10:00:00.250 proposes 2026_01_05_10_00_00.250.log. */
export function defaultLogFileName(date: Date = new Date()): string {
  return `${formatLocalTimestamp(date).replace(/[:\s/\\-]/g, '_')}.log`;
}

/**
 * Copies the selected terminal lines in their saved form (with the hex column)
 * instead of the page's rendered text. Falls back to the default copy when
 * nothing of the log is selected.
 */
export function handleLogCopy(event: ClipboardEvent, entries: readonly TerminalEntry[], enabled: boolean): void {
  if (!enabled || !event.clipboardData) return;
  const selection = typeof document !== 'undefined' ? document.getSelection() : null;
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return;
  const root = event.currentTarget as Element | null;
  if (!root || typeof root.querySelectorAll !== 'function') return;
  const ranges: Range[] = [];
  for (let i = 0; i < selection.rangeCount; i++) ranges.push(selection.getRangeAt(i));
  const ids = new Set<number>();
  for (const el of Array.from(root.querySelectorAll('[data-log-id]'))) {
    if (ranges.some((r) => r.intersectsNode(el))) ids.add(Number(el.getAttribute('data-log-id')));
  }
  const chosen = entries.filter((e) => ids.has(e.id));
  if (chosen.length === 0) return;
  event.clipboardData.setData('text/plain', chosen.map((e) => formatLogLine(e, true)).join(''));
  event.preventDefault();
}
