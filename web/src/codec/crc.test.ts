import { crc32 as zlibCrc32 } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { crc16CcittFalse, crc16Modbus, crc32, crc8 } from './crc';

describe('crc ranges', () => {
  const bytes = Uint8Array.from({ length: 300 }, (_, i) => (i * 37 + 11) & 0xff);
  it.each([
    ['crc8', crc8],
    ['crc16Modbus', crc16Modbus],
    ['crc16CcittFalse', crc16CcittFalse],
    ['crc32', crc32],
  ] as const)('%s over [start, end) equals the check of that slice, for arrays and typed arrays', (_n, fn) => {
    expect(fn(bytes, 17, 259)).toBe(fn(bytes.slice(17, 259)));
    expect(fn([...bytes], 17, 259)).toBe(fn(bytes.slice(17, 259)));
    expect(fn(bytes, 5, 5)).toBe(fn([]));
  });

  it('crc32 agrees with zlib on a long run', () => {
    if (typeof zlibCrc32 !== 'function') return;
    expect(crc32(bytes)).toBe(zlibCrc32(Buffer.from(bytes)) >>> 0);
  });
});
