// The payload editor of a script slot, as pure steps: the same bytes shown as
// text or as hexadecimal pairs, kept within the slot's byte limit. The text
// view writes bytes that are not printable as escapes (\r, \n, \xNN), so
// every payload, binary ones included, goes through it and back unchanged.
// Only typing changes the record: switching the view or focusing a box does not.
import { bytes_to_hex, format_hex_pairs, parseHexBytes, normalizeHex, utf8Bytes } from '@/devices/dtu/modbusRequest';
import { escapePayload, scriptTextOfBytes, unescapePayload } from '@/codec/payloadText';

export type PayloadMode = 'hex' | 'ascii';

export interface PayloadRecord {
  script: string;
  hex: string;
}

interface PayloadCardState {
  mode: PayloadMode;
  ascii: string;
  hexText: string;
  switched: boolean;
}

export const newPayloadState = (): PayloadCardState => ({ mode: 'hex', ascii: '', hexText: '', switched: false });

/** The bytes a record puts on the device: its hexadecimal form when it has a valid one, else its text. */
function payloadBytes(model: Partial<PayloadRecord> | null | undefined): number[] {
  const hex = String(model?.hex ?? '');
  const bytes = hex.trim() !== '' ? parseHexBytes(hex) : null;
  return bytes ?? utf8Bytes(String(model?.script ?? ''));
}

/** The record for some bytes, its text as the device's read would give it. */
const payloadRecord = (bytes: readonly number[]): PayloadRecord => ({ script: scriptTextOfBytes(bytes), hex: bytes_to_hex(bytes) });

const sameBytes = (a: readonly number[], b: readonly number[]): boolean => a.length === b.length && a.every((x, i) => x === b[i]);

/**
 * The model changed: both views follow it; a card the user has not switched
 * opens in HEX. A box whose text already stands for the model's bytes keeps
 * that text, so a half-typed escape or digit is not rewritten under the cursor.
 */
export function loadPayload(state: PayloadCardState, model: Partial<PayloadRecord> | null | undefined): PayloadCardState {
  const bytes = payloadBytes(model);
  const typedHex = parseHexBytes(state.hexText);
  return {
    ...state,
    ascii: sameBytes(unescapePayload(state.ascii), bytes) ? state.ascii : escapePayload(bytes),
    hexText: typedHex && sameBytes(typedHex, bytes) ? state.hexText : format_hex_pairs(bytes_to_hex(bytes)),
    mode: state.switched ? state.mode : 'hex',
  };
}

export const byteCount = (state: PayloadCardState): number =>
  state.mode === 'ascii' ? unescapePayload(state.ascii).length : Math.floor(normalizeHex(state.hexText).length / 2);

/** Whether typing or pasting that yields `next` may happen at all. */
export const asciiInsertAllowed = (next: string, limit: number): boolean => unescapePayload(next).length <= limit;
export const hexInsertAllowed = (next: string, limit: number): boolean =>
  normalizeHex(next.replace(/[^0-9a-fA-F\s]/g, '')).length <= limit * 2;

/** The longest prefix of `text`, whole characters only, whose bytes fit `limit`. */
function cutToLimit(text: string, limit: number): string {
  if (unescapePayload(text).length <= limit) return text;
  let out = '';
  for (const ch of text) {
    if (unescapePayload(out + ch).length > limit) break;
    out += ch;
  }
  return out;
}

/**
 * After a text edit: cut to the limit; `emit` is the record of the typed bytes,
 * or null when they are the bytes the model already holds.
 */
export function editAscii(
  state: PayloadCardState,
  text: string,
  limit: number,
  model?: Partial<PayloadRecord> | null,
): { state: PayloadCardState; emit: PayloadRecord | null } {
  const ascii = cutToLimit(text, limit);
  const bytes = unescapePayload(ascii);
  const unchanged = model !== undefined && sameBytes(bytes, payloadBytes(model));
  return { state: { ...state, ascii }, emit: unchanged ? null : payloadRecord(bytes) };
}

/** Leaving the text box: it shows the bytes in their plain escaped form again. */
export const leaveAscii = (state: PayloadCardState): PayloadCardState => ({ ...state, ascii: escapePayload(unescapePayload(state.ascii)) });

/** After a HEX edit: digits and blanks only, upper case, cut; an odd digit count emits nothing yet. */
export function editHex(
  state: PayloadCardState,
  raw: string,
  limit: number,
  model?: Partial<PayloadRecord> | null,
): { state: PayloadCardState; emit: PayloadRecord | null } {
  const digits = normalizeHex(raw.replace(/[^0-9a-fA-F\s]/g, '')).slice(0, limit * 2);
  const next = { ...state, hexText: format_hex_pairs(digits) };
  const bytes = parseHexBytes(digits);
  const unchanged = !bytes || (model !== undefined && sameBytes(bytes, payloadBytes(model)));
  return { state: next, emit: unchanged ? null : payloadRecord(bytes) };
}

/** Leaving the HEX box: an odd digit count is refused and the stored value comes back; the same bytes emit nothing. */
export function leaveHex(state: PayloadCardState, model: Partial<PayloadRecord> | null | undefined): { state: PayloadCardState; invalid: boolean; emit: PayloadRecord | null } {
  const bytes = parseHexBytes(state.hexText);
  if (!bytes) return { state: { ...state, hexText: format_hex_pairs(bytes_to_hex(payloadBytes(model))) }, invalid: true, emit: null };
  return { state, invalid: false, emit: sameBytes(bytes, payloadBytes(model)) ? null : payloadRecord(bytes) };
}

/** Another view of the same bytes; the record is left as it is. */
export function switchMode(state: PayloadCardState, to: PayloadMode, model: Partial<PayloadRecord> | null | undefined): PayloadCardState {
  const bytes = payloadBytes(model);
  return { ...state, mode: to, switched: true, ascii: escapePayload(bytes), hexText: format_hex_pairs(bytes_to_hex(bytes)) };
}

/**
 * A request from the Modbus builder. One longer than the slot is refused rather
 * than cut: a cut request loses its CRC and the instrument would never answer it.
 */
export function acceptGenerated(state: PayloadCardState, hex: string, limit: number): { ok: true; state: PayloadCardState; emit: PayloadRecord } | { ok: false; bytes: number } {
  const digits = normalizeHex(hex);
  if (digits.length > limit * 2) return { ok: false, bytes: Math.ceil(digits.length / 2) };
  return {
    ok: true,
    state: { ...state, mode: 'hex', switched: true, hexText: format_hex_pairs(digits) },
    emit: payloadRecord(parseHexBytes(digits) ?? []),
  };
}
