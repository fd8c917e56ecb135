import { describe, expect, it } from 'vitest';
import { normalizeHexInput, utf8ToUpperHex } from '@/codec/hexText';
import {
  TERMINAL_PENDING_CAP_BYTES,
  TERMINAL_SHOWN_CAP_BYTES,
  TERMINAL_SLICE_MAX_RECORDS,
  TerminalLog,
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
  it('10,000 chunks show up over several frames, never more than 256 per frame, with consecutive ids', () => {
    const { frames, log, appended, shown } = setup();
    for (let i = 0; i < 10_000; i++) log.add('rx', '41');
    expect(shown()).toHaveLength(0);
    expect(frames.requests).toBe(1);
    let count = 0;
    while (frames.waiting) {
      frames.run();
      count++;
    }
    expect(count).toBe(Math.ceil(10_000 / TERMINAL_SLICE_MAX_RECORDS));
    expect(Math.max(...appended)).toBeLessThanOrEqual(TERMINAL_SLICE_MAX_RECORDS);
    const ids = shown().map((e) => e.id);
    expect(ids).toEqual(Array.from({ length: 10_000 }, (_, i) => i + 1));
    expect(log.pendingCount).toBe(0);
  });

  it('a slice also ends after 5 ms', () => {
    const { frames, log, shown } = setup();
    for (let i = 0; i < 100; i++) log.add('rx', '41');
    const realNow = frames.now.bind(frames);
    let calls = 0;
    frames.now = () => (++calls > 10 ? 5 : realNow());
    frames.run();
    expect(shown().length).toBeLessThan(100);
    expect(frames.waiting).toBe(true);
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
    expect(log.shownByteTotal).toBe(100);
    expect(shown.map((e) => e.id)).toEqual([3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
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

  it('discards the read part of a long queue only once it is large enough', () => {
    const frames = new ManualFrames();
    const log = new TerminalLog(() => undefined, frames);
    for (let i = 0; i < 3000; i++) log.add('rx', '41');
    for (let i = 0; i < 5; i++) frames.run();
    expect(log.pendingCount).toBe(3000 - 5 * TERMINAL_SLICE_MAX_RECORDS);
    while (frames.waiting) frames.run();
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
    log.add('sys', utf8ToUpperHex('[connected]'));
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
