// What a device type can do: type classes, script slots and serial ports,
// protocol-version gates, region radio tables and Modbus timing estimates.
// Pure functions over their arguments and the constant tables below.
import { baudOfCode } from './baudCodes';
import { DeviceType, toDeviceTypeNumber } from './deviceTypes';
import { ScriptPort } from './model/enums';

type TypeArg = number | string | null | undefined;

const DEVICE_TYPE_VYT = 55;

export const DTU_DEVICE_TYPES: readonly number[] = Object.freeze([
  DeviceType.Dtu,
  DeviceType.DtuPa,
  DeviceType.DtuLow,
  DeviceType.DtuNoj,
  DeviceType.DtuNud,
]);

export const RTU_DEVICE_TYPES: readonly number[] = Object.freeze([
  DeviceType.RtuHaq,
  DeviceType.RtuHek,
  DeviceType.RtuHij,
  DeviceType.RtuHuz,
  DeviceType.RtuHaqPa,
  DeviceType.RtuHuzPa,
]);

const DTU_RTU_DEVICE_TYPES: readonly number[] = Object.freeze([...DTU_DEVICE_TYPES, ...RTU_DEVICE_TYPES]);

const SENSOR_DEVICE_TYPES: readonly number[] = Object.freeze([
  DeviceType.Sht3x,
  DeviceType.Soil,
  DeviceType.Pm2510,
  DeviceType.Ds18b20,
  DeviceType.Bh1750,
  DeviceType.Kyi2c,
  DeviceType.InfraredRect,
  DeviceType.InfraredCircle,
  DeviceType.DoorMagnet,
  DeviceType.Smoke,
  DeviceType.SwitchPanel,
  DeviceType.WaterLeak,
  DeviceType.Ch2o,
  DeviceType.Distance,
  DeviceType.AirIntegrated,
  DeviceType.SoundLightAlarm,
  DeviceType.Pt100,
  DeviceType.ResidualChlorine,
  DeviceType.Fan,
  DeviceType.Sos,
  DEVICE_TYPE_VYT,
]);

export const is_dtu_type = (type?: TypeArg): boolean => DTU_DEVICE_TYPES.includes(toDeviceTypeNumber(type));
export const is_rtu_type = (type?: TypeArg): boolean => RTU_DEVICE_TYPES.includes(toDeviceTypeNumber(type));
export const isDtuOrRtuType = (type?: TypeArg): boolean => DTU_RTU_DEVICE_TYPES.includes(toDeviceTypeNumber(type));
export const is_sensor_type = (type?: TypeArg): boolean => SENSOR_DEVICE_TYPES.includes(toDeviceTypeNumber(type));

// Empty in this build; the read sequence, the visibility rules and the field
// catalogue are written against it so that a type can lose an instruction later.
const INSTRUCTION_EXCLUSIONS: Readonly<Record<number, readonly number[]>> = Object.freeze({});

function getExcludedDeviceTypes(instruction: number): readonly number[] {
  return INSTRUCTION_EXCLUSIONS[instruction] ?? [];
}

export function isInstructionSupported(instruction: number, type?: TypeArg): boolean {
  return !getExcludedDeviceTypes(instruction).includes(toDeviceTypeNumber(type));
}

// Codes of the command rows that have no Command member.

export const MULTICAST_TX_DELAY_MIN_MS = 0;
export const MULTICAST_TX_DELAY_MAX_MS = 60000;

// ---- script slots and serial ports ----

interface ScriptProfile {
  readonly scriptCount: number;
  readonly serialPorts: readonly ScriptPort[];
}

const SINGLE_PORT_PROFILE: ScriptProfile = Object.freeze({ scriptCount: 9, serialPorts: Object.freeze([ScriptPort.RS485]) });
const DUAL_PORT_PROFILE: ScriptProfile = Object.freeze({
  scriptCount: 17,
  serialPorts: Object.freeze([ScriptPort.RS485, ScriptPort.RS232]),
});

// RTU boards run five script slots (the heartbeat slot and four serial scripts).
const RTU_SCRIPT_PROFILE: ScriptProfile = Object.freeze({
  scriptCount: 5,
  serialPorts: Object.freeze([ScriptPort.RS485, ScriptPort.RS232]),
});

/** Neither a DTU nor an RTU, or no type at all, answers like a Dtu. */
function getScriptProfile(type?: TypeArg): ScriptProfile {
  const t = toDeviceTypeNumber(type);
  if (t === DeviceType.DtuNoj || t === DeviceType.DtuNud) return SINGLE_PORT_PROFILE;
  return RTU_DEVICE_TYPES.includes(t) ? RTU_SCRIPT_PROFILE : DUAL_PORT_PROFILE;
}

export const script_count_for_type = (type?: TypeArg): number => getScriptProfile(type).scriptCount;
export const serial_ports_for_type = (type?: TypeArg): readonly ScriptPort[] => getScriptProfile(type).serialPorts;

export function normalizeScriptPort(type: TypeArg, port: unknown, slot = 1): ScriptPort {
  // Slot 0 is the LoRa heartbeat slot on every DTU.
  if (slot === 0) return ScriptPort.LORA;
  const ports = serial_ports_for_type(type);
  const wanted = port === undefined || port === null ? ScriptPort.RS485 : Number(port);
  if (ports.includes(wanted)) return wanted;
  return ports[0] ?? ScriptPort.RS485;
}

export const isSerialScriptPort = (port: unknown): boolean =>
  port === ScriptPort.RS485 || port === ScriptPort.RS232;

const RS_LABELS = Object.freeze(['serial.RS485', 'serial.RS232']);
const DTU_LOW_LABELS = Object.freeze(['serial.RS485_2', 'serial.RS485_1']);
const UART_LABELS = Object.freeze(['serial.uart2', 'serial.uart1']);
const RS_LABEL_TYPES: readonly number[] = [
  DeviceType.Dtu,
  DeviceType.DtuPa,
  DeviceType.DtuNoj,
  DeviceType.DtuNud,
  ...RTU_DEVICE_TYPES,
];

function getSerialPortLabels(type?: TypeArg): readonly string[] {
  const t = toDeviceTypeNumber(type);
  if (t === DeviceType.DtuLow) return DTU_LOW_LABELS;
  return RS_LABEL_TYPES.includes(t) ? RS_LABELS : UART_LABELS;
}

export function getSerialPortLabel(type?: TypeArg, index = 0): string {
  return getSerialPortLabels(type)[index === 1 ? 1 : 0];
}

export function getDebugPortLabel(type?: TypeArg, index = 0): string {
  return getSerialPortLabel(type, index).replace('serial.', 'serial.debug_');
}

export const uartIndexToScriptPort = (index: number): ScriptPort => (index === 0 ? ScriptPort.RS485 : ScriptPort.RS232);

/** A loose view of the parameter tree: only what the gates read. */
export interface ParamView {
  info?: { dev_type?: unknown; region?: unknown; version?: { protocol?: unknown } };
  extend?: { extend_freq?: unknown };
  dtu_round?: { mode?: unknown } | null;
  dtu_round_capabilities?: { version?: unknown; header_len?: unknown } | null;
}

const devTypeOf = (param: ParamView | null | undefined): TypeArg => param?.info?.dev_type as TypeArg;

export function isUartGroupHidden(param: ParamView | null | undefined, index: number): boolean {
  const type = devTypeOf(param);
  if (!is_dtu_type(type)) return false;
  return !serial_ports_for_type(type).includes(uartIndexToScriptPort(index));
}

export function getDeviceGroupLabel(type?: TypeArg): string {
  const t = toDeviceTypeNumber(type);
  if (t === DeviceType.Idle) return 'group.device';
  if (is_dtu_type(t)) return 'group.device_dtu';
  if (is_rtu_type(t)) return 'group.device_rtu';
  return 'group.device_sensor';
}

interface SelectOption {
  value: number;
  label: string;
  disable?: boolean;
}

export function getScriptPortOptions(_config: ParamView | null | undefined, type?: TypeArg): SelectOption[] {
  const options: SelectOption[] = serial_ports_for_type(type).map((port) => ({
    value: port,
    label: getSerialPortLabel(type, port === ScriptPort.RS485 ? 0 : 1),
  }));
  options.push({ value: ScriptPort.LORA, label: 'serial.heartbeat', disable: true });
  return options;
}

export function isScriptSlotHidden(config: ParamView | null | undefined, slot: number): boolean {
  if (slot >= script_count_for_type(devTypeOf(config))) return true;
  // Combined collection leaves only the heartbeat slot.
  return slot > 0 && hasUsableDtuRoundCapabilities(config) && Number(config?.dtu_round?.mode) === 1;
}

// ---- version gates ----

export function getProtocolMajorVersion(value: unknown): number {
  let source: unknown = value;
  if (typeof value === 'object' && value !== null) source = (value as ParamView).info?.version?.protocol;
  if (source === undefined || source === null) return 0;
  const head = String(source).split('.')[0] || '0';
  const m = /^\d+/.exec(head);
  return m ? parseInt(m[0], 10) : 0;
}

export const supports_multicast_tx_schedule = (value: unknown): boolean => getProtocolMajorVersion(value) >= 6;

export function supports_dtu_round(param: ParamView | null | undefined): boolean {
  if (!is_dtu_type(devTypeOf(param))) return false;
  const text = String(param?.info?.version?.protocol ?? '');
  return /^\d+$/.test(text) && parseInt(text, 10) >= 7;
}

export function hasUsableDtuRoundCapabilities(param: ParamView | null | undefined): boolean {
  if (!supports_dtu_round(param)) return false;
  const caps = param?.dtu_round_capabilities;
  return !!caps && caps.version === 3 && caps.header_len === 4;
}

// ---- radio tables ----

interface SfOption {
  value: number;
  label: string;
  disable?: boolean;
}

const sf = (value: number, label: string, disable = false): SfOption =>
  Object.freeze(disable ? { value, label, disable } : { value, label });

const SF_OPTIONS: readonly SfOption[] = Object.freeze([
  sf(12, 'SF12(DR0)'),
  sf(11, 'SF11(DR1)'),
  sf(10, 'SF10(DR2)'),
  sf(9, 'SF9(DR3)'),
  sf(8, 'SF8(DR4)'),
  sf(7, 'SF7(DR5)'),
]);
const SF_OPTIONS_AU915: readonly SfOption[] = Object.freeze([...SF_OPTIONS, sf(140, 'SF12(DR8)', true)]);
const SF_OPTIONS_US915: readonly SfOption[] = Object.freeze([...SF_OPTIONS.slice(2), sf(140, 'SF12(DR8)', true)]);

export function getSfOptions(region?: unknown): readonly SfOption[] {
  const r = Number(region);
  if (r === 1) return SF_OPTIONS_AU915;
  if (r === 8) return SF_OPTIONS_US915;
  return SF_OPTIONS;
}

function frequencySeries(count: number, start: number, step: number, decimals = 1): string[] {
  const out: string[] = [];
  for (let i = 0; i < count; i += 1) out.push((start + i * step).toFixed(decimals));
  return out;
}

const UPLINK_FREQUENCIES: Readonly<Record<number, readonly string[]>> = Object.freeze({
  0: ['923.2', '923.4'],
  16: ['921.4', '921.6'],
  32: ['916.6', '916.8'],
  48: ['917.3', '917.5'],
  1: frequencySeries(64, 915.2, 0.2),
  2: frequencySeries(96, 470.3, 0.2),
  3: ['779.5', '779.7', '779.9'],
  4: ['433.175', '433.375', '433.575'],
  5: ['868.1', '868.3', '868.5'],
  6: ['922.1', '922.3', '922.5'],
  7: ['865.0625', '865.4025', '865.985'],
  8: frequencySeries(64, 902.3, 0.2),
  9: frequencySeries(8, 868.9, 0.2),
});

const DOWNLINK_FREQUENCIES: Readonly<Record<number, readonly string[]>> = Object.freeze({
  0: ['923.2'],
  16: ['921.4'],
  32: ['916.6'],
  48: ['917.3'],
  1: frequencySeries(8, 923.3, 0.6),
  2: frequencySeries(48, 500.3, 0.2),
  3: ['786.0'],
  4: ['434.665'],
  5: ['869.525'],
  6: ['921.9'],
  7: ['866.55'],
  8: frequencySeries(8, 923.3, 0.6),
  9: ['869.1'],
});

const tableEntry = (table: Readonly<Record<number, readonly string[]>>, region: unknown): readonly string[] => {
  const r = Number(region);
  return Object.prototype.hasOwnProperty.call(table, r) ? table[r] : [];
};

export function getDownlinkChannelOptions(region?: unknown): SelectOption[] {
  return tableEntry(DOWNLINK_FREQUENCIES, region).map((text, i) => ({ value: i, label: `${i} (${text})` }));
}

export function getUplinkFrequencies(region?: unknown): readonly string[] {
  return tableEntry(UPLINK_FREQUENCIES, region);
}

export function formatHzAsMhz(hz: unknown): string {
  const n = typeof hz === 'number' ? hz : Number.NaN;
  if (!Number.isFinite(n) || n <= 0) return '';
  return String(Number((n / 1_000_000).toFixed(4)));
}

export function getChannelFrequencyLabel(param: ParamView | null | undefined, index: number): string {
  if (!Number.isFinite(index) || index < 0) return '';
  const reported = param?.extend?.extend_freq;
  if (Array.isArray(reported) && reported.length > 0) {
    return index < reported.length ? formatHzAsMhz(reported[index]) : '';
  }
  return getUplinkFrequencies(param?.info?.region)[index] ?? '';
}

// ---- Modbus timing and DTU round sizes ----

export interface UartCodes {
  baud?: unknown;
  data?: unknown;
  stop?: unknown;
  parity?: unknown;
}

export interface ModbusTiming {
  baud: number;
  responseMs: number;
  gapMs: number;
  recommendedMs: number;
}

export function estimateModbusTiming(
  count: number,
  uartCfg: UartCodes | null | undefined,
  functionCode = 3,
): ModbusTiming | undefined {
  if (!uartCfg) return undefined;
  const baud = baudOfCode(Number(uartCfg.baud));
  if (baud === undefined) return undefined;
  if (uartCfg.data !== 1) return undefined;
  if (uartCfg.stop !== 0 && uartCfg.stop !== 1) return undefined;
  if (uartCfg.parity !== 0 && uartCfg.parity !== 1 && uartCfg.parity !== 2) return undefined;
  if (!Number.isInteger(count) || count < 1) return undefined;
  const bitsPerChar = 9 + (uartCfg.parity !== 0 ? 1 : 0) + (uartCfg.stop === 0 ? 1 : 2);
  const dataBytes = functionCode === 1 || functionCode === 2 ? Math.ceil(count / 8) : 2 * count;
  const responseMs = ((5 + dataBytes) * bitsPerChar * 1000) / baud;
  const gapMs = baud > 19200 ? 1.75 : (3.5 * bitsPerChar * 1000) / baud;
  const recommendedMs = Math.max(10, Math.ceil((responseMs + gapMs + 20) / 10) * 10);
  return { baud, responseMs, gapMs, recommendedMs };
}

interface DtuRoundCapabilityLimits {
  min_timeout_ms: number;
  max_registers: number;
  max_output_bytes: number;
  [key: string]: unknown;
}

export function clamp_dtu_round_capabilities<T extends DtuRoundCapabilityLimits>(caps: T): T {
  return {
    ...caps,
    min_timeout_ms: Math.max(10, caps.min_timeout_ms),
    max_registers: Math.min(32, caps.max_registers),
    max_output_bytes: Math.min(200, caps.max_output_bytes),
  };
}

export const modbus_point_width = (functionCode: number): number => (functionCode === 1 || functionCode === 2 ? 1 : 2);

interface DtuRoundPlanView {
  tasks?: readonly { id?: unknown; function?: unknown }[];
  fields?: readonly { task_id?: unknown; count?: unknown }[];
}

export function dtu_round_field_bytes(plan: DtuRoundPlanView, field: { task_id?: unknown; count?: unknown }): number {
  const task = (plan.tasks ?? []).find((t) => t.id === field.task_id);
  const fc = task ? Number(task.function) : 3;
  return Number(field.count ?? 0) * modbus_point_width(fc);
}

export function dtu_round_output_bytes(plan: DtuRoundPlanView): number {
  return (plan.fields ?? []).reduce((sum, f) => sum + dtu_round_field_bytes(plan, f), 0);
}

export function dtu_round_point_count(plan: DtuRoundPlanView): number {
  return (plan.fields ?? []).reduce((sum, f) => sum + Number(f.count ?? 0), 0);
}
