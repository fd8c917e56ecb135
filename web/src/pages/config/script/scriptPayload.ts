// The payload editor of a script slot, as pure steps: the same bytes shown as
// text (UTF-8) or as hexadecimal pairs, kept within the slot's byte limit, and
// bytes that are not valid UTF-8 kept intact across a round trip through text.
import { bytes_to_hex, cut_to_utf8_limit, format_hex_pairs, hex_to_bytes, hex_to_text, normalize_hex, text_to_hex, utf8_length } from '@/devices/dtu/modbusRequest';

export type PayloadMode = 'hex' | 'ascii';

export interface PayloadRecord {
  script: string;
  hex: string;
}

export interface PayloadCardState {
  mode: PayloadMode;
  ascii: string;
  hexText: string;
  switched: boolean;
  stash: string;
  stashDiffers: boolean;
}

export const newPayloadState = (): PayloadCardState => ({ mode: 'hex', ascii: '', hexText: '', switched: false, stash: '', stashDiffers: false });

/** The model changed: both views follow it; a card the user has not switched opens in HEX. */
export function loadPayload(state: PayloadCardState, model: Partial<PayloadRecord> | null | undefined): PayloadCardState {
  return {
    ...state,
    ascii: String(model?.script ?? ''),
    hexText: format_hex_pairs(normalize_hex(model?.hex ?? '')),
    mode: state.switched ? state.mode : 'hex',
  };
}

export const byteCount = (state: PayloadCardState): number =>
  state.mode === 'ascii' ? utf8_length(state.ascii) : Math.floor(normalize_hex(state.hexText).length / 2);

/** Whether typing or pasting that yields `next` may happen at all. */
export const asciiInsertAllowed = (next: string, limit: number): boolean => utf8_length(next) <= limit;
export const hexInsertAllowed = (next: string, limit: number): boolean =>
  normalize_hex(next.replace(/[^0-9a-fA-F\s]/g, '')).length <= limit * 2;

/** After a text edit: cut to the limit on whole characters; the record carries its UTF-8 bytes. */
export function editAscii(state: PayloadCardState, text: string, limit: number): { state: PayloadCardState; emit: PayloadRecord } {
  const ascii = cut_to_utf8_limit(text, limit);
  return { state: { ...state, ascii }, emit: { script: ascii, hex: text_to_hex(ascii) } };
}

/** After a HEX edit: digits and blanks only, upper case, cut; an odd digit count emits nothing yet. */
export function editHex(state: PayloadCardState, raw: string, limit: number): { state: PayloadCardState; emit: PayloadRecord | null } {
  const digits = normalize_hex(raw.replace(/[^0-9a-fA-F\s]/g, '')).slice(0, limit * 2);
  const next = { ...state, hexText: format_hex_pairs(digits) };
  return { state: next, emit: digits.length % 2 === 0 ? { script: hex_to_text(digits), hex: digits } : null };
}

/** Leaving the HEX box: an odd digit count is refused and the stored value comes back. */
export function leaveHex(state: PayloadCardState, storedHex: string): { state: PayloadCardState; invalid: boolean; emit: PayloadRecord | null } {
  const digits = normalize_hex(state.hexText);
  if (digits.length % 2 !== 0) return { state: { ...state, hexText: format_hex_pairs(normalize_hex(storedHex)) }, invalid: true, emit: null };
  return { state, invalid: false, emit: { script: hex_to_text(digits), hex: digits } };
}

export function switchMode(state: PayloadCardState, to: PayloadMode): { state: PayloadCardState; emit: PayloadRecord } {
  if (to === 'hex') {
    const digits = state.stashDiffers ? state.stash : text_to_hex(state.ascii);
    return {
      state: { ...state, mode: 'hex', switched: true, hexText: format_hex_pairs(digits), stashDiffers: false },
      emit: { script: state.ascii, hex: digits },
    };
  }
  const digits = normalize_hex(state.hexText);
  const text = hex_to_text(digits);
  const bytes = hex_to_bytes(digits);
  const differs = !bytes || bytes_to_hex(bytes) !== text_to_hex(text);
  return {
    state: { ...state, mode: 'ascii', switched: true, ascii: text, stash: digits, stashDiffers: differs },
    emit: { script: text, hex: digits },
  };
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
    state: { ...state, mode: 'hex', switched: true, hexText: format_hex_pairs(digits), stashDiffers: false },
    emit: { script: hex_to_text(digits), hex: digits },
  };
}
