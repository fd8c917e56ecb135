// Script payload texts: normalised hexadecimal, UTF-8 in both directions, and
// Modbus RTU requests with their CRC built from their parts.
import { crc16Modbus } from '../../codec/crc';

/** All white space out, upper case: the stored form of a hexadecimal payload. */
export const normalize_hex = (text: unknown): string => String(text ?? '').replace(/\s+/g, '').toUpperCase();

/** "0103AB" → "01 03 AB"; a trailing lone digit stays on its own. */
export const format_hex_pairs = (hex: string): string => (normalize_hex(hex).match(/.{1,2}/g) ?? []).join(' ');

const encoder = new TextEncoder();

export const utf8_bytes = (text: string): number[] => [...encoder.encode(text)];
export const utf8_length = (text: string): number => encoder.encode(text).length;

export const bytes_to_hex = (bytes: readonly number[]): string =>
  bytes.map((b) => (b & 0xff).toString(16).toUpperCase().padStart(2, '0')).join('');

/** Bytes of a hexadecimal text; null for an odd digit count or anything but digits. */
export function hex_to_bytes(hex: string): number[] | null {
  const h = normalize_hex(hex);
  if (h.length % 2 !== 0 || !/^[0-9A-F]*$/.test(h)) return null;
  return (h.match(/../g) ?? []).map((pair) => parseInt(pair, 16));
}

/** The text of a payload's bytes; invalid sequences become U+FFFD, odd or empty digits the empty text. */
export function hex_to_text(hex: string): string {
  const bytes = hex_to_bytes(hex);
  if (!bytes || bytes.length === 0) return '';
  return new TextDecoder('utf-8', { fatal: false }).decode(new Uint8Array(bytes));
}

export const text_to_hex = (text: string): string => bytes_to_hex(utf8_bytes(text));

/** The longest prefix of `text`, whole characters only, whose UTF-8 form fits `maxBytes`. */
export function cut_to_utf8_limit(text: string, maxBytes: number): string {
  let out = '';
  let used = 0;
  for (const ch of text) {
    const n = utf8_length(ch);
    if (used + n > maxBytes) break;
    out += ch;
    used += n;
  }
  return out;
}

export type ModbusRequestFailure = 'empty' | 'header' | 'register' | 'hex' | 'length';

export interface ModbusRequestParts {
  address: string;
  functionCode: string;
  register: string;
  data: string;
}

export type ModbusRequestResult = { ok: true; hex: string; bytes: number } | { ok: false; error: ModbusRequestFailure };

/** A request frame's longest form: a Modbus RTU ADU is at most 256 bytes, two of them the CRC. */
export const MODBUS_REQUEST_MAX_BYTES = 254;

/** address + function + register + data + CRC (low byte first), as upper-case digits without blanks. */
export function build_modbus_rtu_request(parts: ModbusRequestParts): ModbusRequestResult {
  const address = normalize_hex(parts.address);
  const fn = normalize_hex(parts.functionCode);
  const register = normalize_hex(parts.register);
  const data = normalize_hex(parts.data);
  const all = [address, fn, register, data];
  if (all.some((p) => p.length === 0)) return { ok: false, error: 'empty' };
  if (address.length !== 2 || fn.length !== 2) return { ok: false, error: 'header' };
  if (register.length !== 4) return { ok: false, error: 'register' };
  if (all.some((p) => p.length % 2 !== 0 || !/^[0-9A-F]+$/.test(p))) return { ok: false, error: 'hex' };
  const joined = all.join('');
  if (joined.length / 2 > MODBUS_REQUEST_MAX_BYTES) return { ok: false, error: 'length' };
  const bytes = hex_to_bytes(joined) as number[];
  const crc = crc16Modbus(bytes);
  const hex = joined + bytes_to_hex([crc & 0xff, crc >> 8]);
  return { ok: true, hex, bytes: hex.length / 2 };
}
