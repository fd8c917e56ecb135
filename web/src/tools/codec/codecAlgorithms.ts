// Text, byte and checksum functions shared by the codec tool, the payload
// decoder and the firmware transfer. All pure and synchronous. UTF-8 and Base64
// come from the platform (TextEncoder/TextDecoder, atob/btoa: atob is the
// WHATWG forgiving Base64 decode); Base32 is the usual bitwise form; the CRCs
// are the product's one set in codec/crc.
import { crc16CcittFalse, crc16Modbus, crc32, crc8 } from '../../codec/crc';
import { bytesToCharCodes } from '../../utils/arrays';

const BASE32 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

function encodeUtf8(text: string): Uint8Array {
  return new TextEncoder().encode(text);
}

/** Strict: an invalid sequence throws instead of becoming U+FFFD. */
function decodeUtf8(bytes: Uint8Array): string {
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
}

function parseHex(text: string): Uint8Array {
  const digits = text.replace(/\s+/g, '');
  if (!digits || digits.length % 2 || /[^0-9a-fA-F]/.test(digits)) throw new Error('invalidHex');
  const out = new Uint8Array(digits.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(digits.slice(i * 2, i * 2 + 2), 16);
  return out;
}

function formatHex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
}

function encodeBase64(text: string): string {
  return btoa(bytesToCharCodes(encodeUtf8(text)));
}

function decodeBase64(text: string): string {
  const raw = atob(text.replace(/\s+/g, ''));
  return decodeUtf8(Uint8Array.from(raw, (c) => c.charCodeAt(0)));
}

function encodeBase32(text: string): string {
  const bytes = encodeUtf8(text);
  let out = '';
  let buffer = 0;
  let bits = 0;
  for (const b of bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += BASE32[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
    buffer &= (1 << bits) - 1;
  }
  if (bits > 0) out += BASE32[(buffer << (5 - bits)) & 31];
  while (out.length % 8) out += '=';
  return out;
}

function decodeBase32(text: string): string {
  const chars = text.toUpperCase().replace(/[\s=]+/g, '');
  if (!chars || /[^A-Z2-7]/.test(chars)) throw new Error('invalidBase32');
  const out: number[] = [];
  let buffer = 0;
  let bits = 0;
  for (const c of chars) {
    buffer = (buffer << 5) | BASE32.indexOf(c);
    bits += 5;
    if (bits >= 8) {
      out.push((buffer >> (bits - 8)) & 0xff);
      bits -= 8;
      buffer &= (1 << bits) - 1;
    }
  }
  return decodeUtf8(Uint8Array.from(out));
}

function computeXor(bytes: Uint8Array): number {
  let x = 0;
  for (const b of bytes) x ^= b;
  return x;
}

export const codecAlgorithms = Object.freeze({
  encodeUtf8,
  decodeUtf8,
  parseHex,
  formatHex,
  encodeBase64,
  decodeBase64,
  encodeBase32,
  decodeBase32,
  computeCrc8: crc8,
  computeCrc16Modbus: crc16Modbus,
  computeCrc16CcittFalse: crc16CcittFalse,
  computeCrc32: crc32,
  computeXor,
});

export default codecAlgorithms;
