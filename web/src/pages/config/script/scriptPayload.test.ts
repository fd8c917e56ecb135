import { describe, expect, it } from 'vitest';
import { escapePayload, scriptTextOfBytes, unescapePayload } from '@/codec/payloadText';
import { parseHexBytes } from '@/devices/dtu/modbusRequest';
import { acceptGenerated, asciiInsertAllowed, byteCount, editAscii, editHex, leaveHex, loadPayload, newPayloadState, switchMode, hexInsertAllowed } from './scriptPayload';

const loaded = (script: string, hex: string) => loadPayload(newPayloadState(), { script, hex });

describe('payload text form', () => {
  it.each([
    ['AT command with CR LF', '41542B4347534E0D0A', 'AT+CGSN\\r\\n'],
    ['Modbus request', '01030000000AC5CD', '\\x01\\x03\\x00\\x00\\x00\\n\\xC5\\xCD'],
    ['tab, backslash and a lone high byte', '095CFF', '\\t\\\\\\xFF'],
    ['Chinese text stays readable', 'E4B8AD41', '中A'],
    ['a cut UTF-8 sequence is escaped', 'E4B8', '\\xE4\\xB8'],
    ['C1 control as its bytes', 'C285', '\\xC2\\x85'],
    ['empty', '', ''],
  ])('%s: shown escaped and read back to the same bytes', (_name, hex, shown) => {
    const bytes = parseHexBytes(hex)!;
    expect(escapePayload(bytes)).toBe(shown);
    expect(unescapePayload(shown)).toEqual(bytes);
  });

  it.each([
    ['half-typed escape is its own characters', '\\x4', [0x5c, 0x78, 0x34]],
    ['unknown escape is its own characters', '\\q', [0x5c, 0x71]],
    ['lower-case digits', '\\x0a', [0x0a]],
  ])('%s', (_name, text, bytes) => {
    expect(unescapePayload(text)).toEqual(bytes);
  });

  it.each([
    ['printable with CR LF', [0x41, 0x54, 0x0d, 0x0a], 'AT\r\n'],
    ['trailing zeros left out', [0x41, 0x00, 0x00], 'A'],
    ['binary gives no text', [0x01, 0x03], ''],
    ['non-ASCII gives no text', [0xe4, 0xb8, 0xad], ''],
  ])('device text of %s', (_name, bytes, text) => {
    expect(scriptTextOfBytes(bytes)).toBe(text);
  });
});

describe('script payload card', () => {
  it('opens in HEX with spaced pairs whatever the model holds', () => {
    const s = loaded('AB', '4142');
    expect([s.mode, s.hexText, byteCount(s)]).toEqual(['hex', '41 42', 2]);
  });

  it('a slot holding only text shows its bytes in both views', () => {
    const s = loaded('AT\r\n', '');
    expect([s.hexText, s.ascii]).toEqual(['41 54 0D 0A', 'AT\\r\\n']);
  });

  it('switching views changes no value and shows a binary payload escaped', () => {
    const model = { script: '', hex: '01030000000ac5cd' };
    const ascii = switchMode(loadPayload(newPayloadState(), model), 'ascii', model);
    expect([ascii.mode, ascii.ascii, byteCount(ascii)]).toEqual(['ascii', '\\x01\\x03\\x00\\x00\\x00\\n\\xC5\\xCD', 8]);
    const back = switchMode(ascii, 'hex', model);
    expect(back.hexText).toBe('01 03 00 00 00 0A C5 CD');
  });

  it('typing the escaped text of the same bytes emits nothing; a changed byte emits its record', () => {
    const model = { script: '', hex: '0103' };
    const state = switchMode(loadPayload(newPayloadState(), model), 'ascii', model);
    expect(editAscii(state, '\\x01\\x03', 40, model).emit).toBeNull();
    expect(editAscii(state, '\\x01\\x04', 40, model).emit).toEqual({ script: '', hex: '0104' });
    expect(editAscii(state, 'AT\\r\\n', 40, model).emit).toEqual({ script: 'AT\r\n', hex: '41540D0A' });
  });

  it('a half-typed escape is kept in the box while the model follows its bytes', () => {
    const typed = editAscii(switchMode(newPayloadState(), 'ascii', null), '\\x4', 40, null);
    const reloaded = loadPayload(typed.state, typed.emit);
    expect(reloaded.ascii).toBe('\\x4');
  });

  it('accepts two "中" in 8 bytes and refuses the third', () => {
    let state = switchMode(loaded('', ''), 'ascii', null);
    const typed: boolean[] = [];
    for (let i = 0; i < 3; i += 1) {
      const next = state.ascii + '中';
      typed.push(asciiInsertAllowed(next, 8));
      if (typed[i]) state = editAscii(state, next, 8).state;
    }
    expect(typed).toEqual([true, true, false]);
    expect([state.ascii, byteCount(state)]).toEqual(['中中', 6]);
    expect(editAscii(state, '中中中', 8).emit).toEqual({ script: '', hex: 'E4B8ADE4B8AD' });
  });

  it('shows "aa 5" as "AA 5", emits nothing, then restores the stored value on leaving', () => {
    const edit = editHex(loaded('', '0103'), 'aa 5', 40);
    expect([edit.state.hexText, edit.emit]).toEqual(['AA 5', null]);
    const left = leaveHex(edit.state, { script: '', hex: '0103' });
    expect([left.invalid, left.state.hexText, left.emit]).toEqual([true, '01 03', null]);
  });

  it('drops other characters and cuts to the limit', () => {
    expect(editHex(loaded('', ''), 'zz01-02 0304', 2).emit).toEqual({ script: '', hex: '0102' });
    expect(hexInsertAllowed('01 02 03', 2)).toBe(false);
  });

  it('leaving the HEX box with the bytes the model holds emits nothing', () => {
    const model = { script: '', hex: '0a0b' };
    expect(leaveHex(editHex(loaded('', '0a0b'), '0A0B', 40, model).state, model).emit).toBeNull();
  });

  it.each([
    ['a request that fits', '01030000000AC5CD', 40, { ok: true, hex: '01030000000AC5CD' }],
    ['a 60-byte request in a 40-byte slot is refused, not cut', 'AB'.repeat(60), 40, { ok: false, bytes: 60 }],
  ])('%s', (_name, hex, limit, expected) => {
    const result = acceptGenerated(loaded('', ''), hex, limit);
    expect(result.ok ? { ok: true, hex: result.emit.hex } : result).toEqual(expected);
  });
});
