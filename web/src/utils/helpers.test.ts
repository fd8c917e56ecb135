import { describe, expect, it } from 'vitest';
import {
  formatHexPairs,
  getByPath,
  hexToPrintable,
  hexToText,
  isHexText,
  setByPath,
  textToHex,
  truncateUtf8,
  utf8ByteLength,
} from './helpers';

describe('getByPath', () => {
  it.each([
    ['member of a null parent', { a: null }, 'a.b', undefined],
    ['list element', { list: [5, 6] }, 'list[1]', 6],
    ['index into a text', { list: 'ab' }, 'list[1]', undefined],
    ['nested list record', { uart: { cfg: [{ baud: 9600 }] } }, 'uart.cfg[0].baud', 9600],
    ['empty path', { a: 1 }, '', undefined],
    ['missing record', undefined, 'a', undefined],
    ['__proto__ segment', {}, '__proto__', undefined],
    ['constructor segment', {}, 'constructor', undefined],
    ['prototype through a list segment', { prototype: [1] }, 'prototype[0]', undefined],
  ])('%s', (_name, record, path, expected) => {
    expect(getByPath(record, path)).toEqual(expected);
  });
});

describe('setByPath', () => {
  it.each([
    ['creates records and lists on the way', {}, 'uart.cfg[0].baud', 9600, { uart: { cfg: [{ baud: 9600 }] } }],
    ['replaces a number standing in the way', { a: 5 }, 'a.b', 1, { a: { b: 1 } }],
    ['leaves empty slots before a far index', {}, 'x[2]', 'v', { x: [undefined, undefined, 'v'] }],
    ['stops at an empty segment after the creations before it', {}, 'a..b', 1, { a: {} }],
    ['ignores a segment made of brackets only', {}, 'a.[1]', 1, { a: {} }],
  ])('%s', (_name, record, path, value, expected) => {
    setByPath(record, path, value);
    expect(record).toEqual(expected);
  });

  it.each(['__proto__.polluted', 'constructor.prototype.polluted', 'a.__proto__.polluted', '__proto__[0]', 'x.prototype'])(
    'refuses the path %s and writes nothing',
    (path) => {
      const record: Record<string, unknown> = {};
      setByPath(record, path, 'yes');
      expect(({} as Record<string, unknown>).polluted).toBeUndefined();
      expect(Object.prototype).not.toHaveProperty('polluted');
      expect(JSON.stringify(record)).not.toContain('yes');
    },
  );
});

describe('hex text', () => {
  it.each([
    ['0a 1B', true],
    ['0a1', false],
    ['zz', false],
    ['', false],
    [' \n', false],
  ])('isHexText(%j) is %s', (text, expected) => {
    expect(isHexText(text)).toBe(expected);
  });

  it.each([
    ['formatHexPairs', formatHexPairs, 'a1b2c', 'A1 B2 C'],
    ['formatHexPairs of blanks', formatHexPairs, '  ', ''],
    ['hexToPrintable', hexToPrintable, '41 42 00', 'AB.'],
    ['hexToPrintable of one digit', hexToPrintable, '4', ''],
    ['hexToPrintable reads leading digits', hexToPrintable, '1Z41', '.A'],
    ['hexToPrintable refuses a pair not starting with a digit', hexToPrintable, '41Z1', ''],
    ['textToHex', textToHex, 'é', 'C3A9'],
    ['hexToText', hexToText, 'C3 A9', 'é'],
    ['hexToText of an invalid byte', hexToText, 'FF', '\uFFFD'],
    ['hexToText of an odd length', hexToText, 'C3A', ''],
  ])('%s', (_name, fn, input, expected) => {
    expect(fn(input)).toBe(expected);
  });
});

describe('UTF-8 length', () => {
  it.each([
    ['', 0],
    ['aé', 3],
    ['中', 3],
    ['😀', 4],
  ])('utf8ByteLength(%j) = %d', (text, n) => {
    expect(utf8ByteLength(text)).toBe(n);
  });

  it.each([
    ['aé', 2, 'a'],
    ['aé', 3, 'aé'],
    ['a😀', 4, 'a'],
    ['a😀', 5, 'a😀'],
    ['abc', 0, ''],
    ['', 5, ''],
  ])('truncateUtf8(%j, %d) = %j', (text, limit, expected) => {
    expect(truncateUtf8(text, limit)).toBe(expected);
  });
});
