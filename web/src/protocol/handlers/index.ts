// The instruction handler table and its dispatch: every reply item the
// receive path accepts, and every write the save sequence encodes, goes
// through here.
import { Command, DEVICE_CONFIG_CODE } from '../../codec/commands';
import type { HandlerContext, HandlerItem, InstructionHandler } from './context';
import { configHandlers } from './configHandlers';
import { testHandler } from './linkTestHandler';
import { realtimeHandlers } from './realtimeHandlers';
import { rtuHandlers } from './rtuHandlers';
import { alarmHandlers } from './soundLightAlarm';
import { timeoutOrderHandler } from './timeoutOrder';
import { hexByte } from '../../utils/bytes';

export * from './context';
export { parse_hex_text, hex_text, clamp } from './values';
export {
  ensure_script_slot,
  normalize_model_for_type,
  region_default_frequencies,
  sensor_param_instruction,
  sensor_quantities,
  sensor_quantity_at,
  sensor_quantity_count,
  sensor_quantity_index,
  sensor_values_for_write,
  set_sensor_value,
} from './modelSupport';
export { timeout_format_memory } from './timeoutOrder';
export { normalize_rtu_config } from './rtuHandlers';
export { captureDeviceModel, probe_binary_sensor_payload, probe_rtu_status_packet } from './realtimeHandlers';
export {
  apply_sound_light_alarm_status,
  parse_sound_light_alarm_status,
  sound_light_alarm_channels,
} from './soundLightAlarm';
export {
  ensure_script_link_item,
  reveal_next_script_item,
  script_link_overall_status,
  type ScriptLinkTestItem,
} from './linkTestHandler';

const REGISTRATION_ORDER: readonly number[] = [
  Command.DevType,
  Command.Reset,
  Command.Ota,
  Command.OtaState,
  Command.Debug,
  Command.BaseInfo,
  Command.Test,
  Command.DevAddress,
  Command.DevEui,
  Command.AppEui,
  Command.AppKey,
  Command.AppsKey,
  Command.NwsKey,
  Command.JoinNet,
  Command.Class,
  Command.Ack,
  Command.Adr,
  Command.Placeholder,
  Command.Channel,
  Command.Sf,
  Command.SendPower,
  Command.JoinAgainCount,
  Command.NbTrials,
  Command.Rx2FrequencySf,
  Command.ItermScript,
  Command.ItermSwitch,
  Command.ItermPeriod,
  Command.ItermPort,
  Command.ItermRemoteInoutput,
  Command.ItermHeart,
  Command.TimeoutOrder,
  DEVICE_CONFIG_CODE,
  Command.Baud,
  Command.DataBit,
  Command.StopBit,
  Command.ParityBit,
  Command.CollectionLatency,
  Command.PowerWaitTime,
  Command.TransparentEnable,
  Command.Bluetooth,
  Command.MulticastEnable,
  Command.MulticastCfg,
  Command.MulticastTxSchedule,
  Command.Period,
  Command.UpDown,
  Command.Liner,
  Command.Bias,
  Command.SensorData,
  Command.SleepEnable,
  Command.Fast,
  Command.HotLoad,
  Command.SimpleFcnt,
  Command.Window,
  Command.RxContiunous,
  Command.Region,
  Command.ChannelActivity,
  Command.FcntUpHold,
  Command.ExtendFreq,
  Command.EventOrder,
  Command.RtuBase,
  Command.RtuRelayGeneral,
  Command.RtuRelayLinkage,
  Command.RtuAnalog,
  Command.RtuInput,
  Command.DataPush,
  Command.RtuRelayCtrl,
];

function buildTable(): ReadonlyMap<number, InstructionHandler> {
  const sources: ReadonlyMap<number, InstructionHandler>[] = [
    configHandlers,
    rtuHandlers,
    realtimeHandlers,
    alarmHandlers,
    new Map([
      [Command.Test, testHandler],
      [Command.TimeoutOrder, timeoutOrderHandler],
    ]),
  ];
  const table = new Map<number, InstructionHandler>();
  for (const code of REGISTRATION_ORDER) {
    const handler = sources.map((s) => s.get(code)).find((h) => h !== undefined);
    if (!handler) throw new Error(`no handler for 0x${code.toString(16)}`);
    table.set(code, handler);
  }
  return table;
}

/** Built once when the module loads; shared by every engine. */
export const instruction_handlers: ReadonlyMap<number, InstructionHandler> = buildTable();

function handle_reply_item(ctx: HandlerContext, item: HandlerItem): void {
  const [ref, code] = item.data;
  if (ref === 0) {
    ctx.log.info('唤醒成功');
    return;
  }
  ctx.add_error(ref, item.data.length >= 2 ? code : 255);
}

/**
 * Decodes a reply item into the model, or encodes a write item in place.
 * Decoding never throws; an encoding failure (WriteEncodeError) propagates so
 * the caller can stop before anything is sent.
 */
export function dispatch_instruction(ctx: HandlerContext, item: HandlerItem): void {
  if (!item.data || item.data.length === 0) return;
  if (item.instr === Command.Reply) {
    handle_reply_item(ctx, item);
    return;
  }
  const handler = instruction_handlers.get(item.instr);
  if (!handler) {
    ctx.log.warn(`未知或未实现的指令: 0x${hexByte(item.instr, true)}`);
    return;
  }
  if (item.is_set) {
    handler(ctx, item);
    return;
  }
  try {
    handler(ctx, item);
  } catch (err) {
    // A reply the decoder did not foresee must not break the receive path.
    ctx.log.warn(`[Handler] 0x${hexByte(item.instr, true)} 解码失败: ${(err as Error).message}`);
  }
}
