// TimeoutOrder (0x84): devices answer it in one of two layouts, or with four
// zero bytes that fit both. The layout seen when reading is remembered per
// parameter model so that a later write goes back in the same layout.
import { Command } from '../../codec/commands';
import { DeviceLimitError, pathLabel } from '../../devices/deviceLimits';
import type { ProtocolParam } from '../../devices/model/protocolParam';
import type { HandlerContext, InstructionHandler } from './context';
import { makeHandler } from './configHandlers';
import { clamp, readU16, u16 } from './values';

type TimeoutFormat = 'ambiguous' | 'range-u16' | 'legacy-u8';

interface TimeoutFormatMemory {
  format: TimeoutFormat;
  bytes: number[];
}

const TIMEOUT_ORDER_LENGTH = 32;
const RANGE_MAX = 36000;
const LEGACY_MAX = 60;

// Keyed by model object: a new model (every full read) starts without memory,
// and a model that is dropped takes its memory with it.
const memories = new WeakMap<object, TimeoutFormatMemory>();

export function timeout_format_memory(model: object): TimeoutFormatMemory | undefined {
  return memories.get(model);
}

function classifyTimeoutOrder(data: readonly number[]): TimeoutFormat {
  if (data[0] === 0 && data[1] === 0 && data[2] === 0 && data[3] === 0) return 'ambiguous';
  const a = readU16(data, 0);
  const b = readU16(data, 2);
  return a <= b && b <= RANGE_MAX ? 'range-u16' : 'legacy-u8';
}

function padded(data: readonly number[]): number[] {
  const out = new Array<number>(TIMEOUT_ORDER_LENGTH).fill(0);
  for (let i = 0; i < Math.min(TIMEOUT_ORDER_LENGTH, data.length); i += 1) out[i] = data[i] & 0xff;
  return out;
}

function encodeRange(p: ProtocolParam): number[] {
  const t = p.timeout;
  const min = clamp(t?.activate_backoff_min, 0, RANGE_MAX, 0);
  const max = clamp(t?.activate_backoff_max, min, RANGE_MAX, min);
  const out = new Array<number>(TIMEOUT_ORDER_LENGTH).fill(0);
  out.splice(0, 2, ...u16(min));
  out.splice(2, 2, ...u16(max));
  if (Array.isArray(t?.ref_3)) {
    t.ref_3.slice(0, TIMEOUT_ORDER_LENGTH - 4).forEach((v, i) => (out[4 + i] = Number(v) & 0xff));
  }
  return out;
}

type BackoffKey = 'activate_backoff_min' | 'activate_backoff_max';

function backoffChanged(ctx: HandlerContext, key: BackoffKey): boolean {
  return ctx.protocol_param.timeout?.[key] !== ctx.live_protocol_param?.timeout?.[key];
}

/** A back-off the device cannot keep, refused by the field's name before any frame is built. */
function refuseBackoff(ctx: HandlerContext, key: BackoffKey, reason: 'above' | 'backoff_single' | 'backoff_layout', params: Record<string, string | number>): never {
  const path = `timeout.${key}`;
  const type = Number(ctx.protocol_param.info?.dev_type ?? 0);
  const label = (at: string) => pathLabel(at, ctx.protocol_param, type);
  const other = reason === 'backoff_single' ? { other: label('timeout.activate_backoff_min') } : {};
  throw new DeviceLimitError({ path, instr: Command.TimeoutOrder, label: label(path), reason, params, ...other });
}

/**
 * A back-off the old layout must carry: one byte of at most 60 s. A changed
 * value past that is refused by the field's name, before any frame is built,
 * rather than cut to 60 without a word.
 */
function legacyBackoff(ctx: HandlerContext, key: BackoffKey): unknown {
  const value = ctx.protocol_param.timeout?.[key];
  if (typeof value === 'number' && value > LEGACY_MAX && backoffChanged(ctx, key)) refuseBackoff(ctx, key, 'above', { value, max: LEGACY_MAX });
  return value;
}

export const timeoutOrderHandler: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 4) return;
    const format = classifyTimeoutOrder(d);
    const memory = { format, bytes: padded(d) };
    memories.set(ctx.protocol_param, memory);
    ctx.update_protocol_param((p) => {
      memories.set(p, memory);
      const range = format === 'range-u16';
      p.timeout.activate_backoff_min = range ? readU16(d, 0) : d[0];
      p.timeout.activate_backoff_max = range ? readU16(d, 2) : d[0];
      if (d.length > 4) p.timeout.ref_3 = d.slice(4, TIMEOUT_ORDER_LENGTH);
    });
  },
  (ctx) => {
    const memory = memories.get(ctx.live_protocol_param ?? ctx.protocol_param);
    if (memory?.format === 'ambiguous') {
      // Four zero bytes fit both layouts, so no layout is known to write a
      // change in: a changed back-off is refused by name rather than dropped
      // under a save that says it was written.
      for (const key of ['activate_backoff_min', 'activate_backoff_max'] as const) {
        if (backoffChanged(ctx, key)) refuseBackoff(ctx, key, 'backoff_layout', { value: String(ctx.protocol_param.timeout?.[key] ?? '') });
      }
      ctx.log.warn('[Handler] 超时参数格式不明确，按读取的原始字节写回');
      return [...memory.bytes];
    }
    if (memory?.format === 'legacy-u8') {
      const out = [...memory.bytes];
      // The device's own byte goes back as it was read; only a changed back-off is encoded.
      const min = ctx.protocol_param.timeout?.activate_backoff_min;
      if (backoffChanged(ctx, 'activate_backoff_min')) out[0] = clamp(legacyBackoff(ctx, 'activate_backoff_min'), 0, LEGACY_MAX, 0);
      legacyBackoff(ctx, 'activate_backoff_max');
      // The old layout has one byte for both: a greatest back-off changed to
      // anything but the least one would be lost in it.
      if (backoffChanged(ctx, 'activate_backoff_max') && ctx.protocol_param.timeout?.activate_backoff_max !== min) {
        refuseBackoff(ctx, 'activate_backoff_max', 'backoff_single', { value: String(ctx.protocol_param.timeout?.activate_backoff_max ?? '') });
      }
      return out;
    }
    return encodeRange(ctx.protocol_param);
  },
);
