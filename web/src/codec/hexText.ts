// The one set of hexadecimal text and UTF-8 length helpers, with path access
// into parameter trees; below both the device model and the protocol. None of
// these raise: callers pass them data from pages, imports and device replies alike.

const WHITE_SPACE = /\s+/g;

// Paths can arrive from imported configuration files; these names would reach
// the prototype chain instead of the tree.
const FORBIDDEN_SEGMENTS = new Set(['__proto__', 'prototype', 'constructor']);

const SEGMENT = /^([^[\]]+)(?:\[(\d+)\])?$/;

interface PathSegment {
  name: string;
  index?: number;
}

function parseSegment(raw: string): PathSegment | null {
  const m = SEGMENT.exec(raw);
  if (!m) return null;
  const name = m[1];
  if (FORBIDDEN_SEGMENTS.has(name)) return null;
  return m[2] === undefined ? { name } : { name, index: Number(m[2]) };
}

function isContainer(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

function ownValue(container: unknown, key: string | number): unknown {
  if (!isContainer(container)) return undefined;
  return Object.prototype.hasOwnProperty.call(container, key)
    ? (container as Record<string | number, unknown>)[key]
    : undefined;
}

export function getByPath(object: unknown, path: string | null | undefined): unknown {
  if (object === null || object === undefined || !path) return undefined;
  let current: unknown = object;
  for (const raw of String(path).split('.')) {
    const seg = parseSegment(raw);
    if (!seg) return undefined;
    const member = ownValue(current, seg.name);
    if (seg.index === undefined) {
      current = member;
    } else {
      if (!Array.isArray(member)) return undefined;
      current = ownValue(member, seg.index);
    }
    if (current === undefined) return undefined;
  }
  return current;
}

export function setByPath(object: unknown, path: string | null | undefined, value: unknown): void {
  if (!isContainer(object) || !path) return;
  const segments = String(path).split('.');
  let current: Record<string | number, unknown> = object;
  for (let i = 0; i < segments.length; i += 1) {
    const seg = parseSegment(segments[i]);
    if (!seg) return;
    const last = i === segments.length - 1;
    if (seg.index === undefined) {
      if (last) {
        current[seg.name] = value;
        return;
      }
      if (!isContainer(current[seg.name])) current[seg.name] = {};
      current = current[seg.name] as Record<string | number, unknown>;
      continue;
    }
    if (!Array.isArray(current[seg.name])) current[seg.name] = [];
    const list = current[seg.name] as unknown[];
    if (last) {
      list[seg.index] = value;
      return;
    }
    // The next segment always names a member, so a record is what it needs.
    if (!isContainer(list[seg.index])) list[seg.index] = {};
    current = list[seg.index] as Record<string | number, unknown>;
  }
}

export function isHexText(text: string | null | undefined): boolean {
  const compact = String(text ?? '').replace(WHITE_SPACE, '');
  return compact.length > 0 && compact.length % 2 === 0 && /^[0-9a-fA-F]+$/.test(compact);
}

function hexPairs(hex: string | null | undefined): string[] | null {
  const compact = String(hex ?? '').replace(WHITE_SPACE, '');
  if (compact.length === 0 || compact.length % 2 !== 0) return null;
  const pairs: string[] = [];
  for (let i = 0; i < compact.length; i += 2) pairs.push(compact.slice(i, i + 2));
  return pairs;
}

export function hexToPrintable(hex: string | null | undefined): string {
  const pairs = hexPairs(hex);
  if (!pairs) return '';
  let out = '';
  for (const pair of pairs) {
    const b = parseInt(pair, 16);
    if (Number.isNaN(b)) return '';
    out += b >= 32 && b <= 126 ? String.fromCharCode(b) : '.';
  }
  return out;
}

export function textToHex(text: string | null | undefined): string {
  let out = '';
  for (const b of new TextEncoder().encode(String(text ?? ''))) out += b.toString(16).toUpperCase().padStart(2, '0');
  return out;
}

const lenientUtf8Decoder = new TextDecoder('utf-8');

export function hexToText(hex: string | null | undefined): string {
  const pairs = hexPairs(hex);
  if (!pairs) return '';
  const bytes = Uint8Array.from(pairs, (pair) => {
    const b = parseInt(pair, 16);
    return Number.isNaN(b) ? 0 : b;
  });
  return lenientUtf8Decoder.decode(bytes);
}

function codePointUtf8Length(cp: number): number {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

export function utf8ByteLength(text: string | null | undefined): number {
  if (!text) return 0;
  return new TextEncoder().encode(text).length;
}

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

/** White space removed, upper-cased, cut into pairs joined by single spaces. */
export function formatHexPairs(text: string | null | undefined): string {
  const compact = String(text ?? '').replace(WHITE_SPACE, '').toUpperCase();
  const groups: string[] = [];
  for (let i = 0; i < compact.length; i += 2) groups.push(compact.slice(i, i + 2));
  return groups.join(' ');
}

// ---- byte text on the serial link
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

const COMPACT_UPPER_HEX = /^(?:[0-9A-F]{2})*$/;

/**
 * Byte text as upper-case digit pairs without separators (the form the native
 * side sends), or null when it is not whole bytes. Text already in that form
 * is answered as it is, without a copy.
 */
export function compactUpperHex(text: string): string | null {
  if (COMPACT_UPPER_HEX.test(text)) return text;
  const bytes = parseHexStrict(text);
  return bytes ? bytesToSpacedHex(bytes).replace(/ /g, '') : null;
}

/** "41007F" → "41 00 7F". */
export function spacedFromCompactHex(hex: string): string {
  if (hex.length <= 2) return hex;
  const parts = new Array<string>(hex.length >> 1);
  for (let i = 0; i < parts.length; i++) parts[i] = hex.slice(2 * i, 2 * i + 2);
  return parts.join(' ');
}

/** "41007F" → "A..": printable ASCII as itself, every other byte as ".". */
export function asciiFromCompactHex(hex: string): string {
  // Most records are short lines; a decoder call costs more than they do.
  if (hex.length <= 64) {
    let out = '';
    for (let i = 0; i < hex.length; i += 2) {
      const b = (DIGIT_VALUE[hex.charCodeAt(i)] << 4) | DIGIT_VALUE[hex.charCodeAt(i + 1)];
      out += String.fromCharCode(b >= 32 && b <= 126 ? b : 46);
    }
    return out;
  }
  const codes = new Uint8Array(hex.length >> 1);
  for (let i = 0; i < codes.length; i++) {
    const b = (DIGIT_VALUE[hex.charCodeAt(2 * i)] << 4) | DIGIT_VALUE[hex.charCodeAt(2 * i + 1)];
    codes[i] = b >= 32 && b <= 126 ? b : 46;
  }
  return ASCII_DECODER.decode(codes);
}
