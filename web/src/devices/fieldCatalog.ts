// The field catalogues: which model paths a device's configuration is made of,
// the instruction that writes each one, and its label. Trees of plain objects:
// `_group` describes a group, a decimal key holds the entries of that device type
// only, and an entry is a member with a non-zero `instruction`.
//
// Only what change detection and the write path need is declared here; the
// configuration form adds its controls, ranges and visibility rules beside these.
import { Command, DEVICE_CONFIG_CODE } from '../protocol/commands';
import { sensor_quantities } from '../protocol/handlers/modelSupport';
import { DeviceType } from './deviceTypes';

export interface FieldEntry {
  instruction?: number;
  dataPath?: string;
  label?: string;
  [child: string]: unknown;
}

export interface FieldGroupMeta {
  label: string;
}

/** A catalogue node: group metadata, entries, device-type keys and sub-trees. */
export type FieldCatalogNode = { _group?: FieldGroupMeta } & { [key: string]: unknown };

const entry = (instruction: number | undefined, dataPath: string, label: string): FieldEntry =>
  instruction === undefined ? { dataPath, label } : { instruction, dataPath, label };

/** Labels live under `fields.` with the model path as key (indexes dropped). */
const fieldLabel = (path: string): string => `fields.${path.replace(/\[\d+\]/g, '')}`;

const field = (instruction: number | undefined, dataPath: string, label = fieldLabel(dataPath)) =>
  entry(instruction, dataPath, label);

// ---- overview: the device's identity, shown above the configuration ----

export const deviceInfoFieldMeta: FieldCatalogNode = {
  _group: { label: 'group.device' },
  region: field(Command.Region, 'info.region'),
  software: field(undefined, 'info.version.software'),
  battery_level: field(undefined, 'info.battery_level'),
};

// ---- the configuration ----

const SCRIPT_SLOTS = 17;
const UART_PORTS = 2;
const DEVICE_CONFIG_SLOTS = 7;
const SENSOR_PARAM_KEYS = ['up', 'down', 'vtp', 'k', 'b'] as const;
const HEARTBEAT_PERIOD_TYPES: readonly number[] = [
  DeviceType.InfraredRect,
  DeviceType.InfraredCircle,
  DeviceType.DoorMagnet,
  DeviceType.SoundLightAlarm,
];
const BLUETOOTH_TYPES: readonly number[] = [DeviceType.DoorMagnet, DeviceType.Sos];

function byType(types: readonly number[], make: (type: number) => FieldCatalogNode): FieldCatalogNode {
  return Object.fromEntries(types.map((t) => [String(t), make(t)]));
}

function sensorQuantityEntries(type: number): FieldCatalogNode {
  const node: FieldCatalogNode = {};
  for (const quantity of sensor_quantities[type] ?? []) {
    const path = `sensor.${quantity}`;
    const quantityEntry: FieldEntry = entry(Command.SensorData, path, `fields.sensor_names.${quantity}`);
    for (const key of SENSOR_PARAM_KEYS) quantityEntry[key] = entry(undefined, `${path}.${key}`, `fields.sensor_params.${key}`);
    quantityEntry.value = entry(undefined, `${path}.value`, 'fields.sensor_params.value');
    node[quantity] = quantityEntry;
  }
  return node;
}

const sensorTypes = Object.keys(sensor_quantities).map(Number);

function scriptSlots(): FieldCatalogNode {
  const node: FieldCatalogNode = { _group: { label: 'group.script' } };
  for (let i = 0; i < SCRIPT_SLOTS; i += 1) {
    node[`slot${i}`] = {
      is_open: field(Command.ItermSwitch, `script[${i}].is_open`),
      port: field(Command.ItermPort, `script[${i}].port`),
      period: field(Command.ItermPeriod, `script[${i}].period`),
      hex: field(Command.ItermScript, `script[${i}].hex`, 'fields.script.payload'),
      script: field(Command.ItermScript, `script[${i}].script`, 'fields.script.payload'),
    };
  }
  return node;
}

function uartPorts(): FieldCatalogNode {
  const node: FieldCatalogNode = {};
  for (let i = 0; i < UART_PORTS; i += 1) {
    node[`port${i}`] = {
      _group: { label: `group.uart${i + 1}` },
      baud: field(Command.Baud, `uart.cfg[${i}].baud`),
      data: field(Command.DataBit, `uart.cfg[${i}].data`),
      stop: field(Command.StopBit, `uart.cfg[${i}].stop`),
      parity: field(Command.ParityBit, `uart.cfg[${i}].parity`),
    };
  }
  return node;
}

function deviceConfigSlots(): FieldCatalogNode {
  const node: FieldCatalogNode = {};
  for (let i = 0; i < DEVICE_CONFIG_SLOTS; i += 1) {
    node[`slot${i}`] = entry(DEVICE_CONFIG_CODE, `device_config.slots[${i}]`, 'fields.sensor_names.device_config');
  }
  return node;
}

export const configFieldMeta: FieldCatalogNode = {
  heartbeat: {
    _group: { label: 'fields.sensor.heartbeat_cycle' },
    ...byType(HEARTBEAT_PERIOD_TYPES, () => ({
      period: field(Command.Period, 'sensor.send_period', 'fields.sensor.heartbeat_cycle'),
    })),
    [String(DeviceType.Sos)]: {
      mode: field(Command.EventOrder, 'event.mode', 'fields.sensor_names.sos_mode'),
      pkg_period: field(Command.EventOrder, 'event.pkg_period', 'fields.sensor_names.sos_mode'),
      cycle_period: field(Command.EventOrder, 'event.cycle_period', 'fields.sensor_names.sos_mode'),
      sostimeout: field(Command.EventOrder, 'event.sostimeout', 'fields.sensor_names.sos_mode'),
    },
  },
  sensor: {
    _group: { label: 'fields.sensor.data' },
    ...byType(sensorTypes, sensorQuantityEntries),
    [String(DeviceType.WaterLeak)]: { ...sensorQuantityEntries(DeviceType.WaterLeak), device_config: deviceConfigSlots() },
  },
  lorawanKey: {
    _group: { label: 'group.lorawan_key' },
    dev_addr: field(Command.DevAddress, 'lorawan.dev_addr'),
    dev_eui: field(Command.DevEui, 'lorawan.dev_eui'),
    app_eui: field(Command.AppEui, 'lorawan.app_eui'),
    app_key: field(Command.AppKey, 'lorawan.app_key'),
    app_s_key: field(Command.AppsKey, 'lorawan.app_s_key'),
    nw_s_key: field(Command.NwsKey, 'lorawan.nw_s_key'),
  },
  lorawanBase: {
    _group: { label: 'group.lorawan_base' },
    activate: field(Command.JoinNet, 'lorawan.activate'),
    class_mode: field(Command.Class, 'lorawan.class_mode'),
    ack: field(Command.Ack, 'lorawan.ack'),
    adr: field(Command.Adr, 'lorawan.adr'),
    freq_mode: field(Command.Placeholder, 'lorawan.freq_mode'),
    channel_start: field(Command.Channel, 'lorawan.channel.start'),
    channel_end: field(Command.Channel, 'lorawan.channel.end'),
    sf: field(Command.Sf, 'lorawan.sf'),
    tx_power: field(Command.SendPower, 'lorawan.tx_power'),
  },
  lorawanMulticast: {
    _group: { label: 'fields.extend.multicast.label' },
    enable: field(Command.MulticastEnable, 'lorawan.multicast.enable', 'fields.extend.multicast.enable'),
    id: field(Command.MulticastCfg, 'lorawan.multicast.id', 'fields.extend.multicast.id'),
    addr: field(Command.MulticastCfg, 'lorawan.multicast.addr', 'fields.extend.multicast.addr'),
    appskey: field(Command.MulticastCfg, 'lorawan.multicast.appskey', 'fields.extend.multicast.appskey'),
    nwskey: field(Command.MulticastCfg, 'lorawan.multicast.nwskey', 'fields.extend.multicast.nwskey'),
    channel: field(Command.MulticastCfg, 'lorawan.multicast.channel', 'fields.extend.multicast.channel'),
    sf: field(Command.MulticastCfg, 'lorawan.multicast.sf', 'fields.extend.multicast.sf'),
    tx_delay_ms: field(
      Command.MulticastTxSchedule,
      'lorawan.multicast.tx_schedule.delay_ms',
      'fields.extend.multicast.tx_delay_ms',
    ),
  },
  lorawanMore: {
    _group: { label: 'group.lorawan_more' },
    join_number: field(Command.JoinAgainCount, 'lorawan.join_number'),
    nb_trials: field(Command.NbTrials, 'lorawan.nb_trials'),
    rx2_channel: field(Command.Rx2FrequencySf, 'lorawan.rx2.channel'),
    rx2_sf: field(Command.Rx2FrequencySf, 'lorawan.rx2.sf'),
    rx1_delay: field(Command.Window, 'lorawan.window.rx1_delay'),
    rx1_wait: field(Command.Window, 'lorawan.window.rx1_wait'),
    rx2_delay: field(Command.Window, 'lorawan.window.rx2_delay'),
    rx2_wait: field(Command.Window, 'lorawan.window.rx2_wait'),
    sleep: field(Command.SleepEnable, 'extend.sleep'),
    fast: field(Command.Fast, 'extend.fast'),
    hot_load: field(Command.HotLoad, 'extend.hot_load'),
    simple_fcnt: field(Command.SimpleFcnt, 'extend.simple_fcnt'),
    rx_continuous: field(Command.RxContiunous, 'extend.rx_continuous'),
    channel_activity: field(Command.ChannelActivity, 'extend.channel_activity'),
    fcntup_hold: field(Command.FcntUpHold, 'extend.fcntup_hold'),
  },
  timeout: {
    _group: { label: 'group.timeout' },
    activate_backoff_min: field(Command.TimeoutOrder, 'timeout.activate_backoff_min'),
    activate_backoff_max: field(Command.TimeoutOrder, 'timeout.activate_backoff_max'),
  },
  collect_time: {
    _group: { label: 'group.collect_time' },
    ...byType(sensorTypes, () => ({
      send_period: field(Command.Period, 'sensor.send_period'),
      collect_period: field(Command.Period, 'sensor.collect_period'),
    })),
  },
  uart: {
    _group: { label: 'group.uart' },
    transparent_enable: field(Command.TransparentEnable, 'uart.transparent_enable'),
    wait_delay: field(Command.CollectionLatency, 'uart.wait_delay'),
    power_wait_time: field(Command.PowerWaitTime, 'uart.power_wait_time'),
    ...uartPorts(),
    script: scriptSlots(),
  },
  bluetooth: {
    _group: { label: 'group.bluetooth' },
    ...byType(BLUETOOTH_TYPES, () => ({
      name: field(Command.Bluetooth, 'bluetooth.name'),
      broadcast_cycle: field(Command.Bluetooth, 'bluetooth.broadcast_cycle'),
      power: field(Command.Bluetooth, 'bluetooth.power'),
    })),
  },
  debug: {
    _group: { label: 'group.debug' },
    state0: field(Command.Debug, 'info.debug.state0', 'fields.info.debug.state1'),
    state1: field(Command.Debug, 'info.debug.state1', 'fields.info.debug.state2'),
  },
};
