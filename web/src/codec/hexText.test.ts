import { describe, expect, it } from 'vitest';
import {
  formatHexPairs,
  getByPath,
  hexToPrintable,
  hexToText,
  isHexText,
  setByPath,
  textToHex,
  truncateToUtf8Bytes,
  utf8ByteLength,
} from './hexText';

const tree = () => ({
  info: { dev_type: 16, region: 5 },
  script: [
    { hex: 'aa', port: 2 },
    { hex: 'bb', port: 0 },
  ],
  lorawan: { activate: false },
});

describe('getByPath', () => {
  it.each([
    ['info.region', 5],
    ['script[1].hex', 'bb'],
    ['lorawan.activate', false],
    ['script.hex', undefined],
    ['info[0]', undefined],
    ['missing.member.deeper', undefined],
    ['script[7].hex', undefined],
    ['', undefined],
    ['info..region', undefined],
    ['script[x].hex', undefined],
    ['info.__proto__', undefined],
    ['constructor.name', undefined],
    ['info.toString', undefined],
  ])('getByPath(tree, %j) = %j', (path, expected) => {
    expect(getByPath(tree(), path)).toEqual(expected);
  });

  it('gives nothing for a missing object', () => {
    expect(getByPath(undefined, 'a')).toBeUndefined();
    expect(getByPath(null, 'a')).toBeUndefined();
  });
});

describe('setByPath', () => {
  it('writes members, list elements beyond the end, and new containers', () => {
    const t: Record<string, unknown> = tree();
    setByPath(t, 'info.region', 8);
    setByPath(t, 'script[3].hex', 'cc');
    setByPath(t, 'extend.extend_freq[1]', 868300000);
    setByPath(t, 'a.b.c', 1);
    expect(getByPath(t, 'info.region')).toBe(8);
    expect((t.script as unknown[]).length).toBe(4);
    expect(getByPath(t, 'script[3].hex')).toBe('cc');
    expect(getByPath(t, 'extend.extend_freq[1]')).toBe(868300000);
    expect(t.a).toEqual({ b: { c: 1 } });
  });

  it('replaces a non-list member by a list for an indexed segment', () => {
    const t: Record<string, unknown> = { uart: { cfg: 'broken' } };
    setByPath(t, 'uart.cfg[0].baud', 4);
    expect(t.uart).toEqual({ cfg: [{ baud: 4 }] });
  });

  it('stops at a malformed segment, keeping containers created before it', () => {
    const t: Record<string, unknown> = {};
    setByPath(t, 'a.b..c', 1);
    expect(t).toEqual({ a: { b: {} } });
    setByPath(t, 'x.[2]', 1);
    expect(t.x).toEqual({});
  });

  it('refuses prototype-reaching segments anywhere in the path', () => {
    const t: Record<string, unknown> = {};
    setByPath(t, '__proto__.polluted', 1);
    setByPath(t, 'a.constructor.prototype.polluted', 1);
    setByPath(t, 'prototype', 1);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.prototype.hasOwnProperty.call(t, 'prototype')).toBe(false);
    expect(t).toEqual({ a: {} });
  });

  it('ignores a missing object or path', () => {
    expect(() => setByPath(undefined, 'a', 1)).not.toThrow();
    const t = {};
    setByPath(t, '', 1);
    expect(t).toEqual({});
  });
});

describe('hex text helpers', () => {
  it.each([
    ['41 00 7E', 'A.~'],
    ['4', ''],
    ['G4', ''],
    ['4G', '.'],
    ['', ''],
  ])('hexToPrintable(%j) = %j', (hex, expected) => {
    expect(hexToPrintable(hex)).toBe(expected);
  });

  it.each([
    ['0a FF', true],
    ['0aF', false],
    ['  ', false],
    ['0g', false],
  ])('isHexText(%j) = %j', (text, expected) => {
    expect(isHexText(text)).toBe(expected);
  });

  it('textToHex and hexToText convert UTF-8 both ways', () => {
    expect(textToHex('AT\r\n')).toBe('41540D0A');
    expect(textToHex('中')).toBe('E4B8AD');
    expect(hexToText('e4b8ad')).toBe('中');
    expect(hexToText('efbbbf41')).toBe('A');
    expect(hexToText('ff41')).toBe('\uFFFDA');
    expect(hexToText('414')).toBe('');
  });
});

describe('UTF-8 length helpers', () => {
  it.each([
    ['a中b', 3, 'a'],
    ['a中b', 4, 'a中'],
    ['a中b', 5, 'a中b'],
    ['😀x', 3, ''],
    ['😀x', 4, '😀'],
    ['abc', 0, ''],
    ['', 5, ''],
  ])('truncateToUtf8Bytes(%j, %i) = %j', (text, max, expected) => {
    expect(truncateToUtf8Bytes(text, max)).toBe(expected);
  });

  it('utf8ByteLength counts bytes, 0 for missing text', () => {
    expect(utf8ByteLength('中')).toBe(3);
    expect(utf8ByteLength(undefined)).toBe(0);
  });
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
  ])('truncateToUtf8Bytes(%j, %d) = %j', (text, limit, expected) => {
    expect(truncateToUtf8Bytes(text, limit)).toBe(expected);
  });
});
