// How the sensor panel arranges a device's values: which ones it shows, in
// which layout, with which pictogram, and whether a reading sits inside the
// alarm range the device reports for it.
import { DeviceType } from '@/devices/deviceTypes';
import type { DisplayItem, RealtimeDisplay as SensorDisplay } from '@/devices/realtimeDisplay';

type PanelLayout = 'status' | 'focus' | 'grid';
type ThresholdTone = 'ok' | 'warn' | 'muted';

export interface ThresholdState {
  tone: ThresholdTone;
  /** Catalog key of the state's text. */
  textKey: string;
}

const ICON_DIR = '/sensor-icons/';
const HIDDEN_KEYS = new Set(['battery', 'devType', 'packetType']);

/** The values the panel shows: no battery, no packet header, no reserved bytes. */
export function panelValues(items: readonly DisplayItem[]): DisplayItem[] {
  return items.filter((item) => !HIDDEN_KEYS.has(item.key) && !item.key.startsWith('reserved_'));
}

export function panelLayout(display: Pick<SensorDisplay, 'variant'>, values: readonly unknown[]): PanelLayout {
  if (display.variant === 'status' && values.length === 1) return 'status';
  return values.length <= 2 ? 'focus' : 'grid';
}

const STATUS_PICTOGRAMS: Readonly<Record<number, readonly [string, string]>> = {
  [DeviceType.DoorMagnet]: ['door-closed', 'door-open'],
  [DeviceType.InfraredRect]: ['motion-normal', 'motion-alarm'],
  [DeviceType.InfraredCircle]: ['motion-normal', 'motion-alarm'],
  [DeviceType.Smoke]: ['smoke-normal', 'smoke-alarm'],
  [DeviceType.SwitchPanel]: ['switch-off', 'switch-on'],
  [DeviceType.WaterLeak]: ['water-leak-normal', 'water-leak-alarm'],
};

const STATUS_LINES: Readonly<Record<number, readonly [string, string]>> = {
  [DeviceType.WaterLeak]: ['fields.sensor_values.no_water_leak', 'fields.sensor_values.water_leak_detected'],
  [DeviceType.Smoke]: ['fields.sensor_values.no_smoke', 'fields.sensor_values.smoke_detected'],
  [DeviceType.InfraredRect]: ['fields.sensor_values.no_motion', 'fields.sensor_values.motion_detected'],
  [DeviceType.InfraredCircle]: ['fields.sensor_values.no_motion', 'fields.sensor_values.motion_detected'],
};

interface StatusTile {
  tone: 'ok' | 'warn' | null;
  picture: string | null;
  value: string;
  /** Catalog key of the label line, or null when the line is the value's own label. */
  lineKey: string | null;
  label: string;
}

/** The single large tile of a one-value status device. */
export function statusTile(deviceType: number, value: DisplayItem): StatusTile {
  const text = String(value.value ?? '--');
  const tone = value.tone ?? (text === '--' ? null : 'ok');
  const pictures = STATUS_PICTOGRAMS[deviceType];
  const lines = STATUS_LINES[deviceType];
  const warn = tone === 'warn' ? 1 : 0;
  return {
    tone,
    picture: pictures ? `${ICON_DIR}${pictures[warn]}.svg` : null,
    value: text,
    lineKey: lines ? lines[warn] : null,
    label: value.label,
  };
}

const QUANTITY_ICONS: Readonly<Record<string, string>> = {
  temp: 'temperature',
  humi: 'humidity',
  pressure: 'pressure',
  distance: 'distance',
  light: 'illuminance',
  ch2o: 'gas',
  hcho: 'gas',
  tvoc: 'gas',
  hclo: 'chlorine',
  residual_chlorine: 'chlorine',
  ph: 'ph',
  pm25: 'particles',
  pm10: 'particles',
  co2: 'co2',
  accel_x: 'gauge',
  accel_y: 'gauge',
  accel_z: 'gauge',
  roll: 'gauge',
  pitch: 'gauge',
  mode: 'sos',
  key_status: 'sos',
  alarm_status: 'alarm',
};

export function quantityIcon(key: string): string {
  const name = Object.prototype.hasOwnProperty.call(QUANTITY_ICONS, key) ? QUANTITY_ICONS[key] : 'help';
  return `${ICON_DIR}${name}.svg`;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/**
 * Where a shown reading sits against the limits the device reports for it, or
 * null when there is no reading or no record. Limits that are unset or upside
 * down (the engine's 0 and 0 before they are read) count as no range; a reading
 * equal to a limit is still normal.
 */
export function thresholdState(value: DisplayItem, sensor: unknown): ThresholdState | null {
  const raw = value.value;
  const reading = typeof raw === 'number' ? raw : typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : Number.NaN;
  if (!Number.isFinite(reading)) return null;
  const records = sensor && typeof sensor === 'object' ? (sensor as Record<string, unknown>) : {};
  const record = Object.prototype.hasOwnProperty.call(records, value.key) ? records[value.key] : undefined;
  if (!record || typeof record !== 'object') return null;
  const { up, down } = record as { up?: unknown; down?: unknown };
  if (!finite(up) || !finite(down) || up <= down) return { tone: 'muted', textKey: 'fields.sensor_values.range_not_configured' };
  if (reading > up) return { tone: 'warn', textKey: 'fields.sensor_values.above_upper_limit' };
  if (reading < down) return { tone: 'warn', textKey: 'fields.sensor_values.below_lower_limit' };
  return { tone: 'ok', textKey: 'fields.sensor_values.normal' };
}

/**
 * The badge beside the panel's transmit icon: time to the next heartbeat when
 * the device announced one, else the age of the latest live data; never below 0.
 */
export function heartbeatBadge(
  now: number,
  lastHeartbeatTs: unknown,
  nextHeartbeatAt: unknown,
  nextHeartbeatStatus: unknown,
  offText: string,
): string {
  if (nextHeartbeatStatus === 'disabled') return offText;
  const next = Number(nextHeartbeatAt);
  if (Number.isFinite(next) && next > now) return `${Math.ceil((next - now) / 1000)}s`;
  if (nextHeartbeatStatus === 'unknown') return '--';
  const last = Number(lastHeartbeatTs);
  if (!Number.isFinite(last) || last <= 0) return '--';
  const age = Math.max(0, Math.floor((now - last) / 1000));
  if (age < 60) return `${age}s`;
  if (age < 3600) return `${Math.floor(age / 60)}m`;
  return `${Math.floor(age / 3600)}h`;
}

/** The text of a value's help dialog: its tooltip, else a line naming the reading. */
export function helpText(value: DisplayItem, realtimeLine: (params: { label: string; value: string; unit: string }) => string): string {
  if (value.tooltip) return value.tooltip;
  return realtimeLine({ label: value.label, value: String(value.value), unit: value.unit ?? '' });
}
