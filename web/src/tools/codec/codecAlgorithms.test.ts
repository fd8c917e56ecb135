import { createHash } from 'node:crypto';
import { gzipSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { codecAlgorithms as c } from './codecAlgorithms';

const ascii = (s: string) => new TextEncoder().encode(s);

describe('codecAlgorithms', () => {
  it.each([
    ['computeCrc8', 0xf4],
    ['computeCrc16Modbus', 0x4b37],
    ['computeCrc16CcittFalse', 0x29b1],
    ['computeCrc32', 0xcbf43926],
    ['computeXor', 0x31],
  ] as const)('%s of "123456789" is its check value', (fn, value) => {
    expect(c[fn](ascii('123456789'))).toBe(value);
  });

  it('checksums of nothing, and CRC-32 against an independent implementation', () => {
    expect(c.computeXor(new Uint8Array())).toBe(0);
    expect(c.computeCrc16Modbus(new Uint8Array())).toBe(0xffff);
    // The Modbus request 01 03 00 00 00 0A carries C5 CD (low byte first).
    expect(c.computeCrc16Modbus(c.parseHex('01 03 00 00 00 0A'))).toBe(0xcdc5);
    // zlib's CRC-32 through gzip's trailer, on random data.
    const data = Uint8Array.from(createHash('sha256').update('seed').digest().subarray(0, 32));
    const gz = gzipSync(data);
    expect(c.computeCrc32(data)).toBe(gz.readUInt32LE(gz.length - 8));
  });

  it('hex', () => {
    expect(c.formatHex(ascii('abc'))).toBe('61 62 63');
    expect(Array.from(c.parseHex('61 62\t63\n'))).toEqual([0x61, 0x62, 0x63]);
    for (const bad of ['ABC', '', '  ', 'GG', '6x']) expect(() => c.parseHex(bad)).toThrow('invalidHex');
  });

  it('Base64 and Base32 round trips and refusals', () => {
    expect(c.encodeBase64('abc')).toBe('YWJj');
    expect(c.encodeBase64('温度')).toBe('5rip5bqm');
    expect(c.decodeBase64(' YW Jj ')).toBe('abc');
    expect(c.decodeBase64('YQ')).toBe('a');
    expect(() => c.decodeBase64('YW-j')).toThrow();
    expect(c.encodeBase32('abc')).toBe('MFRGG===');
    expect(c.encodeBase32('')).toBe('');
    expect(c.decodeBase32('mfrgg===')).toBe('abc');
    for (const s of ['hello world', 'fooba', '温度 25℃']) expect(c.decodeBase32(c.encodeBase32(s))).toBe(s);
    expect(() => c.decodeBase32('MFRG1')).toThrow('invalidBase32');
    expect(() => c.decodeBase32('====')).toThrow('invalidBase32');
  });

  it('UTF-8 decoding is strict', () => {
    expect(() => c.decodeUtf8(c.parseHex('C3 28'))).toThrow();
    expect(c.decodeUtf8(c.encodeUtf8('ok ✓'))).toBe('ok ✓');
  });
});
