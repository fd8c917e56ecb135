// Rules of the classic layout's dense LoRaWAN block.
import { getUplinkFrequencies } from '@/devices/capabilities';

export const CLASSIC_BAUDS = [110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 43000, 57600, 76800, 115200] as const;
export const AS923_SUBBANDS: ReadonlyArray<{ label: string; value: number }> = [
  { label: 'AS923_1', value: 0 },
  { label: 'AS923_2', value: 16 },
  { label: 'AS923_3', value: 32 },
  { label: 'AS923_4', value: 48 },
];

type Tree = { extend?: { extend_freq?: unknown }; info?: { region?: unknown } } | null | undefined;

/** The device's own frequency list when it reported one, else the region's default table. */
export function channelCount(config: Tree): number {
  const reported = config?.extend?.extend_freq;
  if (Array.isArray(reported) && reported.length > 0) return reported.length;
  return getUplinkFrequencies(config?.info?.region).length;
}

export const channelValid = (value: unknown, count: number): boolean =>
  typeof value === 'number' && Number.isInteger(value) && value >= 0 && value < count;

/**
 * The end channel suggested when a start channel is committed: the end of the
 * start's block of eight, never past the last channel of the list.
 */
export function suggestChannelRange(start: number, count: number): { start: number; end: number } {
  const last = count - 1;
  const block = Math.min(7, last);
  if (start > last) return { start: last, end: last };
  return { start, end: Math.min(last, start + (block - (start % 8))) };
}

/** Valid when empty or exactly the given number of hexadecimal digits. */
export const hexFieldValid = (value: unknown, digits: number): boolean =>
  value === undefined || value === null || value === '' || (typeof value === 'string' && new RegExp(`^[0-9a-fA-F]{${digits}}$`).test(value));

/** Typed multicast text: hexadecimal digits only, upper case, cut to the length. */
export const multicastHex = (text: string, digits: number): string => text.replace(/[^0-9a-fA-F]/g, '').toUpperCase().slice(0, digits);
