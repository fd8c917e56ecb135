// The decoder tool's model: the published scripts as a list, the label of an
// entry, choosing an entry by device type, the reading view of a script and
// the test run of its `decodeUplink`.
import { DeviceTypeMeta, deviceTypeMemberName } from '@/devices/deviceTypes';
import { hexToBytes } from '@/codec/encodings';

interface DecoderEntry {
  /** "0x13": the script's file name without ".js". */
  deviceType: string;
  code: number;
  fallbackName: string;
  /** The published text, exactly as it is copied. */
  source: string;
}

const SCRIPTS = import.meta.glob<string>('./decoders/*.js', { query: '?raw', import: 'default', eager: true });

export function buildDecoderEntries(files: Record<string, string>): DecoderEntry[] {
  return Object.entries(files)
    .map(([path, source]) => {
      const deviceType = path.replace(/^.*\//, '').replace(/\.js$/, '');
      const code = Number.parseInt(deviceType, 16);
      return { deviceType, code, fallbackName: DeviceTypeMeta[code]?.name ?? deviceType, source };
    })
    .sort((a, b) => a.code - b.code);
}

export const DECODER_ENTRIES: readonly DecoderEntry[] = buildDecoderEntries(SCRIPTS);

type Translate = { t: (key: string) => string; te: (key: string) => boolean };

export function decoderEntryLabel(entry: DecoderEntry, { t, te }: Translate): string {
  const member = deviceTypeMemberName(entry.code);
  const key = member ? `device.device_type.${member}` : '';
  return `${entry.deviceType} · ${key && te(key) ? t(key) : entry.fallbackName}`;
}

/** A number, or a text read as ECMAScript reads it (decimal, or hexadecimal after 0x). */
const toNumber = (value: unknown): number => (typeof value === 'number' ? value : Number(String(value)));

/** The entry key of a device type ("0x13" for 19 or "19"), or nothing for a value that is no integer. */
function decoderKeyOf(value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined;
  const n = toNumber(value);
  if (!Number.isInteger(n)) return undefined;
  return `0x${n.toString(16).toUpperCase().padStart(2, '0')}`;
}

/** The entry to show for a device type; the current one when the type has no script. */
export function selectByDeviceType(value: unknown, current: string, entries: readonly DecoderEntry[] = DECODER_ENTRIES): string {
  const key = decoderKeyOf(value);
  return key && entries.some((e) => e.deviceType === key) ? key : current;
}

const REGEX_AFTER = new Set(['(', '=', ',', ':', '!', '?', '{', '[', ';']);

/**
 * The reading view of a compact script: one statement per line, blocks
 * indented by two spaces. Quotes and regular-expression literals are copied
 * untouched, so braces and semicolons inside them stay where they are. The
 * view only: what is copied is always the published text.
 */
export function formatDecoderSource(text: string): string {
  let out = '';
  let depth = 0;
  let quote: string | null = null;
  let regex = false;
  let escaped = false;
  let lastNonBlank = '';
  const breakLine = () => {
    out = out.replace(/\s+$/, '') + '\n' + '  '.repeat(depth);
  };
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quote !== null || regex) {
      out += ch;
      if (escaped) escaped = false;
      else if (ch === '\\') escaped = true;
      else if (quote !== null && ch === quote) quote = null;
      else if (regex && ch === '/') regex = false;
      lastNonBlank = ch;
      continue;
    }
    if (ch === '\r') continue;
    if (ch === '\n') {
      // The source's own line ends break the line too; its indentation is redone.
      breakLine();
      while (text[i + 1] === ' ' || text[i + 1] === '\t') i++;
      continue;
    }
    if (ch === '"' || ch === "'") {
      quote = ch;
      out += ch;
    } else if (ch === '/') {
      if (lastNonBlank === '' || REGEX_AFTER.has(lastNonBlank)) regex = true;
      out += ch;
    } else if (ch === '{') {
      out += ' {';
      depth += 1;
      breakLine();
    } else if (ch === '}') {
      depth = Math.max(0, depth - 1);
      breakLine();
      out += '}';
      const next = text[i + 1];
      if (next !== ';' && next !== ',' && next !== ')') breakLine();
    } else if (ch === ';') {
      out += ';';
      breakLine();
    } else {
      out += ch;
    }
    if (!/\s/.test(ch)) lastNonBlank = ch;
  }
  return out.trim();
}

type DecoderRunError = 'empty' | 'fPort' | 'missing' | 'invalid';
type DecoderRun = { ok: true; text: string; value: unknown } | { ok: false; error: DecoderRunError } | { ok: false; message: string };

type DecodeUplink = (input: { bytes: number[]; fPort: number }) => unknown;

/**
 * Runs the script's `decodeUplink` on a typed payload. The script is compiled
 * afresh each time, inside its own function, so no declaration of one run (or
 * one script) is seen by the next, and none becomes a global.
 */
export function runDecoder(source: string | undefined, payloadText: string, fPortText: string): DecoderRun {
  if (!payloadText.trim()) return { ok: false, error: 'empty' };
  const port = Number(fPortText);
  if (!Number.isInteger(port) || port < 0 || port > 255) return { ok: false, error: 'fPort' };
  if (!source) return { ok: false, error: 'missing' };
  try {
    const decodeUplink = new Function(`"use strict";\n${source}\nreturn decodeUplink;`)() as DecodeUplink;
    let bytes: Uint8Array;
    try {
      bytes = hexToBytes(payloadText);
    } catch {
      return { ok: false, error: 'invalid' };
    }
    const result = decodeUplink({ bytes: Array.from(bytes), fPort: port });
    return { ok: true, text: JSON.stringify(result, null, 2), value: result };
  } catch (error) {
    const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
    return message ? { ok: false, message } : { ok: false, error: 'invalid' };
  }
}
