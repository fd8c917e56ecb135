import { describe, expect, it } from 'vitest';
import {
  CanvasLayout,
  columnsFor,
  copyText,
  hexPieces,
  newDataCount,
  recordHex,
  recordRuns,
  recordsOfResults,
  recordText,
  SearchRun,
  searchCounter,
  selectionRange,
  wrapLines,
  type LogRecord,
} from './canvasModel';

const rec = (id: number, ascii: string, direction = 'rx', extra: Partial<LogRecord> = {}): LogRecord => ({
  id,
  time: '2026-01-05 10:00:00.250',
  direction,
  hex: Buffer.from(ascii).toString('hex').toUpperCase().replace(/(..)(?!$)/g, '$1 '),
  ascii,
  time_diff: '+0.125',
  ...extra,
});
const seg = (text: string, fg = 0) => ({ text, start: 0, end: 0, fg, bg: 0, bold: false, dim: false, underline: false });
const params = { width: 800, mode: 'bubble' as const, showTime: true, showYear: false, showHex: false };

describe('canvas viewer model', () => {
  it('shows a record without CRs and trailing line ends, from its segments when it has them', () => {
    expect(recordText(rec(1, 'a\r\nb\r\n\r\n'))).toBe('a\nb');
    expect(recordText(rec(1, '\x01\x03\x00\tx\x7f\r\n'))).toBe('... x.');
    const coloured = rec(2, 'ignored', 'rx', { segments: [seg('ok ', 32), seg('fail\r\n', 31)] });
    expect(recordText(coloured)).toBe('ok fail');
    expect(recordRuns(rec(3, '', 'tx', { segments: [seg('\x01\x02', 0)] })).text).toBe('..');
    expect(recordRuns(coloured).runs.map((r) => [r.start, r.end, r.seg?.fg])).toEqual([[0, 3, 32], [3, 7, 31]]);
  });

  it.each([
    ['abcdefghij', 4, [[0, 4], [4, 8], [8, 10]]],
    ['ab\ncdefg', 4, [[0, 2], [3, 7], [7, 8]]],
    ['', 4, [[0, 0]]],
    ['a\n\nb', 4, [[0, 1], [2, 2], [3, 4]]],
  ])('wraps %j at %s characters', (text, per, lines) => {
    expect(wrapLines(text, per).map((l) => [l.start, l.end])).toEqual(lines);
  });

  it('places the columns from the measured time width, else the fallbacks', () => {
    expect(columnsFor(params)).toMatchObject({ dataX: 10 + Math.ceil(37 + 122 + 6 + 54 + 8), diffX: 10 + 37 + 122 + 6 });
    expect(columnsFor({ ...params, showTime: false, mode: 'classic' }).dataX).toBe(6 + 48);
    const hex = columnsFor({ ...params, showHex: true });
    expect(hex.columnWidth).toBe((800 - hex.dataX - 10 - 12) / 2);
    expect(hex.perLine).toBe(Math.floor(hex.columnWidth / 7.85));
    expect(columnsFor({ ...params, width: 10 }).perLine).toBe(10);
  });

  it('lays out incrementally while records are only appended', () => {
    const layout = new CanvasLayout();
    const records = Array.from({ length: 3000 }, (_, i) => rec(i + 1, i === 5 ? 'x\ny\nz' : 'line'));
    expect(layout.update(records.slice(0, 2000), params)).toBe(true);
    const before = layout.tops[1999];
    expect(layout.update(records, params)).toBe(false);
    expect(layout.tops[1999]).toBe(before);
    expect(layout.heights[0]).toBe(Math.max(32, 18 + 14) + 3);
    expect(layout.heights[5]).toBe(3 * 18 + 14 + 3);
    expect(layout.total).toBe(layout.tops[2999] + layout.heights[2999] + 24);
    // A log at its cap drops records from its front while adding at its end: the
    // laid-out part only shifts, and ends up as a fresh layout of the same list.
    const trimmed = [...records.slice(7), rec(3001, 'a\nb'), rec(3002, 'c')];
    expect(layout.update(trimmed, params)).toBe(false);
    const fresh = new CanvasLayout();
    fresh.update(trimmed, params);
    expect([layout.count, layout.total]).toEqual([fresh.count, fresh.total]);
    expect(Array.from(layout.tops.subarray(0, layout.count))).toEqual(Array.from(fresh.tops.subarray(0, fresh.count)));
    expect(Array.from(layout.heights.subarray(0, layout.count))).toEqual(Array.from(fresh.heights.subarray(0, fresh.count)));
    // A list that is not the old one with its front cut is laid out anew.
    expect(layout.update([rec(5000, 'other'), ...records.slice(8)], params)).toBe(true);
    expect(layout.update(records.slice(1), params)).toBe(true);
    expect(layout.update(records.slice(1), { ...params, mode: 'classic' })).toBe(true);
    expect(layout.heights[0]).toBe(24);
    expect([layout.hitTest(-5), layout.hitTest(layout.tops[10] + 1), layout.hitTest(1e9)]).toEqual([0, 10, 2998]);
  });

  it('searches without overlaps, by direction filter and up to the cap', () => {
    const records = [rec(1, 'aaaa'), rec(2, 'AAx', 'tx'), rec(3, 'aa', 'sys')];
    const run = (opts: Partial<ConstructorParameters<typeof SearchRun>[1]>, cap?: number) => {
      const s = new SearchRun(records, { query: 'aa', matchCase: false, rx: true, tx: true, showHex: false, ...opts }, cap);
      while (!s.step(() => true));
      return s;
    };
    expect(run({}).results.map((r) => [r.recordIndex, r.start])).toEqual([[0, 0], [0, 2], [1, 0], [2, 0]]);
    expect(run({ rx: false }).results.map((r) => r.recordIndex)).toEqual([1]);
    expect(run({ matchCase: true }).results.map((r) => r.recordIndex)).toEqual([0, 0, 2]);
    expect(run({ query: '61 61', showHex: true }).results.map((r) => [r.recordIndex, r.field])).toEqual([
      [0, 'hex'], [0, 'hex'], [2, 'hex'],
    ]);
    const capped = run({}, 3);
    expect([capped.results.length, capped.capped]).toEqual([3, true]);
    expect(searchCounter(0, 3, true)).toBe('1/3+');
    expect(searchCounter(0, 0, false)).toBe('0/0');
    expect(recordsOfResults(records, run({}).results).map((r) => r.id)).toEqual([1, 2, 3]);
  });

  // "\x1b[31mWARN\x1b[0m x\r\n" as it came over the line, and the segments the
  // native side cut from it: their byte ranges leave the escape sequences out.
  const coloured = () => {
    const bytes = Buffer.from('\x1b[31mWARN\x1b[0m x\r\n', 'latin1');
    const spaced = bytes.toString('hex').toUpperCase().replace(/(..)(?!$)/g, '$1 ');
    return rec(1, bytes.toString('latin1'), 'rx', {
      hex: spaced,
      segments: [
        { ...seg('WARN', 31), start: 5, end: 9 },
        { ...seg(' x\r\n', 0), start: 13, end: 17 },
      ],
    });
  };

  it('shows every received byte in the hex column, escapes included, each segment in its colour', () => {
    const r = coloured();
    expect(recordHex(r)).toBe('1B 5B 33 31 6D 57 41 52 4E 1B 5B 30 6D 20 78 0D 0A');
    expect(hexPieces(r).map((p) => [p.text, p.seg?.fg ?? null])).toEqual([
      ['1B 5B 33 31 6D ', null],
      ['57 41 52 4E ', 31],
      ['1B 5B 30 6D ', null],
      ['20 78 0D 0A', 0],
    ]);
    expect(recordRuns(r, 'ascii').text).toBe('WARN x');
    // a record whose hex came unspaced is spaced, and ranges that are not its bytes in order leave it plain
    const plain = [{ text: '61 62', seg: null }];
    for (const segments of [
      [{ ...seg('b', 32), start: 1, end: 2 }, { ...seg('a', 31), start: 0, end: 1 }],
      [{ ...seg('ab', 32), start: 0, end: 3 }],
      [{ ...seg('a', 32), start: -1, end: 1 }],
    ]) {
      expect(hexPieces(rec(2, 'ab', 'rx', { hex: '6162', segments }))).toEqual(plain);
    }
  });

  it.each([
    ['1B5B', [[0, 5], [27, 5]]],
    ['1b 5b 33', [[0, 8]]],
    ['1B  5B   30 6D', [[27, 11]]],
    ['B5', []],
    ['5741524e', [[15, 11]]],
  ] as const)('a hex search for %j finds byte-aligned matches across the blanks', (query, expected) => {
    const s = new SearchRun([coloured()], { query, matchCase: true, rx: true, tx: true, showHex: true });
    while (!s.step(() => true));
    expect(s.results.filter((x) => x.field === 'hex').map((x) => [x.start, x.length])).toEqual(expected);
  });

  it('searches 200,000 records in slices that yield', () => {
    const records = Array.from({ length: 200_000 }, (_, i) => rec(i + 1, `sensor ${i} temp=21.5`));
    const s = new SearchRun(records, { query: 'temp', matchCase: false, rx: true, tx: true, showHex: false });
    let slices = 0;
    while (!s.step(((start) => () => performance.now() - start >= 4)(performance.now()))) slices++;
    expect(slices).toBeGreaterThan(1);
    expect(s.results).toHaveLength(10_000);
    expect(s.capped).toBe(true);
  });

  it('copies the selection as direction, time, difference, text, tab and hex', () => {
    const records = [rec(1, 'hi\r\n'), rec(2, 'yo', 'tx', { time_diff: '' })];
    expect(copyText(records, { showTime: true, showYear: false, showHex: true }).split('\n')).toEqual([
      'RX 01-05 10:00:00.250 +0.125 hi\t68 69 0D 0A',
      'TX 01-05 10:00:00.250 yo\t79 6F',
    ]);
    expect(copyText(records, { showTime: false, showYear: false, showHex: false })).toBe('RX hi\nTX yo');
  });

  it('orders a selection and counts new data', () => {
    expect(selectionRange(10, 3)).toEqual([3, 10]);
    expect(selectionRange(10, 20)).toEqual([10, 20]);
    expect(selectionRange(null, 2)).toBeNull();
    expect(newDataCount(150, true, 100, 0)).toBe(50);
    expect(newDataCount(150, false, 150, 150)).toBe(0);
    expect(newDataCount(0, true, 100, 0)).toBe(0);
  });
});
