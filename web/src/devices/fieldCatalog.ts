// The field catalogue: one declarative table of every device parameter the
// configuration page shows and writes. It groups the parameters into sections,
// binds each field to its path in the parameter model and, where the device
// accepts a write, to the instruction that carries it. The automatic form renders
// it, `collectChanges` walks it, the configuration transfer derives the writable
// paths from it and the harness manifest lists it.
//
// Order is meaning: groups and entries stand in form order, which is also the
// order in which changes are collected. Inside `sensor` a decimal key holds the
// part of the group for that one device type. Everything that depends on the
// device is a function of (configuration, device type), evaluated at use.
import { Command, DEVICE_CONFIG_CODE } from '../codec/commands';
import {
  DTU_DEVICE_TYPES,
  formatHzAsMhz,
  getDebugPortLabel,
  getDeviceGroupLabel,
  getSerialPortLabel,
  getUplinkFrequencies,
  getDownlinkChannelOptions,
  hasUsableDtuRoundCapabilities,
  is_dtu_type,
  RTU_DEVICE_TYPES,
  script_count_for_type,
  serial_ports_for_type,
  supports_multicast_tx_schedule,
  uartIndexToScriptPort,
  type ParamView,
} from './capabilities';
import { BAUD_BY_CODE, BAUD_CODES_IN_ORDER } from './baudCodes';
import { DeviceType } from './deviceTypes';
import { ScriptPort } from './model/enums';
import { sensor_quantities } from './sensorQuantities';
import type { VisibilityRule } from './visibility';

// ---- shapes ----

export type CatalogConfig = ParamView;
type ByConfig<T> = (config: CatalogConfig | null | undefined, deviceType: number) => T;
export type LabelSpec = string | ByConfig<string>;

export interface FieldOption {
  value: number | boolean;
  label: string;
  description?: string;
  disabled?: boolean;
  inactive?: boolean;
}

export type FieldType = 'number' | 'select' | 'switch' | 'toggle' | 'hex' | 'card' | 'text' | 'custom';

export interface FieldEntry {
  type?: FieldType;
  label?: LabelSpec;
  description?: LabelSpec;
  unit?: string;
  min?: number;
  max?: number;
  prefix?: ByConfig<string>;
  options?: readonly FieldOption[] | ByConfig<readonly FieldOption[]>;
  instruction?: number;
  readonly?: boolean | ByConfig<boolean>;
  hidden?: VisibilityRule;
  deviceTypes?: readonly number[];
  dataPath?: string;
  bindPath?: string;
  customViewPath?: string;
  cardType?: 'script-editor';
  size?: number;
  /** Carried as a 32-bit float: a finite double may still be too large for it. */
  float32?: boolean;
  /** The value offered for a new device (the harness manifest's schema default). */
  default?: number | string | boolean;
  sensitive?: 'secret';
  icon?: string;
  [child: string]: unknown;
}

export interface FieldGroupMeta {
  label?: LabelSpec;
  icon?: string;
  tabGroup?: 'overview' | 'app' | 'ext';
  hidden?: VisibilityRule;
  collapsible?: boolean;
  defaultCollapsed?: boolean;
  devices?: readonly number[];
  /** Values for the placeholders of the label text. */
  labelParams?: Readonly<Record<string, unknown>>;
}

/** A catalogue node: optional group meta, then fields and nested nodes in order. */
export type FieldCatalogNode = { _group?: FieldGroupMeta } & { [key: string]: unknown };

// ---- region radio tables ----

const SF_LABELS: ReadonlyArray<[number, string]> = [
  [12, 'SF12(DR0)'],
  [11, 'SF11(DR1)'],
  [10, 'SF10(DR2)'],
  [9, 'SF9(DR3)'],
  [8, 'SF8(DR4)'],
  [7, 'SF7(DR5)'],
];
const SF140: FieldOption = Object.freeze({ value: 140, label: 'SF12(DR8)', inactive: true });

/** SF140 is shown when the device reports it but can never be picked again. */
export function sf_options_for_region(region: unknown): FieldOption[] {
  const r = typeof region === 'number' ? region : Number(region);
  const base = SF_LABELS.map(([value, label]) => ({ value, label }));
  if (r === 1) return [...base, { ...SF140 }];
  if (r === 8) return [...base.slice(2), { ...SF140 }];
  return base;
}

export const uplink_frequencies_for_region = (region: unknown): string[] => [...getUplinkFrequencies(region)];

export const rx2_channel_options = (region: unknown): FieldOption[] => getDownlinkChannelOptions(region);

export function channel_frequency_label(config: CatalogConfig | null | undefined, index: unknown): string {
  const i = typeof index === 'number' ? index : Number.NaN;
  if (!Number.isFinite(i) || i < 0) return '';
  const reported = config?.extend?.extend_freq;
  if (Array.isArray(reported) && reported.length > 0) return i < reported.length ? formatHzAsMhz(reported[i]) : '';
  return getUplinkFrequencies(config?.info?.region)[i] ?? '';
}

export const serial_port_label = (deviceType: unknown, index = 0): string => getSerialPortLabel(deviceType as number, index);
const serial_port_debug_label = (deviceType: unknown, index = 0): string => getDebugPortLabel(deviceType as number, index);
const device_group_label = (deviceType: unknown): string => getDeviceGroupLabel(deviceType as number);

export function script_port_options(_config: CatalogConfig | null | undefined, deviceType: unknown): FieldOption[] {
  const options: FieldOption[] = serial_ports_for_type(deviceType as number).map((port) => ({
    value: port,
    label: serial_port_label(deviceType, port === ScriptPort.RS485 ? 0 : 1),
  }));
  options.push({ value: ScriptPort.LORA, label: 'serial.heartbeat', disabled: true });
  return options;
}

/** Slots past the type's count never exist; in combined collection only the heartbeat slot stays. */
export function script_slot_hidden(config: CatalogConfig | null | undefined, slot: number): boolean {
  if (slot >= script_count_for_type(config?.info?.dev_type as number)) return true;
  return slot > 0 && hasUsableDtuRoundCapabilities(config) && Number(config?.dtu_round?.mode) === 1;
}

// ---- helpers ----

const combinedCollection = (config: CatalogConfig | null | undefined): boolean =>
  hasUsableDtuRoundCapabilities(config) && Number(config?.dtu_round?.mode) === 1;

const numbered = (values: readonly number[], label: (v: number) => string): FieldOption[] =>
  values.map((value) => ({ value, label: label(value) }));

const range = (from: number, to: number): number[] => Array.from({ length: to - from + 1 }, (_, i) => from + i);

const deviceTypeOfConfig = (config: unknown): number => Number((config as CatalogConfig | null)?.info?.dev_type ?? 0) || 0;

const hexField = (instruction: number, dataPath: string, bytes: number, label: string, extra: Partial<FieldEntry> = {}): FieldEntry => ({
  type: 'hex',
  instruction,
  dataPath,
  size: bytes,
  label,
  ...extra,
});

// ---- groups ----

const heartbeatGroup: FieldCatalogNode = {
  _group: {
    label: 'serial.heartbeat',
    icon: 'favorite_border',
    tabGroup: 'app',
    // Never shown as a section, for DTUs and every other type alike: the DTU round
    // editor edits slot 0, and these fields still define its writes.
    hidden: () => true,
  },
  is_open: {
    type: 'switch',
    dataPath: 'script[0].is_open',
    instruction: Command.ItermSwitch,
    label: 'fields.script.heartbeat_enable',
    deviceTypes: DTU_DEVICE_TYPES,
  },
  period: {
    type: 'number',
    dataPath: 'script[0].period',
    instruction: Command.ItermPeriod,
    min: 1,
    max: 86400,
    unit: 's',
    label: 'fields.script.heartbeat_period',
    deviceTypes: DTU_DEVICE_TYPES,
  },
};

const periods = (
  send: Partial<FieldEntry> = {},
  collect: Partial<FieldEntry> | null = {},
): FieldCatalogNode => {
  const node: FieldCatalogNode = {
    send_period: {
      type: 'number',
      dataPath: 'sensor.send_period',
      instruction: Command.Period,
      min: 10,
      max: 86400,
      unit: 's',
      label: 'fields.sensor.send_period',
      ...send,
    },
  };
  if (collect) {
    node.collect_period = {
      type: 'number',
      dataPath: 'sensor.collect_period',
      instruction: Command.Period,
      min: 5,
      max: 86400,
      unit: 's',
      label: 'fields.sensor.collect_period',
      ...collect,
    };
  }
  return node;
};

interface QuantitySpec {
  label?: string;
  unit: string;
  min: number;
  max: number;
  vtpMax: number;
}

function valueGroup(quantity: string, spec: QuantitySpec, collapsible: boolean): FieldCatalogNode {
  const path = `sensor.${quantity}`;
  const label = spec.label ?? `fields.sensor_names.${quantity}`;
  const limit = (key: 'up' | 'down'): FieldEntry => ({
    type: 'number',
    dataPath: `${path}.${key}`,
    min: spec.min,
    max: spec.max,
    float32: true,
    label: `fields.sensor_params.${key}`,
  });
  const node: FieldCatalogNode = {
    instruction: Command.SensorData,
    dataPath: path,
    unit: spec.unit,
    up: limit('up'),
    down: limit('down'),
    vtp: { type: 'number', dataPath: `${path}.vtp`, min: 0, max: spec.vtpMax, float32: true, label: 'fields.sensor_params.vtp' },
    k: { type: 'number', dataPath: `${path}.k`, float32: true, label: 'fields.sensor_params.k' },
    b: { type: 'number', dataPath: `${path}.b`, float32: true, label: 'fields.sensor_params.b' },
    value: { type: 'number', dataPath: `${path}.value`, readonly: true, hidden: true, label: 'fields.sensor_params.value' },
  };
  if (collapsible) node._group = { label, collapsible: true, defaultCollapsed: true };
  else node.label = label;
  return node;
}

type QuantityTable = ReadonlyArray<[string, QuantitySpec]>;

function quantityGroups(type: number, table: QuantityTable, collapsible = false): FieldCatalogNode {
  const byName = new Map(table);
  const node: FieldCatalogNode = {};
  // Group position is the quantity index, so the type's quantity list decides the order.
  for (const quantity of sensor_quantities[type] ?? []) {
    const spec = byName.get(quantity);
    if (spec) node[quantity] = valueGroup(quantity, spec, collapsible);
  }
  return node;
}

const q = (unit: string, min: number, max: number, vtpMax: number, label?: string): QuantitySpec => ({ unit, min, max, vtpMax, label });

const triggerField = (label: string): FieldEntry => ({
  type: 'switch',
  dataPath: 'sensor.trigger',
  readonly: true,
  hidden: true,
  label,
});

function scriptSlotGroup(n: number): FieldCatalogNode {
  const hidden = (config: unknown) => script_slot_hidden(config as CatalogConfig, n);
  return {
    _group: { label: 'fields.script.item_label_index', labelParams: { index: n } },
    script: {
      type: 'card',
      cardType: 'script-editor',
      size: 40,
      dataPath: `script[${n}].hex`,
      bindPath: `script[${n}]`,
      instruction: Command.ItermScript,
      label: 'fields.script.script',
      hidden,
      deviceTypes: DTU_DEVICE_TYPES,
      readonly: (config: CatalogConfig | null | undefined) => {
        const port = (config as { script?: { port?: unknown }[] } | null)?.script?.[n]?.port;
        return port !== ScriptPort.RS485 && port !== ScriptPort.RS232;
      },
    },
    is_open: {
      type: 'switch',
      dataPath: `script[${n}].is_open`,
      instruction: Command.ItermSwitch,
      label: 'fields.script.is_open',
      hidden,
      deviceTypes: DTU_DEVICE_TYPES,
    },
    period: {
      type: 'number',
      dataPath: `script[${n}].period`,
      instruction: Command.ItermPeriod,
      min: 1,
      max: 86400,
      unit: 's',
      label: 'fields.script.period',
      hidden,
      deviceTypes: DTU_DEVICE_TYPES,
    },
    port: {
      type: 'select',
      dataPath: `script[${n}].port`,
      instruction: Command.ItermPort,
      options: script_port_options,
      label: 'fields.script.port',
      hidden,
      deviceTypes: DTU_DEVICE_TYPES,
      readonly: (_config: unknown, deviceType: number) => n >= script_count_for_type(deviceType),
    },
  };
}

function dtuSensorEntry(): FieldCatalogNode {
  const node: FieldCatalogNode = {};
  for (let n = 1; n <= 16; n += 1) node[`item_${n}`] = scriptSlotGroup(n);
  return node;
}

const rtuSensorEntry = (): FieldCatalogNode => ({
  panel: {
    type: 'custom',
    label: 'desktop.modules.rtuEventConfig.title',
    customViewPath: '@/components/rtu/DesktopRtuEventConfigPanel',
  },
});

const sosEntry = (): FieldCatalogNode => ({
  mode: {
    type: 'select',
    dataPath: 'event.mode',
    instruction: Command.EventOrder,
    options: [0, 1, 2, 3].map((value) => ({
      value,
      label: `device.event.mode${value + 1}`,
      description: `device.event.mode${value + 1}_desc`,
    })),
    label: 'device.event.mode',
  },
  pkg_period: {
    type: 'number',
    dataPath: 'event.pkg_period',
    instruction: Command.EventOrder,
    min: 5,
    max: 60,
    unit: 's',
    label: 'device.event.pkg_period',
  },
  cycle_period: {
    type: 'number',
    dataPath: 'event.cycle_period',
    instruction: Command.EventOrder,
    min: 10,
    max: 86400,
    unit: 's',
    label: 'device.event.cycle_period',
  },
  sostimeout: {
    type: 'number',
    dataPath: 'event.sostimeout',
    instruction: Command.EventOrder,
    min: 10,
    max: 86400,
    unit: 's',
    hidden: { pathNotEquals: { path: 'event.mode', value: 2 } },
    label: 'device.event.sostimeout',
  },
});

const T = (pairs: QuantityTable) => pairs;
const TEMP_STD = q('°C', -30, 125, 50);
const HUMI_STD = q('%', 0, 100, 50);

function sensorGroup(): FieldCatalogNode {
  const node: FieldCatalogNode = {
    _group: {
      label: (_config: unknown, deviceType: number) => (is_dtu_type(deviceType) ? 'fields.script.label' : device_group_label(deviceType)),
      icon: 'info',
      tabGroup: 'app',
    },
  };
  const put = (type: number, entry: FieldCatalogNode) => {
    node[String(type)] = entry;
  };
  put(DeviceType.Sht3x, { ...periods(), ...quantityGroups(DeviceType.Sht3x, T([['temp', TEMP_STD], ['humi', HUMI_STD]]), true) });
  put(DeviceType.Soil, {
    ...periods(),
    ...quantityGroups(
      DeviceType.Soil,
      T([
        ['temp', q('°C', -30, 125, 30, 'fields.sensor_names.soil_temp')],
        ['humi', q('%', 0, 100, 30, 'fields.sensor_names.soil_humi')],
      ]),
    ),
  });
  put(DeviceType.Pm2510, {
    ...periods(),
    ...quantityGroups(
      DeviceType.Pm2510,
      T([
        ['pm25', q('μg/m³', 0, 999, 100)],
        ['pm10', q('μg/m³', 0, 1500, 100, 'PM10')],
        ['temp', TEMP_STD],
        ['humi', HUMI_STD],
      ]),
    ),
  });
  put(DeviceType.Ds18b20, { ...periods(), ...quantityGroups(DeviceType.Ds18b20, T([['temp', TEMP_STD]])) });
  put(DeviceType.Bh1750, { ...periods(), ...quantityGroups(DeviceType.Bh1750, T([['light', q('lux', 0, 200000, 10000)]])) });
  put(DeviceType.Kyi2c, {
    ...periods(),
    ...quantityGroups(DeviceType.Kyi2c, T([['pressure', q('MPa', 0, 1000000, 1000000, 'fields.sensor_names.water_pressure')]])),
  });
  const heartbeatOnly = () => periods({ label: 'fields.sensor.heartbeat_cycle' }, null);
  put(DeviceType.InfraredRect, { ...heartbeatOnly(), trigger: triggerField('fields.sensor_names.trigger') });
  put(DeviceType.InfraredCircle, { ...heartbeatOnly(), trigger: triggerField('fields.sensor_names.trigger') });
  put(DeviceType.DoorMagnet, heartbeatOnly());
  put(DeviceType.Smoke, { trigger: triggerField('fields.sensor_names.smoke_alarm') });
  put(DeviceType.WaterLeak, {
    ...periods(
      { label: 'fields.sensor.water_leak_check_period' },
      { min: 10, max: 3600, label: 'fields.sensor.water_leak_alarm_check_period' },
    ),
    beep_enabled: {
      type: 'switch',
      dataPath: 'device_config.slots[0]',
      instruction: DEVICE_CONFIG_CODE,
      label: 'fields.sensor.water_leak_beep_enabled',
    },
    trigger: triggerField('fields.sensor_names.leak_alarm'),
  });
  put(DeviceType.Ch2o, { ...periods(), ...quantityGroups(DeviceType.Ch2o, T([['ch2o', q('mg/m³', 0, 5, 1)]])) });
  put(DeviceType.Distance, { ...periods(), ...quantityGroups(DeviceType.Distance, T([['distance', q('mm', 200, 4000, 500)]])) });
  for (const type of DTU_DEVICE_TYPES) put(type, dtuSensorEntry());
  for (const type of RTU_DEVICE_TYPES) put(type, rtuSensorEntry());
  put(DeviceType.Pt100, { ...periods(), ...quantityGroups(DeviceType.Pt100, T([['temp', q('°C', -200, 450, 100)]])) });
  put(DeviceType.ResidualChlorine, {
    ...periods(),
    ...quantityGroups(
      DeviceType.ResidualChlorine,
      T([
        ['temp', q('°C', -40, 120, 100)],
        ['ph', q('pH', 0, 14, 14)],
        ['hclo', q('mg/L', 0, 5, 5)],
        ['residual_chlorine', q('mg/L', 0, 5, 5)],
      ]),
    ),
  });
  put(DeviceType.Sos, sosEntry());
  put(DeviceType.AirIntegrated, {
    ...periods(),
    ...quantityGroups(
      DeviceType.AirIntegrated,
      T([
        ['temp', q('°C', -40, 125, 30)],
        ['humi', q('%', 0, 100, 30)],
        ['tvoc', q('ppm', 0, 50, 50, 'TVOC')],
        ['pressure', q('hPa', 260, 1260, 1000)],
        ['co2', q('ppm', 0, 5000, 500)],
        ['pm25', q('μg/m³', 0, 996, 100)],
        ['hcho', q('ppm', 0, 5, 5, 'HCHO')],
      ]),
    ),
  });
  put(DeviceType.SoundLightAlarm, {
    ...periods({ label: 'fields.sensor.heartbeat_cycle' }, { min: 1, max: 86400, label: 'fields.sensor.sound_light_alarm_period' }),
  });
  const accel = q('mg', -2000, 2000, 2000);
  const angle = q('°', -180, 180, 180);
  put(DeviceType.VYT, {
    ...periods(),
    ...quantityGroups(
      DeviceType.VYT,
      T([
        ['accel_x', accel],
        ['accel_y', accel],
        ['accel_z', accel],
        ['roll', angle],
        ['pitch', angle],
      ]),
      true,
    ),
  });
  return node;
}

const lorawanKeyGroup: FieldCatalogNode = {
  _group: { label: 'group.lorawan_key', icon: 'vpn_key', tabGroup: 'overview' },
  class_mode: {
    type: 'toggle',
    dataPath: 'lorawan.class_mode',
    instruction: Command.Class,
    options: [
      { value: 0, label: 'A', description: 'options.class_a_desc' },
      { value: 1, label: 'C', description: 'options.class_c_desc' },
    ],
    label: 'fields.lorawan.class_mode',
  },
  cast_mode: {
    type: 'toggle',
    dataPath: 'lorawan.cast_mode',
    options: [
      { value: 0, label: 'fields.lorawan.unicast', description: 'fields.lorawan.unicast_desc' },
      { value: 1, label: 'fields.lorawan.multicast', description: 'fields.lorawan.multicast_desc' },
    ],
    hidden: true,
    label: 'fields.lorawan.cast_mode',
  },
  activate: {
    type: 'toggle',
    dataPath: 'lorawan.activate',
    instruction: Command.JoinNet,
    options: [
      { value: false, label: 'ABP', description: 'options.activate_abp' },
      { value: true, label: 'OTAA', description: 'options.activate_otaa' },
    ],
    label: 'fields.lorawan.activate',
  },
  dev_eui: hexField(Command.DevEui, 'lorawan.dev_eui', 8, 'fields.lorawan.dev_eui'),
  dev_addr: hexField(Command.DevAddress, 'lorawan.dev_addr', 4, 'fields.lorawan.dev_addr', {
    readonly: (config: CatalogConfig | null | undefined) => (config as { lorawan?: { activate?: unknown } } | null)?.lorawan?.activate === true,
  }),
  app_key: hexField(Command.AppKey, 'lorawan.app_key', 16, 'fields.lorawan.app_key', {
    sensitive: 'secret',
    hidden: { pathEquals: { path: 'lorawan.activate', value: false } },
  }),
  app_s_key: hexField(Command.AppsKey, 'lorawan.app_s_key', 16, 'fields.lorawan.app_s_key', {
    sensitive: 'secret',
    hidden: { pathEquals: { path: 'lorawan.activate', value: true } },
  }),
  nw_s_key: hexField(Command.NwsKey, 'lorawan.nw_s_key', 16, 'fields.lorawan.nw_s_key', {
    sensitive: 'secret',
    hidden: { pathEquals: { path: 'lorawan.activate', value: true } },
  }),
  app_eui: hexField(Command.AppEui, 'lorawan.app_eui', 8, 'fields.lorawan.app_eui'),
};

const channelBound = (key: 'start' | 'end'): FieldEntry => ({
  type: 'number',
  dataPath: `lorawan.channel.${key}`,
  instruction: Command.Channel,
  min: 0,
  max: 96,
  prefix: (config: CatalogConfig | null | undefined) => channel_frequency_label(config, (config as { lorawan?: { channel?: Record<string, unknown> } } | null)?.lorawan?.channel?.[key]),
  label: `fields.lorawan.channel.${key}`,
});

const regionOf = (config: CatalogConfig | null | undefined): unknown => config?.info?.region;

const lorawanBaseGroup: FieldCatalogNode = {
  _group: { label: 'group.lorawan_base', icon: 'settings_remote', tabGroup: 'overview' },
  channel: {
    _group: { label: 'group.lorawan_rf_params' },
    start: channelBound('start'),
    end: channelBound('end'),
    sf: {
      type: 'select',
      dataPath: 'lorawan.sf',
      instruction: Command.Sf,
      options: (config: CatalogConfig | null | undefined) => sf_options_for_region(regionOf(config)),
      label: 'fields.lorawan.sf',
    },
    tx_power: {
      type: 'select',
      dataPath: 'lorawan.tx_power',
      instruction: Command.SendPower,
      options: numbered(range(0, 11).map((i) => i * 2), (v) => `${v} dBm`),
      unit: 'dBm',
      label: 'fields.lorawan.tx_power',
    },
    ack: {
      type: 'switch',
      dataPath: 'lorawan.ack',
      instruction: Command.Ack,
      hidden: { deviceTypeIn: [DeviceType.Sos, ...RTU_DEVICE_TYPES] },
      label: 'fields.lorawan.ack',
    },
  },
};

const multicastDisabled = (config: unknown): boolean =>
  (config as { lorawan?: { multicast?: { enable?: unknown } } } | null)?.lorawan?.multicast?.enable !== true;

const lorawanMulticastGroup: FieldCatalogNode = {
  _group: { label: 'config.transfer_group_lorawan_multicast', icon: 'group', tabGroup: 'overview' },
  multicast_enable: {
    type: 'switch',
    dataPath: 'lorawan.multicast.enable',
    instruction: Command.MulticastEnable,
    label: 'fields.extend.multicast.enable',
  },
  multicast_id: {
    type: 'number',
    dataPath: 'lorawan.multicast.id',
    instruction: Command.MulticastCfg,
    min: 0,
    max: 255,
    hidden: multicastDisabled,
    label: 'fields.extend.multicast.id',
  },
  multicast_addr: hexField(Command.MulticastCfg, 'lorawan.multicast.addr', 4, 'fields.extend.multicast.addr', { hidden: multicastDisabled }),
  multicast_appskey: hexField(Command.MulticastCfg, 'lorawan.multicast.appskey', 16, 'fields.extend.multicast.appskey', {
    sensitive: 'secret',
    hidden: multicastDisabled,
  }),
  multicast_nwskey: hexField(Command.MulticastCfg, 'lorawan.multicast.nwskey', 16, 'fields.extend.multicast.nwskey', {
    sensitive: 'secret',
    hidden: multicastDisabled,
  }),
  multicast_channel: {
    type: 'select',
    dataPath: 'lorawan.multicast.channel',
    instruction: Command.MulticastCfg,
    options: (config: CatalogConfig | null | undefined) => rx2_channel_options(regionOf(config)),
    hidden: multicastDisabled,
    label: 'fields.extend.multicast.channel',
  },
  multicast_sf: {
    type: 'select',
    dataPath: 'lorawan.multicast.sf',
    instruction: Command.MulticastCfg,
    options: (config: CatalogConfig | null | undefined) => sf_options_for_region(regionOf(config)),
    hidden: multicastDisabled,
    label: 'fields.extend.multicast.sf',
  },
  multicast_tx_delay_ms: {
    type: 'number',
    dataPath: 'lorawan.multicast.tx_schedule.delay_ms',
    instruction: Command.MulticastTxSchedule,
    min: 0,
    max: 60000,
    unit: 'ms',
    hidden: (config: unknown) => multicastDisabled(config) || !supports_multicast_tx_schedule(config),
    label: 'fields.extend.multicast.tx_delay_ms',
  },
};

const zeroToSeven = numbered(range(0, 7), (v) => String(v));
const windowField = (key: string, max: number): FieldEntry => ({
  type: 'number',
  dataPath: `lorawan.window.${key}`,
  instruction: Command.Window,
  min: 500,
  max,
  unit: 'ms',
  label: `fields.extend.window.${key}`,
});
const extendSwitch = (key: string, instruction: number, hidden?: VisibilityRule): FieldEntry => ({
  type: 'switch',
  dataPath: `extend.${key}`,
  instruction,
  ...(hidden !== undefined ? { hidden } : {}),
  label: `fields.extend.${key}`,
});

const lorawanMoreGroup: FieldCatalogNode = {
  _group: { label: 'group.lorawan_more', icon: 'extension', tabGroup: 'overview', hidden: true },
  join_number: {
    type: 'select',
    dataPath: 'lorawan.join_number',
    instruction: Command.JoinAgainCount,
    options: zeroToSeven,
    label: 'fields.extend.join_number',
  },
  nb_trials: {
    type: 'select',
    dataPath: 'lorawan.nb_trials',
    instruction: Command.NbTrials,
    options: zeroToSeven,
    hidden: { deviceTypeIn: [] },
    label: 'fields.extend.nb_trials',
  },
  bw: {
    type: 'select',
    dataPath: 'lorawan.bw',
    options: [125, 250, 500].map((value) => ({ value, label: `${value}kHz` })),
    unit: 'kHz',
    hidden: true,
    label: 'fields.extend.bw',
  },
  adr: { type: 'switch', dataPath: 'lorawan.adr', instruction: Command.Adr, label: 'fields.extend.adr' },
  lora_freq: {
    type: 'select',
    dataPath: 'info.region',
    instruction: Command.Region,
    options: [0, 16, 32, 48].map((value) => ({ value, label: `options.region_${value}` })),
    hidden: { regionNotIn: [0, 16, 32, 48] },
    label: 'fields.info.region',
  },
  rx2: {
    _group: { label: 'fields.extend.rx2.label' },
    channel: {
      type: 'select',
      dataPath: 'lorawan.rx2.channel',
      instruction: Command.Rx2FrequencySf,
      options: (config: CatalogConfig | null | undefined) => rx2_channel_options(regionOf(config)),
      label: 'fields.extend.rx2.channel',
    },
    sf: {
      type: 'select',
      dataPath: 'lorawan.rx2.sf',
      instruction: Command.Rx2FrequencySf,
      options: (config: CatalogConfig | null | undefined) => sf_options_for_region(regionOf(config)),
      label: 'fields.extend.rx2.sf',
    },
  },
  window: {
    _group: { label: 'fields.extend.window.label' },
    rx1_delay: windowField('rx1_delay', 10000),
    rx1_wait: windowField('rx1_wait', 3000),
    rx2_delay: windowField('rx2_delay', 10000),
    rx2_wait: windowField('rx2_wait', 3000),
  },
  extend: {
    _group: { label: 'group.extend' },
    sleep: extendSwitch('sleep', Command.SleepEnable, { deviceTypeIn: [] }),
    fast: extendSwitch('fast', Command.Fast, { deviceTypeIn: [] }),
    hot_load: extendSwitch('hot_load', Command.HotLoad),
    simple_fcnt: extendSwitch('simple_fcnt', Command.SimpleFcnt),
    rx_continuous: extendSwitch('rx_continuous', Command.RxContiunous),
    channel_activity: extendSwitch('channel_activity', Command.ChannelActivity),
    fcntup_hold: extendSwitch('fcntup_hold', Command.FcntUpHold),
  },
};

const backoff = (key: string): FieldEntry => ({
  type: 'number',
  dataPath: `timeout.${key}`,
  instruction: Command.TimeoutOrder,
  min: 0,
  max: 36000,
  unit: 's',
  description: 'fields.timeout.activate_backoff_desc',
  label: `fields.timeout.${key}`,
});

const DTU_AND_RTU = [...DTU_DEVICE_TYPES, ...RTU_DEVICE_TYPES];

const uartPortGroup = (index: number): FieldCatalogNode => {
  const at = (key: string) => `uart.cfg[${index}].${key}`;
  return {
    _group: {
      label: (_config: unknown, deviceType: number) => serial_port_label(deviceType, index),
      hidden: (config: unknown) => {
        const type = deviceTypeOfConfig(config);
        return is_dtu_type(type) && !serial_ports_for_type(type).includes(uartIndexToScriptPort(index));
      },
    },
    baud: {
      type: 'select',
      dataPath: at('baud'),
      instruction: Command.Baud,
      options: numbered(BAUD_CODES_IN_ORDER, (code) => String(BAUD_BY_CODE[code])),
      label: 'fields.uart.baud',
    },
    data: { type: 'select', dataPath: at('data'), instruction: Command.DataBit, options: [{ value: 1, label: '8' }], label: 'fields.uart.data' },
    stop: {
      type: 'select',
      dataPath: at('stop'),
      instruction: Command.StopBit,
      options: [
        { value: 0, label: '1' },
        { value: 1, label: '2' },
      ],
      label: 'fields.uart.stop',
    },
    parity: {
      type: 'select',
      dataPath: at('parity'),
      instruction: Command.ParityBit,
      options: [
        { value: 0, label: 'fields.uart.none' },
        { value: 1, label: 'fields.uart.odd' },
        { value: 2, label: 'fields.uart.even' },
      ],
      label: 'fields.uart.parity',
    },
  };
};

const uartGroup: FieldCatalogNode = {
  _group: { label: 'group.uart', icon: 'settings_input_component', tabGroup: 'app', hidden: { deviceTypeNotIn: DTU_AND_RTU } },
  transparent_enable: {
    type: 'switch',
    dataPath: 'uart.transparent_enable',
    instruction: Command.TransparentEnable,
    readonly: (config: CatalogConfig | null | undefined) => combinedCollection(config),
    description: (config: CatalogConfig | null | undefined) => (combinedCollection(config) ? 'dtuRound.transparentPaused' : 'fields.uart.transparent_enable_desc'),
    label: 'fields.uart.transparent_enable',
  },
  uart2: uartPortGroup(1),
  uart1: uartPortGroup(0),
};

const collectTimeGroup: FieldCatalogNode = {
  _group: {
    label: 'group.collect_time',
    icon: 'settings_input_component',
    tabGroup: 'app',
    hidden: { deviceTypeNotIn: DTU_AND_RTU },
  },
  // Both are 2-byte values on the device; the defaults are what a new device is offered.
  wait_delay: { type: 'number', dataPath: 'uart.wait_delay', instruction: Command.CollectionLatency, min: 0, max: 15000, unit: 'ms', size: 2, default: 100, label: 'fields.uart.wait_delay' },
  power_wait_time: {
    type: 'number',
    dataPath: 'uart.power_wait_time',
    instruction: Command.PowerWaitTime,
    min: 20,
    max: 60000,
    unit: 'ms',
    size: 2,
    default: 200,
    hidden: { deviceTypeIn: [DeviceType.DtuNoj, DeviceType.DtuNud] },
    label: 'fields.uart.power_wait_time',
  },
};

const bluetoothGroup: FieldCatalogNode = {
  _group: {
    label: 'group.bluetooth',
    icon: 'bluetooth',
    tabGroup: 'app',
    hidden: { deviceTypeNotIn: [DeviceType.DoorMagnet, DeviceType.Sos] },
  },
  name: { type: 'text', dataPath: 'bluetooth.name', instruction: Command.Bluetooth, label: 'fields.bluetooth.name' },
  broadcast_cycle: {
    type: 'select',
    dataPath: 'bluetooth.broadcast_cycle',
    instruction: Command.Bluetooth,
    options: numbered([200, 500, 1000, 1500, 2000, 2500, 3000, 4000, 5000], (v) => `${v}ms`),
    default: 1000,
    label: 'fields.bluetooth.broadcast_cycle',
  },
  power: {
    type: 'select',
    dataPath: 'bluetooth.power',
    instruction: Command.Bluetooth,
    options: numbered([-17, -14, -11, -9, -6, -4, 0, 1, 3, 5, 8], (v) => `${v}dBm`),
    label: 'fields.bluetooth.power',
  },
};

const debugGroup: FieldCatalogNode = {
  _group: { label: 'group.debug', icon: 'settings_input_component', tabGroup: 'ext' },
  debug1: {
    type: 'switch',
    dataPath: 'info.debug.state0',
    instruction: Command.Debug,
    label: (_config: unknown, deviceType: number) => serial_port_debug_label(deviceType, 1),
  },
  debug2: {
    type: 'switch',
    dataPath: 'info.debug.state1',
    instruction: Command.Debug,
    label: (_config: unknown, deviceType: number) => serial_port_debug_label(deviceType, 0),
  },
};

const timeoutGroup: FieldCatalogNode = {
  _group: { label: 'group.timeout', icon: 'timer', tabGroup: 'app' },
  activate_backoff_min: backoff('activate_backoff_min'),
  activate_backoff_max: backoff('activate_backoff_max'),
};

export const config_field_catalog: FieldCatalogNode = Object.freeze({
  heartbeat: heartbeatGroup,
  sensor: sensorGroup(),
  lorawanKey: lorawanKeyGroup,
  lorawanBase: lorawanBaseGroup,
  lorawanMulticast: lorawanMulticastGroup,
  lorawanMore: lorawanMoreGroup,
  timeout: timeoutGroup,
  collect_time: collectTimeGroup,
  uart: uartGroup,
  bluetooth: bluetoothGroup,
  debug: debugGroup,
});

export const REGION_CODES: readonly number[] = Object.freeze([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 18, 32, 34, 48]);

export const info_field_catalog: FieldCatalogNode = Object.freeze({
  region: {
    type: 'card',
    dataPath: 'info.region',
    instruction: Command.Region,
    options: REGION_CODES.map((value) => ({ value, label: `options.region_${value}` })),
    label: 'fields.info.region',
  },
  software: { type: 'card', dataPath: 'info.version.software', readonly: true, label: 'fields.info.version.software' },
  battery_level: { type: 'card', dataPath: 'info.battery_level', readonly: true, unit: '/4', label: 'fields.info.battery_level' },
});

export const lorawan_more_group: FieldCatalogNode = lorawanMoreGroup;

/** The English texts of the region labels (the same text in every catalog). */
export const REGION_LABELS: Readonly<Record<number, string>> = Object.freeze({
  0: 'AS923-1',
  1: 'AU915',
  2: 'CN470',
  3: 'CN779',
  4: 'EU433',
  5: 'EU868',
  6: 'KR920',
  7: 'IN865',
  8: 'US915',
  9: 'RU864',
  16: 'AS923-2',
  18: 'CN470A',
  32: 'AS923-3',
  34: 'CN470B',
  48: 'AS923-4',
});

// Names the earlier, write-path-only catalogue went by.
export const configFieldMeta = config_field_catalog;
export const deviceInfoFieldMeta = info_field_catalog;

// ---- walking ----

const isNode = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export const resolveLabel = (label: LabelSpec | undefined, config: CatalogConfig | null | undefined, deviceType: number): string | undefined =>
  typeof label === 'function' ? label(config, deviceType) : label;

export interface CatalogFieldVisit {
  key: string;
  /** Keys from the catalogue root to the field. */
  trail: readonly string[];
  entry: FieldEntry;
  /** The SensorData value group the field belongs to, if any. */
  valueGroup?: FieldEntry;
}

/**
 * Every field of a catalogue depth first in declaration order; a device-type key
 * is entered only when it is the given type (all of them when the type is
 * omitted). Fields of value groups are visited with their group.
 */
export function* catalogFields(node: FieldCatalogNode, deviceType?: number, trail: string[] = []): Generator<CatalogFieldVisit> {
  for (const [key, member] of Object.entries(node)) {
    if (key === '_group' || !isNode(member)) continue;
    if (/^\d+$/.test(key) && deviceType !== undefined && Number(key) !== deviceType) continue;
    const here = [...trail, key];
    if (member.instruction === Command.SensorData) {
      for (const [child, field] of Object.entries(member)) {
        if (isNode(field) && typeof field.dataPath === 'string') {
          yield { key: child, trail: [...here, child], entry: field as FieldEntry, valueGroup: member as FieldEntry };
        }
      }
      continue;
    }
    if (typeof member.dataPath === 'string' || typeof member.type === 'string') {
      yield { key, trail: here, entry: member as FieldEntry };
      continue;
    }
    yield* catalogFields(member as FieldCatalogNode, deviceType, here);
  }
}

/** Writable in the transfer's sense: an instruction (own or the value group's) and not literally read-only. */
export const isFieldWritable = (visit: CatalogFieldVisit): boolean =>
  (visit.entry.instruction !== undefined || visit.valueGroup?.instruction !== undefined) && visit.entry.readonly !== true;

/** The identity fields' and the form fields' writable data paths for a device type, in catalogue order. */
export function writablePathsForType(deviceType: number): string[] {
  const out: string[] = [];
  for (const root of [info_field_catalog, config_field_catalog]) {
    for (const visit of catalogFields(root, deviceType)) {
      const { entry } = visit;
      if (!isFieldWritable(visit) || !entry.dataPath) continue;
      if (entry.deviceTypes && !entry.deviceTypes.includes(deviceType)) continue;
      if (!out.includes(entry.dataPath)) out.push(entry.dataPath);
    }
  }
  return out;
}
