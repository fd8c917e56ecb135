// The device parameter model: one tree per connected device, filled by the
// protocol engine from replies, deep-copied by the sessions and edited in copies
// by the configuration pages. Member order is declaration order: it is the order
// of the native type declarations (checked at build time), of every
// field-by-field comparison and of exported files.
//
// Every class takes an optional partial initialiser: declared members present in
// it replace the defaults as they are (same object, null counts as present),
// undeclared keys are dropped. No two default records share a nested record or
// array. SensorData, UartCfg and ScriptLinkTestItem are plain records.
import type { DtuRoundStatus as DtuRoundStatusWire } from '../dtuRound';
import { DtuRoundCapabilities, DtuRoundConfig, DtuRoundResult, DtuRoundStatus } from './dtuRoundRecords';
import { ScriptPort } from './enums';
import { takeDeclared } from './init';
import type { RtuAnalogConfig, RtuInputConfig, RtuRelayConfig, ScriptEventTrigger } from './rtuConfig';

export { DtuRoundCapabilities, DtuRoundConfig, DtuRoundField, DtuRoundResult, DtuRoundStatus, DtuRoundTask } from './dtuRoundRecords';

// ---- identity ----

export class DebugParam {
  state0 = false;
  state1 = false;

  constructor(init?: Partial<DebugParam> | null) {
    takeDeclared(this, init);
  }
}

export class Version {
  software = '';
  lorawan = '';
  hardware = '';
  protocol = '';

  constructor(init?: Partial<Version> | null) {
    takeDeclared(this, init);
  }
}

export class BaseInfo {
  dev_type = 0;
  region = 0;
  battery_level = 0;
  debug = new DebugParam();
  version = new Version();

  constructor(init?: Partial<BaseInfo> | null) {
    takeDeclared(this, init);
  }
}

// ---- LoRaWAN ----

export class Channel {
  start = 0;
  end = 0;

  constructor(init?: Partial<Channel> | null) {
    takeDeclared(this, init);
  }
}

export class Rx2 {
  channel = 0;
  sf = 0;

  constructor(init?: Partial<Rx2> | null) {
    takeDeclared(this, init);
  }
}

export class Window {
  rx1_delay = 0;
  rx1_wait = 0;
  rx2_delay = 0;
  rx2_wait = 0;

  constructor(init?: Partial<Window> | null) {
    takeDeclared(this, init);
  }
}

export class MulticastTxSchedule {
  delay_ms = 0;

  constructor(init?: Partial<MulticastTxSchedule> | null) {
    takeDeclared(this, init);
  }
}

/** The multicast group record; the type name is spelled so on purpose (it is the declared name). */
export class Multiast {
  enable = false;
  id = 0;
  addr = '';
  appskey = '';
  nwskey = '';
  channel = 0;
  sf = 0;
  tx_schedule = new MulticastTxSchedule();

  constructor(init?: Partial<Multiast> | null) {
    takeDeclared(this, init);
  }
}

export class Lorawan {
  dev_addr = '';
  dev_eui = '';
  app_eui = '';
  app_key = '';
  app_s_key = '';
  nw_s_key = '';
  channel = new Channel();
  tx_power = 0;
  join_number = 0;
  nb_trials = 0;
  bw = 0;
  sf = 0;
  activate = false;
  class_mode = 0;
  ack = false;
  adr = false;
  freq_mode = false;
  rx2 = new Rx2();
  window = new Window();
  multicast = new Multiast();
  /** Unicast 0 / multicast 1: kept by the configuration pages only, never a device parameter. */
  declare cast_mode?: number | null;

  constructor(init?: Partial<Lorawan> | null) {
    takeDeclared(this, init);
  }
}

// ---- serial and scripts ----

/** One serial port's line setting codes (plain record). */
export interface UartCfg {
  baud: number;
  data: number;
  stop: number;
  parity: number;
}

/** An entry created on demand has all four codes 0. */
export const defaultUartCfg = (): UartCfg => ({ baud: 0, data: 0, stop: 0, parity: 0 });

export class UartConfig {
  transparent_enable = true;
  wait_delay = 0;
  power_wait_time = 0;
  cfg: UartCfg[] = [];

  constructor(init?: Partial<UartConfig> | null) {
    takeDeclared(this, init);
  }
}

export class Script {
  script = '';
  is_open = false;
  hex = '';
  period = 0;
  port: ScriptPort = ScriptPort.RS485;

  constructor(init?: Partial<Script> | null) {
    takeDeclared(this, init);
  }
}

/** A slot created on demand: slot 0 is the LoRa heartbeat, every other slot starts on RS485. */
export const defaultScriptSlot = (slot: number): Script => ({
  script: '',
  is_open: false,
  hex: '',
  period: 0,
  port: slot === 0 ? ScriptPort.LORA : ScriptPort.RS485,
});

// ---- sensor ----

/** Settings and last reading of one measured quantity (plain record). */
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
  /** `sensor.<quantity>` records and `sensor.trigger`, kept by the engine beside the declared members. */
  [key: string]: unknown;

  constructor(init?: Partial<Pick<Sensor, 'send_period' | 'collect_period' | 'data'>> | null) {
    takeDeclared(this, init);
  }
}

// ---- Bluetooth, heartbeat, extension, timing, event, device slots ----

export class Bluetooth {
  name = '';
  broadcast_cycle = 0;
  power = 0;

  constructor(init?: Partial<Bluetooth> | null) {
    takeDeclared(this, init);
  }
}

export class DtuHeartbeat {
  period = 0;
  temperature = 0;
  battery_mv = 0;
  script_switch = 0;
  script_exec_state = 0;

  constructor(init?: Partial<DtuHeartbeat> | null) {
    takeDeclared(this, init);
  }
}

export class Extend {
  sleep = false;
  fast = false;
  hot_load = false;
  simple_fcnt = false;
  rx_continuous = false;
  channel_activity = false;
  fcntup_hold = false;
  freq_group = 0;
  extend_freq: number[] = [];

  constructor(init?: Partial<Extend> | null) {
    takeDeclared(this, init);
  }
}

export class TimeoutConfig {
  activate_backoff_min = 0;
  activate_backoff_max = 0;
  ref_2 = 0;
  ref_3: number[] = [];

  constructor(init?: Partial<TimeoutConfig> | null) {
    takeDeclared(this, init);
  }
}

export class EventConfig {
  mode = 0;
  pkg_period = 0;
  cycle_period = 0;
  sostimeout = 0;

  constructor(init?: Partial<EventConfig> | null) {
    takeDeclared(this, init);
  }
}

export class DeviceConfig {
  slot_mask = 0;
  slots: number[] = [];

  constructor(init?: Partial<DeviceConfig> | null) {
    takeDeclared(this, init);
  }
}

// ---- link tests ----

export class LorawanLinkTest {
  status = '';
  rssi = 0;
  snr = 0;
  sf = 0;
  updated_at = 0;

  constructor(init?: Partial<LorawanLinkTest> | null) {
    takeDeclared(this, init);
  }
}

/** One script slot's test result (plain record); `reason` is kept beside the declared members. */
export interface ScriptLinkTestItem {
  recv: string;
  send: string;
  port: number;
  status: string;
  visible: boolean;
  updated_at: number;
  reason?: string;
}

export const defaultScriptLinkTestItem = (): ScriptLinkTestItem => ({
  recv: '',
  send: '',
  port: 0,
  status: 'idle',
  visible: false,
  updated_at: 0,
});

export class ScriptLinkTest {
  status = '';
  items: ScriptLinkTestItem[] = [];
  updated_at = 0;

  constructor(init?: Partial<ScriptLinkTest> | null) {
    takeDeclared(this, init);
  }
}

export class LinkTest {
  lorawan = new LorawanLinkTest();
  script = new ScriptLinkTest();

  constructor(init?: Partial<LinkTest> | null) {
    takeDeclared(this, init);
  }
}

// ---- root ----

export class ProtocolParam {
  info = new BaseInfo();
  lorawan = new Lorawan();
  uart = new UartConfig();
  script: Script[] = [];
  script_events: ScriptEventTrigger[] = [];
  dtu_round = new DtuRoundConfig();
  // The engine clears these while a capability read fails and fills them from
  // its own decoders, hence the wider types.
  dtu_round_capabilities: DtuRoundCapabilities | null = new DtuRoundCapabilities();
  dtu_round_status: DtuRoundStatus | DtuRoundStatusWire | null = new DtuRoundStatus();
  dtu_round_result: DtuRoundResult | null = new DtuRoundResult();
  sensor = new Sensor();
  bluetooth = new Bluetooth();
  dtu_heartbeat = new DtuHeartbeat();
  timeout = new TimeoutConfig();
  device_config = new DeviceConfig();
  extend = new Extend();
  event = new EventConfig();
  relays: RtuRelayConfig[] = [];
  analogs: RtuAnalogConfig[] = [];
  inputs: RtuInputConfig[] = [];
  heartbeat_interval = 0;
  link_test = new LinkTest();
  any_buffer: number[] = [];

  // Kept in the tree beside the declared members; the constructor does not copy them.
  declare device_model?: string;
  declare heartbeat_ts?: number;
  declare sound_light_alarm?: unknown;

  constructor(init?: Partial<Record<ProtocolParamMember, unknown>> | null) {
    takeDeclared(this, init);
  }
}

export const PROTOCOL_PARAM_MEMBERS = Object.freeze(Object.keys(new ProtocolParam())) as readonly ProtocolParamMember[];

export type ProtocolParamMember =
  | 'info'
  | 'lorawan'
  | 'uart'
  | 'script'
  | 'script_events'
  | 'dtu_round'
  | 'dtu_round_capabilities'
  | 'dtu_round_status'
  | 'dtu_round_result'
  | 'sensor'
  | 'bluetooth'
  | 'dtu_heartbeat'
  | 'timeout'
  | 'device_config'
  | 'extend'
  | 'event'
  | 'relays'
  | 'analogs'
  | 'inputs'
  | 'heartbeat_interval'
  | 'link_test'
  | 'any_buffer';

// Names the engine's handlers were written against; the declared names above are the model's own.
export type DebugState = DebugParam;
export type VersionInfo = Version;
export type Multicast = Multiast;
export type BluetoothSettings = Bluetooth;
export type TimeoutSettings = TimeoutConfig;
export type ExtendSettings = Extend;
export type EventSettings = EventConfig;
