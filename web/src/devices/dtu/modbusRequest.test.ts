import { describe, expect, it } from 'vitest';
import { crc16Modbus } from '../../codec/crc';
import { textToHex } from '../../utils/bytes';
import { build_modbus_rtu_request, cutToUtf8Limit, format_hex_pairs, hexToText } from './modbusRequest';

describe('Modbus RTU request builder', () => {
  it.each<[string, [string, string, string, string], ReturnType<typeof build_modbus_rtu_request>]>([
    ['read 10 holding registers', ['01', '03', '00 00', '00 0A'], { ok: true, hex: '01030000000AC5CD', bytes: 8 }],
    ['lower-case parts with blanks', [' 1', '', '', ''], { ok: false, error: 'empty' }],
    ['a one-digit address', ['1', '03', '0000', '000A'], { ok: false, error: 'header' }],
    ['a three-digit register', ['01', '03', '000', '000A'], { ok: false, error: 'register' }],
    ['a one-digit data part', ['01', '03', '0000', '0'], { ok: false, error: 'hex' }],
    ['letters beyond F', ['0G', '03', '0000', '00'], { ok: false, error: 'hex' }],
    ['255 bytes of request', ['01', '10', '0000', 'AB'.repeat(251)], { ok: false, error: 'length' }],
  ])('%s', (_name, [address, functionCode, register, data], expected) => {
    expect(build_modbus_rtu_request({ address, functionCode, register, data })).toEqual(expected);
  });

  it('computes the CRC of the standard check string', () => {
    expect(crc16Modbus([...'123456789'].map((c) => c.charCodeAt(0)))).toBe(0x4b37);
  });
});

describe('payload texts', () => {
  it.each([
    ['aa 5', 'AA 5'],
    ['0103abcd', '01 03 AB CD'],
    ['', ''],
  ])('shows %j as %j', (hex, shown) => {
    expect(format_hex_pairs(hex)).toBe(shown);
  });

  it('decodes bytes that are not UTF-8 as replacement characters', () => {
    expect(hexToText('FFFE')).toBe('\uFFFD\uFFFD');
    expect(textToHex(hexToText('FFFE'))).not.toBe('FFFE');
    expect(hexToText('E4B8AD')).toBe('中');
    expect(hexToText('E4B')).toBe('');
  });

  it('cuts text on whole characters within a byte limit', () => {
    expect(cutToUtf8Limit('中中中', 8)).toBe('中中');
    expect(cutToUtf8Limit('ab中', 4)).toBe('ab');
  });
});
