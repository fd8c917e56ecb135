// Packing request items into batch frames (command FF) within the device's packet
// limit, the reply-size estimate, and the walk that splits a batch reply into items.
import {
  Command,
  command_meta,
  getCommandFixedReplyDataLength,
  getEffectiveCommand,
  is_dtu_round_command,
  is_rtu_command,
  DEVICE_MODEL_CODE,
} from '../codec/commands';
import { build_frame, FRAME_OVERHEAD, type BuiltFrame } from './frame';
import type { CommandData } from './types';
import { appendAll } from '../utils/arrays';

/** Request and expected reply of one frame each stay within this many bytes. */
export const max_pkg_len = 200;
/** Frame overhead plus the batch length byte. */
const BATCH_OVERHEAD = FRAME_OVERHEAD + 1;

function itemBytes(item: CommandData): number[] {
  return [item.instr & 0xff, ...item.data.map((v) => v & 0xff)];
}

function plainFrame(item: CommandData): BuiltFrame {
  return { buff: build_frame(item.instr, item.data), commands: [item] };
}

function closeBatch(bytes: number[], items: CommandData[]): BuiltFrame {
  return { buff: build_frame(Command.Batch, [bytes.length & 0xff, ...bytes]), commands: items };
}

export function build_batch_frame(items: readonly CommandData[]): BuiltFrame[] {
  if (items.length === 0) return [];
  if (items.length === 1) return [plainFrame(items[0])];

  const frames: BuiltFrame[] = [];
  let bytes: number[] = [];
  let carried: CommandData[] = [];
  let requestCount = BATCH_OVERHEAD;
  let replyCount = BATCH_OVERHEAD;

  for (const item of items) {
    const requestBytes = 1 + item.data.length;
    const replyBytes = item.is_set
      ? 1 + item.data.length
      : 1 + getCommandFixedReplyDataLength(getEffectiveCommand(item));
    if (requestCount + requestBytes > max_pkg_len || replyCount + replyBytes > max_pkg_len) {
      if (carried.length > 0) frames.push(closeBatch(bytes, carried));
      bytes = [];
      carried = [];
      requestCount = BATCH_OVERHEAD;
      replyCount = BATCH_OVERHEAD;
    }
    appendAll(bytes, itemBytes(item));
    carried.push(item);
    requestCount += requestBytes;
    replyCount += replyBytes;
  }
  if (carried.length > 0) frames.push(closeBatch(bytes, carried));
  return frames;
}

/** Commands whose replies are recognised only as single frames. */
function travelsAlone(item: CommandData): boolean {
  const code = getEffectiveCommand(item);
  return is_rtu_command(code) || is_dtu_round_command(code) || code === DEVICE_MODEL_CODE;
}

export function build_mixed_frames(items: readonly CommandData[]): BuiltFrame[] {
  const frames: BuiltFrame[] = [];
  let collected: CommandData[] = [];
  for (const item of items) {
    if (travelsAlone(item)) {
      appendAll(frames, build_batch_frame(collected));
      collected = [];
      frames.push(plainFrame(item));
    } else {
      collected.push(item);
    }
  }
  appendAll(frames, build_batch_frame(collected));
  return frames;
}

export function estimateCommandReplyBytes(items: readonly CommandData[]): number {
  let total = FRAME_OVERHEAD;
  for (const item of items) {
    total += item.is_set
      ? 1 + Math.max(1, item.data.length)
      : 1 + getCommandFixedReplyDataLength(getEffectiveCommand(item));
  }
  return total;
}

export interface BatchReplyItem {
  code: number;
  data: number[];
}

interface BatchWalk {
  items: BatchReplyItem[];
  /** The walk stopped before the end of the item bytes (or found none to walk). */
  stoppedEarly: boolean;
}

/** Where the walk reports; only the receive path passes one. */
interface BatchWalkLog {
  info(text: string): void;
  warn(text: string): void;
}

const lowerHex = (code: number) => code.toString(16);

/** Splits the data of a batch reply (L, items) into items. */
export function walkBatchReply(data: ArrayLike<number>, log?: BatchWalkLog): BatchWalk {
  if (data.length === 0) {
    log?.warn('Empty batch packet data');
    return { items: [], stoppedEarly: true };
  }
  const total = data[0];
  const present = data.length - 1;
  if (present < total) {
    log?.warn(`Batch payload incomplete. Expected: ${total}, Got: ${present}`);
    return { items: [], stoppedEarly: true };
  }
  log?.info(`<<< 解析批量指令 (TotalLen: ${total})`);

  const end = 1 + total;
  const items: BatchReplyItem[] = [];
  let pos = 1;
  while (pos < end) {
    const code = data[pos];
    if (!command_meta(code)) {
      log?.warn(`Unknown command code in batch: 0x${lowerHex(code)}`);
      return { items, stoppedEarly: true };
    }
    pos += 1;
    const remaining = end - pos;
    let length: number;
    if (code === Command.BaseInfo) {
      // Devices with the long identity record send it only as the last item.
      if (remaining === 27) {
        length = 27;
        log?.info('兼容模式: 检测到 BaseInfo(0x07) 长包 (27 bytes)');
      } else {
        length = 6;
      }
    } else if (code === Command.ItermScript || code === Command.ExtendFreq) {
      if (remaining === 0) {
        log?.warn(`Variable payload missing length byte for 0x${lowerHex(code)}`);
        return { items, stoppedEarly: true };
      }
      length = code === Command.ItermScript ? data[pos] + 1 : data[pos];
    } else if (code === Command.Test && items.length === 0) {
      length = remaining;
    } else {
      length = getCommandFixedReplyDataLength(code);
    }
    if (length > remaining) {
      log?.warn(`Insufficient data for command 0x${lowerHex(code)}. Expected: ${length}, Remaining: ${remaining}`);
      return { items, stoppedEarly: true };
    }
    const itemData: number[] = [];
    for (let i = 0; i < length; i++) itemData.push(data[pos + i]);
    items.push({ code, data: itemData });
    pos += length;
  }
  return { items, stoppedEarly: false };
}
