// The canvas log viewer's model, free of the DOM: the text of a record, wrapping,
// the incremental layout, hit testing, the sliced search and the copy format.
// Hundreds of thousands of records must stay cheap: layout keeps typed arrays and
// only measures appended records; nothing here allocates per drawn frame.
import type { TextSegment } from '@/platform/transport';

export interface LogRecord {
  readonly id: number;
  readonly time: string;
  readonly direction: string;
  readonly hex: string;
  readonly ascii: string;
  readonly time_diff?: string;
  readonly segments?: readonly TextSegment[];
}

export type ViewMode = 'bubble' | 'classic';

export const FONT_FAMILY = "'SF Mono', Menlo, Monaco, Consolas, monospace";
export const CHAR_WIDTH = 7.85;
export const FONT_DATA = `400 13px ${FONT_FAMILY}`;
export const FONT_TAG = `500 10px ${FONT_FAMILY}`;
export const FONT_DIFF = `400 9px ${FONT_FAMILY}`;
const LINE_HEIGHT: Record<ViewMode, number> = { bubble: 18, classic: 17 };
const CONTENT_LEFT: Record<ViewMode, number> = { bubble: 10, classic: 6 };
export const TAG_WIDTH = 30;
export const TAG_HEIGHT = 16;
export const TIME_OFFSET = 37;
const TIME_GAP = 6;
const TIME_HIDDEN_COLUMN = 48;
const COLUMN_GAP = 12;
const BOTTOM_SPACE = 24;
export const OVERSCAN = 120;
export const FOLLOW_DISTANCE = 48;
export const EDGE_ZONE = 36;
export const EDGE_SPEED = 18;
export const SEARCH_DELAY_MS = 150;
export const SEARCH_REPEAT_MS = 250;
export const SEARCH_SLICE_MS = 4;
const SEARCH_CAP = 10_000;

/** The shown text of a record: CRs dropped, trailing line ends removed. */
export function recordText(rec: LogRecord): string {
  const raw = rec.segments && rec.segments.length > 0 ? rec.segments.map((s) => s.text).join('') : rec.ascii;
  return cleanText(raw);
}

// Other control bytes would draw as empty boxes; one dot each keeps positions and matches the list viewers.
const CONTROL = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/g;
const visible = (text: string) => text.replace(/\t/g, ' ').replace(CONTROL, '.');

function cleanText(raw: string): string {
  let end = raw.length;
  while (end > 0 && (raw[end - 1] === '\n' || raw[end - 1] === '\r')) end--;
  const trimmed = end === raw.length ? raw : raw.slice(0, end);
  return visible(trimmed.includes('\r') ? trimmed.replace(/\r/g, '') : trimmed);
}

const compactHex = (hex: string) => hex.replace(/\s+/g, '').toUpperCase();

/** Hex digits as upper-case pairs separated by single blanks. */
function spacedHex(hex: string): string {
  const digits = compactHex(hex);
  let out = '';
  for (let i = 0; i < digits.length; i += 2) out += (i ? ' ' : '') + digits.slice(i, i + 2);
  return out;
}

/**
 * Every byte the record holds, spaced. The segments' own hex leaves out the
 * escape sequences that styled them, so it is not what came over the line.
 */
export function recordHex(rec: LogRecord): string {
  return /^[0-9A-F]{2}( [0-9A-F]{2})*$/.test(rec.hex) || rec.hex === '' ? rec.hex : spacedHex(rec.hex);
}

// Position of compact digit `d` in the spaced text (two digits and a blank per byte).
const spacedAt = (d: number) => d + (d >> 1);

/** The record's whole hex, coloured by the byte range each segment names; escape bytes stay plain. */
function hexRuns(rec: LogRecord, segs: readonly TextSegment[]): { text: string; runs: Run[] } {
  const text = recordHex(rec);
  const whole: Run[] = [{ start: 0, end: text.length, seg: null }];
  const count = text ? (text.length + 1) / 3 : 0;
  const runs: Run[] = [];
  let cursor = 0;
  // Byte b starts at 3b in the spaced text; a run ends before the blank after its last byte.
  const push = (from: number, to: number, seg: TextSegment | null) => {
    if (to > from) runs.push({ start: from * 3, end: to * 3 - 1, seg });
  };
  for (const seg of segs) {
    const { start, end } = seg;
    // Ranges that are not the record's bytes in order: show the bytes unstyled rather than guess.
    if (!Number.isInteger(start) || !Number.isInteger(end) || start < cursor || end < start || end > count) {
      return { text, runs: whole };
    }
    push(cursor, start, null);
    push(start, end, seg);
    cursor = Math.max(cursor, end);
  }
  push(cursor, count, null);
  return { text, runs };
}

interface Run {
  start: number;
  end: number;
  seg: TextSegment | null;
}

/** The shown text cut into the segments it came from, in shown-text positions. */
export function recordRuns(rec: LogRecord, field: 'ascii' | 'hex' = 'ascii'): { text: string; runs: Run[] } {
  const segs = rec.segments;
  if (!segs || segs.length === 0) {
    const text = field === 'hex' ? recordHex(rec) : cleanText(rec.ascii);
    return { text, runs: [{ start: 0, end: text.length, seg: null }] };
  }
  if (field === 'hex') return hexRuns(rec, segs);
  const parts = segs.map((s) => visible(s.text.replace(/\r/g, '')));
  const joined = parts.join('');
  let end = joined.length;
  while (end > 0 && joined[end - 1] === '\n') end--;
  const runs: Run[] = [];
  let pos = 0;
  parts.forEach((part, i) => {
    const s = Math.min(pos, end);
    const e = Math.min(pos + part.length, end);
    if (e > s) runs.push({ start: s, end: e, seg: segs[i] });
    pos += part.length;
  });
  return { text: joined.slice(0, end), runs };
}

/** The record's hex cut at its runs, the blank between two runs kept with the first. */
export function hexPieces(rec: LogRecord): { text: string; seg: TextSegment | null }[] {
  const { text, runs } = recordRuns(rec, 'hex');
  return runs.map((run, i) => ({ text: text.slice(run.start, i + 1 < runs.length ? runs[i + 1].start : text.length), seg: run.seg }));
}

interface Line {
  start: number;
  end: number;
}

/** Line breaks first, then every `perLine` characters; an empty text has one line. */
export function wrapLines(text: string, perLine: number): Line[] {
  const lines: Line[] = [];
  let start = 0;
  for (;;) {
    const nl = text.indexOf('\n', start);
    const stop = nl < 0 ? text.length : nl;
    if (stop === start) lines.push({ start, end: start });
    for (let s = start; s < stop; s += perLine) lines.push({ start: s, end: Math.min(stop, s + perLine) });
    if (nl < 0) break;
    start = nl + 1;
  }
  return lines;
}

function countLines(text: string, perLine: number): number {
  let count = 0;
  let start = 0;
  for (;;) {
    const nl = text.indexOf('\n', start);
    const stop = nl < 0 ? text.length : nl;
    count += Math.max(1, Math.ceil((stop - start) / perLine));
    if (nl < 0) return count;
    start = nl + 1;
  }
}

interface LayoutParams {
  width: number;
  mode: ViewMode;
  showTime: boolean;
  showYear: boolean;
  showHex: boolean;
  /** Measured text width; null when measuring is impossible. */
  measure?: ((text: string, font: string) => number) | null;
}

export interface Columns {
  contentLeft: number;
  diffX: number;
  timeColumn: number;
  dataX: number;
  columnWidth: number;
  hexX: number;
  perLine: number;
  lineHeight: number;
}

export function columnsFor(p: LayoutParams): Columns {
  const contentLeft = CONTENT_LEFT[p.mode];
  const measured = (text: string, font: string, fallback: number) => {
    const w = p.measure?.(text, font);
    return typeof w === 'number' && Number.isFinite(w) && w > 0 ? w : fallback;
  };
  const timeWidth = p.showYear
    ? measured('0000-00-00 00:00:00.000', FONT_TAG, 158)
    : measured('00-00 00:00:00.000', FONT_TAG, 122);
  const diffWidth = measured('+9999.999', FONT_DIFF, 54);
  const diffX = contentLeft + TIME_OFFSET + timeWidth + TIME_GAP;
  const timeColumn = p.showTime ? Math.ceil(TIME_OFFSET + timeWidth + TIME_GAP + diffWidth + 8) : TIME_HIDDEN_COLUMN;
  const dataX = contentLeft + timeColumn;
  const free = Math.max(80, p.width - dataX - contentLeft);
  const columnWidth = p.showHex ? Math.max(40, (free - COLUMN_GAP) / 2) : free;
  return {
    contentLeft,
    diffX,
    timeColumn,
    dataX,
    columnWidth,
    hexX: dataX + columnWidth + COLUMN_GAP,
    perLine: Math.max(4, Math.floor(columnWidth / CHAR_WIDTH)),
    lineHeight: LINE_HEIGHT[p.mode],
  };
}

function recordHeight(rec: LogRecord, cols: Columns, mode: ViewMode, showHex: boolean): number {
  let lines = countLines(recordText(rec), cols.perLine);
  if (showHex) lines = Math.max(lines, countLines(recordHex(rec), cols.perLine));
  const body = Math.max(lines, 1) * cols.lineHeight;
  return mode === 'bubble' ? Math.max(32, body + 14) + 3 : Math.max(24, body + 6);
}

/**
 * Tops and heights of the displayed records; appends are measured alone, and
 * records dropped from the front (a log at its cap) only shift what was laid out.
 */
export class CanvasLayout {
  tops = new Float64Array(1024);
  heights = new Float64Array(1024);
  count = 0;
  total = BOTTOM_SPACE;
  key = '';
  cols: Columns | null = null;
  private ids = new Float64Array(1024);

  /** Brings the layout up to date; answers whether everything was laid out anew. */
  update(records: readonly LogRecord[], p: LayoutParams): boolean {
    const key = [p.width, p.mode, p.showTime, p.showYear, p.showHex].join('|');
    const kept = key === this.key && this.cols !== null ? this.keptPrefix(records) : -1;
    if (kept < 0) {
      this.key = key;
      this.cols = columnsFor(p);
      this.count = 0;
    } else if (kept < this.count) {
      const skip = this.count - kept;
      const offset = this.tops[skip];
      this.tops.copyWithin(0, skip, this.count);
      this.heights.copyWithin(0, skip, this.count);
      this.ids.copyWithin(0, skip, this.count);
      for (let i = 0; i < kept; i++) this.tops[i] -= offset;
      this.count = kept;
    }
    const cols = this.cols!;
    this.ensure(records.length);
    let top = this.count > 0 ? this.tops[this.count - 1] + this.heights[this.count - 1] : 0;
    for (let i = this.count; i < records.length; i++) {
      const h = recordHeight(records[i], cols, p.mode, p.showHex);
      this.tops[i] = top;
      this.heights[i] = h;
      this.ids[i] = records[i].id;
      top += h;
    }
    this.count = records.length;
    this.total = top + BOTTOM_SPACE;
    return kept < 0;
  }

  /**
   * How many laid-out records open the new list unchanged (the laid-out tail
   * from the new first record on, by id): -1 when the list is not the old one
   * with records dropped from its front and added at its end.
   */
  private keptPrefix(records: readonly LogRecord[]): number {
    if (this.count === 0) return 0;
    if (records.length === 0) return -1;
    // Ids grow along a log, so the new first record is found by bisection.
    const first = records[0].id;
    let lo = 0;
    let hi = this.count - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.ids[mid] < first) lo = mid + 1;
      else hi = mid;
    }
    if (this.ids[lo] !== first) return -1;
    const kept = this.count - lo;
    if (records.length < kept || records[kept - 1].id !== this.ids[this.count - 1]) return -1;
    return kept;
  }

  private ensure(n: number): void {
    if (n <= this.tops.length) return;
    let size = this.tops.length;
    while (size < n) size *= 2;
    const tops = new Float64Array(size);
    tops.set(this.tops.subarray(0, this.count));
    const heights = new Float64Array(size);
    heights.set(this.heights.subarray(0, this.count));
    const ids = new Float64Array(size);
    ids.set(this.ids.subarray(0, this.count));
    this.tops = tops;
    this.heights = heights;
    this.ids = ids;
  }

  /** The record at y (bisection); past the end gives the nearest record, none without records. */
  hitTest(y: number): number {
    if (this.count === 0) return -1;
    let lo = 0;
    let hi = this.count - 1;
    if (y <= 0) return 0;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.tops[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  /** First and last record that meet [top, bottom]. */
  visibleRange(top: number, bottom: number): [number, number] {
    if (this.count === 0) return [0, -1];
    return [this.hitTest(top), this.hitTest(bottom)];
  }
}

// ---------------------------------------------------------------- search

interface SearchOptions {
  query: string;
  matchCase: boolean;
  rx: boolean;
  tx: boolean;
  showHex: boolean;
}

export interface SearchResult {
  recordIndex: number;
  field: 'ascii' | 'hex';
  start: number;
  length: number;
  resultIndex: number;
}

/**
 * Byte-aligned matches of hex digits in a spaced hex text, whatever blanks the
 * query or the text hold ("1B5B" finds "1B 5B"); reports spaced positions.
 */
function findAllHex(spaced: string, digits: string, push: (start: number, length: number) => boolean): void {
  if (!digits) return;
  const all = compactHex(spaced);
  let from = 0;
  for (;;) {
    let at = all.indexOf(digits, from);
    while (at >= 0 && at % 2 === 1) at = all.indexOf(digits, at + 1);
    if (at < 0) return;
    const start = spacedAt(at);
    if (!push(start, spacedAt(at + digits.length - 1) + 1 - start)) return;
    from = at + digits.length + (digits.length % 2);
  }
}

/** The query as hex digits when it is only hex digits and blanks, else null. */
function hexQuery(query: string): string | null {
  const digits = query.replace(/\s+/g, '');
  return /^[0-9a-fA-F]+$/.test(digits) ? digits.toUpperCase() : null;
}

/** Matches left to right, not overlapping. */
function findAll(haystack: string, needle: string, push: (start: number) => boolean): void {
  if (!needle) return;
  let from = 0;
  for (;;) {
    const at = haystack.indexOf(needle, from);
    if (at < 0) return;
    if (!push(at)) return;
    from = at + needle.length;
  }
}

/** A search over the displayed records, run in slices; `step` works until `timeUp` says so. */
export class SearchRun {
  readonly results: SearchResult[] = [];
  readonly perRecord = new Map<number, SearchResult[]>();
  capped = false;
  done = false;
  private next = 0;
  private readonly needle: string;
  private readonly hexNeedle: string | null;

  constructor(
    private readonly records: readonly LogRecord[],
    private readonly opts: SearchOptions,
    private readonly cap = SEARCH_CAP,
  ) {
    this.needle = opts.matchCase ? opts.query : opts.query.toLocaleLowerCase();
    this.hexNeedle = hexQuery(opts.query);
    if (!opts.query) this.done = true;
  }

  private wanted(rec: LogRecord): boolean {
    if (this.opts.rx && this.opts.tx) return true;
    return (this.opts.rx && rec.direction === 'rx') || (this.opts.tx && rec.direction === 'tx');
  }

  step(timeUp: () => boolean): boolean {
    const fold = (s: string) => (this.opts.matchCase ? s : s.toLocaleLowerCase());
    while (!this.done) {
      if (this.next >= this.records.length) {
        this.done = true;
        break;
      }
      const index = this.next++;
      const rec = this.records[index];
      if (this.wanted(rec)) {
        const fields: ['ascii' | 'hex', string][] = [['ascii', recordText(rec)]];
        if (this.opts.showHex) fields.push(['hex', recordHex(rec)]);
        for (const [field, text] of fields) {
          const find =
            field === 'hex' && this.hexNeedle
              ? (push: (start: number, length: number) => boolean) => findAllHex(text, this.hexNeedle as string, push)
              : (push: (start: number, length: number) => boolean) =>
                  findAll(fold(text), this.needle, (start) => push(start, this.needle.length));
          find((start, length) => {
            const result = { recordIndex: index, field, start, length, resultIndex: this.results.length };
            this.results.push(result);
            const list = this.perRecord.get(index);
            if (list) list.push(result);
            else this.perRecord.set(index, [result]);
            if (this.results.length >= this.cap) {
              this.capped = true;
              this.done = true;
              return false;
            }
            return true;
          });
          if (this.done) break;
        }
      }
      if ((index & 63) === 63 && timeUp()) break;
    }
    return this.done;
  }
}

/** "{current}/{total}" with "+" when capped, or "0/0". */
export function searchCounter(current: number, total: number, capped: boolean): string {
  if (total === 0) return '0/0';
  return `${current + 1}/${total}${capped ? '+' : ''}`;
}

/** The records that hold a result, each once, in the order of their first result. */
export function recordsOfResults(records: readonly LogRecord[], results: readonly SearchResult[]): LogRecord[] {
  const seen = new Set<number>();
  const out: LogRecord[] = [];
  for (const r of results) {
    if (seen.has(r.recordIndex)) continue;
    seen.add(r.recordIndex);
    out.push(records[r.recordIndex]);
  }
  return out;
}

// ---------------------------------------------------------------- copy

export function shownTime(time: string, showYear: boolean): string {
  return showYear ? time : time.replace(/^\d{4}[-/.]/, '');
}

/** One line per record: direction, time and difference, the text, a tab and the hex. */
export function copyText(records: readonly LogRecord[], p: { showTime: boolean; showYear: boolean; showHex: boolean }): string {
  return records
    .map((rec) => {
      let line = rec.direction.toUpperCase();
      if (p.showTime) {
        line += ` ${shownTime(rec.time, p.showYear)}`;
        if (rec.time_diff) line += ` ${rec.time_diff}`;
      }
      line += ` ${recordText(rec)}`;
      if (p.showHex) line += `\t${recordHex(rec)}`;
      return line.replace(/\s+$/, '');
    })
    .join('\n');
}

/** The selected range from anchor and focus, smaller first. */
export function selectionRange(anchor: number | null, focus: number | null): [number, number] | null {
  if (anchor === null || focus === null) return null;
  return anchor <= focus ? [anchor, focus] : [focus, anchor];
}

/** The new-data count: records arrived since the view stopped showing them. */
export function newDataCount(liveCount: number, paused: boolean, displayedCount: number, countAtFollow: number): number {
  return Math.max(0, liveCount - (paused ? displayedCount : countAtFollow));
}
