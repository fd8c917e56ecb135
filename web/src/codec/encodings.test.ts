import { createHash } from 'node:crypto';
import { gzipSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { crc16CcittFalse, crc16Modbus, crc32, crc8 } from './crc';
import { base32Decode, base32Encode, base64Decode, base64Encode, hexToBytes, utf8Decode, utf8Encode, xorChecksum } from './encodings';

const CHECK_INPUT = utf8Encode('123456789');

describe('checksums', () => {
  it.each([
    ['crc8 (SMBUS)', crc8, 0xf4],
    ['crc16Modbus', crc16Modbus, 0x4b37],
    ['crc16CcittFalse', crc16CcittFalse, 0x29b1],
    ['crc32', crc32, 0xcbf43926],
    ['xorChecksum', xorChecksum, 0x31],
  ])('%s of "123456789" is the catalogue check value', (_name, fn, expected) => {
    expect(fn(CHECK_INPUT)).toBe(expected);
  });

  it.each([
    ['crc8', crc8, 0x00],
    ['crc16Modbus', crc16Modbus, 0xffff],
    ['crc16CcittFalse', crc16CcittFalse, 0xffff],
    ['crc32', crc32, 0x00000000],
  ])('%s of no bytes is its initial value after the final XOR', (_name, fn, expected) => {
    expect(fn([])).toBe(expected);
  });

  it('crc16Modbus of 01 03 00 00 00 01 is 0x0A84 and crc32 stays unsigned', () => {
    expect(crc16Modbus([0x01, 0x03, 0x00, 0x00, 0x00, 0x01])).toBe(0x0a84);
    // The Modbus request 01 03 00 00 00 0A carries C5 CD (low byte first).
    expect(crc16Modbus(hexToBytes('01 03 00 00 00 0A'))).toBe(0xcdc5);
    expect(crc32([0xff, 0xff, 0xff, 0xff])).toBeGreaterThan(0);
  });

  it('crc32 agrees with zlib (through the gzip trailer) on random data', () => {
    const data = Uint8Array.from(createHash('sha256').update('seed').digest().subarray(0, 32));
    const gz = gzipSync(data);
    expect(crc32(data)).toBe(gz.readUInt32LE(gz.length - 8));
  });

  it('xorChecksum folds all bytes into 8 bits and gives 0 for none', () => {
    expect(xorChecksum([])).toBe(0);
    expect(xorChecksum([0x02, 0x00, 0x00])).toBe(0x02);
    expect(xorChecksum([0xff, 0x0f, 0x02, 0x1b])).toBe(0xff ^ 0x0f ^ 0x02 ^ 0x1b);
  });
});

describe('hex conversions', () => {
  it.each([
    ['CE DE 02', [0xce, 0xde, 0x02]],
    ['  ce\tde\n02 ', [0xce, 0xde, 0x02]],
    ['00ff', [0x00, 0xff]],
  ])('hexToBytes(%j)', (text, bytes) => {
    expect(Array.from(hexToBytes(text))).toEqual(bytes);
  });

  it.each(['', '   ', 'ABC', '0G', 'zz00', '0x01'])('hexToBytes(%j) fails with invalidHex', (text) => {
    expect(() => hexToBytes(text)).toThrow('invalidHex');
  });
});

describe('text encodings', () => {
  it('utf8Decode drops a leading BOM and refuses invalid sequences', () => {
    expect(utf8Decode([0xef, 0xbb, 0xbf, 0x41])).toBe('A');
    expect(utf8Decode(utf8Encode('中文'))).toBe('中文');
    expect(() => utf8Decode([0xc3, 0x28])).toThrow();
  });

  it.each([
    ['', ''],
    ['a', 'ME======'],
    ['abc', 'MFRGG==='],
    ['hello', 'NBSWY3DP'],
    ['中', '4S4K2==='],
  ])('base32Encode(%j) = %j and decodes back', (text, encoded) => {
    expect(base32Encode(text)).toBe(encoded);
    if (text) expect(base32Decode(encoded)).toBe(text);
  });

  it.each(['hello world', 'fooba', '温度 25℃'])('base32 of %j decodes back', (text) => {
    expect(base32Decode(base32Encode(text))).toBe(text);
  });

  it('base32Decode accepts lower case without padding and with spaces', () => {
    expect(base32Decode('mfrgg')).toBe('abc');
    expect(base32Decode(' MFR GG== = ')).toBe('abc');
  });

  it.each(['MFRGG1==', '', '====', 'MF RG!'])('base32Decode(%j) fails with invalidBase32', (text) => {
    expect(() => base32Decode(text)).toThrow('invalidBase32');
  });

  it.each([
    ['abc', 'YWJj'],
    ['ab', 'YWI='],
    ['中文', '5Lit5paH'],
    ['温度', '5rip5bqm'],
  ])('base64Encode(%j) = %j', (text, encoded) => {
    expect(base64Encode(text)).toBe(encoded);
    expect(base64Decode(encoded)).toBe(text);
  });

  it('base64Decode tolerates missing padding and white space', () => {
    expect(base64Decode('YWI')).toBe('ab');
    expect(base64Decode(' YW\nJj ')).toBe('abc');
  });

  it('base64Decode fails on invalid input and on bytes that are not UTF-8', () => {
    expect(() => base64Decode('Y')).toThrow();
    expect(() => base64Decode('@@@@')).toThrow();
    expect(() => base64Decode('YW-j')).toThrow();
    expect(() => base64Decode('/w==')).toThrow(); // 0xFF alone
  });
});
