import { afterEach, describe, expect, it, vi } from 'vitest';
import { fileTimestamp, formatLocalTimestamp, isoLocalTimestamp } from './timestamp';

describe('time stamps', () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  function localDate(offsetMinutesAheadOfUtc: number): Date {
    const d = new Date(2025, 0, 2, 3, 4, 5, 6);
    vi.spyOn(d, 'getTimezoneOffset').mockReturnValue(-offsetMinutesAheadOfUtc);
    return d;
  }

  it('formats the three stamps in a zone ahead of UTC', () => {
    const d = localDate(8 * 60);
    expect(formatLocalTimestamp(d)).toBe('2025-01-02 03:04:05.006');
    expect(fileTimestamp(d)).toBe('2025-01-02-03-04-05');
    expect(isoLocalTimestamp(d)).toBe('2025-01-02T03:04:05.006+08:00');
  });

  it.each([
    [-(3 * 60 + 30), '-03:30'],
    [0, '+00:00'],
    [5 * 60 + 45, '+05:45'],
  ])('offset %d minutes reads %s', (offset, suffix) => {
    expect(isoLocalTimestamp(localDate(offset)).endsWith(suffix)).toBe(true);
  });
});
