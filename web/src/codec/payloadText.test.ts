import { describe, expect, it } from 'vitest';
import { escapePayload, scriptTextOfBytes, unescapePayload } from './payloadText';

// An imported file's script slot may carry half a megabyte of hex before its
// length is judged: far more elements than one call can take as arguments.
const HUGE = 1_000_000;

describe('payload text of a huge slot', () => {
  it('reads the text, the escaped form and its bytes back without overflowing', () => {
    const bytes = Array.from({ length: HUGE }, (_, i) => 0x41 + (i % 26));
    const text = scriptTextOfBytes(bytes);
    expect(text).toHaveLength(HUGE);
    expect(text.slice(-2)).toBe(String.fromCharCode(0x41 + ((HUGE - 2) % 26), 0x41 + ((HUGE - 1) % 26)));
    const shown = escapePayload(bytes);
    expect(shown).toBe(text);
    // plain text between escapes goes out in one piece, so the escapes keep their places
    const back = unescapePayload(`\\x00${shown}\\r`);
    expect(back).toHaveLength(HUGE + 2);
    expect([back[0], back[1], back[HUGE], back[HUGE + 1]]).toEqual([0x00, 0x41, bytes[HUGE - 1], 0x0d]);
  });
});
