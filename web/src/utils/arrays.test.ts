import { describe, expect, it } from 'vitest';
import { appendAll, bytesToCharCodes, maxOf, minOf } from './arrays';

// Far more elements than one call can take as arguments.
const HUGE = 500_000;

describe('array helpers for lists from outside', () => {
  it('appends a huge list, an iterable and an array-like in order', () => {
    const target = [1];
    appendAll(target, Array.from({ length: HUGE }, (_, i) => i + 2));
    expect(target).toHaveLength(HUGE + 1);
    expect(target[HUGE]).toBe(HUGE + 1);
    expect(appendAll([0], new Set([1, 2]))).toEqual([0, 1, 2]);
    expect(appendAll([0], Uint8Array.of(7, 8))).toEqual([0, 7, 8]);
    expect(appendAll<number>([0], { length: 2, 0: 5, 1: 6 })).toEqual([0, 5, 6]);
  });

  it.each([
    ['empty', [], -Infinity, Infinity],
    ['one', [4], 4, 4],
    ['negatives', [-3, -9, -1], -1, -9],
  ])('largest and smallest of %s', (_name, values, max, min) => {
    expect(maxOf(values)).toBe(max);
    expect(minOf(values)).toBe(min);
  });

  it('finds the extremes of a huge list', () => {
    const values = Float64Array.from({ length: HUGE }, (_, i) => (i * 7919) % HUGE);
    expect(maxOf(values)).toBe(HUGE - 1);
    expect(minOf(values)).toBe(0);
  });

  it('reads every byte of a huge buffer as one character', () => {
    const bytes = Uint8Array.from({ length: HUGE }, (_, i) => i % 256);
    const text = bytesToCharCodes(bytes);
    expect(text).toHaveLength(HUGE);
    expect(text.charCodeAt(HUGE - 1)).toBe((HUGE - 1) % 256);
    expect(bytesToCharCodes([0x41, 0x00, 0xff])).toBe('A\u0000\u00ff');
  });
});
