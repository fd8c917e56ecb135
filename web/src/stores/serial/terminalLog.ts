// The serial terminal log. Serial traffic can outrun the view, so chunks are
// queued without touching it and moved into the shown list in short slices, one
// per animation frame; both the queue and the shown list are capped by payload size.
import { formatLocalTimestamp } from '../../utils/timestamp';
import type { TextSegment } from '../../platform/transport';
import { asciiFromCompactHex, compactUpperHex, spacedFromCompactHex } from '@/utils/bytes';

type TerminalDirection = 'rx' | 'tx' | 'sys';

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
/**
 * Records held, shown and queued alike. Payload bytes alone do not bound
 * memory: 20 MiB of two-byte lines is ten million records, several gigabytes
 * in the page, which a day on a chattering console reaches.
 */
const TERMINAL_SHOWN_CAP_RECORDS = 2_000_000;
const TERMINAL_PENDING_CAP_RECORDS = 2_000_000;
/**
 * A slice's share of an animation frame. A slice has no count limit: a line of
 * short records at 921,600 baud brings some 46,000 a second, which a count of a
 * few hundred a frame could never catch up with.
 */
export const TERMINAL_SLICE_MAX_MS = 5;
// The clock is read once per this many records: reading it per record costs more than the record.
const CLOCK_EVERY = 64;
const COMPACT_MIN_READ = 1024;

/** "+0.052" / "-1.250": seconds with the sign always written, as the gap column shows it. */
export function formatTimeDiff(ms: number): string {
  return `${ms < 0 ? '-' : '+'}${(Math.abs(ms) / 1000).toFixed(3)}`;
}

/**
 * A record, queued and then shown. It keeps the bytes as the native side sent
 * them (compact upper-case hex: a short string is far smaller than a typed
 * array, and a flood of two-byte lines makes millions of records) and the time
 * as received; the texts the viewers and the saved log read (time, hex, ascii,
 * gap) are made the first time something reads them, so records scrolled past
 * or dropped by the cap never pay for them. The id is given when the record is
 * shown. `toJSON` gives the record's stored shape, which is what a copy of the
 * store (the browser page's mirror) carries.
 */
export class TerminalRecord implements TerminalEntry {
  id = 0;
  private timeText: string | undefined;
  private hexText: string | undefined;
  private asciiText: string | undefined;

  constructor(
    readonly direction: TerminalDirection,
    /** Upper-case digit pairs, no separators. */
    readonly compactHex: string,
    readonly timeMs: number,
    readonly diffMs?: number,
    readonly segments?: readonly TextSegment[],
  ) {}

  /** Payload bytes. */
  get size(): number {
    return this.compactHex.length >> 1;
  }

  get time(): string {
    return (this.timeText ??= formatLocalTimestamp(new Date(this.timeMs)));
  }

  get hex(): string {
    return (this.hexText ??= spacedFromCompactHex(this.compactHex));
  }

  get ascii(): string {
    return (this.asciiText ??= asciiFromCompactHex(this.compactHex));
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

const animationFrameScheduler: FrameScheduler = {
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
  private readonly shown = this.entries as TerminalRecord[];
  private shownBytes = 0;
  private queue: TerminalRecord[] = [];
  private readPos = 0;
  private pendingBytes = 0;
  private nextId = 1;
  private frame: unknown = null;

  private readonly shownCapBytes: number;
  private readonly pendingCapBytes: number;
  private readonly shownCapRecords: number;
  private readonly pendingCapRecords: number;

  constructor(
    private readonly onChange: (entries: TerminalEntry[]) => void,
    private readonly scheduler: FrameScheduler = animationFrameScheduler,
    limits: { shownCapBytes?: number; pendingCapBytes?: number; shownCapRecords?: number; pendingCapRecords?: number } = {},
  ) {
    this.shownCapBytes = limits.shownCapBytes ?? TERMINAL_SHOWN_CAP_BYTES;
    this.pendingCapBytes = limits.pendingCapBytes ?? TERMINAL_PENDING_CAP_BYTES;
    this.shownCapRecords = limits.shownCapRecords ?? TERMINAL_SHOWN_CAP_RECORDS;
    this.pendingCapRecords = limits.pendingCapRecords ?? TERMINAL_PENDING_CAP_RECORDS;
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
   * Queues one chunk: its bytes as hex, its time in epoch milliseconds (now
   * when not given) and the gap to the previous record of its clock. Malformed
   * byte text is dropped whole.
   */
  add(
    direction: TerminalDirection,
    hexRaw: string,
    timeMs?: number | null,
    segments?: readonly TextSegment[] | null,
    diffMs?: number | null,
  ): void {
    const hex = compactUpperHex(hexRaw ?? '');
    if (hex === null) return;
    const record = new TerminalRecord(
      direction,
      hex,
      typeof timeMs === 'number' && Number.isFinite(timeMs) ? timeMs : Date.now(),
      typeof diffMs === 'number' && Number.isFinite(diffMs) ? diffMs : undefined,
      segments ?? undefined,
    );
    this.queue.push(record);
    this.pendingBytes += record.size;
    while (
      (this.pendingBytes > this.pendingCapBytes || this.queue.length - this.readPos > this.pendingCapRecords) &&
      this.readPos < this.queue.length
    ) {
      this.pendingBytes -= this.queue[this.readPos].size;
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
    this.shown.length = 0;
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
    let moved = 0;
    try {
      // The read position moves only once a record is in the shown list, so
      // nothing queued is lost whatever happens on the way.
      while (this.readPos < this.queue.length) {
        const record = this.queue[this.readPos];
        record.id = this.nextId++;
        this.shown.push(record);
        this.readPos++;
        this.pendingBytes -= record.size;
        this.shownBytes += record.size;
        moved++;
        if (!unlimited && moved % CLOCK_EVERY === 0 && this.scheduler.now() - started >= TERMINAL_SLICE_MAX_MS) break;
      }
    } finally {
      if (moved > 0) this.trimShown();
      this.compact();
      if (moved > 0) this.onChange(this.entries);
      if (this.readPos < this.queue.length) this.requestFrame();
    }
  }

  // Past a cap the oldest records go down to an eighth below it, not just
  // below it: dropping from the front makes the viewers lay out the whole list
  // again, which must not happen on every frame of a steady line.
  private trimShown(): void {
    if (this.shownBytes <= this.shownCapBytes && this.shown.length <= this.shownCapRecords) return;
    const bytesTo = this.shownCapBytes - (this.shownCapBytes >> 3);
    const recordsTo = this.shownCapRecords - (this.shownCapRecords >> 3);
    let drop = 0;
    while ((this.shownBytes > bytesTo || this.shown.length - drop > recordsTo) && drop < this.shown.length) {
      this.shownBytes -= this.shown[drop].size;
      drop++;
    }
    if (drop > 0) this.shown.splice(0, drop);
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
}

export function formatLogLine(entry: TerminalEntry, withHex: boolean): string {
  const hex = withHex ? `\tHEX: ${entry.hex}` : '';
  return `[${entry.time}] [${entry.direction.toUpperCase()}] ${entry.ascii}${hex}\n`;
}

/** The saved form of `entries`, one line each. */
export function formatLogText(entries: readonly TerminalEntry[], withHex: boolean): string {
  return entries.map((entry) => formatLogLine(entry, withHex)).join('');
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
  event.clipboardData.setData('text/plain', formatLogText(chosen, true));
  event.preventDefault();
}
