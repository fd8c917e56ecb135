// The payload editor of a script slot, as pure steps: the same bytes shown as
// text or as hexadecimal pairs, kept within the slot's byte limit. The text
// view writes bytes that are not printable as escapes (\r, \n, \xNN), so
// every payload, binary ones included, goes through it and back unchanged.
// Only typing changes the record: switching the view or focusing a box does not.
import { bytes_to_hex, format_hex_pairs, hex_to_bytes, normalize_hex, utf8_bytes } from '@/devices/dtu/modbusRequest';
import { escape_payload, script_text_of_bytes, unescape_payload } from '@/codec/payloadText';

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
function payload_bytes(model: Partial<PayloadRecord> | null | undefined): number[] {
  const hex = String(model?.hex ?? '');
  const bytes = hex.trim() !== '' ? hex_to_bytes(hex) : null;
  return bytes ?? utf8_bytes(String(model?.script ?? ''));
}

/** The record for some bytes, its text as the device's read would give it. */
const payload_record = (bytes: readonly number[]): PayloadRecord => ({ script: script_text_of_bytes(bytes), hex: bytes_to_hex(bytes) });

const sameBytes = (a: readonly number[], b: readonly number[]): boolean => a.length === b.length && a.every((x, i) => x === b[i]);

/**
 * The model changed: both views follow it; a card the user has not switched
 * opens in HEX. A box whose text already stands for the model's bytes keeps
 * that text, so a half-typed escape or digit is not rewritten under the cursor.
 */
export function loadPayload(state: PayloadCardState, model: Partial<PayloadRecord> | null | undefined): PayloadCardState {
  const bytes = payload_bytes(model);
  const typedHex = hex_to_bytes(state.hexText);
  return {
    ...state,
    ascii: sameBytes(unescape_payload(state.ascii), bytes) ? state.ascii : escape_payload(bytes),
    hexText: typedHex && sameBytes(typedHex, bytes) ? state.hexText : format_hex_pairs(bytes_to_hex(bytes)),
    mode: state.switched ? state.mode : 'hex',
  };
}

export const byteCount = (state: PayloadCardState): number =>
  state.mode === 'ascii' ? unescape_payload(state.ascii).length : Math.floor(normalize_hex(state.hexText).length / 2);

/** Whether typing or pasting that yields `next` may happen at all. */
export const asciiInsertAllowed = (next: string, limit: number): boolean => unescape_payload(next).length <= limit;
export const hexInsertAllowed = (next: string, limit: number): boolean =>
  normalize_hex(next.replace(/[^0-9a-fA-F\s]/g, '')).length <= limit * 2;

/** The longest prefix of `text`, whole characters only, whose bytes fit `limit`. */
function cutToLimit(text: string, limit: number): string {
  if (unescape_payload(text).length <= limit) return text;
  let out = '';
  for (const ch of text) {
    if (unescape_payload(out + ch).length > limit) break;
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
  const bytes = unescape_payload(ascii);
  const unchanged = model !== undefined && sameBytes(bytes, payload_bytes(model));
  return { state: { ...state, ascii }, emit: unchanged ? null : payload_record(bytes) };
}

/** Leaving the text box: it shows the bytes in their plain escaped form again. */
export const leaveAscii = (state: PayloadCardState): PayloadCardState => ({ ...state, ascii: escape_payload(unescape_payload(state.ascii)) });

/** After a HEX edit: digits and blanks only, upper case, cut; an odd digit count emits nothing yet. */
export function editHex(
  state: PayloadCardState,
  raw: string,
  limit: number,
  model?: Partial<PayloadRecord> | null,
): { state: PayloadCardState; emit: PayloadRecord | null } {
  const digits = normalize_hex(raw.replace(/[^0-9a-fA-F\s]/g, '')).slice(0, limit * 2);
  const next = { ...state, hexText: format_hex_pairs(digits) };
  const bytes = hex_to_bytes(digits);
  const unchanged = !bytes || (model !== undefined && sameBytes(bytes, payload_bytes(model)));
  return { state: next, emit: unchanged ? null : payload_record(bytes) };
}

/** Leaving the HEX box: an odd digit count is refused and the stored value comes back; the same bytes emit nothing. */
export function leaveHex(state: PayloadCardState, model: Partial<PayloadRecord> | null | undefined): { state: PayloadCardState; invalid: boolean; emit: PayloadRecord | null } {
  const bytes = hex_to_bytes(state.hexText);
  if (!bytes) return { state: { ...state, hexText: format_hex_pairs(bytes_to_hex(payload_bytes(model))) }, invalid: true, emit: null };
  return { state, invalid: false, emit: sameBytes(bytes, payload_bytes(model)) ? null : payload_record(bytes) };
}

/** Another view of the same bytes; the record is left as it is. */
export function switchMode(state: PayloadCardState, to: PayloadMode, model: Partial<PayloadRecord> | null | undefined): PayloadCardState {
  const bytes = payload_bytes(model);
  return { ...state, mode: to, switched: true, ascii: escape_payload(bytes), hexText: format_hex_pairs(bytes_to_hex(bytes)) };
}

/**
 * A request from the Modbus builder. One longer than the slot is refused rather
 * than cut: a cut request loses its CRC and the instrument would never answer it.
 */
export function acceptGenerated(state: PayloadCardState, hex: string, limit: number): { ok: true; state: PayloadCardState; emit: PayloadRecord } | { ok: false; bytes: number } {
  const digits = normalize_hex(hex);
  if (digits.length > limit * 2) return { ok: false, bytes: Math.ceil(digits.length / 2) };
  return {
    ok: true,
    state: { ...state, mode: 'hex', switched: true, hexText: format_hex_pairs(digits) },
    emit: payload_record(hex_to_bytes(digits) ?? []),
  };
}
