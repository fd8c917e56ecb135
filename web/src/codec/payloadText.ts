// A script payload as an engineer reads and types it: printable text as it is,
// every other byte as a visible escape (\r, \n, \t, \\, \xNN). Reading the
// escaped form back gives exactly the bytes it was made from, so a binary
// Modbus request survives a trip through the text view untouched.
import { appendAll, bytesToCharCodes } from '../utils/arrays';
import { hexByte } from '../utils/bytes';

const decoder = new TextDecoder('utf-8', { fatal: true });
const encoder = new TextEncoder();

const NAMED: Readonly<Record<number, string>> = { 9: '\\t', 10: '\\n', 13: '\\r', 92: '\\\\' };
const UNNAMED: Readonly<Record<string, number>> = { t: 9, n: 10, r: 13, '\\': 92 };

/** Length of the valid UTF-8 sequence starting at `i` that encodes one printable non-ASCII character, else 0. */
function printableSequence(bytes: readonly number[], i: number): number {
  const lead = bytes[i];
  const len = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead <= 0xdf ? 2 : 0;
  if (!len || i + len > bytes.length) return 0;
  try {
    const ch = decoder.decode(Uint8Array.from(bytes.slice(i, i + len)));
    // C1 controls, format and separator characters are no more readable than their bytes.
    return /^[\p{L}\p{M}\p{N}\p{P}\p{S}\p{Zs}]$/u.test(ch) && !/^\p{Cc}$/u.test(ch) ? len : 0;
  } catch {
    return 0;
  }
}

/** The bytes in their escaped text form. */
export function escapePayload(bytes: readonly number[]): string {
  let out = '';
  for (let i = 0; i < bytes.length; ) {
    const b = bytes[i];
    if (NAMED[b] !== undefined) {
      out += NAMED[b];
      i += 1;
    } else if (b >= 32 && b <= 126) {
      out += String.fromCharCode(b);
      i += 1;
    } else {
      const len = printableSequence(bytes, i);
      if (len) {
        out += decoder.decode(Uint8Array.from(bytes.slice(i, i + len)));
        i += len;
      } else {
        out += `\\x${hexByte(b)}`;
        i += 1;
      }
    }
  }
  return out;
}

/**
 * The bytes an escaped text stands for. A backslash that starts no complete
 * escape stands for itself, so a half-typed "\x4" is three bytes until the
 * next digit completes it.
 */
export function unescapePayload(text: string): number[] {
  const out: number[] = [];
  let plain = '';
  const flush = () => {
    if (plain) appendAll(out, encoder.encode(plain));
    plain = '';
  };
  for (let i = 0; i < text.length; ) {
    if (text[i] === '\\') {
      const next = text[i + 1];
      if (next !== undefined && UNNAMED[next] !== undefined) {
        flush();
        out.push(UNNAMED[next]);
        i += 2;
        continue;
      }
      const m = /^\\x([0-9a-fA-F]{2})/.exec(text.slice(i, i + 4));
      if (m) {
        flush();
        out.push(parseInt(m[1], 16));
        i += 4;
        continue;
      }
    }
    plain += text[i];
    i += 1;
  }
  flush();
  return out;
}

const printableScriptByte = (b: number): boolean => b === 9 || b === 10 || b === 13 || (b >= 32 && b <= 126);

/**
 * The `script` text the device's read gives for a payload: the text of the
 * non-zero bytes when all of them are printable ASCII, tab, CR or LF, else empty.
 */
export function scriptTextOfBytes(bytes: readonly number[]): string {
  const kept = bytes.filter((b) => b !== 0);
  return kept.length > 0 && kept.every(printableScriptByte) ? bytesToCharCodes(kept) : '';
}
