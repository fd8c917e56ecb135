// Model shaping shared by several handler families: script slots, serial port
// entries, sensor records keyed by quantity and the region frequency defaults.
import { DeviceType } from '../../devices/deviceTypes';
import { is_dtu_type, is_rtu_type, normalizeScriptPort, script_count_for_type } from '../../devices/capabilities';
import { ScriptPort } from '../../devices/model/enums';
import { defaultSensorData, type ProtocolParam, type Script, type SensorData } from '../../devices/model/protocolParam';
import type { ScriptEventTrigger } from '../../devices/model/rtuConfig';
import { Command } from '../commands';
import { RTU_PROFILE_FULL } from '../../devices/rtuStatus';

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function ensure_script_slot(list: Script[], i: number): Script {
  while (list.length <= i) {
    list.push({ script: '', hex: '', is_open: false, period: 0, port: list.length === 0 ? ScriptPort.LORA : ScriptPort.RS485 });
  }
  return list[i];
}

export const defaultScriptEvent = (): ScriptEventTrigger => ({ enable: false, source_index: 0, change_flags: 1 });

export function ensure_script_event(list: ScriptEventTrigger[], i: number): ScriptEventTrigger {
  while (list.length <= i) list.push(defaultScriptEvent());
  if (!isRecord(list[i])) list[i] = defaultScriptEvent();
  return list[i];
}

/** Brings a model in line with its device type after the type became known. */
export function normalize_model_for_type(model: ProtocolParam): void {
  if (!model.uart) return;
  if (!Array.isArray(model.uart.cfg)) model.uart.cfg = [];
  while (model.uart.cfg.length < 2) model.uart.cfg.push({ baud: 0, data: 0, stop: 0, parity: 0 });
  const type = model.info?.dev_type;
  const dtu = is_dtu_type(type);
  const rtu = is_rtu_type(type);
  if (!dtu && !rtu) return;
  if (!Array.isArray(model.script)) model.script = [];
  const n = rtu ? RTU_PROFILE_FULL.scriptCount : script_count_for_type(type);
  for (let i = 0; i < n; i += 1) {
    const slot = ensure_script_slot(model.script, i);
    if (dtu) slot.port = normalizeScriptPort(type, slot.port, i);
  }
  if (rtu) {
    if (!Array.isArray(model.script_events)) model.script_events = [];
    for (let i = 0; i < RTU_PROFILE_FULL.scriptCount; i += 1) ensure_script_event(model.script_events, i);
  }
}

// ---- sensors ----

export const sensor_quantities: Readonly<Record<number, readonly string[]>> = Object.freeze({
  [DeviceType.Sht3x]: ['temp', 'humi'],
  [DeviceType.Soil]: ['temp', 'humi'],
  [DeviceType.Pm2510]: ['pm25', 'pm10', 'temp', 'humi'],
  [DeviceType.Ds18b20]: ['temp'],
  [DeviceType.Pt100]: ['temp'],
  [DeviceType.Bh1750]: ['light'],
  [DeviceType.Kyi2c]: ['pressure'],
  [DeviceType.InfraredRect]: ['trigger'],
  [DeviceType.InfraredCircle]: ['trigger'],
  [DeviceType.WaterLeak]: ['trigger'],
  [DeviceType.DoorMagnet]: ['door_status'],
  [DeviceType.Ch2o]: ['ch2o'],
  [DeviceType.Distance]: ['distance'],
  [DeviceType.AirIntegrated]: ['temp', 'humi', 'tvoc', 'pressure', 'co2', 'pm25', 'hcho'],
  [DeviceType.ResidualChlorine]: ['temp', 'ph', 'hclo', 'residual_chlorine'],
  [DeviceType.VYT]: ['accel_x', 'accel_y', 'accel_z', 'roll', 'pitch'],
});

const quantitiesOf = (type: unknown): readonly string[] => {
  const t = Number(type);
  return Object.prototype.hasOwnProperty.call(sensor_quantities, t) ? sensor_quantities[t] : [];
};

export const sensor_quantity_count = (type: unknown): number => quantitiesOf(type).length;

export function sensor_quantity_at(type: unknown, index: number): string | null {
  return quantitiesOf(type)[index] ?? null;
}

export function sensor_quantity_index(type: unknown, key: string | null | undefined): number {
  if (!key) return -1;
  return quantitiesOf(type).indexOf(key);
}

export type SensorParamKey = 'up' | 'down' | 'vtp' | 'k' | 'b' | 'value';

export function sensor_param_instruction(key: string): Command | null {
  switch (key) {
    case 'up':
    case 'down':
      return Command.UpDown;
    case 'k':
    case 'b':
      return Command.Liner;
    case 'vtp':
      return Command.Bias;
    default:
      return null;
  }
}

type SensorLike = { data?: unknown; [key: string]: unknown };

/** Keeps `sensor.data[index]` and the keyed record of its quantity in step. */
export function set_sensor_value(sensor: SensorLike, type: unknown, index: number, key: string, value: unknown): void {
  if (!Array.isArray(sensor.data)) sensor.data = [];
  const list = sensor.data as unknown[];
  while (list.length <= index) list.push(defaultSensorData());
  if (!isRecord(list[index])) list[index] = defaultSensorData();
  (list[index] as Record<string, unknown>)[key] = value;
  const quantity = sensor_quantity_at(type, index);
  if (quantity) {
    if (!isRecord(sensor[quantity])) sensor[quantity] = {};
    (sensor[quantity] as Record<string, unknown>)[key] = value;
  }
}

const SENSOR_WRITE_KEYS: readonly SensorParamKey[] = ['up', 'down', 'vtp', 'k', 'b', 'value'];

/** The values to write for one quantity; the keyed record wins over the indexed list. */
export function sensor_values_for_write(sensor: SensorLike, type: unknown, index: number): SensorData {
  const quantity = sensor_quantity_at(type, index);
  const keyed = quantity && isRecord(sensor[quantity]) ? (sensor[quantity] as Record<string, unknown>) : undefined;
  const listed = Array.isArray(sensor.data) && isRecord(sensor.data[index]) ? (sensor.data[index] as Record<string, unknown>) : undefined;
  const out = defaultSensorData();
  for (const key of SENSOR_WRITE_KEYS) {
    const fromKeyed = keyed?.[key];
    const fromList = listed?.[key];
    if (typeof fromKeyed === 'number') out[key] = fromKeyed;
    else if (typeof fromList === 'number') out[key] = fromList;
  }
  return out;
}

// ---- regions ----

const REGION_DEFAULT_FREQUENCIES: Readonly<Record<number, readonly number[]>> = Object.freeze({
  0x00: [923200000, 923400000],
  0x10: [921400000, 921600000],
  0x20: [916600000, 916800000],
  0x30: [917300000, 917500000],
  3: [779500000, 779700000, 779900000],
  4: [433175000, 433375000, 433575000],
  5: [868100000, 868300000, 868500000],
  6: [922100000, 922300000, 922500000],
  7: [865062500, 865402500, 865985000],
  9: [868900000, 869100000],
});

/** Default channel frequencies (Hz) of a region; the low nibble is the band, the high one the AS923 variant. */
export function region_default_frequencies(region: unknown): number[] {
  const code = Math.trunc(Number(region)) & 0xff;
  if (!Number.isFinite(Number(region))) return [];
  const band = code & 0x0f;
  const key = band === 0 ? code & 0xf0 : band;
  return Object.prototype.hasOwnProperty.call(REGION_DEFAULT_FREQUENCIES, key) ? [...REGION_DEFAULT_FREQUENCIES[key]] : [];
}
