// Cuts device frames out of a byte stream that arrives in chunks of any size.
// Shared by the engine's receive path, the device emulator and the benchmark.
import { dtu_round_command_lengths } from '../codec/commands';
import { FRAME_OVERHEAD, isValidFrameAt } from './frame';

export const BUFFER_MAX_SIZE = 4096;

const HEADER0 = 0xce;
const HEADER1 = 0xde;
const FOOTER0 = 0xec;
const FOOTER1 = 0xed;

export class FrameReceiver {
  receive_buffer = new Uint8Array(BUFFER_MAX_SIZE);
  receive_buffer_len = 0;

  /**
   * @param onFrame every extracted frame (header to footer), in stream order
   * @param onOverflow the buffer filled up without yielding a frame and was emptied
   */
  constructor(
    private readonly onFrame: (frame: Uint8Array) => void,
    private readonly onOverflow: () => void = () => {},
  ) {}

  push(chunk: ArrayLike<number>): void {
    let offset = 0;
    while (offset < chunk.length) {
      if (this.receive_buffer_len >= BUFFER_MAX_SIZE) {
        this.onOverflow();
        this.receive_buffer_len = 0;
      }
      const room = BUFFER_MAX_SIZE - this.receive_buffer_len;
      const take = Math.min(room, chunk.length - offset);
      for (let i = 0; i < take; i++) this.receive_buffer[this.receive_buffer_len + i] = chunk[offset + i] & 0xff;
      this.receive_buffer_len += take;
      offset += take;
      this.process_buffer();
    }
  }

  process_buffer(): void {
    for (let frame = this.extract_packet(); frame; frame = this.extract_packet()) this.onFrame(frame);
  }

  /** Drops everything held, with a fresh array. */
  reset(): void {
    this.receive_buffer = new Uint8Array(BUFFER_MAX_SIZE);
    this.receive_buffer_len = 0;
  }

  extract_packet(): Uint8Array | null {
    for (;;) {
      const buf = this.receive_buffer;
      const len = this.receive_buffer_len;
      const header = this.findHeader(0);
      if (header < 0) {
        if (len > 0 && buf[len - 1] === HEADER0) {
          buf[0] = HEADER0;
          this.receive_buffer_len = 1;
        } else {
          this.receive_buffer_len = 0;
        }
        return null;
      }
      if (header > 0) this.drop(header);
      if (this.receive_buffer_len < 3) return null;

      const cmd = buf[2];
      const fixed = dtu_round_command_lengths[cmd];
      if (fixed !== undefined) {
        const total = fixed + FRAME_OVERHEAD;
        if (this.receive_buffer_len < total) return null;
        if (buf[total - 2] === FOOTER0 && buf[total - 1] === FOOTER1) return this.take(total);
        this.drop(2);
        continue;
      }

      const decision = this.findFrameEnd();
      if (decision.kind === 'frame') return this.take(decision.end);
      if (decision.kind === 'wait') return null;
      if (decision.kind === 'reject') return this.take(decision.end);
      this.drop(decision.at);
    }
  }

  private findHeader(from: number): number {
    const buf = this.receive_buffer;
    const last = this.receive_buffer_len - 1;
    for (let i = from; i < last; i++) if (buf[i] === HEADER0 && buf[i + 1] === HEADER1) return i;
    return -1;
  }

  /**
   * Where the frame that starts at offset 0 ends. Data bytes may hold EC ED, so the
   * first footer whose candidate fails its check is not the end: a later footer that
   * makes the check pass is. The header is given up only once a complete valid frame
   * begins at a later header; until then the rest of the frame may still be coming.
   */
  private findFrameEnd():
    | { kind: 'frame'; end: number }
    | { kind: 'wait' }
    | { kind: 'reject'; end: number }
    | { kind: 'resync'; at: number } {
    const buf = this.receive_buffer;
    const len = this.receive_buffer_len;
    let firstEnd = -1;
    for (let f = 2; f + 1 < len; f++) {
      if (buf[f] !== FOOTER0 || buf[f + 1] !== FOOTER1) continue;
      const end = f + 2;
      const first = firstEnd < 0;
      if (first) firstEnd = end;
      if (first && isValidFrameAt(buf, 0, end)) return { kind: 'frame', end };
      const inner = this.validFrameStartEndingAt(end);
      if (inner >= 0) {
        // The first candidate stands apart from the good frame: hand it on so that its
        // failed check is reported. Otherwise the false header overlaps the good frame.
        return inner >= firstEnd ? { kind: 'reject', end: firstEnd } : { kind: 'resync', at: inner };
      }
      if (!first && isValidFrameAt(buf, 0, end)) return { kind: 'frame', end };
    }
    return { kind: 'wait' };
  }

  /** A header after offset 0 that begins a valid frame ending at `end`, or -1. */
  private validFrameStartEndingAt(end: number): number {
    const buf = this.receive_buffer;
    const check = buf[end - 3];
    // XOR of bytes [i, end - 3), grown backwards from the check byte.
    let x = 0;
    for (let i = end - 4; i >= 4; i--) {
      x ^= buf[i];
      if (buf[i - 2] === HEADER0 && buf[i - 1] === HEADER1 && x === check) {
        const start = i - 2;
        if (dtu_round_command_lengths[buf[i]] === undefined || end - start === dtu_round_command_lengths[buf[i]] + FRAME_OVERHEAD) {
          return start;
        }
      }
    }
    return -1;
  }

  private take(end: number): Uint8Array {
    const frame = this.receive_buffer.slice(0, end);
    this.drop(end);
    return frame;
  }

  private drop(count: number): void {
    const buf = this.receive_buffer;
    buf.copyWithin(0, count, this.receive_buffer_len);
    this.receive_buffer_len -= count;
  }
}
