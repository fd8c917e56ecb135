// Live values: sensor readings (0x54), status pushes (0x56), DTU heartbeats
// (0x34), and the device-model text (0x09) captured beside the table.
import { is_rtu_type, script_count_for_type } from '../../devices/capabilities';
import { DeviceType } from '../../devices/deviceTypes';
import { buildRtuStatusLayout } from '../../devices/rtuStatus';
import { Command } from '../../codec/commands';
import type { HandlerContext, InstructionHandler } from './context';
import { makeHandler } from './configHandlers';
import { ensure_script_slot, normalize_model_for_type, set_sensor_value } from './modelSupport';
import { apply_sound_light_alarm_status, parse_sound_light_alarm_status } from './soundLightAlarm';
import { readF32, readI16, readU16, readU24, readU32, type ByteList } from './values';
import { bytesToCharCodes } from '../../utils/arrays';

const isInfrared = (type: number): boolean => type === DeviceType.InfraredRect || type === DeviceType.InfraredCircle;

/** A length-prefixed inner payload first (when it fits), then the whole payload. */
function candidates(bytes: ByteList): ByteList[] {
  const n = bytes[0];
  const out: ByteList[] = [];
  if (n > 0 && bytes.length >= 1 + n) out.push(bytes.slice(1, 1 + n));
  out.push(bytes);
  return out;
}

interface RtuStatusProbe {
  type: number;
  packet: number[];
}

export function probe_rtu_status_packet(bytes: ByteList, modelType: unknown): RtuStatusProbe | undefined {
  for (const c of candidates(bytes)) {
    if (c.length < 2) continue;
    let type: number;
    if (is_rtu_type(c[0])) type = c[0];
    else if (is_rtu_type(modelType as number | string | undefined)) type = Number(modelType);
    else continue;
    const length = buildRtuStatusLayout(type).length;
    if (c.length >= length) return { type, packet: c.slice(0, length) };
  }
  return undefined;
}

export function probe_binary_sensor_payload(bytes: ByteList): { type: number; value: number } | undefined {
  for (const c of candidates(bytes)) {
    const type = c[0];
    if (isInfrared(type) && c.length >= 5) return { type, value: readF32(c, 1) >= 0.5 ? 1 : 0 };
    if ((isInfrared(type) || type === DeviceType.DoorMagnet || type === DeviceType.WaterLeak) && c.length >= 3) {
      return { type, value: c[2] === 0 ? 0 : 1 };
    }
  }
  return undefined;
}

const sameBytes = (a: ByteList, b: ByteList): boolean => a.length === b.length && a.every((v, i) => v === b[i]);

const sensorData: InstructionHandler = makeHandler((ctx, d, item) => {
  if (d.length < 5) return;
  const type = d[0];
  const index = item.responseIndex ?? 0;
  const value = readF32(d, 1);
  ctx.update_protocol_param((p) => {
    set_sensor_value(p.sensor, type, index, 'value', value);
    p.heartbeat_ts = Date.now();
    if (isInfrared(type)) p.sensor.trigger = { value: value >= 0.5 ? 1 : 0 };
  });
}, null);

const dataPush: InstructionHandler = makeHandler((ctx, d) => {
  ctx.log.info(`[Handler] DataPush received, len=${d.length}`);
  const previous: ByteList = Array.isArray(ctx.protocol_param.any_buffer) ? ctx.protocol_param.any_buffer : [];
  const rtu = probe_rtu_status_packet(d, ctx.protocol_param.info?.dev_type);
  const alarm = parse_sound_light_alarm_status(d);
  const payload = alarm ? alarm.payload : rtu ? rtu.packet : d.slice();
  const binary = probe_binary_sensor_payload(payload);
  if (!rtu && !binary && !alarm && sameBytes(payload, previous)) return;
  ctx.update_protocol_param((p) => {
    p.any_buffer = payload.slice();
    p.heartbeat_ts = Date.now();
    if (alarm) {
      apply_sound_light_alarm_status(p.sensor, alarm.status);
      p.sound_light_alarm = alarm.status;
    }
    if (binary) set_sensor_value(p.sensor, binary.type, 0, 'value', binary.value);
    if (rtu && !is_rtu_type(p.info.dev_type)) {
      p.info.dev_type = rtu.type;
      normalize_model_for_type(p);
    }
  });
}, null);

const itermHeart: InstructionHandler = makeHandler((ctx, d) => {
  if (d.length < 15) return;
  const scriptSwitch = readU32(d, 7);
  ctx.update_protocol_param((p) => {
    p.dtu_heartbeat = {
      ...p.dtu_heartbeat,
      period: readU24(d, 0),
      temperature: readI16(d, 3),
      battery_mv: readU16(d, 5),
      script_switch: scriptSwitch,
      script_exec_state: readU32(d, 11),
    };
    p.any_buffer = d.slice();
    if (!Array.isArray(p.script)) p.script = [];
    const count = script_count_for_type(p.info.dev_type);
    for (let i = 0; i < count; i += 1) {
      ensure_script_slot(p.script, i).is_open = Math.floor(scriptSwitch / 2 ** i) % 2 === 1;
    }
  });
}, null);

const DEVICE_MODEL_BYTES = 8;

/** Stores the model text of a 09 reply; blank or all-"0" texts keep the previous one. */
export function captureDeviceModel(ctx: HandlerContext, data: ByteList): void {
  const head = data.slice(0, DEVICE_MODEL_BYTES);
  const end = head.indexOf(0);
  const text = bytesToCharCodes(end >= 0 ? head.slice(0, end) : head).trim();
  if (!text || /^0+$/.test(text)) return;
  ctx.update_protocol_param((p) => {
    p.device_model = text;
  });
}

export const realtimeHandlers: ReadonlyMap<number, InstructionHandler> = new Map<number, InstructionHandler>([
  [Command.ItermHeart, itermHeart],
  [Command.SensorData, sensorData],
  [Command.DataPush, dataPush],
]);
