import { describe, expect, it } from 'vitest';
import { acceptGenerated, asciiInsertAllowed, byteCount, editAscii, editHex, hexInsertAllowed, leaveHex, loadPayload, newPayloadState, switchMode } from './scriptPayload';

const loaded = (script: string, hex: string) => loadPayload(newPayloadState(), { script, hex });

describe('script payload card', () => {
  it('opens in HEX with spaced pairs whatever the model holds', () => {
    const s = loaded('AB', '4142');
    expect([s.mode, s.hexText, byteCount(s)]).toEqual(['hex', '41 42', 2]);
  });

  it('accepts two "中" in 8 bytes and refuses the third', () => {
    let state = switchMode(loaded('', ''), 'ascii').state;
    const typed: boolean[] = [];
    for (let i = 0; i < 3; i += 1) {
      const next = state.ascii + '中';
      typed.push(asciiInsertAllowed(next, 8));
      if (typed[i]) state = editAscii(state, next, 8).state;
    }
    expect(typed).toEqual([true, true, false]);
    expect([state.ascii, byteCount(state)]).toEqual(['中中', 6]);
    expect(editAscii(state, '中中中', 8).emit).toEqual({ script: '中中', hex: 'E4B8ADE4B8AD' });
  });

  it('shows "aa 5" as "AA 5", emits nothing, then restores the stored value on leaving', () => {
    const edit = editHex(loaded('', '0103'), 'aa 5', 40);
    expect([edit.state.hexText, edit.emit]).toEqual(['AA 5', null]);
    const left = leaveHex(edit.state, '0103');
    expect([left.invalid, left.state.hexText, left.emit]).toEqual([true, '01 03', null]);
  });

  it('drops other characters and cuts to the limit', () => {
    expect(editHex(loaded('', ''), 'zz01-02 0304', 2).emit).toEqual({ script: '\u0001\u0002', hex: '0102' });
    expect(hexInsertAllowed('01 02 03', 2)).toBe(false);
  });

  it('keeps bytes that are not UTF-8 across HEX → ASCII → HEX', () => {
    const ascii = switchMode(loaded('', 'FFFE'), 'ascii');
    expect(ascii.state.ascii).toBe('\uFFFD\uFFFD');
    expect(ascii.emit).toEqual({ script: '\uFFFD\uFFFD', hex: 'FFFE' });
    const back = switchMode(ascii.state, 'hex');
    expect([back.state.hexText, back.emit.hex]).toEqual(['FF FE', 'FFFE']);
  });

  it('an edit in ASCII replaces the stashed bytes', () => {
    const ascii = switchMode(loaded('', 'FFFE'), 'ascii');
    const edited = editAscii(ascii.state, 'ok', 40);
    expect(switchMode({ ...edited.state, stashDiffers: false }, 'hex').emit.hex).toBe('6F6B');
  });

  it.each([
    ['a request that fits', '01030000000AC5CD', 40, { ok: true, hex: '01030000000AC5CD' }],
    ['a 60-byte request in a 40-byte slot is refused, not cut', 'AB'.repeat(60), 40, { ok: false, bytes: 60 }],
  ])('%s', (_name, hex, limit, expected) => {
    const result = acceptGenerated(loaded('', ''), hex, limit);
    expect(result.ok ? { ok: true, hex: result.emit.hex } : result).toEqual(expected);
  });
});
