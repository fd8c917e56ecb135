// The device-type byte that every device reports, its constant description
// table and the maker's model codes.

export enum DeviceType {
  Idle = 0,
  Sht3x = 1,
  Soil = 2,
  Pm2510 = 3,
  Ds18b20 = 4,
  Bh1750 = 5,
  Kyi2c = 6,
  InfraredRect = 7,
  InfraredCircle = 8,
  DoorMagnet = 9,
  Smoke = 10,
  SwitchPanel = 11,
  WaterLeak = 12,
  Ch2o = 13,
  Distance = 14,
  AirIntegrated = 53,
  SoundLightAlarm = 54,
  VYT = 55,
  Dtu = 16,
  DtuPa = 17,
  DtuLow = 18,
  RtuHaq = 19,
  RtuHek = 20,
  RtuHij = 21,
  RtuHuz = 22,
  DtuNoj = 23,
  DtuNud = 24,
  RtuHaqPa = 25,
  RtuHuzPa = 26,
  Pt100 = 48,
  ResidualChlorine = 49,
  At = 50,
  Fan = 51,
  Sos = 52,
}

type DeviceTypeCategory =
  | 'status'
  | 'sensor'
  | 'event'
  | 'control'
  | 'standard'
  | 'high_power'
  | 'low_power'
  | 'enhanced'
  | 'AT';

type HeartbeatCommandName = 'DevType' | 'SensorData' | 'DataPush' | 'ItermHeart';

interface DeviceTypeMetaEntry {
  readonly category: DeviceTypeCategory;
  readonly heartbeat_cmd: HeartbeatCommandName;
  readonly name: string;
  readonly label: string;
  readonly code: number;
}

type MetaRow = [DeviceType, DeviceTypeCategory, HeartbeatCommandName, string, string];

const META_ROWS: MetaRow[] = [
  [DeviceType.Idle, 'status', 'DevType', '未知设备', 'idle'],
  [DeviceType.Sht3x, 'sensor', 'SensorData', '温湿度', 'sht3x'],
  [DeviceType.Soil, 'sensor', 'SensorData', '土壤', 'soil'],
  [DeviceType.Pm2510, 'sensor', 'SensorData', 'PM2510', 'pm2510'],
  [DeviceType.Ds18b20, 'sensor', 'SensorData', 'DS18B20', 'ds18b20'],
  [DeviceType.Bh1750, 'sensor', 'SensorData', 'BH1750', 'bh1750'],
  [DeviceType.Kyi2c, 'sensor', 'SensorData', 'KYI2C', 'kyi2c'],
  [DeviceType.InfraredRect, 'event', 'SensorData', '方形红外', 'infrared_rect'],
  [DeviceType.InfraredCircle, 'event', 'SensorData', '圆形红外', 'infrared_circle'],
  [DeviceType.DoorMagnet, 'event', 'SensorData', '门磁', 'door_magnet'],
  [DeviceType.Smoke, 'event', 'DevType', '烟雾', 'smoke'],
  [DeviceType.SwitchPanel, 'control', 'DevType', '开关面板', 'switch_panel'],
  [DeviceType.WaterLeak, 'event', 'SensorData', '漏水', 'water_leak'],
  [DeviceType.Ch2o, 'sensor', 'SensorData', '甲醛', 'ch2o'],
  [DeviceType.Distance, 'sensor', 'SensorData', '测距', 'distance'],
  [DeviceType.AirIntegrated, 'sensor', 'SensorData', '空气综合', 'air_integrated'],
  [DeviceType.SoundLightAlarm, 'control', 'DataPush', '声光报警器', 'sound_light_alarm'],
  [DeviceType.VYT, 'sensor', 'SensorData', 'VYT陀螺仪', 'vyt'],
  [DeviceType.Dtu, 'standard', 'ItermHeart', 'DTU', 'dtu'],
  [DeviceType.DtuPa, 'high_power', 'ItermHeart', 'DTU PA', 'dtu_pa'],
  [DeviceType.DtuLow, 'low_power', 'ItermHeart', 'DTU Low', 'dtu_low'],
  [DeviceType.RtuHaq, 'standard', 'DevType', 'RTU HAQ', 'rtu_haq'],
  [DeviceType.RtuHek, 'enhanced', 'DevType', 'RTU HEK', 'rtu_hek'],
  [DeviceType.RtuHij, 'enhanced', 'DevType', 'RTU HIJ', 'rtu_hij'],
  [DeviceType.RtuHuz, 'enhanced', 'DevType', 'RTU HUZ', 'rtu_huz'],
  [DeviceType.DtuNoj, 'standard', 'ItermHeart', 'DTU', 'dtu_noj'],
  [DeviceType.DtuNud, 'standard', 'ItermHeart', 'DTU-NUD', 'dtu_nud'],
  [DeviceType.RtuHaqPa, 'high_power', 'DevType', 'RTU HAQ PA', 'rtu_haq_pa'],
  [DeviceType.RtuHuzPa, 'high_power', 'DevType', 'RTU HUZ PA', 'rtu_huz_pa'],
  [DeviceType.Pt100, 'sensor', 'SensorData', 'PT100', 'pt100'],
  [DeviceType.ResidualChlorine, 'sensor', 'SensorData', '余氯', 'residual_chlorine'],
  [DeviceType.At, 'AT', 'DevType', 'AT', 'at'],
  [DeviceType.Fan, 'event', 'DevType', '风扇', 'fan'],
  [DeviceType.Sos, 'event', 'DevType', 'SOS', 'sos'],
];

export const DeviceTypeMeta: Readonly<Record<number, DeviceTypeMetaEntry>> = Object.freeze(
  Object.fromEntries(
    META_ROWS.map(([code, category, heartbeat_cmd, name, label]) => [
      code,
      Object.freeze({ category, heartbeat_cmd, name, label, code }),
    ]),
  ),
);

/** Member name of a device-type value, the suffix of `device.device_type.<member>`. */
export function deviceTypeMemberName(value: number): string | undefined {
  const name = (DeviceType as unknown as Record<number, string | undefined>)[value];
  return typeof name === 'string' ? name : undefined;
}

/**
 * A device type given as a number, a numeric text or nothing (nothing is Idle).
 * Non-numeric input gives NaN, which equals no member.
 */
export function toDeviceTypeNumber(type: unknown): number {
  if (type === undefined || type === null) return DeviceType.Idle;
  if (typeof type === 'string' && type.trim() === '') return Number.NaN;
  return Number(type);
}

interface DeviceModelEntry {
  readonly code: string;
  readonly name?: string;
}

const DEVICE_MODELS: Readonly<Record<number, readonly DeviceModelEntry[]>> = Object.freeze({
  [DeviceType.Sht3x]: [
    { code: 'VAK', name: '温湿度传感器' },
    { code: 'VIJ', name: '带显示温湿度传感器' },
    { code: 'VEM', name: '温湿度传感器' },
  ],
  [DeviceType.Soil]: [{ code: 'VIQ', name: '土壤温湿度传感器' }],
  [DeviceType.Ds18b20]: [
    { code: 'VEB', name: '温度传感器' },
    { code: 'VIH', name: '温度传感器' },
  ],
  [DeviceType.Bh1750]: [{ code: 'VYK', name: '光照传感器' }],
  [DeviceType.Kyi2c]: [{ code: 'VUM', name: '压力传感器' }],
  [DeviceType.InfraredRect]: [{ code: 'VAY', name: '人体红外' }],
  [DeviceType.InfraredCircle]: [{ code: 'VAJ', name: '人体红外' }],
  [DeviceType.DoorMagnet]: [{ code: 'VEF', name: '门磁' }],
  [DeviceType.Smoke]: [{ code: 'VOB', name: '烟雾报警器' }],
  [DeviceType.SwitchPanel]: [
    { code: 'VUQ', name: '空调面板' },
    { code: 'VUP', name: '通断器' },
    { code: 'VOK', name: '智能插座' },
  ],
  [DeviceType.WaterLeak]: [
    { code: 'VAP', name: '绳式漏水传感器' },
    { code: 'VOJ', name: '点式漏水传感器' },
  ],
  [DeviceType.Distance]: [{ code: 'VEJ', name: '超声波距离传感器' }],
  [DeviceType.RtuHaq]: [{ code: 'HAQ' }],
  [DeviceType.RtuHek]: [{ code: 'HEK' }],
  [DeviceType.RtuHij]: [{ code: 'HIJ' }],
  [DeviceType.RtuHuz]: [{ code: 'HUZ' }],
  [DeviceType.DtuNoj]: [{ code: 'NOJ' }],
  [DeviceType.DtuNud]: [{ code: 'NUD' }],
  [DeviceType.RtuHaqPa]: [{ code: 'HAQ-PA' }],
  [DeviceType.RtuHuzPa]: [{ code: 'HUZ-PA' }],
  [DeviceType.Sos]: [{ code: 'VIW', name: '紧急呼叫器' }],
  [DeviceType.AirIntegrated]: [{ code: 'VAW', name: '综合传感器' }],
  [DeviceType.SoundLightAlarm]: [{ code: 'VUB', name: '声光报警器' }],
  [DeviceType.VYT]: [{ code: 'VYT', name: '陀螺仪' }],
});

export function getDeviceModels(type?: number | string | null): readonly DeviceModelEntry[] {
  const value = toDeviceTypeNumber(type);
  if (!Number.isFinite(value)) return [];
  return DEVICE_MODELS[value] ?? [];
}

/** The model text a device reported, without the zero padding of its fixed-width field; '' when it reported none. */
export function reportedDeviceModel(value: unknown): string {
  return typeof value === 'string' ? value.replace(/\0/g, '').trim() : '';
}

export function formatDeviceModelCodes(type?: number | string | null): string {
  return getDeviceModels(type)
    .map((m) => m.code)
    .join('/');
}

export function formatDeviceModelLabels(type?: number | string | null): string {
  return getDeviceModels(type)
    .map((m) => (m.name ? `${m.code} ${m.name}` : m.code))
    .join(' / ');
}

/** The type whose model code, as "K-" + code + "-", prefixes the text; the longest code wins. */
export function detectDeviceTypeFromModel(text: unknown): DeviceType | undefined {
  const normalized = String(text ?? '').trim().toUpperCase();
  if (!normalized) return undefined;
  let best: DeviceType | undefined;
  let bestLength = -1;
  const types = Object.keys(DEVICE_MODELS)
    .map(Number)
    .sort((a, b) => a - b);
  for (const type of types) {
    for (const entry of DEVICE_MODELS[type]) {
      const code = entry.code.toUpperCase();
      if (code.length > bestLength && normalized.startsWith(`K-${code}-`)) {
        best = type as DeviceType;
        bestLength = code.length;
      }
    }
  }
  return best;
}
