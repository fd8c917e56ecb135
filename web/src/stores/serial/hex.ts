// Byte text as it crosses the serial link: what the native side hands over
// (strict), and what a user types into the terminal (separators allowed).

const HEX_DIGITS = /^[0-9a-fA-F]*$/;

// Digit values by character code (-1: not a digit); terminal traffic is large
// enough that a regular expression and parseInt per pair show up in profiles.
const DIGIT_VALUE = new Int8Array(128).fill(-1);
for (let i = 0; i < 10; i++) DIGIT_VALUE[48 + i] = i;
for (let i = 0; i < 6; i++) {
  DIGIT_VALUE[65 + i] = 10 + i;
  DIGIT_VALUE[97 + i] = 10 + i;
}
const LOWER_PAIRS: string[] = Array.from({ length: 256 }, (_, b) => b.toString(16).padStart(2, '0'));
const UPPER_DIGIT_CODES = Uint8Array.from('0123456789ABCDEF', (c) => c.charCodeAt(0));

// Every code handed to it is printable ASCII, which all single-byte decoders agree on.
const ASCII_DECODER = new TextDecoder('latin1');

const isSpace = (code: number) => code === 32 || (code >= 9 && code <= 13);

/**
 * Bytes of native byte text, white space ignored. Anything malformed (an odd
 * number of digits, or any character that is not a hex digit) gives null, so a
 * corrupt chunk is dropped whole instead of reaching the engine as wrong bytes.
 */
export function parseHexStrict(text: string | null | undefined): Uint8Array | null {
  const s = text ?? '';
  const out = new Uint8Array(s.length >> 1);
  let n = 0;
  let high = -1;
  for (let i = 0; i < s.length; i++) {
    const code = s.charCodeAt(i);
    const value = code < 128 ? DIGIT_VALUE[code] : -1;
    if (value < 0) {
      if (isSpace(code)) continue;
      return null;
    }
    if (high < 0) high = value;
    else {
      out[n++] = (high << 4) | value;
      high = -1;
    }
  }
  if (high >= 0) return null;
  return n === out.length ? out : out.slice(0, n);
}

/** Each byte as two lower-case digits, no separators: what `transport_send` takes as hex. */
export function bytesToLowerHex(bytes: ArrayLike<number>): string {
  const parts: string[] = new Array(bytes.length);
  for (let i = 0; i < bytes.length; i++) parts[i] = LOWER_PAIRS[bytes[i] & 0xff];
  return parts.join('');
}

/** Upper-case pairs separated by single blanks, as the terminal shows them. */
export function bytesToSpacedHex(bytes: ArrayLike<number>): string {
  if (bytes.length === 0) return '';
  const codes = new Uint8Array(bytes.length * 3 - 1);
  for (let i = 0, at = 0; i < bytes.length; i++, at += 3) {
    const b = bytes[i] & 0xff;
    codes[at] = UPPER_DIGIT_CODES[b >> 4];
    codes[at + 1] = UPPER_DIGIT_CODES[b & 15];
    if (at + 2 < codes.length) codes[at + 2] = 32;
  }
  return ASCII_DECODER.decode(codes);
}

/** One character per byte: printable ASCII as itself, everything else as ".". */
export function bytesToAscii(bytes: ArrayLike<number>): string {
  const codes = new Uint8Array(bytes.length);
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    codes[i] = b >= 32 && b <= 126 ? b : 46;
  }
  return ASCII_DECODER.decode(codes);
}

export function utf8ToUpperHex(text: string): string {
  return bytesToSpacedHex(new TextEncoder().encode(text)).replace(/ /g, '');
}

/**
 * Hex typed by a user: white space and the separators "," ":" "-" are ignored.
 * Any other character (a "0x" prefix included) makes the whole input invalid,
 * because dropping it would send different bytes from the ones the user meant.
 * Answers the upper-case digits, or null when invalid, empty or of odd length.
 */
export function normalizeHexInput(text: string): string | null {
  const digits = text.replace(/[\s,:-]+/g, '');
  if (!digits || digits.length % 2 !== 0 || !HEX_DIGITS.test(digits)) return null;
  return digits.toUpperCase();
}
