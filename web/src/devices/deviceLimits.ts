// What a device can hold, in one place: the byte size of a script payload, the
// number ranges and choices of the catalogue, and the script slots and serial
// ports of a device type. The import check and the save encoder both ask this
// module, so a value that passes one never overflows the other.
//
// A value equal to what the device itself reported (the baseline) is never
// judged: the device holds it, so writing it back, or not writing it at all,
// cannot be wrong. Only values that would change something are checked.
import { getByPath } from '../codec/treePath';
import { is_dtu_type, is_rtu_type, script_count_for_type, serial_ports_for_type, uartIndexToScriptPort } from './capabilities';
import { isAiSlot, rtu_profile } from './rtuStatus';
import {
  catalogFields,
  config_field_catalog,
  info_field_catalog,
  isFieldWritable,
  resolveLabel,
  type CatalogConfig,
  type CatalogFieldVisit,
  type FieldCatalogNode,
  type FieldEntry,
} from './fieldCatalog';

/** The longest payload a script slot of any DTU or RTU keeps. */
export const SCRIPT_PAYLOAD_MAX_BYTES = 40;
/** The largest value a 32-bit float field holds, as the refusal shows it. */
const FLOAT32_MAX = 3.4028235e38;

/** Why a value does not fit; each has its text under `config.limit` in every catalog. */
export const LIMIT_REASONS = [
  'too_long',
  'below',
  'above',
  'not_choice',
  'not_number',
  'not_switch',
  'not_text',
  'not_list',
  'not_record',
  'unknown_setting',
  'not_hex',
  'hex_length',
  'script_mismatch',
  'out_of_range',
  'no_slot',
  'no_port',
  'not_whole',
  'script_hex_bytes',
  'above_other',
  'below_other',
  'multicast_class',
  'repeated_key',
  'repeated_key_plain',
  'backoff_single',
  'backoff_layout',
] as const;
export type LimitReason = (typeof LIMIT_REASONS)[number];

/** A catalog key with its placeholder values: the field's name in the chosen language. */
export interface LabelPart {
  key: string;
  params?: Record<string, unknown>;
  /** A name the catalogue does not know (a member key from a file), shown as it is. */
  text?: string;
  /** Parts read as one name, without a separator: a channel's kind and its number. */
  pieces?: LabelPart[];
}

export interface LimitViolation {
  path: string;
  /** The instruction that would carry the value, when the catalogue names one. */
  instr?: number;
  /** The field's name, outer part first (a script slot, then its field). */
  label: LabelPart[];
  reason: LimitReason;
  params: Record<string, string | number>;
  /** The other field of a rule between two fields, named like `label`. */
  other?: LabelPart[];
}

/**
 * A write whose value cannot be encoded. Raised before any frame is built, so
 * the save and the preview stop without sending a malformed payload. `field`
 * is the model path of the offending value.
 */
export class WriteEncodeError extends Error {
  readonly instr: number;
  readonly field: string;

  constructor(message: string, instr: number, field: string) {
    super(message);
    this.name = 'WriteEncodeError';
    this.instr = instr;
    this.field = field;
  }
}

/** A value the device cannot hold; raised before any frame is built. */
export class DeviceLimitError extends WriteEncodeError {
  constructor(readonly violation: LimitViolation) {
    super(violationText(violation), violation.instr ?? 0, violation.path);
    this.name = 'DeviceLimitError';
  }
}

type Tree = Record<string, unknown>;
const isRecord = (v: unknown): v is Tree => typeof v === 'object' && v !== null && !Array.isArray(v);
const same = (a: unknown, b: unknown): boolean => a === b || JSON.stringify(a) === JSON.stringify(b);

/** English, for logs and for callers without a catalogue; the pages show `limitText`. */
export function violationText(v: LimitViolation): string {
  const p = v.params;
  const why: Record<LimitReason, string> = {
    too_long: `${p.bytes} bytes, the device keeps at most ${p.max}`,
    below: `${p.value} is below ${p.min}`,
    above: `${p.value} is above ${p.max}`,
    not_choice: `${p.value} is not one of the choices`,
    not_number: 'not a number',
    not_switch: 'not on or off',
    not_text: 'not a text',
    not_list: 'not a list',
    not_record: 'not a group of settings',
    unknown_setting: `no setting named ${p.name}`,
    not_hex: 'not hexadecimal',
    hex_length: `must be ${p.digits} hexadecimal digits, has ${p.has}`,
    script_mismatch: 'the text and the HEX bytes differ',
    out_of_range: `${p.value} is outside what the device keeps`,
    no_slot: `this device has no script slot ${p.slot}`,
    no_port: 'this device has no such serial port',
    not_whole: `${p.value} is not a whole number`,
    script_hex_bytes: `the HEX must be whole bytes (an even number of digits), at most ${p.max} bytes; has ${p.has} digits`,
    above_other: `${p.value} is above ${p.limit}, the related field's value`,
    below_other: `${p.value} is below ${p.limit}, the related field's value`,
    multicast_class: 'multicast works only in Class C',
    repeated_key: `given more than once in the file (${p.key})`,
    repeated_key_plain: `the key ${p.key} is given more than once in the file`,
    backoff_single: `the device keeps one back-off, set by the least one; ${p.value} cannot be kept on its own`,
    backoff_layout: 'the device answered its back-off with four zero bytes, which do not show the layout it keeps; a change cannot be written',
  };
  return `${v.path}: ${why[v.reason]}`;
}

type Translate = (key: string, params?: Record<string, unknown>) => string;

/** The field's name as the engineer reads it on the page. */
export function labelText(label: readonly LabelPart[], t: Translate): string {
  const partText = (part: LabelPart): string => (part.pieces ? part.pieces.map(partText).join('') : (part.text ?? t(part.key, part.params ?? {})));
  return label.map(partText).join(' · ');
}

/** The refusal in the chosen language, naming the field by its label. */
export function limitText(v: LimitViolation, t: Translate): string {
  const field = v.label.length > 0 ? labelText(v.label, t) : v.path;
  const other = v.other ? { other: labelText(v.other, t) } : {};
  return t(`config.limit.${v.reason}`, { field, ...v.params, ...other });
}

// ---- scripts ----

const utf8Length = (text: string): number => new TextEncoder().encode(text).length;

/** Bytes a slot's payload takes on the device: its hexadecimal form when it has one, else its text. */
function scriptPayloadBytes(slot: unknown): number {
  if (!isRecord(slot)) return 0;
  const hex = typeof slot.hex === 'string' ? slot.hex.replace(/\s+/g, '') : '';
  if (hex !== '' && /^[0-9a-fA-F]*$/.test(hex) && hex.length % 2 === 0) return hex.length / 2;
  return utf8Length(typeof slot.script === 'string' ? slot.script : String(slot.script ?? ''));
}

const SCRIPT_LABEL = (slot: number): LabelPart => ({ key: 'fields.script.item_label_index', params: { index: slot } });

/** A slot that would do something on the device: switched on or holding a payload. */
const slotCarriesWork = (slot: unknown): boolean =>
  isRecord(slot) && (slot.is_open === true || scriptPayloadBytes(slot) > 0);

function scriptSlots(type: number): number {
  return is_dtu_type(type) || is_rtu_type(type) ? script_count_for_type(type) : 0;
}

// ---- catalogue entries ----

function optionValues(entry: FieldEntry, config: unknown, type: number): unknown[] | null {
  const raw = typeof entry.options === 'function' ? (entry.options as (c: unknown, t: number) => unknown)(config, type) : entry.options;
  if (!Array.isArray(raw)) return null;
  return raw.filter((o) => !(isRecord(o) && (o.disabled === true || o.inactive === true))).map((o) => (isRecord(o) ? o.value : o));
}

function entryLabel(visit: CatalogFieldVisit, config: unknown, type: number): LabelPart[] {
  const parts: LabelPart[] = [];
  const slot = /^script\[(\d+)\]/.exec(visit.entry.dataPath ?? '');
  if (slot && Number(slot[1]) > 0) parts.push(SCRIPT_LABEL(Number(slot[1])));
  // A collapsible quantity keeps its name in its group meta; without it "Slope K" would not say which quantity.
  const groupLabel = visit.valueGroup ? (visit.valueGroup.label ?? (visit.valueGroup._group as { label?: unknown } | undefined)?.label) : undefined;
  const group = groupLabel ? resolveLabel(groupLabel as never, config as CatalogConfig, type) : undefined;
  if (group) parts.push({ key: group });
  const own = resolveLabel(visit.entry.label, config as CatalogConfig, type);
  if (own) parts.push({ key: own });
  return parts;
}

// ---- RTU slot records ----

const RTU_SLOT_PATH = /^(relays|analogs|inputs)\[(\d+)\](?:\.rules\[(\d+)\])?(?:\.(\w+))?$/;
const RELAY_MEMBERS: Record<string, string> = {
  enabled: 'enabled',
  default_mode: 'default_mode',
  allow_remote_ctrl: 'allow_remote',
  timer_enabled: 'timer_enabled',
  timer_action: 'timer_action',
  timer_period_ms: 'timer_period_ms',
  pulse_ms: 'pulse_ms',
  monitor_mode: 'monitor_mode',
  change_flags: 'change_direction',
};
/** The members a voltage output names in its own words; the rest it shares with a relay. */
const OUTPUT12V_MEMBERS = new Set(['enabled', 'default_mode', 'allow_remote', 'pulse_ms']);
const ANALOG_MEMBERS: Record<string, string> = {
  enabled: 'analog.sampling_enable',
  upper_limit: 'analog.upper_limit',
  lower_limit: 'analog.lower_limit',
  delta_threshold: 'analog.delta_threshold',
  hysteresis: 'analog.hysteresis',
  monitor_mode: 'analog.monitor_mode',
};
const INPUT_MEMBERS: Record<string, string> = { enabled: 'input.enabled', monitor_mode: 'input.monitor_mode', change_flags: 'input.change_direction' };
const RULE_MEMBERS: Record<string, string> = { enable: 'linkage.enable_rule' };

const rtuText = (key: string, params?: Record<string, unknown>): LabelPart => ({ key: `rtu_config.${key}`, ...(params ? { params } : {}) });
const numbered = (key: string, n: number): LabelPart => ({ key: '', pieces: [rtuText(key), { key: '', text: ` ${n}` }] });

/**
 * An RTU output, analog channel or input, and its member, named as the event
 * panel names them: "Relay 2 · Pulse length", "Analog Current channel 1 · Upper limit".
 */
function rtuSlotLabel(path: string, type: number): LabelPart[] | null {
  const m = RTU_SLOT_PATH.exec(path);
  if (!m || !is_rtu_type(type)) return null;
  const [, kind, at, rule, member] = m;
  const slot = Number(at);
  const profile = rtu_profile(type);
  const relay = profile.outputKind === 'relay';
  let parts: LabelPart[];
  let memberKey: string | undefined;
  if (kind === 'relays') {
    parts = [relay ? numbered('relay.title', slot + 1) : rtuText('output12v.channel', { id: slot + 1 })];
    const own = member ? RELAY_MEMBERS[member] : undefined;
    memberKey = own && (relay || !OUTPUT12V_MEMBERS.has(own) ? `relay.${own}` : `output12v.${own}`);
  } else if (kind === 'analogs') {
    // Numbered within its kind on this board, as the panel numbers AI and AV channels.
    const current = isAiSlot(slot);
    const id = (current ? profile.aiSlots : profile.avSlots).indexOf(slot) + 1 || (current ? slot + 1 : slot - 1);
    parts = [{ key: '', pieces: [rtuText(current ? 'analog.sampling_i' : 'analog.sampling_v'), rtuText('analog.channel_suffix', { id })] }];
    memberKey = member ? ANALOG_MEMBERS[member] : undefined;
  } else {
    parts = [numbered('input.title', slot + 1)];
    memberKey = member ? INPUT_MEMBERS[member] : undefined;
  }
  if (rule !== undefined) {
    parts.push(numbered('linkage.rule_prefix', Number(rule) + 1));
    memberKey = member ? RULE_MEMBERS[member] : undefined;
  }
  if (member) parts.push(memberKey ? rtuText(memberKey) : { key: '', text: member });
  return parts;
}

/**
 * The name of any data path as the page shows it: a catalogue field's own
 * label, a record's label (a sensor quantity), or the nearest named record
 * followed by the member's key; the path itself only when nothing is named.
 */
export function pathLabel(path: string, config: unknown, type: number): LabelPart[] {
  const entries = limitEntries(type);
  const visit = entries.get(path);
  if (visit) return entryLabel(visit, config, type);
  for (const v of entries.values()) {
    if (v.valueGroup?.dataPath !== path) continue;
    const label = v.valueGroup.label ?? (v.valueGroup._group as { label?: unknown } | undefined)?.label;
    const key = label ? resolveLabel(label as never, config as CatalogConfig, type) : undefined;
    if (key) return [{ key }];
  }
  // RTU values the board keeps outside the catalogue, named as its event panel names them.
  const rtu = rtuSlotLabel(path, type);
  if (rtu) return rtu;
  if (path === 'heartbeat_interval') return [{ key: 'rtu_config.heartbeat_interval' }];
  const event = /^script_events\[(\d+)\](?:\.(\w+))?$/.exec(path);
  if (event) return [SCRIPT_LABEL(Number(event[1])), { key: 'rtu_config.serial_script.event_title' }, ...(event[2] ? [{ key: '', text: event[2] }] : [])];
  const slot = /^script\[(\d+)\](?:\.(\w+))?$/.exec(path);
  if (slot) return [SCRIPT_LABEL(Number(slot[1])), ...(slot[2] ? [{ key: `fields.script.${slot[2] === 'hex' ? 'script' : slot[2]}` }] : [])];
  const cut = Math.max(path.lastIndexOf('.'), path.lastIndexOf('['));
  if (cut > 0) {
    const parent = pathLabel(path.slice(0, cut), config, type);
    if (parent.length > 0 && parent[parent.length - 1].text === undefined) {
      return [...parent, { key: '', text: path.slice(cut).replace(/^[.[]/, '').replace(/\]$/, '') }];
    }
  }
  return [{ key: '', text: path }];
}

/** Why a value does not fit a catalogue field, or null when it fits. */
function entryViolation(entry: FieldEntry, value: unknown, config: unknown, type: number, exact = false): Pick<LimitViolation, 'reason' | 'params'> | null {
  const shown = typeof value === 'object' ? JSON.stringify(value) : String(value);
  const options = entry.options !== undefined ? optionValues(entry, config, type) : null;
  if (options) {
    const fits = options.some((o) => o === value || (typeof value !== 'object' && typeof o === typeof value && String(o) === String(value)));
    return fits ? null : { reason: 'not_choice', params: { value: shown } };
  }
  switch (entry.type) {
    case 'switch':
      return typeof value === 'boolean' ? null : { reason: 'not_switch', params: { value: shown } };
    case 'hex': {
      // The encoders ignore white space and case.
      const digits = typeof value === 'string' ? value.replace(/\s+/g, '') : '';
      if (typeof value !== 'string' || !/^[0-9a-fA-F]*$/.test(digits)) return { reason: 'not_hex', params: { value: shown } };
      if (entry.size ? digits.length !== entry.size * 2 : digits.length % 2 !== 0) {
        return { reason: 'hex_length', params: { digits: entry.size ? entry.size * 2 : digits.length + 1, has: digits.length } };
      }
      return null;
    }
    case 'text':
    case 'card':
      return typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean' ? null : { reason: 'not_number', params: { value: shown } };
    default:
      break;
  }
  if (entry.type === 'number' || entry.min !== undefined || entry.max !== undefined) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return { reason: 'not_number', params: { value: shown } };
    if (entry.min !== undefined && value < entry.min) return { reason: 'below', params: { value, min: entry.min } };
    if (entry.max !== undefined && value > entry.max) return { reason: 'above', params: { value, max: entry.max } };
    // Past the largest 32-bit float the device would receive Infinity.
    if (entry.float32 && !Number.isFinite(Math.fround(value))) {
      return value > 0 ? { reason: 'above', params: { value, max: FLOAT32_MAX } } : { reason: 'below', params: { value, min: -FLOAT32_MAX } };
    }
    // Every number field that is not a float is a whole number on the wire: a fraction would be rounded.
    if (exact && !entry.float32 && !Number.isInteger(value)) return { reason: 'not_whole', params: { value } };
  }
  return null;
}

/** Every writable catalogue field of a type: data path, entry, the visit (for its label). */
export function limitEntries(type: number): Map<string, CatalogFieldVisit> {
  const out = new Map<string, CatalogFieldVisit>();
  for (const root of [info_field_catalog, config_field_catalog] as FieldCatalogNode[]) {
    for (const visit of catalogFields(root, type)) {
      const path = visit.entry.dataPath;
      if (!path || !isFieldWritable(visit) || out.has(path)) continue;
      if (visit.entry.deviceTypes?.length && !visit.entry.deviceTypes.includes(type)) continue;
      out.set(path, visit);
    }
  }
  return out;
}

interface LimitOptions {
  /** What the device reported; values equal to it are kept whatever they are. */
  baseline?: unknown;
  /** Only these data paths (and the records below them) are judged; all when absent. */
  paths?: readonly string[];
  /**
   * Values must be held as they are: a fraction in a whole-number field is
   * refused rather than rounded. A file asks this; the form's own edits are
   * put in shape by the save.
   */
  exact?: boolean;
}

const under = (paths: readonly string[] | undefined, path: string): boolean =>
  !paths || paths.some((p) => path === p || path.startsWith(`${p}.`) || path.startsWith(`${p}[`) || p.startsWith(`${path}.`) || p.startsWith(`${path}[`));

/**
 * Every value of `config` the device of `type` could not hold, in catalogue
 * order: ranges and choices of the catalogue's fields, script payload sizes,
 * and script slots or serial ports the type does not have that carry a value.
 */
export function checkDeviceLimits(config: unknown, type: number, options: LimitOptions = {}): LimitViolation[] {
  const { baseline, paths, exact = false } = options;
  const out: LimitViolation[] = [];
  const held = (path: string, value: unknown) => baseline !== undefined && same(getByPath(baseline, path), value);
  const slots = scriptSlots(type);
  const scripts = isRecord(config) && Array.isArray(config.script) ? config.script : [];

  for (const [path, visit] of limitEntries(type)) {
    if (!under(paths, path)) continue;
    const slot = /^script\[(\d+)\]/.exec(path);
    if (slot && Number(slot[1]) >= Math.max(slots, 1)) continue;
    const port = /^uart\.cfg\[(\d+)\]/.exec(path);
    if (port && is_dtu_type(type) && !serial_ports_for_type(type).includes(uartIndexToScriptPort(Number(port[1])))) continue;
    if (visit.entry.cardType === 'script-editor') continue;
    const value = getByPath(config, path);
    if (value === undefined || value === null || held(path, value)) continue;
    const bad = entryViolation(visit.entry, value, config, type, exact);
    const instr = visit.entry.instruction ?? visit.valueGroup?.instruction;
    if (bad) out.push({ path, ...(typeof instr === 'number' ? { instr } : {}), label: entryLabel(visit, config, type), ...bad });
  }

  scripts.forEach((entry, k) => {
    const path = `script[${k}]`;
    if (!under(paths, path) || !isRecord(entry)) return;
    const before = baseline !== undefined ? getByPath(baseline, path) : undefined;
    if (k >= Math.max(slots, 1)) {
      // A slot the type lacks: nothing in it would ever reach the device.
      if (slots > 0 && slotCarriesWork(entry) && !same(before, entry)) {
        out.push({ path, label: [SCRIPT_LABEL(k)], reason: 'no_slot', params: { slot: k, slots: slots - 1 } });
      }
      return;
    }
    const payloadSame = isRecord(before) && before.hex === entry.hex && before.script === entry.script;
    // A hex text that is not whole bytes would make the device get the slot's text instead, or nothing.
    const hex = typeof entry.hex === 'string' ? entry.hex.replace(/\s+/g, '') : entry.hex;
    if (!payloadSame && hex !== undefined && hex !== null && hex !== '') {
      if (typeof hex !== 'string' || !/^[0-9a-fA-F]*$/.test(hex)) {
        out.push({ path: `${path}.hex`, label: [SCRIPT_LABEL(k)], reason: 'not_hex', params: { value: String(entry.hex) } });
        return;
      }
      if (hex.length % 2 !== 0) {
        // A script has no fixed length: the rule is whole bytes, up to what the slot keeps.
        out.push({ path: `${path}.hex`, label: [SCRIPT_LABEL(k)], reason: 'script_hex_bytes', params: { has: hex.length, max: SCRIPT_PAYLOAD_MAX_BYTES } });
        return;
      }
    }
    const bytes = scriptPayloadBytes(entry);
    if (!payloadSame && bytes > SCRIPT_PAYLOAD_MAX_BYTES) {
      out.push({ path: `${path}.hex`, label: [SCRIPT_LABEL(k)], reason: 'too_long', params: { bytes, max: SCRIPT_PAYLOAD_MAX_BYTES } });
    }
  });

  if (is_dtu_type(type) && isRecord(config) && isRecord(config.uart) && Array.isArray(config.uart.cfg)) {
    const ports = serial_ports_for_type(type);
    config.uart.cfg.forEach((cfg, i) => {
      const path = `uart.cfg[${i}]`;
      if (!under(paths, path) || ports.includes(uartIndexToScriptPort(i)) || !isRecord(cfg)) return;
      const before = baseline !== undefined ? getByPath(baseline, path) : undefined;
      if (before === undefined || !same(before, cfg)) {
        out.push({ path, label: [{ key: i === 0 ? 'serial.RS485' : 'serial.RS232' }], reason: 'no_port', params: { port: i } });
      }
    });
  }
  return out;
}

/** Throws `DeviceLimitError` for the first value the device could not hold. */
export function assertDeviceLimits(config: unknown, type: number, options: LimitOptions = {}): void {
  const [first] = checkDeviceLimits(config, type, options);
  if (first) throw new DeviceLimitError(first);
}

/**
 * The text of a refusal that carries a limit violation (an import check, the
 * page's identifier check or the encoder), in the chosen language; null for
 * any other error.
 */
export function limitRefusalText(error: unknown, t: Translate): string | null {
  const violation = (error as { violation?: LimitViolation } | null)?.violation;
  return violation && typeof violation.reason === 'string' ? limitText(violation, t) : null;
}
