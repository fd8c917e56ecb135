// The device parameter model: one instance per engine, decoded into by the
// instruction handlers and encoded from for writes. Only what the protocol
// engine reads and writes is declared here; every field starts zero-like
// unless the device protocol gives it a default.
import type { RtuAnalogConfig, RtuInputConfig, RtuRelayConfig, ScriptEventTrigger } from './rtuConfig';
import { DtuRoundMode, ScriptPort } from './enums';

export interface DebugState {
  state0: boolean;
  state1: boolean;
}

export interface VersionInfo {
  software: string;
  lorawan: string;
  hardware: string;
  protocol: string;
}

export class BaseInfo {
  dev_type = 0;
  region = 0;
  battery_level = 0;
  debug: DebugState = { state0: false, state1: false };
  version: VersionInfo = { software: '', lorawan: '', hardware: '', protocol: '' };
}

export interface MulticastTxSchedule {
  delay_ms: number;
}

export interface Multicast {
  enable: boolean;
  id: number;
  addr: string;
  appskey: string;
  nwskey: string;
  channel: number;
  sf: number;
  tx_schedule: MulticastTxSchedule;
}

export class Lorawan {
  dev_addr = '';
  dev_eui = '';
  app_eui = '';
  app_key = '';
  app_s_key = '';
  nw_s_key = '';
  channel = { start: 0, end: 0 };
  tx_power = 0;
  join_number = 0;
  nb_trials = 0;
  sf = 0;
  activate = false;
  class_mode = 0;
  ack = false;
  adr = false;
  freq_mode = false;
  rx2 = { channel: 0, sf: 0 };
  window = { rx1_delay: 0, rx1_wait: 0, rx2_delay: 0, rx2_wait: 0 };
  multicast: Multicast = {
    enable: false,
    id: 0,
    addr: '',
    appskey: '',
    nwskey: '',
    channel: 0,
    sf: 0,
    tx_schedule: { delay_ms: 0 },
  };
}

/** Codes of one serial port (baud code 11 = 115200, data 1 = 8 bits, one stop bit, no parity). */
export class UartCfg {
  baud = 11;
  data = 1;
  stop = 0;
  parity = 0;
}

export class UartConfig {
  transparent_enable = true;
  wait_delay = 0;
  power_wait_time = 0;
  cfg: UartCfg[] = [];
}

export interface Script {
  script: string;
  is_open: boolean;
  hex: string;
  period: number;
  port: ScriptPort;
}

export interface SensorData {
  up: number;
  down: number;
  vtp: number;
  k: number;
  b: number;
  value: number;
}

export const defaultSensorData = (): SensorData => ({ up: 0, down: 0, vtp: 0, k: 0, b: 0, value: 0 });

export class Sensor {
  send_period = 0;
  collect_period = 0;
  data: SensorData[] = [];
  /** Records keyed by quantity (`temp`, `humi`, ...) and alarm channels, added by the handlers. */
  [key: string]: unknown;
}

export interface BluetoothSettings {
  name: string;
  broadcast_cycle: number;
  power: number;
}

export interface DtuHeartbeat {
  period: number;
  temperature: number;
  battery_mv: number;
  script_switch: number;
  script_exec_state: number;
}

export interface TimeoutSettings {
  activate_backoff_min: number;
  activate_backoff_max: number;
  ref_2: number;
  ref_3: number[];
}

export interface DeviceConfig {
  slot_mask: number;
  slots: number[];
}

export interface ExtendSettings {
  sleep: boolean;
  fast: boolean;
  hot_load: boolean;
  simple_fcnt: boolean;
  rx_continuous: boolean;
  channel_activity: boolean;
  fcntup_hold: boolean;
  freq_group: number;
  extend_freq: number[];
}

export interface EventSettings {
  mode: number;
  pkg_period: number;
  cycle_period: number;
  sostimeout: number;
}

export interface LorawanLinkTest {
  status: string;
  rssi: number;
  snr: number;
  sf: number;
  updated_at: number;
}

export interface ScriptLinkTest {
  status: string;
  items: Record<string, unknown>[];
  updated_at: number;
}

export class LinkTest {
  lorawan: LorawanLinkTest = { status: '', rssi: 0, snr: 0, sf: 0, updated_at: 0 };
  script: ScriptLinkTest = { status: '', items: [], updated_at: 0 };
}

export class DtuRoundConfig {
  mode: DtuRoundMode = DtuRoundMode.Independent;
  period_s = 0;
  revision = 0;
  tasks: Record<string, number>[] = [];
  fields: Record<string, number>[] = [];
}

const DECLARED_MEMBERS = [
  'info',
  'lorawan',
  'uart',
  'script',
  'script_events',
  'dtu_round',
  'dtu_round_capabilities',
  'dtu_round_status',
  'dtu_round_result',
  'sensor',
  'bluetooth',
  'dtu_heartbeat',
  'timeout',
  'device_config',
  'extend',
  'event',
  'relays',
  'analogs',
  'inputs',
  'heartbeat_interval',
  'link_test',
  'any_buffer',
] as const;

export type ProtocolParamMember = (typeof DECLARED_MEMBERS)[number];

export class ProtocolParam {
  info = new BaseInfo();
  lorawan = new Lorawan();
  uart = new UartConfig();
  script: Script[] = [];
  script_events: ScriptEventTrigger[] = [];
  dtu_round = new DtuRoundConfig();
  dtu_round_capabilities: Record<string, number> | null = null;
  dtu_round_status: Record<string, number> | null = null;
  dtu_round_result: Record<string, unknown> | null = null;
  sensor = new Sensor();
  bluetooth: BluetoothSettings = { name: '', broadcast_cycle: 0, power: 0 };
  dtu_heartbeat: DtuHeartbeat = { period: 0, temperature: 0, battery_mv: 0, script_switch: 0, script_exec_state: 0 };
  timeout: TimeoutSettings = { activate_backoff_min: 0, activate_backoff_max: 0, ref_2: 0, ref_3: [] };
  device_config: DeviceConfig = { slot_mask: 0, slots: [] };
  extend: ExtendSettings = {
    sleep: false,
    fast: false,
    hot_load: false,
    simple_fcnt: false,
    rx_continuous: false,
    channel_activity: false,
    fcntup_hold: false,
    freq_group: 0,
    extend_freq: [],
  };
  event: EventSettings = { mode: 0, pkg_period: 0, cycle_period: 0, sostimeout: 0 };
  relays: RtuRelayConfig[] = [];
  analogs: RtuAnalogConfig[] = [];
  inputs: RtuInputConfig[] = [];
  /** RTU heartbeat in seconds; 60 is what an RTU runs with until configured. */
  heartbeat_interval = 60;
  link_test = new LinkTest();
  any_buffer: number[] = [];

  // Keys the engine adds beside the declared members; the constructor does not copy them.
  device_model?: string;
  heartbeat_ts?: number;
  sound_light_alarm?: unknown;

  constructor(init?: Partial<Record<ProtocolParamMember, unknown>> | null) {
    if (!init) return;
    for (const key of DECLARED_MEMBERS) {
      if (Object.prototype.hasOwnProperty.call(init, key) && init[key] !== undefined) {
        (this as Record<string, unknown>)[key] = init[key];
      }
    }
  }
}
