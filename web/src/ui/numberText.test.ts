import { describe, expect, it } from 'vitest';
import { clamp } from '../protocol/handlers/values';
import { commitNotice, commitNumber, type NumberBounds } from './numberText';

const PERIOD: NumberBounds = { min: 10, max: 86400, whole: true };
const FLOAT: NumberBounds = { min: -100, max: 100 };

describe('the value a typed number commits to on leaving the field', () => {
  it.each([
    ['a fraction in a whole field: the nearest whole number', 1234.7, PERIOD, 1235, 'rounded'],
    ['below the half: down', 1234.4, PERIOD, 1234, 'rounded'],
    ['a half: up, as the encoders round', 1234.5, PERIOD, 1235, 'rounded'],
    ['a negative half: up', -2.5, { whole: true }, -2, 'rounded'],
    ['a whole number stays', 1234, PERIOD, 1234, null],
    ['a fraction below the bound is said as out of bounds', 9.4, PERIOD, 10, 'clamped'],
    ['a fraction above the bound is said as out of bounds', 86400.2, PERIOD, 86400, 'clamped'],
    ['a float field keeps its fraction', 12.346, FLOAT, 12.346, null],
    ['a float field past its bound is clamped', 120.5, FLOAT, 100, 'clamped'],
    ['no bounds, not whole: as typed', 0.1, {}, 0.1, null],
  ] as const)('%s: %s → %s', (_name, typed, bounds, value, adjusted) => {
    expect(commitNumber(typed, bounds)).toEqual({ value, adjusted });
  });

  it.each([1234.7, 1234.5, 9.6, 86399.5, 10.49])('what a whole field commits for %s is what the save encoder writes', (typed) => {
    expect(commitNumber(typed, PERIOD).value).toBe(clamp(typed, 10, 86400, 0));
  });
});

describe('the notice of a changed value', () => {
  const t = (key: string, params?: Record<string, unknown>) => `${key} ${JSON.stringify(params)}`;
  it.each([
    ['rounded', 'Send period', 'config.limit.rounded_field'],
    ['rounded', '', 'config.limit.rounded'],
    ['clamped', 'Send period', 'config.limit.clamped_field'],
    ['clamped', '', 'config.limit.clamped'],
  ] as const)('%s with the label "%s" uses %s, with the typed and the kept value', (adjusted, label, key) => {
    expect(commitNotice(t, adjusted, 1234.7, 1235, PERIOD, label)).toBe(
      `${key} ${JSON.stringify({ field: label, value: '1234.7', range: '10 ~ 86400', result: '1235' })}`,
    );
  });
});
