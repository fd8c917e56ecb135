// How the log panel shows one entry: its tag, and its payload as the stored hex
// or as the characters that hex stands for.
import type { LogEntry } from '@/stores/logStore';
import { bytesToAscii, parseHex } from '@/utils/bytes';

export type LogViewMode = 'hex' | 'ascii';

/** Bytes 32 to 126 as their characters, every other byte as "."; text that is not hex stays as it is. */
export function hexToAscii(hex: string): string {
  const bytes = parseHex(hex);
  return bytes ? bytesToAscii(bytes) : hex;
}

export function logPayload(entry: LogEntry, mode: LogViewMode): string {
  if (mode === 'hex') return entry.data || entry.message || '';
  return entry.data ? hexToAscii(entry.data) : entry.message;
}

export const logTag = (entry: LogEntry): string => entry.type.toUpperCase();

/** Within this distance of the bottom the list follows new rows. */
const FOLLOW_BOTTOM_PX = 48;

export function isAtEnd(el: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  return el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_BOTTOM_PX;
}
