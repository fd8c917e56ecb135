import { describe, expect, it } from 'vitest';
import { logTimeOfDay } from './logStore';

describe('log time of day', () => {
  it.each([
    [new Date(2026, 0, 2, 0, 0, 0, 0), '00:00:00.000'],
    [new Date(2026, 0, 2, 9, 5, 7, 3), '09:05:07.003'],
    [new Date(2026, 11, 31, 23, 59, 59, 999), '23:59:59.999'],
  ])('%s is written %s on the local clock, 24-hour', (date, text) => {
    expect(logTimeOfDay(date)).toBe(text);
  });
});
