// The device frame: CE DE | command | data | XOR | EC ED.
import type { CommandData } from './types';
import { toHex } from '../utils/bytes';

export const FRAME_HEADER: readonly number[] = Object.freeze([0xce, 0xde]);
export const FRAME_FOOTER: readonly number[] = Object.freeze([0xec, 0xed]);
export const FRAME_OVERHEAD = 6;

/** A frame ready to send, with the request items it carries in order. */
export interface BuiltFrame {
  buff: Uint8Array;
  commands: CommandData[];
}

export function xor(bytes: ArrayLike<number>): number {
  let value = 0;
  for (let i = 0; i < bytes.length; i++) value ^= bytes[i] & 0xff;
  return value;
}

export function build_frame(cmd: number, data: ArrayLike<number> = []): Uint8Array {
  const frame = new Uint8Array(data.length + FRAME_OVERHEAD);
  frame[0] = FRAME_HEADER[0];
  frame[1] = FRAME_HEADER[1];
  frame[2] = cmd & 0xff;
  let check = cmd & 0xff;
  for (let i = 0; i < data.length; i++) {
    const byte = data[i] & 0xff;
    frame[3 + i] = byte;
    check ^= byte;
  }
  frame[3 + data.length] = check;
  frame[4 + data.length] = FRAME_FOOTER[0];
  frame[5 + data.length] = FRAME_FOOTER[1];
  return frame;
}

/** Upper-case bytes separated by one space, as every frame log shows them. */
export function bytesToHex(bytes: ArrayLike<number>): string {
  return toHex(bytes, { separator: ' ' });
}

/** True when bytes [start, end) form a frame with header, footer and a matching check byte. */
export function isValidFrameAt(buf: ArrayLike<number>, start: number, end: number): boolean {
  if (end - start < FRAME_OVERHEAD) return false;
  if (buf[start] !== FRAME_HEADER[0] || buf[start + 1] !== FRAME_HEADER[1]) return false;
  if (buf[end - 2] !== FRAME_FOOTER[0] || buf[end - 1] !== FRAME_FOOTER[1]) return false;
  let check = 0;
  for (let i = start + 2; i < end - 3; i++) check ^= buf[i];
  return check === buf[end - 3];
}

/** Command and data of a frame (header to footer), without checking it. */
export function frameParts(frame: ArrayLike<number>): { cmd: number; data: number[]; check: number } {
  const data: number[] = [];
  for (let i = 3; i < frame.length - 3; i++) data.push(frame[i]);
  return { cmd: frame[2], data, check: frame[frame.length - 3] };
}
