// What a device is doing right now, as labelled items: its measured values, or
// the fields of its latest heartbeat or report payload. The data displays above
// the configuration form render these; they hold no logic of their own.
import { is_rtu_type, is_sensor_type } from './capabilities';
import { DeviceType, DeviceTypeMeta } from './deviceTypes';
import { REGION_CODES, REGION_LABELS } from './fieldCatalog';
import { parse_rtu_status_packet, rtu_profile, type RtuStatusPacket } from './rtuStatus';
import { hexByte, toHex } from '../utils/bytes';

/** Catalog text of a key, else the fallback; params fill "{name}" places. */
export type Translate = (key: string, fallback: string, params?: Record<string, unknown>) => string;

type DisplayVariant = 'sensor' | 'status' | 'empty';
type DisplayTone = 'ok' | 'warn';

export interface DisplayItem {
  key: string;
  label: string;
  value: number | string;
  unit?: string;
  tooltip?: string;
  tone?: DisplayTone;
  size?: number;
  hex?: string;
}

export interface RealtimeDisplay {
  variant: DisplayVariant;
  items: DisplayItem[];
}

interface FieldOption {
  value: number;
  labelKey: string;
  fallback: string;
  tone?: DisplayTone;
}

interface LayoutField {
  key: string;
  source: 'sensor' | 'buffer';
  sensorKey?: string;
  position?: number;
  size?: number;
  /** A message key, or a fixed label when `text` is set. */
  labelKey?: string;
  text?: string;
  fallback: string;
  unit?: string;
  tooltipKey?: string;
  tooltipFallback?: string;
  options?: readonly FieldOption[];
}

interface LayoutEntry {
  variant: 'sensor' | 'status';
  fields: readonly LayoutField[];
}

const NAMES = 'fields.sensor_names.';
const VALUES = 'fields.sensor_values.';
const TIPS = 'fields.sensor_tooltips.';

const opt = (value: number, key: string, fallback: string, tone?: DisplayTone): FieldOption => ({
  value,
  labelKey: key.includes('.') ? key : `${VALUES}${key}`,
  fallback,
  tone,
});

function sensor(key: string, fallback: string, unit?: string, label?: { key?: string; text?: string }): LayoutField {
  return {
    key,
    source: 'sensor',
    labelKey: label?.text ? undefined : `${NAMES}${label?.key ?? key}`,
    text: label?.text,
    fallback: label?.text ?? fallback,
    unit,
  };
}

const BATTERY: LayoutField = {
  key: 'battery',
  source: 'buffer',
  labelKey: `${NAMES}battery`,
  fallback: 'Battery',
  tooltipKey: `${TIPS}battery_level`,
  tooltipFallback: 'Battery level in quarters',
  options: [
    opt(0, 'battery_0', '0%'),
    opt(1, 'battery_25', '25%'),
    opt(2, 'battery_50', '50%'),
    opt(3, 'battery_75', '75%'),
    opt(4, 'battery_100', '100%'),
  ],
};
const batteryAt = (position: number): LayoutField => ({ ...BATTERY, position, size: 1 });

const NORMAL_ALARM = [opt(0, 'normal', 'Normal', 'ok'), opt(1, 'alarm_excl', 'Alarm!', 'warn')];
const DOOR = [opt(0, 'door_closed', 'Closed', 'ok'), opt(1, 'door_open', 'Open', 'warn')];

const TEMP = sensor('temp', 'Temperature', '°C');
const HUMI = sensor('humi', 'Humidity', '%');
const PM25 = sensor('pm25', 'PM2.5', 'μg/m³');

const INFRARED: LayoutEntry = {
  variant: 'status',
  fields: [
    {
      key: 'trigger',
      source: 'sensor',
      labelKey: `${NAMES}trigger`,
      fallback: 'Trigger',
      options: [opt(0, 'no_activity', 'No Activity', 'ok'), opt(1, 'activity_detected', 'Activity Detected', 'warn')],
    },
    batteryAt(3),
  ],
};

/** Per-type layouts; RTU types are built from their board profile instead. */
const LAYOUTS: Readonly<Record<number, LayoutEntry>> = {
  [DeviceType.VYT]: {
    variant: 'sensor',
    fields: [
      sensor('accel_x', 'Acceleration X', 'mg'),
      sensor('accel_y', 'Acceleration Y', 'mg'),
      sensor('accel_z', 'Acceleration Z', 'mg'),
      sensor('roll', 'Roll', '°'),
      sensor('pitch', 'Pitch', '°'),
    ],
  },
  [DeviceType.Sht3x]: { variant: 'sensor', fields: [TEMP, HUMI] },
  [DeviceType.Soil]: {
    variant: 'sensor',
    fields: [
      sensor('temp', 'Soil Temperature', '°C', { key: 'soil_temp' }),
      sensor('humi', 'Soil Moisture', '%', { key: 'soil_humi' }),
    ],
  },
  [DeviceType.Distance]: { variant: 'sensor', fields: [sensor('distance', 'Distance', 'mm')] },
  [DeviceType.Pm2510]: {
    variant: 'sensor',
    fields: [TEMP, HUMI, PM25, sensor('pm10', 'PM10', 'μg/m³', { text: 'PM10' })],
  },
  [DeviceType.Ds18b20]: { variant: 'sensor', fields: [TEMP] },
  [DeviceType.Bh1750]: { variant: 'sensor', fields: [sensor('light', 'Illuminance', 'lux')] },
  [DeviceType.Kyi2c]: {
    variant: 'sensor',
    fields: [sensor('pressure', 'Water Pressure', 'MPa', { key: 'water_pressure' })],
  },
  [DeviceType.Ch2o]: { variant: 'sensor', fields: [sensor('ch2o', 'Formaldehyde', 'mg/m³')] },
  [DeviceType.AirIntegrated]: {
    variant: 'sensor',
    fields: [
      TEMP,
      HUMI,
      sensor('tvoc', 'TVOC', 'ppm', { text: 'TVOC' }),
      sensor('pressure', 'Air Pressure', 'hPa'),
      sensor('co2', 'CO2', 'ppm'),
      PM25,
      sensor('hcho', 'HCHO', 'ppm', { text: 'HCHO' }),
    ],
  },
  [DeviceType.Pt100]: { variant: 'sensor', fields: [TEMP] },
  [DeviceType.ResidualChlorine]: {
    variant: 'sensor',
    fields: [
      TEMP,
      sensor('ph', 'pH', 'pH'),
      sensor('hclo', 'Hypochlorous Acid', 'mg/L'),
      sensor('residual_chlorine', 'Residual Chlorine', 'mg/L'),
    ],
  },
  [DeviceType.DoorMagnet]: {
    variant: 'status',
    fields: [{ key: 'door_status', source: 'sensor', labelKey: `${NAMES}door_status`, fallback: 'Door Status', options: DOOR }],
  },
  [DeviceType.Sos]: {
    variant: 'status',
    fields: [
      {
        key: 'mode',
        source: 'buffer',
        position: 2,
        size: 1,
        labelKey: `${NAMES}sos_mode`,
        fallback: 'Alarm Mode',
        tooltipKey: `${TIPS}sos_mode`,
        tooltipFallback: 'How the alarm is cleared',
        options: [
          opt(0, 'sos_mode_1', 'Button Cancel Alarm Mode'),
          opt(1, 'sos_mode_2', 'Server Passive Reply Clear Alarm Mode'),
          opt(2, 'sos_mode_3', 'Timeout End Clear Alarm Mode'),
          opt(3, 'sos_mode_4', 'Server Active Downlink Clear Alarm Mode'),
        ],
      },
      {
        key: 'alarm_status',
        source: 'buffer',
        position: 3,
        size: 1,
        labelKey: `${NAMES}alarm_status`,
        fallback: 'Alarm Status',
        tooltipKey: `${TIPS}alarm_status`,
        tooltipFallback: 'Whether an alarm is active',
        options: NORMAL_ALARM,
      },
      {
        key: 'key_status',
        source: 'buffer',
        position: 4,
        size: 1,
        labelKey: `${NAMES}key_status`,
        fallback: 'Key Status',
        tooltipKey: `${TIPS}key_status`,
        tooltipFallback: 'Which key raised the alarm',
        options: [
          opt(0, 'any_key', 'Any Key'),
          opt(1, `${NAMES}sos_key`, 'SOS Button'),
          opt(2, `${NAMES}pull_cord_key`, 'Pull Cord'),
          opt(3, 'key_3_reserved', 'Reserved'),
        ],
      },
      batteryAt(5),
    ],
  },
  [DeviceType.InfraredRect]: INFRARED,
  [DeviceType.InfraredCircle]: INFRARED,
  [DeviceType.Smoke]: {
    variant: 'status',
    fields: [
      { key: 'trigger', source: 'buffer', position: 2, size: 1, labelKey: `${NAMES}smoke_alarm`, fallback: 'Smoke Alarm', options: NORMAL_ALARM },
      batteryAt(3),
    ],
  },
  [DeviceType.WaterLeak]: {
    variant: 'status',
    fields: [{ key: 'trigger', source: 'sensor', labelKey: `${NAMES}leak_alarm`, fallback: 'Leak Alarm', options: NORMAL_ALARM }],
  },
  [DeviceType.SwitchPanel]: {
    variant: 'status',
    fields: [
      { key: 'switch_status', source: 'buffer', position: 2, size: 1, labelKey: `${NAMES}trigger`, fallback: 'Trigger', options: DOOR },
      batteryAt(3),
    ],
  },
};

export const hexOf = (bytes: readonly number[]): string => toHex(bytes, { separator: ' ' });

/** Catalog text, else the fallback; a translator that throws or answers nothing counts as absent. */
export function safeTranslate(translate: Translate | undefined, key: string, fallback: string, params?: Record<string, unknown>): string {
  if (typeof translate !== 'function') return fill(fallback, params);
  try {
    const text = translate(key, fallback, params);
    return typeof text === 'string' && text !== '' && text !== key ? text : fill(fallback, params);
  } catch {
    return fill(fallback, params);
  }
}

function fill(text: string, params?: Record<string, unknown>): string {
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (m, name: string) => (name in params ? String(params[name]) : m));
}

/** Integers as they are, other finite numbers with two decimals, texts as they are. */
export function displayValueText(value: unknown): string {
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return '--';
    return Number.isInteger(value) ? String(value) : value.toFixed(2);
  }
  if (typeof value === 'string') return value;
  if (value !== null && typeof value === 'object' && 'value' in value) {
    const inner = (value as { value: unknown }).value;
    return inner === null || typeof inner === 'object' ? '--' : displayValueText(inner);
  }
  return '--';
}

/** The number a sensor entry holds: the record's `value`, or a plain number. */
function sensorNumber(entry: unknown): number | undefined {
  const raw = entry !== null && typeof entry === 'object' && 'value' in entry ? (entry as { value: unknown }).value : entry;
  return typeof raw === 'number' && Number.isFinite(raw) ? raw : undefined;
}

function ownEntry(sensorTree: unknown, key: string): unknown {
  if (sensorTree === null || typeof sensorTree !== 'object') return undefined;
  return Object.prototype.hasOwnProperty.call(sensorTree, key) ? (sensorTree as Record<string, unknown>)[key] : undefined;
}

function labelOf(field: LayoutField, translate?: Translate): string {
  return field.labelKey ? safeTranslate(translate, field.labelKey, field.fallback) : (field.text ?? field.fallback);
}

function tooltipOf(field: LayoutField, translate?: Translate): string | undefined {
  const lines: string[] = [];
  if (field.tooltipKey) lines.push(safeTranslate(translate, field.tooltipKey, field.tooltipFallback ?? ''));
  for (const o of field.options ?? []) lines.push(`0x${hexByte(o.value)} = ${safeTranslate(translate, o.labelKey, o.fallback)}`);
  const text = lines.filter((l) => l !== '').join('\n');
  return text === '' ? undefined : text;
}

function valuedItem(field: LayoutField, raw: number | undefined, shownText: string, translate?: Translate): DisplayItem {
  const item: DisplayItem = { key: field.key, label: labelOf(field, translate), value: '--' };
  const tooltip = tooltipOf(field, translate);
  if (tooltip !== undefined) item.tooltip = tooltip;
  const option = raw === undefined ? undefined : field.options?.find((o) => o.value === raw);
  if (option) {
    item.value = safeTranslate(translate, option.labelKey, option.fallback);
    if (option.tone) item.tone = option.tone;
    return item;
  }
  item.value = shownText;
  if (field.unit && shownText !== '--' && shownText !== '') item.unit = field.unit;
  return item;
}

function numberFromBytes(value: number | undefined): string {
  return value === undefined ? '--' : displayValueText(value);
}

function rtuItems(type: number, anyBuffer: readonly number[], translate?: Translate): DisplayItem[] {
  const profile = rtu_profile(type);
  const decoded = parse_rtu_status_packet(anyBuffer);
  const packet: RtuStatusPacket | undefined = decoded && is_rtu_type(decoded.devType) ? decoded : undefined;
  const fields: { field: LayoutField; raw?: number }[] = [];
  const analog = [
    ['current1', 'Current 1', 'uA'],
    ['current2', 'Current 2', 'uA'],
    ['voltage1', 'Voltage 1', 'mV'],
    ['voltage2', 'Voltage 2', 'mV'],
  ] as const;
  for (const s of profile.analogSlots) {
    const [key, fallback, unit] = analog[s];
    fields.push({ field: sensor(key, fallback, unit), raw: packet?.[key] });
  }
  for (const s of profile.inputSlots) {
    const key = `di${s + 1}` as `di${1 | 2 | 3 | 4}`;
    fields.push({ field: sensor(key, `Input ${s + 1}`, undefined, { key: `input${s + 1}` }), raw: packet?.[key] });
  }
  const twelveVolt = profile.outputKind === 'power12v';
  for (const s of profile.outputSlots) {
    const key = `relay${s + 1}` as `relay${1 | 2 | 3 | 4}`;
    const label = twelveVolt ? { key: `output12v${s + 1}` } : undefined;
    fields.push({ field: sensor(key, twelveVolt ? `12 V Output ${s + 1}` : `Relay ${s + 1}`, undefined, label), raw: packet?.[key] });
  }
  // The supply is reported in 10 mV steps; volts read better on a site.
  fields.push({ field: sensor('inner_voltage', 'Internal Voltage', 'V'), raw: packet ? packet.innerVoltage / 100 : undefined });
  return fields.map(({ field, raw }) => valuedItem(field, raw, numberFromBytes(raw), translate));
}

const isByteList = (v: unknown): v is number[] => Array.isArray(v);

/** Turns the device's sensor values and latest payload into display items for its type. */
export function build_realtime_display(
  deviceType: unknown,
  sensorTree: unknown,
  anyBuffer: unknown,
  translate?: Translate,
): RealtimeDisplay {
  const type = Number(deviceType);
  const buffer = isByteList(anyBuffer) ? anyBuffer.map((b) => Number(b) & 0xff) : [];
  if (is_rtu_type(type)) return { variant: 'status', items: rtuItems(type, buffer, translate) };
  const entry = Object.prototype.hasOwnProperty.call(LAYOUTS, type) ? LAYOUTS[type] : undefined;
  if (!entry) return { variant: 'empty', items: [] };

  const sensorLike = DeviceTypeMeta[type]?.category === 'sensor' || is_sensor_type(type);
  if (entry.variant === 'sensor' && sensorLike) {
    const items = entry.fields
      .filter((f) => f.source === 'sensor')
      .map((f) => {
        const text = displayValueText(ownEntry(sensorTree, f.sensorKey ?? f.key));
        const item: DisplayItem = { key: f.key, label: labelOf(f, translate), value: text };
        const tooltip = tooltipOf(f, translate);
        if (tooltip !== undefined) item.tooltip = tooltip;
        if (f.unit && text !== '--' && text !== '') item.unit = f.unit;
        return item;
      });
    return { variant: 'sensor', items };
  }

  // A length byte may lead the payload; the payload itself may lack the type and packet-type bytes.
  const payload = buffer.length >= 2 && buffer[0] === buffer.length - 1 && buffer[1] === type ? buffer.slice(1) : buffer;
  const startsWithType = payload.length > 0 && payload[0] === type;
  const shift = startsWithType ? 0 : 2;
  const byteAt = (position: number): number | undefined => {
    const i = position - shift;
    return i >= 0 && i < payload.length ? payload[i] : undefined;
  };

  const covered = new Set<number>();
  const items: DisplayItem[] = entry.fields.map((f) => {
    if (f.source === 'sensor') {
      const entryValue = ownEntry(sensorTree, f.sensorKey ?? f.key);
      return valuedItem(f, sensorNumber(entryValue), displayValueText(entryValue), translate);
    }
    const position = f.position ?? 0;
    const size = f.size ?? 1;
    const bytes: number[] = [];
    for (let p = position; p < position + size; p += 1) {
      covered.add(p);
      const b = byteAt(p);
      if (b !== undefined) bytes.push(b);
    }
    const raw = startsWithType && bytes.length === size ? bytes[0] : undefined;
    const item = valuedItem(f, raw, numberFromBytes(raw), translate);
    item.size = size;
    item.hex = hexOf(bytes);
    return item;
  });

  if (buffer.length === 0) return { variant: entry.variant, items };

  const typeName = DeviceTypeMeta[type]?.name;
  const heartbeatText = safeTranslate(translate, 'desktop.rtu.packet.packet_types.heartbeat', 'Heartbeat');
  const eventText = safeTranslate(translate, 'desktop.rtu.packet.packet_types.event', 'Event');
  const packetTypeByte = startsWithType ? payload[1] : undefined;
  let packetTypeText = '--';
  if (packetTypeByte === 0) packetTypeText = heartbeatText;
  else if (packetTypeByte === 1) {
    packetTypeText =
      type === DeviceType.Sos ? safeTranslate(translate, `${VALUES}alarm_packet`, 'Alarm Packet') : eventText;
  } else if (packetTypeByte !== undefined) packetTypeText = `0x${hexByte(packetTypeByte)}`;

  const header: DisplayItem[] = [
    {
      key: 'devType',
      label: safeTranslate(translate, 'desktop.rtu.packet.fields.devType', 'Device Type'),
      value: typeName ?? `0x${hexByte(type)}`,
      tooltip: `0x${hexByte(type)} = ${typeName ?? `0x${hexByte(type)}`}`,
      size: 1,
      hex: hexByte(startsWithType ? payload[0] : type),
    },
    {
      key: 'packetType',
      label: safeTranslate(translate, 'desktop.rtu.packet.fields.packetType', 'Packet Type'),
      value: packetTypeText,
      tooltip: `0x00 = ${heartbeatText}\n0x01 = ${eventText}`,
      size: 1,
      hex: packetTypeByte === undefined ? '' : hexByte(packetTypeByte),
    },
  ];
  const reserved: DisplayItem[] = [];
  const reservedLabel = safeTranslate(translate, `${NAMES}reserved_byte`, 'Reserved');
  for (let i = 0; i < payload.length; i += 1) {
    const position = i + shift;
    if (position < 2 || covered.has(position)) continue;
    reserved.push({ key: `reserved_${position}`, label: reservedLabel, value: '--', size: 1, hex: hexByte(payload[i]) });
  }
  return { variant: entry.variant, items: [...header, ...items, ...reserved] };
}

// ---- heartbeat badge ----

type HeartbeatStatus = 'scheduled' | 'unknown' | 'disabled' | string | null | undefined;

interface BadgeInput {
  now: number;
  lastHeartbeatTs?: number | null;
  nextHeartbeatAt?: number | null;
  nextHeartbeatStatus?: HeartbeatStatus;
  /** "A" for the mapping and packet panels, "B" for the sensor and alarm panels. */
  variant: 'A' | 'B';
  translate?: Translate;
}

/**
 * The countdown to the next heartbeat, else the age of the last one. Before any
 * heartbeat has arrived there is no age to show, in either variant.
 */
export function heartbeatBadgeText({ now, lastHeartbeatTs, nextHeartbeatAt, nextHeartbeatStatus, variant, translate }: BadgeInput): string {
  if (nextHeartbeatStatus === 'disabled') return safeTranslate(translate, 'desktop.rtu.live_packet_heartbeat_disabled', 'Off');
  const next = Number(nextHeartbeatAt);
  if (Number.isFinite(next) && next > now) return `${Math.ceil((next - now) / 1000)}s`;
  if (nextHeartbeatStatus === 'unknown') return '--';
  const ts = Number(lastHeartbeatTs);
  if (!Number.isFinite(ts) || ts <= 0) return '--';
  let age = Math.floor((now - ts) / 1000);
  if (age < 0) {
    if (variant === 'A') return '';
    age = 0;
  }
  if (age < 60) return `${age}s`;
  if (age < 3600) return `${Math.floor(age / 60)}m`;
  return `${Math.floor(age / 3600)}h`;
}

// ---- overview ----

export interface OverviewSummary {
  regionLabel: string;
  batteryLevel: number;
  batteryPercent: number;
  batteryColor: string;
}

const BATTERY_COLORS: readonly string[] = Object.freeze(['#FF3B30', '#FF9500', '#FFCC00', '#34C759', '#00A86B']);

const numberOrZero = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : Number.NaN;
  return Number.isFinite(n) ? n : 0;
};

/** Region label and battery of the device header. */
export function build_overview_summary(region: unknown, batteryLevel: unknown, translate?: Translate): OverviewSummary {
  const code = numberOrZero(region);
  const regionLabel = REGION_CODES.includes(code) ? safeTranslate(translate, `options.region_${code}`, REGION_LABELS[code]) : '--';
  const level = Math.min(4, Math.max(0, Math.round(numberOrZero(batteryLevel))));
  return { regionLabel, batteryLevel: level, batteryPercent: level * 25, batteryColor: BATTERY_COLORS[level] };
}
