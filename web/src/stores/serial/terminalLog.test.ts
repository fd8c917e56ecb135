import { describe, expect, it } from 'vitest';
import { normalizeHexInput, textToHex } from '@/utils/bytes';
import {
  TERMINAL_PENDING_CAP_BYTES,
  TERMINAL_SHOWN_CAP_BYTES,
  TERMINAL_SLICE_MAX_MS,
  TerminalLog,
  TerminalRecord,
  defaultLogFileName,
  displayTime,
  formatLogLine,
  formatTimeDiff,
  type FrameScheduler,
  type TerminalEntry,
} from './terminalLog';

/** Frames run only when the test says so; the clock moves only when told. */
class ManualFrames implements FrameScheduler {
  private pending: (() => void) | null = null;
  clock = 0;
  requests = 0;
  request(callback: () => void) {
    this.requests++;
    this.pending = callback;
    return 1;
  }
  cancel() {
    this.pending = null;
  }
  now() {
    return this.clock;
  }
  get waiting() {
    return this.pending !== null;
  }
  run(): void {
    const callback = this.pending;
    this.pending = null;
    callback?.();
  }
}

function setup() {
  const frames = new ManualFrames();
  const appended: number[] = [];
  let shown: readonly TerminalEntry[] = [];
  let previous = 0;
  const log = new TerminalLog((entries) => {
    appended.push(entries.length - previous);
    previous = entries.length;
    shown = entries;
  }, frames);
  return { frames, log, appended, shown: () => shown };
}

const chunkHex = (bytes: number) => 'AB'.repeat(bytes);

describe('terminal log slices', () => {
  // A backlog far larger than any one call can take as arguments: the move
  // must neither throw nor lose a record, whether frames move it or a save flushes it.
  it.each(['frames', 'flush'] as const)('moves a backlog of 1,000,000 records without loss (%s)', (how) => {
    const { frames, log, shown } = setup();
    const total = 1_000_000;
    const hexOf = (i: number) => (i & 0xffff).toString(16).toUpperCase().padStart(4, '0');
    for (let i = 0; i < total; i++) log.add('rx', hexOf(i));
    expect(shown()).toHaveLength(0);
    let slices = 0;
    if (how === 'flush') log.flush();
    else {
      // Each clock read moves time on a little, so the slices end on their time budget.
      let clock = 0;
      frames.now = () => (clock += 0.05);
      while (frames.waiting) {
        frames.run();
        slices++;
      }
      expect(slices).toBeGreaterThan(1);
    }
    const list = shown();
    expect(list).toHaveLength(total);
    expect(log.pendingCount).toBe(0);
    expect(log.pendingByteTotal).toBe(0);
    expect(log.shownByteTotal).toBe(2 * total);
    for (let i = 0; i < total; i++) {
      if (list[i].id !== i + 1 || (list[i] as TerminalRecord).compactHex !== hexOf(i)) {
        throw new Error(`record ${i}: id ${list[i].id}, bytes ${(list[i] as TerminalRecord).compactHex}`);
      }
    }
  });

  it('a slice ends once its time is used up, and the next frame goes on', () => {
    const { frames, log, shown } = setup();
    for (let i = 0; i < 1000; i++) log.add('rx', '41');
    let calls = 0;
    frames.now = () => (++calls > 1 ? TERMINAL_SLICE_MAX_MS : 0);
    frames.run();
    expect(shown().length).toBeGreaterThan(0);
    expect(shown().length).toBeLessThan(1000);
    expect(frames.waiting).toBe(true);
    while (frames.waiting) frames.run();
    expect(shown().map((e) => e.id)).toEqual(Array.from({ length: 1000 }, (_, i) => i + 1));
  });

  it('caps the shown entries and the pending queue at 20 MiB of payload each by default', () => {
    expect([TERMINAL_SHOWN_CAP_BYTES, TERMINAL_PENDING_CAP_BYTES]).toEqual([20 * 1024 * 1024, 20 * 1024 * 1024]);
  });

  // The caps count payload bytes; small caps show the same arithmetic without megabytes of test data.
  it('keeps the shown payload at or below its cap, dropping the oldest entries', () => {
    const frames = new ManualFrames();
    let shown: readonly TerminalEntry[] = [];
    const log = new TerminalLog((e) => (shown = [...e]), frames, { shownCapBytes: 100, pendingCapBytes: 1000 });
    for (let round = 0; round < 3; round++) {
      for (let i = 0; i < 4; i++) log.add('rx', chunkHex(10));
      frames.run();
    }
    // over the cap, down to an eighth below it (87.5 bytes: eight records), the newest kept
    expect(log.shownByteTotal).toBe(80);
    expect(shown.map((e) => e.id)).toEqual([5, 6, 7, 8, 9, 10, 11, 12]);
  });

  it('also caps the number of records, shown and queued, dropping the oldest', () => {
    const frames = new ManualFrames();
    let shown: readonly TerminalEntry[] = [];
    const queued = new TerminalLog((e) => (shown = [...e]), frames, { pendingCapRecords: 3 });
    for (const byte of ['01', '02', '03', '04']) queued.add('rx', byte);
    expect(queued.pendingCount).toBe(3);
    queued.flush();
    expect(shown.map((e) => e.hex)).toEqual(['02', '03', '04']);

    const log = new TerminalLog((e) => (shown = [...e]), frames, { shownCapRecords: 16 });
    for (let i = 0; i < 17; i++) log.add('rx', '05');
    log.flush();
    // 17 shown is over 16: down to 14, the newest kept
    expect(shown.map((e) => e.id)).toEqual(Array.from({ length: 14 }, (_, i) => i + 4));
    expect(log.shownByteTotal).toBe(14);
  });

  it('while nothing renders, pending payload beyond its cap is dropped oldest first', () => {
    const frames = new ManualFrames();
    let shown: readonly TerminalEntry[] = [];
    const log = new TerminalLog((e) => (shown = [...e]), frames, { shownCapBytes: 1000, pendingCapBytes: 25 });
    for (const byte of ['01', '02', '03', '04']) log.add('rx', byte.repeat(10));
    expect(log.pendingByteTotal).toBe(20);
    log.flush();
    expect(shown.map((e) => e.hex.slice(0, 2))).toEqual(['03', '04']);
    expect(frames.waiting).toBe(false);
  });

  it('keeps its counts right while it discards the read part of a long queue', () => {
    const { frames, log, shown } = setup();
    for (let i = 0; i < 3000; i++) log.add('rx', '41');
    let clock = 0;
    frames.now = () => (clock += TERMINAL_SLICE_MAX_MS);
    let slices = 0;
    while (frames.waiting) {
      frames.run();
      slices++;
      expect(log.pendingCount + shown().length).toBe(3000);
      expect(log.pendingByteTotal).toBe(log.pendingCount);
    }
    expect(slices).toBeGreaterThan(2);
    expect(log.pendingCount).toBe(0);
  });

  it('clearing keeps counting ids', () => {
    const { log, shown } = setup();
    log.add('rx', '41');
    log.add('rx', '42');
    log.flush();
    log.clear();
    expect(shown()).toEqual([]);
    log.add('tx', '43');
    log.flush();
    expect(shown().map((e) => e.id)).toEqual([3]);
  });

  it('shows hex pairs and printable ASCII, and drops malformed byte text whole', () => {
    const { log, shown } = setup();
    const at = new Date(2026, 0, 5, 10, 0, 0, 250).getTime();
    log.add('rx', '41007F', at, [], 52);
    log.add('rx', '41Z0');
    log.add('rx', '410');
    log.flush();
    const stored = { id: 1, time: '2026-01-05 10:00:00.250', direction: 'rx', hex: '41 00 7F', ascii: 'A..', time_diff: '+0.052', segments: [] };
    // read as the viewers read it, and in the stored shape a copy of the store carries
    expect(shown().map(({ id, time, direction, hex, ascii, time_diff, segments }) => ({ id, time, direction, hex, ascii, time_diff, segments }))).toEqual([stored]);
    expect(JSON.parse(JSON.stringify(shown()))).toEqual([stored]);
  });

  // short records are read one way and long ones another; both must agree
  it.each([
    ['one byte', '0D', '.', '0D'],
    ['a short line', '4F4B0D0A', 'OK..', '4F 4B 0D 0A'],
    ['a long line', '41'.repeat(40) + '00FF7E', 'A'.repeat(40) + '..~', `${'41 '.repeat(40)}00 FF 7E`],
  ])('reads %s as text and spaced hex', (_name, hex, ascii, spaced) => {
    const { log, shown } = setup();
    log.add('rx', hex);
    log.flush();
    expect([shown()[0].ascii, shown()[0].hex]).toEqual([ascii, spaced]);
  });

  it.each([
    [52, '+0.052'],
    [0, '+0.000'],
    [-1250, '-1.250'],
    [3723004, '+3723.004'],
  ])('writes a gap of %i ms as %s', (ms, text) => {
    expect(formatTimeDiff(ms)).toBe(text);
  });

  it('leaves the gap out of the stored shape when the record has none', () => {
    const { log, shown } = setup();
    log.add('rx', '41', new Date(2026, 0, 5, 10, 0, 0, 250).getTime(), null, null);
    log.flush();
    expect(shown()[0].time_diff).toBeUndefined();
    expect(JSON.parse(JSON.stringify(shown()[0]))).toEqual({ id: 1, time: '2026-01-05 10:00:00.250', direction: 'rx', hex: '41', ascii: 'A' });
  });

  it('system lines carry their text as UTF-8 hex', () => {
    const { log, shown } = setup();
    log.add('sys', textToHex('[connected]'));
    log.flush();
    expect(shown()[0].ascii).toBe('[connected]');
    expect(shown()[0].time).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$/);
  });
});

describe('terminal text helpers', () => {
  const entry: TerminalEntry = { id: 1, time: '2026-01-05 10:00:00.250', direction: 'rx', hex: '4F 4B', ascii: 'OK' };

  it('formats saved lines with and without the hex column', () => {
    expect(formatLogLine(entry, true)).toBe('[2026-01-05 10:00:00.250] [RX] OK\tHEX: 4F 4B\n');
    expect(formatLogLine(entry, false)).toBe('[2026-01-05 10:00:00.250] [RX] OK\n');
  });

  it.each([
    ['2026-01-05 10:00:00.250', false, '01-05 10:00:00.250'],
    ['2026/01/05 10:00:00.250', false, '01/05 10:00:00.250'],
    ['2026-01-05 10:00:00.250', true, '2026-01-05 10:00:00.250'],
  ])('display time of %s (year %s) is %s', (time, year, expected) => {
    expect(displayTime(time, year)).toBe(expected);
  });

  it('proposes a file name from the local time', () => {
    expect(defaultLogFileName(new Date(2026, 0, 5, 10, 0, 0, 250))).toBe('2026_01_05_10_00_00.250.log');
  });

  it.each([
    ['0d 0a', '0D0A'],
    ['CE,DE:01-02', 'CEDE0102'],
    ['0x12 0x34', null],
    ['12 3', null],
    ['12 G4', null],
    ['', null],
  ])('hex input %j reads as %j', (input, expected) => {
    expect(normalizeHexInput(input)).toBe(expected);
  });
});
