// The display items of the sensor-list device types: the measured quantities
// of the sensor types and the one or few values of the status devices, built
// from the device's sensor records and the bytes of its latest payload.
// Battery, header and reserved bytes are left out: the sensor panel never
// shows them.
import { DeviceType } from '@/devices/deviceTypes';

export type Translate = (key: string, fallback: string) => string;
export type Tone = 'ok' | 'warn';

export interface DisplayItem {
  key: string;
  label: string;
  value: number | string;
  unit?: string;
  tooltip?: string;
  tone?: Tone;
}

export interface SensorDisplay {
  variant: 'sensor' | 'status' | 'empty';
  items: DisplayItem[];
}

interface DisplayOption {
  value: number;
  labelKey: string;
  fallback: string;
  tone?: Tone;
}

interface DisplayField {
  key: string;
  /** A payload byte position counted from the type byte; a sensor value when absent. */
  byte?: number;
  labelKey?: string;
  label: string;
  unit?: string;
  tooltipKey?: string;
  tooltip?: string;
  options?: readonly DisplayOption[];
}

interface Layout {
  variant: 'sensor' | 'status';
  fields: readonly DisplayField[];
}

const NAMES = 'fields.sensor_names.';
const VALUES = 'fields.sensor_values.';
const TIPS = 'fields.sensor_tooltips.';

const q = (key: string, label: string, unit?: string, labelKey: string | null = `${NAMES}${key}`): DisplayField => ({
  key,
  label,
  unit,
  labelKey: labelKey ?? undefined,
});
const opt = (value: number, key: string, fallback: string, tone?: Tone): DisplayOption => ({ value, labelKey: `${VALUES}${key}`, fallback, tone });

const temp = q('temp', 'Temperature', '°C');
const humi = q('humi', 'Humidity', '%');
const pm25 = q('pm25', 'PM2.5', 'μg/m³');
const ALARM_OPTIONS = [opt(0, 'normal', 'Normal', 'ok'), opt(1, 'alarm_excl', 'Alarm!', 'warn')];
const DOOR_OPTIONS = [opt(0, 'door_closed', 'Closed', 'ok'), opt(1, 'door_open', 'Open', 'warn')];

const LAYOUTS: Readonly<Record<number, Layout>> = Object.freeze({
  [DeviceType.VYT]: {
    variant: 'sensor',
    fields: [
      q('accel_x', 'Acceleration X', 'mg'),
      q('accel_y', 'Acceleration Y', 'mg'),
      q('accel_z', 'Acceleration Z', 'mg'),
      q('roll', 'Roll', '°'),
      q('pitch', 'Pitch', '°'),
    ],
  },
  [DeviceType.Sht3x]: { variant: 'sensor', fields: [temp, humi] },
  [DeviceType.Soil]: {
    variant: 'sensor',
    fields: [
      { ...temp, labelKey: `${NAMES}soil_temp`, label: 'Soil Temperature' },
      { ...humi, labelKey: `${NAMES}soil_humi`, label: 'Soil Moisture' },
    ],
  },
  [DeviceType.Distance]: { variant: 'sensor', fields: [q('distance', 'Distance', 'mm')] },
  [DeviceType.Pm2510]: { variant: 'sensor', fields: [temp, humi, pm25, q('pm10', 'PM10', 'μg/m³', null)] },
  [DeviceType.Ds18b20]: { variant: 'sensor', fields: [temp] },
  [DeviceType.Bh1750]: { variant: 'sensor', fields: [q('light', 'Illuminance', 'lux')] },
  [DeviceType.Kyi2c]: { variant: 'sensor', fields: [{ ...q('pressure', 'Water Pressure', 'MPa'), labelKey: `${NAMES}water_pressure` }] },
  [DeviceType.Ch2o]: { variant: 'sensor', fields: [q('ch2o', 'Formaldehyde', 'mg/m³')] },
  [DeviceType.AirIntegrated]: {
    variant: 'sensor',
    fields: [
      temp,
      humi,
      q('tvoc', 'TVOC', 'ppm', null),
      q('pressure', 'Air Pressure', 'hPa'),
      q('co2', 'CO2', 'ppm'),
      pm25,
      q('hcho', 'HCHO', 'ppm', null),
    ],
  },
  [DeviceType.Pt100]: { variant: 'sensor', fields: [temp] },
  [DeviceType.ResidualChlorine]: {
    variant: 'sensor',
    fields: [temp, q('ph', 'pH', 'pH'), q('hclo', 'Hypochlorous Acid', 'mg/L'), q('residual_chlorine', 'Residual Chlorine', 'mg/L')],
  },
  [DeviceType.DoorMagnet]: { variant: 'status', fields: [{ ...q('door_status', 'Door Status'), options: DOOR_OPTIONS }] },
  [DeviceType.Sos]: {
    variant: 'status',
    fields: [
      {
        ...q('mode', 'Alarm Mode'),
        labelKey: `${NAMES}sos_mode`,
        byte: 2,
        tooltipKey: `${TIPS}sos_mode`,
        tooltip: 'How the alarm is cleared',
        options: [
          opt(0, 'sos_mode_1', 'Button Cancel Alarm Mode'),
          opt(1, 'sos_mode_2', 'Server Passive Reply Clear Alarm Mode'),
          opt(2, 'sos_mode_3', 'Timeout End Clear Alarm Mode'),
          opt(3, 'sos_mode_4', 'Server Active Downlink Clear Alarm Mode'),
        ],
      },
      { ...q('alarm_status', 'Alarm Status'), byte: 3, tooltipKey: `${TIPS}alarm_status`, tooltip: 'Whether an alarm is active', options: ALARM_OPTIONS },
      {
        ...q('key_status', 'Key Status'),
        byte: 4,
        tooltipKey: `${TIPS}key_status`,
        tooltip: 'Which key raised the alarm',
        options: [
          opt(0, 'any_key', 'Any Key'),
          { value: 1, labelKey: `${NAMES}sos_key`, fallback: 'SOS Button' },
          { value: 2, labelKey: `${NAMES}pull_cord_key`, fallback: 'Pull Cord' },
          opt(3, 'key_3_reserved', 'Reserved'),
        ],
      },
    ],
  },
  [DeviceType.InfraredRect]: {
    variant: 'status',
    fields: [{ ...q('trigger', 'Trigger'), options: [opt(0, 'no_activity', 'No Activity', 'ok'), opt(1, 'activity_detected', 'Activity Detected', 'warn')] }],
  },
  [DeviceType.Smoke]: {
    variant: 'status',
    fields: [{ ...q('trigger', 'Smoke Alarm'), labelKey: `${NAMES}smoke_alarm`, byte: 2, options: ALARM_OPTIONS }],
  },
  [DeviceType.WaterLeak]: { variant: 'status', fields: [{ ...q('trigger', 'Leak Alarm'), labelKey: `${NAMES}leak_alarm`, options: ALARM_OPTIONS }] },
  [DeviceType.SwitchPanel]: {
    variant: 'status',
    fields: [{ ...q('switch_status', 'Trigger'), labelKey: `${NAMES}trigger`, byte: 2, options: DOOR_OPTIONS }],
  },
});
const LAYOUT_OF = (type: number): Layout | undefined =>
  type === DeviceType.InfraredCircle ? LAYOUTS[DeviceType.InfraredRect] : Object.prototype.hasOwnProperty.call(LAYOUTS, type) ? LAYOUTS[type] : undefined;

const safe = (translate: Translate | undefined, key: string | undefined, fallback: string): string => {
  if (!key || typeof translate !== 'function') return fallback;
  try {
    const text = translate(key, fallback);
    return typeof text === 'string' && text ? text : fallback;
  } catch {
    return fallback;
  }
};

const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');

/** A number as the panels show it: integers as they are, other numbers with two decimals. */
export function valueText(value: unknown): string {
  if (typeof value === 'number') return Number.isFinite(value) ? (Number.isInteger(value) ? String(value) : value.toFixed(2)) : '--';
  if (typeof value === 'string') return value;
  if (value && typeof value === 'object' && 'value' in value) {
    const v = (value as { value: unknown }).value;
    return v === null || v === undefined || typeof v === 'object' ? '--' : valueText(v);
  }
  return '--';
}

/** The raw reading of a sensor entry: a plain number or a record's `value`. */
function rawSensorValue(entry: unknown): unknown {
  if (entry && typeof entry === 'object') return (entry as { value?: unknown }).value;
  return entry;
}

/** The payload of a live buffer and whether it begins with the device-type byte. */
function framedPayload(type: number, buffer: readonly number[]): { payload: readonly number[]; startsWithType: boolean } {
  let payload = buffer;
  if (buffer.length >= 2 && buffer[0] === buffer.length - 1 && buffer[1] === type) payload = buffer.slice(1);
  return { payload, startsWithType: payload.length > 0 && payload[0] === type };
}

export function sensorDisplay(deviceType: unknown, sensor: unknown, anyBuffer: unknown, translate?: Translate): SensorDisplay {
  const type = Number(deviceType);
  const layout = LAYOUT_OF(type);
  if (!layout) return { variant: 'empty', items: [] };
  const records = sensor && typeof sensor === 'object' ? (sensor as Record<string, unknown>) : {};
  const entryOf = (key: string) => (Object.prototype.hasOwnProperty.call(records, key) ? records[key] : undefined);
  const buffer = Array.isArray(anyBuffer) ? (anyBuffer as number[]) : [];
  const { payload, startsWithType } = framedPayload(type, buffer);

  const items = layout.fields.map((field): DisplayItem => {
    const label = safe(translate, field.labelKey, field.label);
    const optionLines = (field.options ?? []).map((o) => `0x${hex2(o.value)} = ${safe(translate, o.labelKey, o.fallback)}`);
    const tipText = field.tooltipKey ? safe(translate, field.tooltipKey, field.tooltip ?? '') : '';
    const tooltip = [tipText, ...optionLines].filter((l) => l).join('\n') || undefined;
    if (layout.variant === 'sensor') {
      const value = valueText(entryOf(field.key));
      return { key: field.key, label, value, unit: value !== '--' && value !== '' ? field.unit : undefined, tooltip };
    }
    let raw: unknown;
    if (field.byte !== undefined) raw = startsWithType ? payload[field.byte] : undefined;
    else raw = rawSensorValue(entryOf(field.key));
    const present = raw !== undefined && raw !== null && !(typeof raw === 'number' && !Number.isFinite(raw));
    const option = present ? field.options?.find((o) => o.value === Number(raw)) : undefined;
    if (option) return { key: field.key, label, value: safe(translate, option.labelKey, option.fallback), tone: option.tone, tooltip };
    const value = present ? valueText(raw) : '--';
    return { key: field.key, label, value, unit: value !== '--' ? field.unit : undefined, tooltip };
  });
  return { variant: layout.variant, items };
}
