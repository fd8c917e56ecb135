// The device's side of the framing: CE DE, command, data, check byte (XOR of the
// command and data), EC ED. Written apart from the engine's framing so that a fault
// in one is caught by the other.
import { DTU_ROUND_RECORD_LENGTH } from './codes';

const HEADER = [0xce, 0xde] as const;
const FOOTER = [0xec, 0xed] as const;
/** Header, command, check byte and footer. */
const FRAME_OVERHEAD = 6;
/** The device's receive buffer; a request that does not fit is dropped. */
const RECEIVE_BUFFER_SIZE = 4096;

function checkByte(cmd: number, data: ArrayLike<number>): number {
  let x = cmd & 0xff;
  for (let i = 0; i < data.length; i++) x ^= data[i] & 0xff;
  return x;
}

export function frame(cmd: number, data: ArrayLike<number> = []): Uint8Array {
  return Uint8Array.from([...HEADER, cmd & 0xff, ...Array.from(data, (b) => b & 0xff), checkByte(cmd, data), ...FOOTER]);
}

/** Upper-case hex with one space between bytes, as the device's console prints frames. */
export function hex(bytes: ArrayLike<number>): string {
  return Array.from(bytes, (b) => (b & 0xff).toString(16).toUpperCase().padStart(2, '0')).join(' ');
}

/** Bytes of a hex text with any separators ("CE DE 02", "cede02"). */
export function unhex(text: string): number[] {
  const digits = text.replace(/[^0-9a-fA-F]/g, '');
  const bytes: number[] = [];
  for (let i = 0; i + 1 < digits.length; i += 2) bytes.push(parseInt(digits.slice(i, i + 2), 16));
  return bytes;
}

function checks(buf: readonly number[], start: number, end: number): boolean {
  if (end - start < FRAME_OVERHEAD) return false;
  if (buf[start] !== HEADER[0] || buf[start + 1] !== HEADER[1]) return false;
  if (buf[end - 2] !== FOOTER[0] || buf[end - 1] !== FOOTER[1]) return false;
  let x = 0;
  for (let i = start + 2; i < end - 3; i++) x ^= buf[i];
  return x === buf[end - 3];
}

/**
 * Cuts request frames out of the bytes the device hears, in chunks of any size.
 * Only frames whose check byte holds come out: data may hold EC ED, so a footer
 * that fails the check is not taken as the end while a later one may still pass,
 * and a frame that never passes is dropped once a good frame follows it.
 */
export class RequestReceiver {
  private buf: number[] = [];

  constructor(private readonly onFrame: (frame: Uint8Array) => void) {}

  push(chunk: ArrayLike<number>): void {
    for (let i = 0; i < chunk.length; i++) {
      if (this.buf.length >= RECEIVE_BUFFER_SIZE) this.buf = [];
      this.buf.push(chunk[i] & 0xff);
    }
    for (let next = this.next(); next; next = this.next()) this.onFrame(next);
  }

  private next(): Uint8Array | null {
    for (;;) {
      const buf = this.buf;
      const start = this.headerAt(0);
      if (start < 0) {
        this.buf = buf.length > 0 && buf[buf.length - 1] === HEADER[0] ? [HEADER[0]] : [];
        return null;
      }
      if (start > 0) buf.splice(0, start);
      if (buf.length < 3) return null;
      const fixed = DTU_ROUND_RECORD_LENGTH[buf[2]];
      if (fixed !== undefined) {
        const total = fixed + FRAME_OVERHEAD;
        if (buf.length < total) return null;
        if (checks(buf, 0, total)) return this.take(total);
        buf.splice(0, 2);
        continue;
      }
      let resync = -1;
      for (let f = 4; f + 1 < buf.length && resync < 0; f++) {
        if (buf[f] !== FOOTER[0] || buf[f + 1] !== FOOTER[1]) continue;
        if (checks(buf, 0, f + 2)) return this.take(f + 2);
        for (let h = this.headerAt(1); h >= 0 && h < f; h = this.headerAt(h + 1)) {
          if (checks(buf, h, f + 2)) {
            resync = h;
            break;
          }
        }
      }
      if (resync < 0) return null;
      buf.splice(0, resync);
    }
  }

  private headerAt(from: number): number {
    for (let i = from; i + 1 < this.buf.length; i++) if (this.buf[i] === HEADER[0] && this.buf[i + 1] === HEADER[1]) return i;
    return -1;
  }

  private take(end: number): Uint8Array {
    return Uint8Array.from(this.buf.splice(0, end));
  }
}
