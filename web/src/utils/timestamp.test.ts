import { describe, expect, it } from 'vitest';
import { fileTimestamp, formatLocalTimestamp, isoLocalTimestamp } from './timestamp';

describe('time stamps', () => {
  const date = new Date(2026, 2, 5, 7, 8, 9, 10);
  it('formats local time', () => {
    expect(formatLocalTimestamp(date)).toBe('2026-03-05 07:08:09.010');
    expect(fileTimestamp(date)).toBe('2026-03-05-07-08-09');
  });
  it('writes the local offset east of UTC as positive', () => {
    const iso = isoLocalTimestamp(date);
    expect(iso.slice(0, 23)).toBe('2026-03-05T07:08:09.010');
    const offset = -date.getTimezoneOffset();
    const sign = offset >= 0 ? '+' : '-';
    const abs = Math.abs(offset);
    expect(iso.slice(23)).toBe(
      `${sign}${String(Math.floor(abs / 60)).padStart(2, '0')}:${String(abs % 60).padStart(2, '0')}`,
    );
  });
});
