import { describe, expect, it } from 'vitest';
import {
  asciiFromCompactHex,
  bytesToAscii,
  compactUpperHex,
  formatHexPairs,
  hexByte,
  isHexText,
  normalizeHexInput,
  parseHex,
  spacedFromCompactHex,
  textToHex,
  toHex,
  truncateToUtf8Bytes,
  utf8ByteLength,
  type HexReadOptions,
} from './bytes';

const SPACE: HexReadOptions = {};
const STRICT: HexReadOptions = { allowEmpty: false };
const TYPED: HexReadOptions = { separators: 'punctuation', allowEmpty: false };
const ANY: HexReadOptions = { separators: 'any' };

describe('parseHex', () => {
  // [input, options, bytes or null]: each option set is the rule of one kind of caller
  // (native byte text, the codec tool, typed payloads, generated C arrays).
  it.each([
    ['0103', SPACE, [0x01, 0x03]],
    ['ab CD\tef\n01', SPACE, [0xab, 0xcd, 0xef, 0x01]],
    ['a b', SPACE, [0xab]],
    ['', SPACE, []],
    [' \n', SPACE, []],
    ['\u00a001', SPACE, [0x01]],
    ['010', SPACE, null],
    ['0g', SPACE, null],
    ['01:03', SPACE, null],
    ['0x01', SPACE, null],
    ['é1', SPACE, null],
    ['', STRICT, null],
    ['  ', STRICT, null],
    ['FF', STRICT, [0xff]],
    ['01:03,0a-FF 7e', TYPED, [0x01, 0x03, 0x0a, 0xff, 0x7e]],
    [':', TYPED, null],
    ['0x01', TYPED, null],
    ['01;03', TYPED, null],
    ['0103 0', TYPED, null],
    ['0xAA, 0x55', ANY, [0x0a, 0xa0, 0x55]],
    ['{ AA, 55 }', ANY, [0xaa, 0x55]],
    ['zz', ANY, []],
    ['A, B, C', ANY, null],
  ] as const)('%j with %j', (text, options, expected) => {
    const bytes = parseHex(text, options);
    expect(bytes === null ? null : Array.from(bytes)).toEqual(expected);
  });

  it('reads anything printed, and a missing text as empty', () => {
    expect(parseHex(undefined)).toEqual(new Uint8Array());
    expect(parseHex(null, STRICT)).toBeNull();
    expect(Array.from(parseHex(1234) ?? [])).toEqual([0x12, 0x34]);
  });

  it('reads every byte value back from what toHex writes', () => {
    const all = Uint8Array.from({ length: 256 }, (_, b) => b);
    for (const options of [{}, { separator: ' ' }, { lowerCase: true }, { separator: '\n', lowerCase: true }]) {
      expect(parseHex(toHex(all, options))).toEqual(all);
    }
  });
});

describe('writing hex', () => {
  it.each([
    [[0xce, 0x0a, 0x00], {}, 'CE0A00'],
    [[0xce, 0x0a, 0x00], { separator: ' ' }, 'CE 0A 00'],
    [[0xce, 0x0a, 0x00], { lowerCase: true }, 'ce0a00'],
    [[0xaa, 0x55, 0x0f], { prefix: '0x', separator: ', ' }, '0xAA, 0x55, 0x0F'],
    [[0x1ff, -1], {}, 'FFFF'],
    [[], { separator: ' ' }, ''],
    [[7], { separator: ' ' }, '07'],
  ] as const)('toHex(%j, %j) = %j', (bytes, options, expected) => {
    expect(toHex(bytes, options)).toBe(expected);
  });

  it.each([
    [0x0a, false, '0A'],
    [0xab, true, 'ab'],
    [0x1234, false, '34'],
  ])('hexByte(%i, %s) = %j', (value, lower, expected) => {
    expect(hexByte(value, lower)).toBe(expected);
  });

  it.each([
    ['AT\r\n', '41540D0A'],
    ['中', 'E4B8AD'],
    ['é', 'C3A9'],
    ['', ''],
  ])('textToHex(%j) = %j', (text, expected) => {
    expect(textToHex(text)).toBe(expected);
  });
});

describe('hex text forms', () => {
  it.each([
    ['0a FF', true],
    ['0a1', false],
    ['0g', false],
    ['', false],
    [' \n', false],
  ])('isHexText(%j) is %s', (text, expected) => {
    expect(isHexText(text)).toBe(expected);
  });

  it.each([
    ['01 03', '0103'],
    ['aa:bb,cc-dd', 'AABBCCDD'],
    ['0x01', null],
    ['013', null],
    ['', null],
    [' , ', null],
  ])('normalizeHexInput(%j) = %j', (text, expected) => {
    expect(normalizeHexInput(text)).toBe(expected);
  });

  it.each([
    ['0103 0a', '01 03 0A'],
    ['abc', 'AB C'],
    ['  ', ''],
  ])('formatHexPairs(%j) = %j', (text, expected) => {
    expect(formatHexPairs(text)).toBe(expected);
  });

  it.each([
    ['41007F', '41007F'],
    ['41 00 7f', '41007F'],
    ['', ''],
    ['410', null],
    ['4G', null],
  ])('compactUpperHex(%j) = %j', (text, expected) => {
    expect(compactUpperHex(text)).toBe(expected);
  });

  it('splits compact hex into pairs and shows its printable bytes, short and long alike', () => {
    expect(spacedFromCompactHex('41007F')).toBe('41 00 7F');
    expect(spacedFromCompactHex('41')).toBe('41');
    expect(asciiFromCompactHex('41007E7F20')).toBe('A.~. ');
    const long = '4142'.repeat(40) + '0D0A';
    expect(asciiFromCompactHex(long)).toBe('AB'.repeat(40) + '..');
    expect(bytesToAscii([0x41, 0x00, 0x7e, 0x7f, 0xff])).toBe('A.~..');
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
    ['a中b', 3, 'a'],
    ['a中b', 4, 'a中'],
    ['a中b', 5, 'a中b'],
    ['aé', 2, 'a'],
    ['a😀', 4, 'a'],
    ['a😀', 5, 'a😀'],
    ['abc', 0, ''],
    ['', 5, ''],
  ])('truncateToUtf8Bytes(%j, %d) = %j', (text, limit, expected) => {
    expect(truncateToUtf8Bytes(text, limit)).toBe(expected);
  });
});
