// Model shaping shared by several handler families: script slots, serial port
// entries, sensor records keyed by quantity and the region frequency defaults.
// The shapes themselves (default records, array sizes, quantity lists) are the
// model's; this file only applies them where a reply or a write needs them.
import { ensure_param_arrays } from '../../devices/model/ensureParamArrays';
import { defaultScriptSlot, defaultSensorData, type ProtocolParam, type Script, type SensorData } from '../../devices/model/protocolParam';
import { defaultScriptEvent, type ScriptEventTrigger } from '../../devices/model/rtuConfig';
import { sensor_quantities, sensor_quantity_at, sensor_quantity_count, sensor_quantity_index } from '../../devices/sensorQuantities';

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function ensure_script_slot(list: Script[], i: number): Script {
  while (list.length <= i) list.push(defaultScriptSlot(list.length));
  return list[i];
}

export function ensureScriptEvent(list: ScriptEventTrigger[], i: number): ScriptEventTrigger {
  while (list.length <= i) list.push(defaultScriptEvent());
  if (!isRecord(list[i])) list[i] = defaultScriptEvent();
  return list[i];
}

/** Brings a model in line with its device type after the type became known: the model's own sizing rule. */
export const normalize_model_for_type = (model: ProtocolParam): void => ensure_param_arrays(model);

// ---- sensors ----

// The quantity list belongs to the device catalogue; the engine counts by it.
export { sensor_quantities, sensor_quantity_at, sensor_quantity_count, sensor_quantity_index };

import type { SensorParamKey } from '../../devices/sensorQuantities';
export { sensor_param_instruction } from '../../devices/sensorQuantities';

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
