// The hexadecimal discipline of the key and identifier input.
import { formatHexPairs } from '../utils/bytes';

export const cleanHex = (text: string, maxBytes?: number): string => {
  const digits = text.replace(/[^0-9a-fA-F]/g, '').toLowerCase();
  return maxBytes ? digits.slice(0, maxBytes * 2) : digits;
};

export const hexPairs = (value: unknown): string => (typeof value === 'string' ? formatHexPairs(value).toLowerCase() : '');

/** Null when the committed text may stand, else the warning key and its parameters. */
export function hexCommitProblem(digits: string, maxBytes?: number): { key: string; params?: Record<string, unknown> } | null {
  if (maxBytes) return digits.length === maxBytes * 2 ? null : { key: 'msg.hex_bytes_exactly', params: { bytes: maxBytes } };
  return digits.length % 2 === 0 ? null : { key: 'msg.hex_must_be_even' };
}
