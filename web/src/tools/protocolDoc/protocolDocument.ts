// The offline protocol reference: the instruction list, the read frame of an
// instruction, the fields a user fills in for its write frame, and that frame as
// the protocol engine's own encoder builds it from a model only this tool edits.
import { ProtocolParam } from '@/devices/model/protocolParam';
import { RtuEventSourceIndex } from '@/devices/model/enums';
import { config_field_catalog, resolveLabel, type FieldCatalogNode, type FieldEntry, type FieldOption, type LabelSpec } from '@/devices/fieldCatalog';
import { DeviceTypeMeta } from '@/devices/deviceTypes';
import { rtu_analog_range } from '@/devices/rtuRecords';
import { sensor_quantity_at } from '@/devices/sensorQuantities';
import { Command, list_command_meta } from '@/codec/commands';
import { build_frame, bytesToHex } from '@/protocol/frame';
import { ProtocolManager } from '@/protocol/engine';
import type { ProtocolLogger } from '@/protocol/types';
import { getByPath } from '@/utils/helpers';
import { hexByte } from '../../utils/bytes';

const P = 'desktop.protocolDocument.';

export type Variant = 'rtu' | 'sound-light';

export interface InstructionRow {
  code: number;
  /**
   * The catalogue's display name, shown as it is in every interface language:
   * it is the name the device's own protocol documents use, so an engineer
   * finds the same word here as in them.
   */
  name: string;
  /** The catalog key of the few rows the reference names itself. */
  nameKey?: string;
  length: string;
  variant?: Variant;
}

/** One row per catalogue code, two for the relay control; sorted by code. */
export function instructionRows(): InstructionRow[] {
  const rows: InstructionRow[] = [];
  for (const meta of list_command_meta()) {
    const length = meta.length ?? meta.len ?? '';
    if (meta.code === Command.RtuRelayCtrl) {
      rows.push({ code: meta.code, name: meta.name, nameKey: `${P}rtuRelayCtrlRtuName`, length, variant: 'rtu' });
      rows.push({ code: meta.code, name: meta.name, nameKey: `${P}rtuRelayCtrlSoundLightName`, length, variant: 'sound-light' });
    } else if (meta.code === 0xa1) {
      rows.push({ code: meta.code, name: meta.name, nameKey: `${P}waterLeakBuzzerConfigName`, length });
    } else {
      rows.push({ code: meta.code, name: meta.name, length });
    }
  }
  return rows.sort((a, b) => a.code - b.code);
}

export const hexCode = (code: number): string => hexByte(code, true);

/** Rows whose shown name holds the query (any case), or whose two-digit hex code holds it without a leading 0x. */
export function filterRows<R extends InstructionRow>(rows: readonly R[], query: string, nameOf: (row: R) => string): R[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...rows];
  const code = q.replace(/^0x/, '');
  return rows.filter((row) => nameOf(row).toLowerCase().includes(q) || hexCode(row.code).includes(code));
}

const LAYOUTS: Readonly<Record<number, string>> = {
  0x00: 'anyOrder',
  0x01: 'reply',
  0x02: 'wakeOrGetConfig',
  0x08: 'firstPkg',
  0x20: 'retain',
  0x56: 'dataPush',
  0x60: 'multicastEnable',
  0x61: 'multicastCfg',
  0x62: 'multicastTxSchedule',
  0x86: 'lorawanTxNotify',
  0x92: 'otaProgress',
  0xa1: 'waterLeakBuzzerConfig',
};

/** The catalog key of an instruction's payload layout text, when it has one. */
export function layoutKey(code: number, variant?: Variant): string | null {
  if (code === Command.RtuRelayCtrl) return `${P}layouts.${variant === 'sound-light' ? 'soundLightOutputControl' : 'rtuRelayCtrl'}`;
  return LAYOUTS[code] ? `${P}layouts.${LAYOUTS[code]}` : null;
}

export const INDEXED: ReadonlySet<number> = new Set([
  0x30, 0x31, 0x32, 0x33, 0x35, 0x36, 0x37, 0x40, 0x41, 0x42, 0x43, 0x50, 0x51, 0x52, 0x53, 0x54, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5,
]);

export const BATCH_EXAMPLES: readonly [string, string][] = [
  ['CE DE FF 04 18 01 19 01 FA EC ED', `${P}batch.exampleWrite`],
  ['CE DE FF 06 02 18 00 02 19 00 F8 EC ED', `${P}batch.exampleRead`],
  ['CE DE FF 07 60 01 62 00 00 03 E8 10 EC ED', `${P}batch.exampleMixed`],
];

const isIndexText = (text: string): boolean => /^[0-9a-fA-F]{2}$/.test(text);

/** The 0x02 request that reads an instruction at an index; empty until the index is two hex digits. */
export function readFrame(code: number, indexText: string): string {
  if (!isIndexText(indexText)) return '';
  return bytesToHex(build_frame(Command.WakeOrGetConfig, [code, parseInt(indexText, 16)])).replace(/ /g, '');
}

/** The tool's own parameter model, with the RTU records every RTU instruction writes from. */
export function createDocumentModel(): ProtocolParam {
  const model = new ProtocolParam();
  model.heartbeat_interval = 60;
  model.relays = Array.from({ length: 4 }, () => ({
    enabled: true,
    default_mode: 0,
    allow_remote_ctrl: true,
    timer_enabled: false,
    timer_action: 0,
    timer_period_ms: 1000,
    pulse_ms: 1000,
    monitor_mode: 0,
    change_flags: 3,
    rules: Array.from({ length: 4 }, () => ({ enable: false, source_index: 0, action: 0, change_flags: 1 })),
  }));
  model.analogs = Array.from({ length: 4 }, () => ({
    enabled: true,
    upper_limit: 10000,
    lower_limit: 0,
    delta_threshold: 1000,
    hysteresis: 50,
    monitor_mode: 0,
  }));
  model.inputs = Array.from({ length: 4 }, () => ({ enabled: true, monitor_mode: 0, change_flags: 3 }));
  model.script_events = Array.from({ length: 16 }, () => ({ enable: false, source_index: 0, change_flags: 1 }));
  return model;
}

type Model = ProtocolParam | Record<string, unknown>;
type OptionsSpec = readonly FieldOption[] | ((model: Model) => readonly FieldOption[]);

interface DocField {
  instruction: number;
  dataPath: string;
  key: string;
  label: LabelSpec;
  type: string;
  description?: LabelSpec;
  options?: OptionsSpec;
  min?: number;
  max?: number;
  unit?: string;
  size?: number;
}

const isNode = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function asDocField(entry: FieldEntry, instruction: number): DocField {
  const options = entry.options;
  return {
    instruction,
    dataPath: entry.dataPath as string,
    key: `${instruction}:${entry.dataPath}`,
    label: entry.label ?? (entry.dataPath as string),
    type: entry.type as string,
    description: entry.description,
    options: typeof options === 'function' ? (model) => options(model as never, Number(getByPath(model, 'info.dev_type') ?? 0)) : options,
    min: entry.min,
    max: entry.max,
    unit: entry.unit,
    size: entry.size,
  };
}

// Every object with a type, a data path and an instruction (its own or the
// nearest enclosing one's); of fields with the same key the last one stands.
function walk(node: Record<string, unknown>, instruction: number | undefined, out: Map<string, { field: DocField; readonly: boolean }>): void {
  const own = typeof node.instruction === 'number' ? node.instruction : instruction;
  if (typeof node.type === 'string' && typeof node.dataPath === 'string' && own !== undefined) {
    const field = asDocField(node as FieldEntry, own);
    out.delete(field.key);
    out.set(field.key, { field, readonly: node.readonly === true });
  }
  for (const [key, child] of Object.entries(node)) {
    if (key === '_group' || !isNode(child)) continue;
    walk(child, own, out);
  }
}

let catalogueFields: { field: DocField; readonly: boolean }[] | null = null;
function allCatalogueFields(): { field: DocField; readonly: boolean }[] {
  if (!catalogueFields) {
    const out = new Map<string, { field: DocField; readonly: boolean }>();
    walk(config_field_catalog as Record<string, unknown>, undefined, out);
    catalogueFields = [...out.values()];
  }
  return catalogueFields;
}

const firstIndex = (path: string): number | null => {
  const m = /\[(\d+)\]/.exec(path);
  return m ? Number(m[1]) : null;
};

const opt = (value: number, label: string): FieldOption => ({ value, label });
const SOURCES: FieldOption[] = Object.entries(RtuEventSourceIndex)
  .filter(([, v]) => typeof v === 'number')
  .map(([name, v]) => opt(v as number, name));
const ACTIONS = ['off', 'on', 'toggle', 'pulse_on', 'pulse_off', 'pulse_toggle'].map((k, i) => opt(i, `rtu_config.options.action.${k}`));
const EDGES = ['none', 'rising', 'falling', 'both'].map((k, i) => opt(i, `${P}options.${k}`));
const ALARMS: FieldOption[] = [
  opt(1, `${P}options.high`),
  opt(2, `${P}options.low`),
  opt(3, `${P}options.range`),
  opt(4, `${P}options.delta`),
  opt(7, `${P}options.all`),
];
// Analog sources (Av2 and below) trigger on alarms, the others on edges.
const bySource = (sourcePath: string) => (model: Model) =>
  Number(getByPath(model, sourcePath) ?? 0) <= RtuEventSourceIndex.Av2 ? ALARMS : EDGES;
const DEVICE_TYPES: FieldOption[] = Object.values(DeviceTypeMeta).map((m) => opt(m.code, m.name));

const own = (instruction: number, dataPath: string, label: string, type: string, extra: Partial<DocField> = {}): DocField => ({
  instruction,
  dataPath,
  key: `${instruction}:${dataPath}`,
  label,
  type,
  ...extra,
});

const SENSOR_PATHS: Readonly<Record<number, readonly string[]>> = {
  [Command.UpDown]: ['up', 'down'],
  [Command.Liner]: ['k', 'b'],
  [Command.Bias]: ['vtp'],
};

function toolFields(code: number, i: number, model: Model): DocField[] {
  const devType = own(code, 'info.dev_type', 'fields.info.dev_type', 'select', { options: DEVICE_TYPES });
  switch (code) {
    case Command.DevType:
      return [devType];
    case Command.ItermRemoteInoutput: {
      const at = `script_events[${i}]`;
      return [
        own(code, `${at}.enable`, 'rtu_config.relay.enabled', 'switch'),
        own(code, `${at}.source_index`, 'rtu_config.trigger_labels.source', 'select', { options: SOURCES }),
        own(code, `${at}.change_flags`, 'rtu_config.trigger_labels.trigger_conditions', 'select', { options: bySource(`${at}.source_index`) }),
      ];
    }
    case Command.UpDown:
    case Command.Liner:
    case Command.Bias: {
      const type = Number(getByPath(model, 'info.dev_type') ?? 0);
      const quantity = sensor_quantity_at(type, i);
      const subtree = (config_field_catalog.sensor as FieldCatalogNode)?.[String(type)];
      const group = quantity && isNode(subtree) ? (subtree as Record<string, unknown>)[quantity] : undefined;
      const fields = [devType];
      if (isNode(group)) {
        for (const name of SENSOR_PATHS[code]) {
          const entry = group[name];
          if (isNode(entry) && typeof entry.dataPath === 'string') fields.push(asDocField(entry as FieldEntry, code));
        }
      }
      return fields;
    }
    case Command.RtuBase:
      return [own(code, 'heartbeat_interval', 'rtu_config.heartbeat_interval', 'number', { min: 10, max: 86400, unit: 's' })];
    case Command.RtuRelayGeneral: {
      const at = `relays[${i}]`;
      return [
        own(code, `${at}.enabled`, 'rtu_config.relay.enabled', 'switch'),
        own(code, `${at}.allow_remote_ctrl`, 'rtu_config.relay.allow_remote', 'switch'),
        own(code, `${at}.default_mode`, 'rtu_config.relay.default_mode', 'select', {
          options: [opt(0, 'rtu_config.options.restore.off'), opt(1, 'rtu_config.options.restore.on'), opt(2, 'rtu_config.options.restore.last')],
        }),
        own(code, `${at}.pulse_ms`, 'rtu_config.relay.pulse_ms', 'number', { min: 1, max: 10000, unit: 'ms' }),
        own(code, `${at}.timer_enabled`, 'rtu_config.relay.timer_enabled', 'switch'),
        own(code, `${at}.timer_action`, 'rtu_config.relay.timer_action', 'select', { options: ACTIONS }),
        own(code, `${at}.timer_period_ms`, 'rtu_config.relay.timer_period_ms', 'number', { min: 1000, max: 86400000, unit: 'ms' }),
        own(code, `${at}.monitor_mode`, 'rtu_config.relay.monitor_mode', 'select', {
          options: [opt(0, `${P}options.none`), opt(1, 'rtu_config.relay.report_enabled')],
        }),
        own(code, `${at}.change_flags`, 'rtu_config.relay.change_direction', 'select', { options: EDGES }),
      ];
    }
    case Command.RtuRelayLinkage: {
      const at = `relays[${Math.floor(i / 4)}].rules[${i % 4}]`;
      return [
        own(code, `${at}.enable`, 'rtu_config.relay.linkage_enabled', 'switch'),
        own(code, `${at}.source_index`, 'rtu_config.trigger_labels.source', 'select', { options: SOURCES }),
        own(code, `${at}.change_flags`, 'rtu_config.trigger_labels.trigger_conditions', 'select', { options: bySource(`${at}.source_index`) }),
        own(code, `${at}.action`, 'rtu_config.trigger_labels.action', 'select', { options: ACTIONS }),
      ];
    }
    case Command.RtuAnalog: {
      const at = `analogs[${i}]`;
      const range = rtu_analog_range(i);
      const upper = Number(getByPath(model, `${at}.upper_limit`) ?? range.max);
      const unit = range.unit;
      return [
        own(code, `${at}.enabled`, 'rtu_config.analog.sampling_enable', 'switch'),
        own(code, `${at}.monitor_mode`, 'rtu_config.analog.monitor_mode', 'select', { options: [opt(0, `${P}options.none`), ...ALARMS] }),
        own(code, `${at}.upper_limit`, 'rtu_config.analog.upper_limit', 'number', { min: range.min + 1, max: range.max, unit }),
        own(code, `${at}.lower_limit`, 'rtu_config.analog.lower_limit', 'number', { min: range.min, max: Math.max(range.min, upper - 1), unit }),
        own(code, `${at}.delta_threshold`, 'rtu_config.analog.delta_threshold', 'number', { min: 0, max: range.max, unit }),
        own(code, `${at}.hysteresis`, 'rtu_config.analog.hysteresis', 'number', { min: 0, max: 500, unit }),
      ];
    }
    case Command.RtuInput: {
      const at = `inputs[${i}]`;
      return [
        own(code, `${at}.enabled`, 'rtu_config.input.enabled', 'switch'),
        own(code, `${at}.monitor_mode`, 'rtu_config.input.monitor_mode', 'select', {
          options: [opt(0, `${P}options.none`), opt(1, 'rtu_config.input.trigger_mode')],
        }),
        own(code, `${at}.change_flags`, 'rtu_config.input.change_direction', 'select', { options: EDGES }),
      ];
    }
    default:
      return [];
  }
}

/** The writable fields of an instruction at an index: the catalogue's, then the tool's own. */
export function instructionFields(code: number, indexText: string, model: Model): DocField[] {
  const index = isIndexText(indexText) ? parseInt(indexText, 16) : 0;
  const fromCatalogue = allCatalogueFields()
    .filter(({ field, readonly }) => field.instruction === code && !readonly)
    .map(({ field }) => field)
    .filter((field) => {
      if (!INDEXED.has(code)) return true;
      const n = firstIndex(field.dataPath);
      return n === null || n === index;
    });
  return [...fromCatalogue, ...toolFields(code, index, model)];
}

export const fieldOptions = (field: DocField, model: Model): readonly FieldOption[] =>
  typeof field.options === 'function' ? field.options(model) : (field.options ?? []);

export const fieldText = (spec: LabelSpec | undefined, model: Model): string | undefined =>
  resolveLabel(spec, model as never, Number(getByPath(model, 'info.dev_type') ?? 0));

const quietLogger: ProtocolLogger = { info() {}, warn() {}, error() {}, rx() {}, tx() {} };
let encoder: ProtocolManager | null = null;

// An engine on a link that goes nowhere: only its encoder is used.
function documentEncoder(): ProtocolManager {
  encoder ??= new ProtocolManager(
    { send: async () => {}, on_data_received() {}, on_state_change() {} },
    quietLogger,
  );
  return encoder;
}

/** The write frame of an instruction from the model, or empty while any of its fields is unfilled. */
export function writeFrame(code: number, indexText: string, fields: readonly DocField[], model: Model): string {
  if (fields.length === 0 || !isIndexText(indexText)) return '';
  for (const field of fields) {
    const value = getByPath(model, field.dataPath);
    if (value === undefined || value === null || value === '') return '';
    if (field.type === 'hex') {
      const digits = String(value).replace(/\s+/g, '');
      if (!/^[0-9a-fA-F]*$/.test(digits) || digits.length !== 2 * (field.size ?? 0)) return '';
    }
  }
  try {
    const frames = documentEncoder().build_save_data_commands([{ instr: code, index: parseInt(indexText, 16) }], model as ProtocolParam);
    return (frames[0] ?? '').replace(/ /g, '');
  } catch {
    return '';
  }
}
