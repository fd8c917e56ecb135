// A handler context over a plain model that records what the handlers report,
// for the handler tests.
import { ProtocolParam } from '../../devices/model/protocolParam';
import { CommandData, DeviceState } from '../types';
import type { HandlerContext } from './context';

interface RecordingContext extends HandlerContext {
  infos: string[];
  warnings: string[];
  errors: [number, number][];
  updates: number;
}

export function makeContext(param: ProtocolParam = new ProtocolParam(), options: Partial<HandlerContext> = {}): RecordingContext {
  const ctx: RecordingContext = {
    protocol_param: param,
    device_state: new DeviceState(),
    infos: [],
    warnings: [],
    errors: [],
    updates: 0,
    log: {
      info: (text) => ctx.infos.push(text),
      warn: (text) => ctx.warnings.push(text),
    },
    update_protocol_param(fn) {
      fn(ctx.protocol_param);
      ctx.updates += 1;
    },
    can_accept_lorawan_link_test_result: false,
    add_error: (ref, code) => ctx.errors.push([ref, code]),
    ...options,
  };
  return ctx;
}

export function modelOfType(devType: number, init?: (p: ProtocolParam) => void): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = devType;
  init?.(p);
  return p;
}

export const reply = (instr: number, data: number[], responseIndex?: number): CommandData => {
  const item = new CommandData({ instr, data });
  if (responseIndex !== undefined) item.responseIndex = responseIndex;
  return item;
};

export const write = (instr: number, index = 0): CommandData => new CommandData({ instr, is_set: true, data: [index] });

export const f32Bytes = (value: number): number[] => {
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, value, false);
  return [0, 1, 2, 3].map((i) => view.getUint8(i));
};

export const hex = (text: string): number[] =>
  text
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .map((b) => parseInt(b, 16));
