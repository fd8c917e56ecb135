// Bytes as hexadecimal text and back, and text as UTF-8 bytes: the one reader
// and the one writer of hex for the whole front-end. Hex arrives from places
// that disagree on what may stand between the digits (the native side sends
// bare pairs, users type "01 03", "01:03" or "01-03", RTU logic data drops any
// non-digit), so the reader takes that as an option and nothing else.
// Terminal traffic is large enough that a regular expression and parseInt per
// pair show up in profiles, hence the digit tables.

/** What may stand between digits and is dropped when reading hex text. */
type HexSeparators =
  /** White space only. */
  | 'space'
  /** White space and the separators "," ":" "-". */
  | 'punctuation'
  /** Every character that is not a hex digit ("0x" prefixes included). */
  | 'any';

export interface HexReadOptions {
  separators?: HexSeparators;
  /** Whether a text without digits reads as zero bytes (the default) or as no bytes at all (null). */
  allowEmpty?: boolean;
}

interface HexWriteOptions {
  /** Put between bytes; none by default. */
  separator?: string;
  /** Put before every byte, as "0x". */
  prefix?: string;
  /** Lower-case digits; upper case by default. */
  lowerCase?: boolean;
}

// Digit values by character code (-1: not a digit).
const DIGIT_VALUE = new Int8Array(128).fill(-1);
for (let i = 0; i < 10; i++) DIGIT_VALUE[48 + i] = i;
for (let i = 0; i < 6; i++) {
  DIGIT_VALUE[65 + i] = 10 + i;
  DIGIT_VALUE[97 + i] = 10 + i;
}
const UPPER_PAIRS: string[] = Array.from({ length: 256 }, (_, b) => b.toString(16).toUpperCase().padStart(2, '0'));
const LOWER_PAIRS: string[] = UPPER_PAIRS.map((pair) => pair.toLowerCase());
const UPPER_DIGIT_CODES = Uint8Array.from('0123456789ABCDEF', (c) => c.charCodeAt(0));

// Every code handed to it is printable ASCII, which all single-byte decoders agree on.
const ASCII_DECODER = new TextDecoder('latin1');

const NON_ASCII_SPACE = /\s/;

function isSpace(text: string, i: number, code: number): boolean {
  if (code === 32 || (code >= 9 && code <= 13)) return true;
  return code >= 128 && NON_ASCII_SPACE.test(text[i]);
}

function isDropped(separators: HexSeparators, text: string, i: number, code: number): boolean {
  if (separators === 'any') return true;
  if (isSpace(text, i, code)) return true;
  return separators === 'punctuation' && (code === 44 || code === 58 || code === 45);
}

/**
 * The bytes of a hex text, or null when it is not whole bytes: an odd number
 * of digits, or a character the separators option does not drop. Malformed
 * input never yields partial bytes, since a corrupt chunk must not reach a
 * device or the engine as different bytes.
 */
export function parseHex(text: unknown, options: HexReadOptions = {}): Uint8Array | null {
  const { separators = 'space', allowEmpty = true } = options;
  const s = typeof text === 'string' ? text : String(text ?? '');
  const out = new Uint8Array(s.length >> 1);
  let n = 0;
  let high = -1;
  for (let i = 0; i < s.length; i++) {
    const code = s.charCodeAt(i);
    const value = code < 128 ? DIGIT_VALUE[code] : -1;
    if (value < 0) {
      if (isDropped(separators, s, i, code)) continue;
      return null;
    }
    if (high < 0) high = value;
    else {
      out[n++] = (high << 4) | value;
      high = -1;
    }
  }
  if (high >= 0 || (n === 0 && !allowEmpty)) return null;
  return n === out.length ? out : out.slice(0, n);
}

/** Whether `text` is at least one whole byte of hex, white space allowed. */
export function isHexText(text: unknown): boolean {
  return parseHex(text, { allowEmpty: false }) !== null;
}

/** The low byte of `value` as two digits, upper case unless asked otherwise. */
export function hexByte(value: number, lowerCase = false): string {
  return (lowerCase ? LOWER_PAIRS : UPPER_PAIRS)[value & 0xff];
}

/** Each byte as two digits: upper case and without separators unless asked otherwise. */
export function toHex(bytes: ArrayLike<number>, options: HexWriteOptions = {}): string {
  const { separator = '', prefix = '', lowerCase = false } = options;
  if (separator === ' ' && !prefix && !lowerCase) return bytesToSpacedHex(bytes);
  const pairs = lowerCase ? LOWER_PAIRS : UPPER_PAIRS;
  const parts = new Array<string>(bytes.length);
  for (let i = 0; i < bytes.length; i++) parts[i] = prefix + pairs[bytes[i] & 0xff];
  return parts.join(separator);
}

/** Upper-case pairs separated by single blanks, as the terminal shows them. */
function bytesToSpacedHex(bytes: ArrayLike<number>): string {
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

const printable = (b: number): number => (b >= 32 && b <= 126 ? b : 46);

/** One character per byte: printable ASCII as itself, everything else as ".". */
export function bytesToAscii(bytes: ArrayLike<number>): string {
  const codes = new Uint8Array(bytes.length);
  for (let i = 0; i < bytes.length; i++) codes[i] = printable(bytes[i]);
  return ASCII_DECODER.decode(codes);
}

/**
 * Hex typed by a user: white space and "," ":" "-" between digits are dropped.
 * Any other character (a "0x" prefix included) makes the whole input invalid,
 * because dropping it would send different bytes from the ones the user meant.
 * Answers the upper-case digits, or null when invalid, empty or of odd length.
 */
export function normalizeHexInput(text: string): string | null {
  const bytes = parseHex(text, { separators: 'punctuation', allowEmpty: false });
  return bytes ? toHex(bytes) : null;
}

/** White space removed, upper-cased, cut into pairs joined by single spaces (a last odd digit stays alone). */
export function formatHexPairs(text: string | null | undefined): string {
  const compact = String(text ?? '').replace(/\s+/g, '').toUpperCase();
  const groups: string[] = [];
  for (let i = 0; i < compact.length; i += 2) groups.push(compact.slice(i, i + 2));
  return groups.join(' ');
}

const COMPACT_UPPER_HEX = /^(?:[0-9A-F]{2})*$/;

/**
 * Byte text as upper-case digit pairs without separators (the form the native
 * side sends), or null when it is not whole bytes. Text already in that form
 * is answered as it is, without a copy.
 */
export function compactUpperHex(text: string): string | null {
  if (COMPACT_UPPER_HEX.test(text)) return text;
  const bytes = parseHex(text);
  return bytes ? toHex(bytes) : null;
}

/** "41007F" → "41 00 7F". */
export function spacedFromCompactHex(hex: string): string {
  if (hex.length <= 2) return hex;
  const parts = new Array<string>(hex.length >> 1);
  for (let i = 0; i < parts.length; i++) parts[i] = hex.slice(2 * i, 2 * i + 2);
  return parts.join(' ');
}

/** "41007F" → "A..": printable ASCII as itself, every other byte as ".". Takes only compact upper-case pairs. */
export function asciiFromCompactHex(hex: string): string {
  // Most records are short lines; a decoder call costs more than they do.
  if (hex.length <= 64) {
    let out = '';
    for (let i = 0; i < hex.length; i += 2) {
      out += String.fromCharCode(printable((DIGIT_VALUE[hex.charCodeAt(i)] << 4) | DIGIT_VALUE[hex.charCodeAt(i + 1)]));
    }
    return out;
  }
  const codes = new Uint8Array(hex.length >> 1);
  for (let i = 0; i < codes.length; i++) {
    codes[i] = printable((DIGIT_VALUE[hex.charCodeAt(2 * i)] << 4) | DIGIT_VALUE[hex.charCodeAt(2 * i + 1)]);
  }
  return ASCII_DECODER.decode(codes);
}

const utf8Encoder = new TextEncoder();

/** The UTF-8 bytes of `text` as upper-case pairs without separators. */
export function textToHex(text: string | null | undefined): string {
  return toHex(utf8Encoder.encode(String(text ?? '')));
}

/** The number of bytes `text` takes in UTF-8; 0 for missing text. */
export function utf8ByteLength(text: string | null | undefined): number {
  if (!text) return 0;
  return utf8Encoder.encode(text).length;
}

function codePointUtf8Length(cp: number): number {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

/** The longest start of `text` that fits `maxBytes` of UTF-8 without splitting a character. */
export function truncateToUtf8Bytes(text: string | null | undefined, maxBytes: number): string {
  if (!text || !(maxBytes > 0)) return '';
  let used = 0;
  let out = '';
  for (const ch of text) {
    const size = codePointUtf8Length(ch.codePointAt(0) ?? 0);
    if (used + size > maxBytes) break;
    used += size;
    out += ch;
  }
  return out;
}
