// What a handler is given for one dispatch, and the error a write raises when
// its value cannot be put on the wire.
import type { ProtocolParam } from '../../devices/model/protocolParam';
import type { CommandData, DeviceState, ProtocolLogger } from '../types';

export interface HandlerContext {
  /** The model to decode into, or (for a write) the edited copy to encode from. */
  protocol_param: ProtocolParam;
  device_state: DeviceState;
  log: Pick<ProtocolLogger, 'info' | 'warn'>;
  /** Applies fn to the model, then reports the model to the transport. */
  update_protocol_param(fn: (param: ProtocolParam) => void): void;
  /** Whether a LoRaWAN link-test result may be stored now. */
  can_accept_lorawan_link_test_result: boolean | (() => boolean);
  /** Reports an error Reply for the instruction ref. */
  add_error(ref: number, code: number): void;
  /**
   * For writes: the engine's live model, whose remembered TimeoutOrder format
   * the write must follow. Absent means `protocol_param` itself.
   */
  live_protocol_param?: ProtocolParam;
}

export type HandlerItem = Pick<CommandData, 'instr' | 'is_set' | 'data'> & { responseIndex?: number };

export type InstructionHandler = (ctx: HandlerContext, item: HandlerItem) => void;

export { WriteEncodeError } from '../../devices/deviceLimits';

/**
 * The log line of one reply code: a refusal is a warning naming its code, an
 * acknowledgement (code 0) an information line, so a saved batch does not read
 * as a list of failures.
 */
export function logReplyCode(log: Pick<ProtocolLogger, 'info' | 'warn'>, ref: number, code: number, prefix = ''): void {
  if (code === 0) log.info(`${prefix}Success CMD: ${ref}, Code: ${code}`);
  else log.warn(`${prefix}Error CMD: ${ref}, Code: ${code}`);
}

export function canAcceptLorawanResult(ctx: HandlerContext): boolean {
  const flag = ctx.can_accept_lorawan_link_test_result;
  return typeof flag === 'function' ? !!flag() : !!flag;
}
