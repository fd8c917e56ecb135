// Configuration files ("belvarin-config.v1"): building an export, reading an
// import, choosing groups and merging the choice into the working copy.
// A file is untrusted input. Everything here refuses a hostile or ill-typed
// file as a whole, naming every bad field, before anything reaches the
// working copy, so a bad value can never be written to a device.
import { getByPath, setByPath } from '@/codec/treePath';
import { is_dtu_type, is_rtu_type, script_count_for_type, serial_ports_for_type, supports_dtu_round } from './capabilities';
import { catalogFields, config_field_catalog, info_field_catalog, isFieldWritable, type CatalogConfig, type FieldEntry } from './fieldCatalog';
import { buildVisibilityContext, type VisibilityRule } from './visibility';
import { checkDeviceLimits, limitText, pathLabel, violationText, type LabelPart, type LimitReason, type LimitViolation } from './deviceLimits';
import { parseHexBytes, utf8Bytes } from './dtu/modbusRequest';
import { textToHex } from '../utils/bytes';
import { scriptTextOfBytes } from '../codec/payloadText';
import {
  normalizeHeartbeatInterval,
  normalizeRtuAnalog,
  normalizeRtuInput,
  normalizeRtuRelay,
  normalizeScriptEvent,
  normalizeScriptPeriod,
  rtu_profile,
} from './rtuRecords';
import { visit as visitJson } from 'jsonc-parser';

const CONFIG_SCHEMA = 'belvarin-config.v1';
/** Larger files are refused unread: a configuration is a few kilobytes. */
export const MAX_IMPORT_CHARS = 1024 * 1024;
/** Deeper nesting than any configuration has is refused. */
const MAX_IMPORT_DEPTH = 24;

type Tree = Record<string, unknown>;
const isObject = (v: unknown): v is Tree => typeof v === 'object' && v !== null && !Array.isArray(v);
const FORBIDDEN_KEYS = new Set(['__proto__', 'constructor', 'prototype']);
const ownEntries = (v: Tree): [string, unknown][] => Object.keys(v).filter((k) => !FORBIDDEN_KEYS.has(k)).map((k) => [k, v[k]]);

/** Why a whole file is refused before its values are looked at; each is a catalog key under `config.import_error`. */
export const IMPORT_FILE_FAULTS = ['too_large', 'not_json', 'byte_order_mark', 'too_deep', 'invalid_payload', 'invalid_plan'] as const;
type ImportFileFault = (typeof IMPORT_FILE_FAULTS)[number];

class ConfigImportError extends Error {
  /** The first bad value, for callers that name one. */
  readonly violation?: LimitViolation;

  constructor(
    message: string,
    /** Every value of the file that does not fit the device; the page names each by its label. */
    readonly violations: readonly LimitViolation[] = [],
    /** Set when the file as a whole is refused. */
    readonly fault?: ImportFileFault,
    readonly params: Record<string, unknown> = {},
  ) {
    super(violations.length ? `${message}: ${violations.map(violationText).join('; ')}` : message);
    this.name = 'ConfigImportError';
    this.violation = violations[0];
  }
}

const fileFault = (fault: ImportFileFault, message: string, params: Record<string, unknown> = {}) =>
  new ConfigImportError(message, [], fault, params);

/** The refusal of an import in the chosen language, one line per bad value; null for any other error. */
export function importRefusalText(error: unknown, t: (key: string, params?: Record<string, unknown>) => string): string | null {
  if (!(error instanceof ConfigImportError)) return null;
  if (error.fault) return t(`config.import_error.${error.fault}`, error.params);
  return error.violations.map((v) => limitText(v, t)).join('\n') || null;
}

/** A deep copy through own keys only; the prototype-changing keys never survive. */
function clean(value: unknown, depth = 0): unknown {
  if (depth > MAX_IMPORT_DEPTH) throw fileFault('too_deep', 'config nested too deeply', { depth: MAX_IMPORT_DEPTH });
  if (Array.isArray(value)) return value.map((v) => clean(v, depth + 1));
  if (isObject(value)) {
    const out: Tree = {};
    for (const [k, v] of ownEntries(value)) out[k] = clean(v, depth + 1);
    return out;
  }
  return value;
}

const DROPPED_TOP = ['link_test', 'any_buffer', 'dtu_heartbeat', 'dtu_round_capabilities', 'dtu_round_status', 'dtu_round_result'];

function dropSensorReadings(node: unknown): void {
  if (Array.isArray(node)) node.forEach(dropSensorReadings);
  else if (isObject(node)) {
    delete node.value;
    delete node.trigger;
    Object.values(node).forEach(dropSensorReadings);
  }
}

/** What travels in a file: the configuration less the device's readings and identity of the moment. */
export function sanitize_config_for_transfer(config: unknown): Tree {
  const copy = (isObject(config) ? clean(config) : {}) as Tree;
  const info = isObject(copy.info) ? copy.info : {};
  delete info.dev_type;
  delete info.battery_level;
  delete info.version;
  copy.info = info;
  for (const key of DROPPED_TOP) delete copy[key];
  if (isObject(copy.sensor)) dropSensorReadings(copy.sensor);
  return copy;
}

const pad = (n: number, w = 2) => String(Math.abs(n)).padStart(w, '0');

/** Local time with milliseconds and the local UTC offset, e.g. 2026-12-16T12:01:02.003+08:00. */
function localIsoTime(d = new Date()): string {
  const offset = -d.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  return (
    `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}` +
    `.${pad(d.getMilliseconds(), 3)}${sign}${pad(Math.trunc(offset / 60))}:${pad(offset % 60)}`
  );
}

export const defaultExportFileName = (d = new Date()): string =>
  `belvarin-config-${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}-${pad(d.getHours())}-${pad(d.getMinutes())}-${pad(d.getSeconds())}.json`;

function planWithoutRevision(plan: unknown): string {
  if (!isObject(plan)) return JSON.stringify(plan ?? null);
  const { revision: _revision, ...rest } = plan;
  return JSON.stringify(rest);
}

export function build_config_export(working: unknown, deviceType: unknown, saved: unknown, now = new Date()): Tree {
  const config = sanitize_config_for_transfer(working);
  if (isObject(config.dtu_round)) {
    const savedPlan = isObject(saved) ? saved.dtu_round : undefined;
    // A plan edited and not yet saved is no plan the device holds: its revision is 0.
    const same =
      isObject(savedPlan) && savedPlan.revision === config.dtu_round.revision && planWithoutRevision(savedPlan) === planWithoutRevision(config.dtu_round);
    if (!same) config.dtu_round.revision = 0;
  }
  const file: Tree = { schema: CONFIG_SCHEMA, exported_at: localIsoTime(now) };
  if (typeof deviceType === 'number') file.device_type = deviceType;
  file.config = config;
  return file;
}

export const exportText = (file: Tree): string => JSON.stringify(file, null, 2);

/** The refusal of a file too large to be a configuration, before or after it is read. */
export const importTooLarge = (): ConfigImportError => fileFault('too_large', 'config file too large', { max: `${MAX_IMPORT_CHARS / 1024} KB` });

/** The deepest nesting of a parsed value, counted no further than `limit` + 1. */
function depthOf(value: unknown, limit: number, depth = 0): number {
  if (depth > limit || typeof value !== 'object' || value === null) return depth;
  let deepest = depth;
  for (const v of Object.values(value)) {
    deepest = Math.max(deepest, depthOf(v, limit, depth + 1));
    if (deepest > limit) break;
  }
  return deepest;
}

const filePath = (segments: readonly (string | number)[]): string =>
  segments.map((s, i) => (typeof s === 'number' ? `[${s}]` : i === 0 ? s : `.${s}`)).join('');

/**
 * Every key that one object of the file gives more than once, at any depth, as
 * its path in the file. JSON.parse keeps the last of them without a word; a
 * file that says two things of one setting is refused instead.
 */
function repeatedKeys(text: string): string[] {
  const open: Set<string>[] = [];
  const found = new Set<string>();
  visitJson(text, {
    onObjectBegin: () => {
      open.push(new Set());
    },
    onObjectEnd: () => {
      open.pop();
    },
    onObjectProperty: (key, _offset, _length, _line, _column, pathOf) => {
      const keys = open[open.length - 1];
      if (keys.has(key)) found.add(filePath([...pathOf(), key]));
      else keys.add(key);
    },
  });
  return [...found];
}

/** A repeated key named by the field it sets, when the path names one, and always by its path in the file. */
function repeatedKeyViolation(key: string, wrapped: boolean, working: unknown, deviceType: unknown): LimitViolation {
  const path = wrapped && key.startsWith('config.') ? key.slice('config.'.length) : key;
  const label = wrapped && !key.startsWith('config.') ? [] : pathLabel(path, working, typeOf(working, deviceType));
  const named = label.some((part) => part.text === undefined);
  return named
    ? { path, label, reason: 'repeated_key', params: { key } }
    : { path: key, label: [], reason: 'repeated_key_plain', params: { key } };
}

/**
 * Reads a file's text: refuses a hostile file (byte-order mark, oversize, deep
 * nesting, a key given twice, not a configuration object). The working copy and
 * device type, when given, only name a repeated key by its field.
 */
export function parse_config_import(text: unknown, working?: unknown, deviceType?: unknown): Tree {
  if (typeof text !== 'string') throw fileFault('invalid_payload', 'invalid config payload');
  if (text.length > MAX_IMPORT_CHARS) throw importTooLarge();
  if (text.charCodeAt(0) === 0xfeff) throw fileFault('byte_order_mark', 'config file starts with a byte-order mark');
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw fileFault('not_json', 'config file is not JSON');
  }
  // Judged before the key scan, which walks the text as deep as it goes.
  if (depthOf(value, MAX_IMPORT_DEPTH) > MAX_IMPORT_DEPTH) throw fileFault('too_deep', 'config nested too deeply', { depth: MAX_IMPORT_DEPTH });
  const wrapped = isObject(value) && typeof value.config === 'object' && value.config !== null;
  const repeated = repeatedKeys(text);
  if (repeated.length > 0) {
    throw new ConfigImportError('repeated keys', repeated.map((key) => repeatedKeyViolation(key, wrapped, working, deviceType)));
  }
  const payload = wrapped ? (value as Tree).config : value;
  if (!isObject(payload)) throw fileFault('invalid_payload', 'invalid config payload');
  return sanitize_config_for_transfer(payload);
}

// ---- paths ----

const HIDING_KINDS = ['deviceTypeIn', 'deviceTypeNotIn', 'featureHas', 'featureMissing'];

/** Only the device-type and feature rules keep a path out of an import; region and value rules do not. */
function hiddenForType(rule: VisibilityRule, deviceType: number): boolean {
  if (!isObject(rule)) return false;
  const r = rule as Record<string, unknown>;
  if (Array.isArray(r.any)) return r.any.some((x) => hiddenForType(x as VisibilityRule, deviceType));
  if (Array.isArray(r.all)) return r.all.every((x) => hiddenForType(x as VisibilityRule, deviceType));
  if (!HIDING_KINDS.some((k) => k in r)) return false;
  const ctx = buildVisibilityContext({ info: { dev_type: deviceType } }, deviceType);
  if (Array.isArray(r.deviceTypeIn)) return r.deviceTypeIn.includes(ctx.deviceType);
  if (Array.isArray(r.deviceTypeNotIn)) return !r.deviceTypeNotIn.includes(ctx.deviceType);
  return false;
}

function typeOf(working: unknown, deviceType: unknown): number {
  const given = Number(deviceType);
  if (deviceType !== undefined && deviceType !== null && deviceType !== '' && Number.isFinite(given) && given) return given;
  const own = Number((isObject(working) && isObject(working.info) ? working.info.dev_type : 0) ?? 0);
  return Number.isFinite(own) ? own : 0;
}

/** The data paths an import may write for this device, each with the catalogue entry that checks its value. */
function writableConfigEntries(working: unknown, deviceType?: unknown): Map<string, FieldEntry | null> {
  const n = typeOf(working, deviceType);
  const out = new Map<string, FieldEntry | null>();
  for (const root of [info_field_catalog, config_field_catalog]) {
    for (const visit of catalogFields(root, n)) {
      const { entry } = visit;
      if (!entry.dataPath || !isFieldWritable(visit)) continue;
      if (entry.deviceTypes?.length && !entry.deviceTypes.includes(n)) continue;
      if (hiddenForType(entry.hidden, n) || hiddenForType(visit.valueGroup?.hidden, n)) continue;
      // The group of a trail (its first key) may hide the whole group for this type.
      const group = (root as Record<string, unknown>)[visit.trail[0]];
      const meta = isObject(group) ? (group._group as { hidden?: VisibilityRule; devices?: number[] } | undefined) : undefined;
      if (meta?.devices?.length && !meta.devices.includes(n)) continue;
      if (hiddenForType(meta?.hidden, n)) continue;
      if (!out.has(entry.dataPath)) out.set(entry.dataPath, entry);
      // A script payload is one record of text and hex: both travel, so neither is lost and they can be checked together.
      if (entry.cardType === 'script-editor' && typeof entry.bindPath === 'string') out.set(`${entry.bindPath}.script`, null);
      const record = visit.valueGroup?.dataPath;
      if (typeof record === 'string' && !out.has(record)) out.set(record, null);
    }
  }
  if (is_rtu_type(n)) {
    out.set('heartbeat_interval', null);
    // The board's own outputs, analog inputs and digital inputs; slots it lacks stay out.
    const profile = rtu_profile(n);
    for (const s of profile.outputSlots) out.set(`relays[${s}]`, null);
    for (const s of profile.analogSlots) out.set(`analogs[${s}]`, null);
    for (const s of profile.inputSlots) out.set(`inputs[${s}]`, null);
    for (let k = 1; k < script_count_for_type(n); k += 1) {
      for (const m of ['script', 'hex', 'is_open', 'period', 'port']) out.set(`script[${k}].${m}`, null);
      out.set(`script_events[${k}]`, null);
    }
  }
  if (is_dtu_type(n)) {
    const ports = serial_ports_for_type(n).map(Number);
    for (const i of [0, 1]) {
      if (!ports.includes(i)) continue;
      for (const m of ['baud', 'data', 'stop', 'parity']) out.set(`uart.cfg[${i}].${m}`, null);
    }
    if (supports_dtu_round(working as never)) out.set('dtu_round', null);
  }
  return out;
}

export const writable_config_paths = (working: unknown, deviceType?: unknown): string[] => [...writableConfigEntries(working, deviceType).keys()];

/** Deep copies of the values found at the paths, at the same paths. */
function pick_config_paths(config: unknown, paths: readonly string[]): Tree {
  const out: Tree = {};
  for (const path of paths) {
    const value = getByPath(config, path);
    if (value === undefined) continue;
    setByPath(out, path, clean(value));
  }
  return out;
}

function is_empty_config_value(value: unknown): boolean {
  if (value === null || value === undefined) return true;
  if (Array.isArray(value)) return value.length === 0;
  if (isObject(value)) return ownEntries(value).every(([, v]) => is_empty_config_value(v));
  return false;
}

/**
 * Deep merge of a patch into a copy of the base. A null in a file means "no
 * value" and leaves the working value as it is; `dtu_round` replaces the plan
 * whole; only own keys are merged, never the prototype-changing ones.
 */
export function merge_config_patch(base: unknown, patch: unknown): unknown {
  if (patch === null || patch === undefined) return clean(base);
  if (Array.isArray(patch)) {
    const out = Array.isArray(base) ? (clean(base) as unknown[]) : [];
    patch.forEach((item, i) => {
      if (item !== null && item !== undefined) out[i] = merge_config_patch(out[i], item);
    });
    return out;
  }
  if (!isObject(patch)) return patch;
  const out = (isObject(base) ? clean(base) : {}) as Tree;
  for (const [key, value] of ownEntries(patch)) {
    if (value === null || value === undefined) continue;
    out[key] = key === 'dtu_round' ? clean(value) : merge_config_patch(out[key], value);
  }
  return out;
}

function filterWritable(config: Tree, working: unknown, deviceType: unknown): Tree {
  if (working === undefined && deviceType === undefined) return config;
  return pick_config_paths(config, writable_config_paths(working, deviceType));
}

// ---- validation ----

type Bad = (path: string, reason: LimitReason, params?: Record<string, string | number>, other?: LabelPart[]) => void;

/** The longest advertised name the device keeps. */
const BLUETOOTH_NAME_MAX_BYTES = 16;

const shownValue = (v: unknown): string => (typeof v === 'object' ? JSON.stringify(v) : String(v));

const KIND_REASON: Record<string, LimitReason> = { number: 'not_number', boolean: 'not_switch', string: 'not_text' };

/** A whole record from a file keeps only the members the device's own record declares, with their kinds. */
function checkRecord(path: string, value: unknown, current: unknown, bad: Bad): void {
  if (current === undefined || current === null) return;
  if (Array.isArray(current)) {
    if (!Array.isArray(value)) return bad(path, 'not_list', { value: shownValue(value) });
    value.forEach((v, i) => v !== null && checkRecord(`${path}[${i}]`, v, current[i] ?? current[0], bad));
    return;
  }
  if (isObject(current)) {
    if (!isObject(value)) return bad(path, 'not_record', { value: shownValue(value) });
    for (const [k, v] of ownEntries(value)) {
      if (!(k in current)) bad(`${path}.${k}`, 'unknown_setting', { name: k });
      else if (v !== null) checkRecord(`${path}.${k}`, v, current[k], bad);
    }
    return;
  }
  if (value !== null && typeof value !== typeof current) bad(path, KIND_REASON[typeof current] ?? 'not_text', { value: shownValue(value) });
}

const RTU_RECORD = /^(relays|analogs|inputs)\[(\d+)\]$/;

const sameValue = (a: unknown, b: unknown): boolean => JSON.stringify(a) === JSON.stringify(b);

/** Why a value the device would keep differently is refused: a fraction it would round, or a value past what it keeps. */
const keptDifferently = (given: unknown): LimitReason => (typeof given === 'number' && Number.isFinite(given) && !Number.isInteger(given) ? 'not_whole' : 'out_of_range');

/**
 * An RTU slot record from a file must already be in the form the device keeps:
 * a value the board would clamp, round or reorder (a pulse past its limit, a
 * lower analog limit above the upper one) is refused rather than quietly changed.
 */
function checkRtuRecord(path: string, value: unknown, current: unknown, bad: Bad): void {
  const m = RTU_RECORD.exec(path);
  if (!m || !isObject(value)) return;
  const merged = merge_config_patch(current, value) as Tree;
  const slot = Number(m[2]);
  const canonical = (m[1] === 'relays' ? normalizeRtuRelay(merged) : m[1] === 'analogs' ? normalizeRtuAnalog(slot, merged) : normalizeRtuInput(merged)) as Tree;
  checkKeptAsGiven(path, value, merged, canonical, bad);
}

/** Each member the file gives must be what the device's normal form keeps of it; rules are compared member by member. */
function checkKeptAsGiven(path: string, value: Tree, merged: Tree, canonical: Tree, bad: Bad): void {
  for (const [key, given] of ownEntries(value)) {
    if (given === null || !(key in canonical)) continue;
    if (key === 'rules' && Array.isArray(given)) {
      const rules = canonical.rules as Tree[];
      given.forEach((rule, k) => {
        if (!isObject(rule)) return;
        for (const [rk, rv] of ownEntries(rule)) {
          if (rv !== null && !sameValue((merged.rules as Tree[])[k]?.[rk], rules[k]?.[rk])) bad(`${path}.rules[${k}].${rk}`, keptDifferently(rv), { value: shownValue(rv) });
        }
      });
      continue;
    }
    if (!sameValue(merged[key], canonical[key])) bad(`${path}.${key}`, keptDifferently(given), { value: shownValue(given) });
  }
}

/**
 * The RTU values outside the slot records that the board keeps in a normal
 * form of its own: the heartbeat interval, the script slots' period and port,
 * and the script events. A value the write would clamp, round or mask is refused.
 */
function checkRtuValues(partial: Tree, working: unknown, type: number, bad: Bad): void {
  if (!is_rtu_type(type)) return;
  const hb = partial.heartbeat_interval;
  if (hb !== undefined && hb !== null && !sameValue(hb, getByPath(working, 'heartbeat_interval')) && hb !== normalizeHeartbeatInterval(hb)) {
    bad('heartbeat_interval', keptDifferently(hb), { value: shownValue(hb) });
  }
  const ports = serial_ports_for_type(type).map(Number);
  const scripts = Array.isArray(partial.script) ? partial.script : [];
  scripts.forEach((slot, k) => {
    if (k === 0 || !isObject(slot)) return;
    const before = getByPath(working, `script[${k}]`);
    const held = (key: string) => isObject(before) && sameValue(before[key], slot[key]);
    if (slot.period !== undefined && slot.period !== null && !held('period') && slot.period !== normalizeScriptPeriod(slot.period, Number.NaN)) {
      bad(`script[${k}].period`, keptDifferently(slot.period), { value: shownValue(slot.period) });
    }
    if (slot.port !== undefined && slot.port !== null && !held('port') && !ports.includes(slot.port as number)) {
      bad(`script[${k}].port`, 'not_choice', { value: shownValue(slot.port) });
    }
  });
  const events = Array.isArray(partial.script_events) ? partial.script_events : [];
  events.forEach((event, k) => {
    if (k === 0 || !isObject(event)) return;
    const before = getByPath(working, `script_events[${k}]`);
    const merged = merge_config_patch(before, event) as Tree;
    if (isObject(before) && sameValue(merged, merge_config_patch(before, {}))) return;
    checkKeptAsGiven(`script_events[${k}]`, event, merged, normalizeScriptEvent(merged) as Tree, bad);
  });
}

/**
 * The rules the form keeps between fields hold for a file too. The form pulls
 * the channel end up to a new start (and the start down to a new end), never
 * lets the collect period pass the send period, and switches to Class C when
 * multicast is switched on; the device keeps the greatest join back-off at or above the least
 * and a Bluetooth name of at most 16 bytes. A file that breaks one of these is
 * refused, naming the field it changed, rather than put right by the page or
 * the encoder.
 */
function checkLinkedFields(merged: Tree, held: unknown, partial: Tree, type: number, bad: Bad): void {
  const changed = (path: string) => {
    const v = getByPath(partial, path);
    return v !== undefined && v !== null && !sameValue(v, getByPath(held, path));
  };
  const ordered = (low: string, high: string) => {
    const a = getByPath(merged, low);
    const b = getByPath(merged, high);
    if (typeof a !== 'number' || typeof b !== 'number' || a <= b) return;
    if (changed(low)) bad(low, 'above_other', { value: a, limit: b }, pathLabel(high, merged, type));
    else if (changed(high)) bad(high, 'below_other', { value: b, limit: a }, pathLabel(low, merged, type));
  };
  ordered('lorawan.channel.start', 'lorawan.channel.end');
  ordered('sensor.collect_period', 'sensor.send_period');
  ordered('timeout.activate_backoff_min', 'timeout.activate_backoff_max');
  // Only switching multicast on pulls the class along; the form leaves multicast as it is when the class changes.
  if (changed('lorawan.multicast.enable') && getByPath(merged, 'lorawan.multicast.enable') === true && getByPath(merged, 'lorawan.class_mode') !== 1) {
    bad('lorawan.multicast.enable', 'multicast_class', {}, pathLabel('lorawan.class_mode', merged, type));
  }
  const name = getByPath(merged, 'bluetooth.name');
  if (typeof name === 'string' && changed('bluetooth.name')) {
    const bytes = new TextEncoder().encode(name).length;
    if (bytes > BLUETOOTH_NAME_MAX_BYTES) bad('bluetooth.name', 'too_long', { bytes, max: BLUETOOTH_NAME_MAX_BYTES });
  }
}

/**
 * A script slot's text and hex must say the same: the device gets the hex
 * bytes whenever there are any, so a text that says something else would be
 * dropped without a word. A text agrees when it is empty, when its bytes are
 * the hex bytes, or when it is what the device's read gives for them.
 */
function checkScriptSlots(partial: Tree, working: unknown, bad: Bad): void {
  if (!Array.isArray(partial.script)) return;
  partial.script.forEach((slot, k) => {
    if (!isObject(slot) || typeof slot.script !== 'string' || typeof slot.hex !== 'string') return;
    const before = getByPath(working, `script[${k}]`);
    if (isObject(before) && before.script === slot.script && before.hex === slot.hex) return;
    const bytes = slot.hex.trim() === '' ? null : parseHexBytes(slot.hex);
    if (!bytes || slot.script === '') return;
    const text = utf8Bytes(slot.script);
    if (sameValue(text, bytes) || scriptTextOfBytes(bytes) === slot.script) return;
    bad(`script[${k}].script`, 'script_mismatch');
  });
}

/**
 * A slot from a file that gives one of its two forms gets the other from it,
 * so the page shows what the device will get and a text-only slot is written
 * as its text: a blank hex takes the text's bytes; a hex without a text takes
 * the text the device's read would give.
 */
function completeScriptSlots(partial: Tree): void {
  if (!Array.isArray(partial.script)) return;
  for (const slot of partial.script) {
    if (!isObject(slot)) continue;
    const hasText = typeof slot.script === 'string';
    const hex = typeof slot.hex === 'string' ? slot.hex : undefined;
    if (hasText && (hex === undefined || hex.trim() === '')) slot.hex = textToHex(slot.script as string);
    else if (!hasText && hex !== undefined && slot.script === undefined) {
      const bytes = hex.trim() === '' ? [] : parseHexBytes(hex);
      if (bytes) slot.script = scriptTextOfBytes(bytes);
    }
  }
}

/** The data paths a partial configuration carries values at, down to its leaves. */
function leafPaths(value: unknown, prefix = ''): string[] {
  if (Array.isArray(value)) return value.flatMap((v, i) => (v === null || v === undefined ? [] : leafPaths(v, `${prefix}[${i}]`)));
  if (isObject(value)) return ownEntries(value).flatMap(([k, v]) => (v === null || v === undefined ? [] : leafPaths(v, prefix ? `${prefix}.${k}` : k)));
  return prefix ? [prefix] : [];
}

/**
 * Throws, naming every bad value by its label, when any imported value does
 * not fit the device's model and limits. A value equal to the working copy's
 * is what the device reported and is kept whatever it is, so a device's own
 * export always imports back.
 */
function validateImport(partial: Tree, working: unknown, deviceType: unknown, held: unknown = working): void {
  const type = typeOf(working, deviceType);
  const entries = writableConfigEntries(working, deviceType);
  const found = new Map<string, LimitViolation>();
  const bad: Bad = (path, reason, params = {}, other) => {
    if (!found.has(path)) found.set(path, { path, label: pathLabel(path, working, type), reason, params, ...(other ? { other } : {}) });
  };
  for (const [path, entry] of entries) {
    const value = getByPath(partial, path);
    if (value === undefined || value === null || entry) continue;
    const current = getByPath(working, path);
    checkRecord(path, value, current, bad);
    checkRtuRecord(path, value, current, bad);
  }
  checkScriptSlots(partial, working, bad);
  checkRtuValues(partial, working, type, bad);
  const merged = merge_config_patch(working, partial) as Tree;
  for (const v of checkDeviceLimits(merged, type, { baseline: working, paths: leafPaths(partial), exact: true })) {
    if (!found.has(v.path) && ![...found.keys()].some((p) => v.path.startsWith(`${p}.`) || v.path.startsWith(`${p}[`))) found.set(v.path, v);
  }
  // Only between values that each fit on their own.
  checkLinkedFields(merged, held, partial, type, bad);
  if (found.size > 0) throw new ConfigImportError('invalid values', [...found.values()]);
}

// ---- groups ----

interface ConfigTransferGroup {
  id: string;
  labelKey: string;
  descKey: string;
  defaultSelected: boolean;
  paths: readonly string[];
}

const group = (id: string, label: string, on: boolean, paths: string[]): ConfigTransferGroup => ({
  id,
  labelKey: label.startsWith('dtuRound') ? label : `config.transfer_group_${label}`,
  descKey: label.startsWith('dtuRound') ? 'dtuRound.modeHint' : `config.transfer_group_${label}_desc`,
  defaultSelected: on,
  paths,
});

export const CONFIG_TRANSFER_GROUPS: readonly ConfigTransferGroup[] = Object.freeze([
  group('dtuRound', 'dtuRound.title', true, ['dtu_round']),
  group('basic', 'basic', true, ['info.region', 'info.debug']),
  group('lorawan', 'lorawan', true, [
    'lorawan.channel', 'lorawan.tx_power', 'lorawan.join_number', 'lorawan.nb_trials', 'lorawan.sf', 'lorawan.activate',
    'lorawan.class_mode', 'lorawan.ack', 'lorawan.adr', 'lorawan.rx2', 'lorawan.window',
  ]),
  group('lorawanMulticast', 'lorawan_multicast', false, ['lorawan.multicast']),
  group('lorawanKeys', 'lorawan_keys', false, [
    'lorawan.dev_addr', 'lorawan.dev_eui', 'lorawan.app_eui', 'lorawan.app_key', 'lorawan.app_s_key', 'lorawan.nw_s_key',
  ]),
  group('uart', 'uart', true, ['uart']),
  group('script', 'script', true, ['script']),
  group('sensor', 'sensor', true, ['sensor']),
  group('bluetooth', 'bluetooth', true, ['bluetooth']),
  group('extend', 'extend', true, [
    'extend.sleep', 'extend.fast', 'extend.hot_load', 'extend.simple_fcnt', 'extend.rx_continuous', 'extend.channel_activity', 'extend.fcntup_hold',
  ]),
  group('timeout', 'timeout', true, ['timeout']),
  group('event', 'event', true, ['event', 'heartbeat_interval', 'relays', 'analogs', 'inputs', 'script_events']),
]);

export function list_config_groups(imported: unknown, working: unknown, deviceType: unknown): (ConfigTransferGroup & { available: boolean })[] {
  const clean = sanitize_config_for_transfer(imported);
  return CONFIG_TRANSFER_GROUPS.map((g) => ({
    ...g,
    available: !is_empty_config_value(filterWritable(pick_config_paths(clean, g.paths), working, deviceType)),
  }));
}

export function select_config_groups(imported: unknown, ids: readonly string[], working: unknown, deviceType: unknown): Tree {
  const clean = sanitize_config_for_transfer(imported);
  let acc: Tree = {};
  for (const g of CONFIG_TRANSFER_GROUPS) {
    if (ids.includes(g.id)) acc = merge_config_patch(acc, pick_config_paths(clean, g.paths)) as Tree;
  }
  return filterWritable(acc, working, deviceType);
}

/**
 * The working copy with the chosen part of a file merged in. Refuses the whole
 * import, naming every bad value, before the working copy changes.
 */
export function merge_imported_config(
  working: unknown,
  partial: unknown,
  deviceType: unknown,
  checkPlan?: (plan: unknown) => boolean,
  /** What the device itself held, when that is not the working copy: a pair it held out of order is kept. */
  held: unknown = working,
): Tree {
  const filtered = filterWritable(sanitize_config_for_transfer(partial), working ?? {}, deviceType);
  completeScriptSlots(filtered);
  validateImport(filtered, working ?? {}, deviceType, held ?? {});
  if (filtered.dtu_round !== undefined && checkPlan && !checkPlan(filtered.dtu_round)) throw fileFault('invalid_plan', 'Invalid DTU round configuration');
  return merge_config_patch(working ?? {}, filtered) as Tree;
}

/**
 * After an upgrade the device starts from its defaults: the configuration read
 * before the upgrade is laid over the fresh read, as an import is. It is the
 * device's own, so a pair of fields it held out of order (a channel start above
 * its end) goes back as it was; the fresh defaults are no measure of what it held.
 */
export function merge_restored_config(fresh: Tree, captured: unknown): Tree {
  return merge_imported_config(fresh, captured, (fresh.info as { dev_type?: unknown } | undefined)?.dev_type, undefined, captured);
}
