import { parseHex, toHex } from '../../utils/bytes';
// Wire forms of parameter values. Integers are big-endian unless a name says
// otherwise; encoders never clamp unless the caller asks for it.

export type ByteList = readonly number[];

/** The value as a number; anything that is not a finite number gives fallback. */
export function toFiniteNumber(value: unknown, fallback = 0): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : fallback;
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isFinite(n) ? n : fallback;
  }
  return fallback;
}

/** The whole number a whole-number field is written as: the nearest, halves upwards. */
export const nearestWhole = (n: number): number => Math.floor(n + 0.5);

/** Nearest integer, halves upwards, limited to [lo, hi]; a non-finite value gives fallback. */
export function clamp(value: unknown, lo: number, hi: number, fallback: number): number {
  const n = toFiniteNumber(value, Number.NaN);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(hi, Math.max(lo, nearestWhole(n)));
}

// ---- decoding ----

const readU8 = (d: ByteList, at: number): number => (d[at] ?? 0) & 0xff;

function readUInt(d: ByteList, at: number, width: number): number {
  let v = 0;
  for (let i = 0; i < width; i += 1) v = v * 256 + readU8(d, at + i);
  return v;
}

export const readU16 = (d: ByteList, at: number): number => readUInt(d, at, 2);
export const readU24 = (d: ByteList, at: number): number => readUInt(d, at, 3);
export const readU32 = (d: ByteList, at: number): number => readUInt(d, at, 4);

export function readI16(d: ByteList, at: number): number {
  const v = readU16(d, at);
  return v > 0x7fff ? v - 0x10000 : v;
}

export function readI32(d: ByteList, at: number): number {
  const v = readU32(d, at);
  return v > 0x7fffffff ? v - 0x100000000 : v;
}

export const readI8 = (d: ByteList, at: number): number => {
  const v = readU8(d, at);
  return v > 127 ? v - 256 : v;
};

export function readF32(d: ByteList, at: number): number {
  const view = new DataView(new ArrayBuffer(4));
  for (let i = 0; i < 4; i += 1) view.setUint8(i, readU8(d, at + i));
  return view.getFloat32(0, false);
}

// ---- encoding ----

/** Low `width` bytes of trunc(value); non-numbers give 0. Negative values wrap (two's complement). */
function uintBytes(value: unknown, width: number): number[] {
  const n = Math.trunc(toFiniteNumber(value, 0));
  const modulus = 2 ** (8 * width);
  let v = ((n % modulus) + modulus) % modulus;
  const out = new Array<number>(width);
  for (let i = width - 1; i >= 0; i -= 1) {
    out[i] = v % 256;
    v = Math.floor(v / 256);
  }
  return out;
}

/** For fields that must not go negative: max(0, floor(x)) before taking the low bytes. */
export function nonNegativeUintBytes(value: unknown, width: number): number[] {
  return uintBytes(Math.max(0, Math.floor(toFiniteNumber(value, 0))), width);
}

export const u8 = (value: unknown): number => uintBytes(value, 1)[0];
export const u16 = (value: unknown): number[] => uintBytes(value, 2);
export const u24 = (value: unknown): number[] => uintBytes(value, 3);
export const u32 = (value: unknown): number[] => uintBytes(value, 4);

export function f32(value: unknown): number[] {
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, toFiniteNumber(value, 0), false);
  return [view.getUint8(0), view.getUint8(1), view.getUint8(2), view.getUint8(3)];
}

export const flagByte = (value: unknown): number => (value ? 1 : 0);

// ---- text forms ----

export function hex_text(bytes: ByteList): string {
  return toHex(bytes, { lowerCase: true });
}

/** Hexadecimal text to bytes, white space ignored; throws on odd length or a bad pair. */
export function parse_hex_text(text: unknown): number[] {
  const bytes = parseHex(text);
  if (bytes) return Array.from(bytes);
  const compact = String(text ?? '').replace(/\s+/g, '');
  if (compact.length % 2 !== 0) throw new Error('Hex string length must be even');
  const pair = (compact.match(/../g) ?? []).find((p) => !/^[0-9a-fA-F]{2}$/.test(p));
  throw new Error(`Invalid hex character: ${pair}`);
}

export const versionText = (bytes: ByteList): string => bytes.map((b) => String(b & 0xff)).join('.');

const lenientUtf8 = new TextDecoder('utf-8');
export const utf8DecodeLenient = (bytes: ByteList): string => lenientUtf8.decode(Uint8Array.from(bytes));
export const utf8EncodeBytes = (text: unknown): number[] => Array.from(new TextEncoder().encode(String(text ?? '')));
