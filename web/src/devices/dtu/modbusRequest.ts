// Script payload texts: normalised hexadecimal, UTF-8 in both directions, and
// Modbus RTU requests with their CRC built from their parts.
import { buildModbusRtuFrame } from '../../codec/modbus';
import { formatHexPairs, parseHex, toHex, truncateToUtf8Bytes } from '../../utils/bytes';
import { errorText } from '../../utils/errors';

/** All white space out, upper case: the stored form of a hexadecimal payload. */
export const normalizeHex = (text: unknown): string => String(text ?? '').replace(/\s+/g, '').toUpperCase();

/** "0103AB" → "01 03 AB"; a trailing lone digit stays on its own. */
export const format_hex_pairs = (hex: string): string => formatHexPairs(hex);

const encoder = new TextEncoder();

export const utf8Bytes = (text: string): number[] => [...encoder.encode(text)];

export const bytes_to_hex = (bytes: readonly number[]): string => toHex(bytes);

/** Bytes of a hexadecimal text; null for an odd digit count or anything but digits. */
export function parseHexBytes(hex: string): number[] | null {
  const bytes = parseHex(hex);
  return bytes && Array.from(bytes);
}

/** The text of a payload's bytes; invalid sequences become U+FFFD, odd or empty digits the empty text. */
export function hexToText(hex: string): string {
  const bytes = parseHexBytes(hex);
  if (!bytes || bytes.length === 0) return '';
  return new TextDecoder('utf-8', { fatal: false }).decode(new Uint8Array(bytes));
}

/** The longest prefix of `text`, whole characters only, whose UTF-8 form fits `maxBytes`. */
export const cutToUtf8Limit = (text: string, maxBytes: number): string => truncateToUtf8Bytes(text, maxBytes);

type ModbusRequestFailure = 'empty' | 'header' | 'register' | 'hex' | 'length';

interface ModbusRequestParts {
  address: string;
  functionCode: string;
  register: string;
  data: string;
}

type ModbusRequestResult = { ok: true; hex: string; bytes: number } | { ok: false; error: ModbusRequestFailure };

/** address + function + register + data + CRC (low byte first), as upper-case digits without blanks. */
export function build_modbus_rtu_request(parts: ModbusRequestParts): ModbusRequestResult {
  try {
    const hex = buildModbusRtuFrame(parts);
    return { ok: true, hex, bytes: hex.length / 2 };
  } catch (error) {
    return { ok: false, error: errorText(error) as ModbusRequestFailure };
  }
}
