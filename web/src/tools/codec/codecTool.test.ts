import { describe, expect, it } from 'vitest';
import { runCodec } from './codecTool';

describe('codec tool run', () => {
  it.each([
    ['base64', 'encode', 'text', 'abc', 'YWJj'],
    ['base64', 'decode', 'text', 'YWJj', 'abc'],
    ['base32', 'encode', 'text', 'abc', 'MFRGG==='],
    ['base32', 'decode', 'text', 'mfrgg===', 'abc'],
    ['hex', 'encode', 'text', 'abc', '61 62 63'],
    ['hex', 'decode', 'text', '61 62 63', 'abc'],
    ['url', 'encode', 'text', "a b/ü-_.!~*'()", "a%20b%2F%C3%BC-_.!~*'()"],
    ['url', 'decode', 'text', '%E6%B8%A9', '温'],
    ['crc8', 'encode', 'text', '123456789', '0xF4'],
    ['crc16Modbus', 'encode', 'hex', '01 03 00 00 00 0A', '0xCDC5'],
    ['crc16Ccitt', 'encode', 'text', '123456789', '0x29B1'],
    ['crc32', 'encode', 'text', '123456789', '0xCBF43926'],
    ['xor', 'encode', 'hex', '01 01', '0x00'],
  ] as const)('%s %s (%s) of %j', (algorithm, operation, format, input, output) => {
    expect(runCodec(algorithm, operation, format, input)).toEqual({ ok: true, output });
  });

  it.each([
    ['crc8', 'encode', 'text', '', 'empty'],
    ['hex', 'decode', 'text', 'ABC', 'invalidHex'],
    ['crc32', 'encode', 'hex', '  ', 'invalidHex'],
    ['hex', 'decode', 'text', 'C3 28', 'invalidInput'],
    ['base32', 'decode', 'text', 'MFRG1', 'invalidBase32'],
    ['base64', 'decode', 'text', 'YW-j', 'invalidInput'],
    ['url', 'decode', 'text', '%E6%B8', 'invalidInput'],
  ] as const)('%s %s (%s) of %j fails with %s', (algorithm, operation, format, input, error) => {
    expect(runCodec(algorithm, operation, format, input)).toEqual({ ok: false, error });
  });
});
