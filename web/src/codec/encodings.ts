// Text encodings of bytes (UTF-8, Base32, Base64, hex) and the XOR checksum,
// for the codec tool, the payload decoder and the firmware transfer. Every
// function is pure; a failure raises an Error whose message is a short code
// ("invalidHex", "invalidBase32") the callers translate. UTF-8 and Base64 come
// from the platform (atob is the WHATWG forgiving Base64 decode).
import { parseHex } from '../utils/bytes';

type Bytes = Uint8Array | readonly number[];

const fatalUtf8Decoder = new TextDecoder('utf-8', { fatal: true });
const utf8Encoder = new TextEncoder();
const WHITE_SPACE = /\s+/g;

export function utf8Encode(text: string): Uint8Array {
  return utf8Encoder.encode(text);
}

/** Strict UTF-8: a leading BOM is dropped, an invalid sequence throws. */
export function utf8Decode(bytes: Bytes): string {
  return fatalUtf8Decoder.decode(toUint8(bytes));
}

function toUint8(bytes: Bytes): Uint8Array {
  return bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes, (b) => b & 0xff);
}

/** At least one byte of hex, white space allowed between digits; anything else throws "invalidHex". */
export function hexToBytes(text: string): Uint8Array {
  const bytes = parseHex(text, { allowEmpty: false });
  if (!bytes) throw new Error('invalidHex');
  return bytes;
}

const BASE32_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

export function base32Encode(text: string): string {
  const bytes = utf8Encode(text);
  let out = '';
  let buffer = 0;
  let bits = 0;
  for (const b of bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += BASE32_ALPHABET[(buffer >>> (bits - 5)) & 31];
      bits -= 5;
    }
    buffer &= (1 << bits) - 1;
  }
  if (bits > 0) out += BASE32_ALPHABET[(buffer << (5 - bits)) & 31];
  while (out.length % 8 !== 0) out += '=';
  return out;
}

export function base32Decode(text: string): string {
  const compact = String(text ?? '').toUpperCase().replace(WHITE_SPACE, '').replace(/=/g, '');
  if (compact.length === 0 || !/^[A-Z2-7]+$/.test(compact)) throw new Error('invalidBase32');
  const out: number[] = [];
  let buffer = 0;
  let bits = 0;
  for (const ch of compact) {
    buffer = (buffer << 5) | BASE32_ALPHABET.indexOf(ch);
    bits += 5;
    if (bits >= 8) {
      out.push((buffer >>> (bits - 8)) & 0xff);
      bits -= 8;
    }
    buffer &= (1 << bits) - 1;
  }
  return utf8Decode(out);
}

export function base64Encode(text: string): string {
  let binary = '';
  for (const b of utf8Encode(text)) binary += String.fromCharCode(b);
  return btoa(binary);
}

/** Forgiving base64 (padding optional), as implemented by atob. */
export function base64Decode(text: string): string {
  const binary = atob(String(text ?? '').replace(WHITE_SPACE, ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return utf8Decode(bytes);
}

export function xorChecksum(bytes: Bytes): number {
  let x = 0;
  for (const b of toUint8(bytes)) x ^= b;
  return x & 0xff;
}
