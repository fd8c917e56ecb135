// Which instructions a write must send: the model last read from the device
// compared with the edited one, driven by the field catalogue, plus three fixed
// rules for what the catalogue does not describe field by field (sensor
// calibration values, the RTU event configuration, the DTU collection plan).
// A field missed here is never written; a field reported spuriously is written
// again. Before anything is sent, a changed identifier or key that the device
// could not take whole is refused, naming the field.
import { getByPath } from '../codec/treePath';
import { Command } from '../codec/commands';
import { sensor_param_instruction } from './sensorQuantities';
import { sensor_quantity_count, sensor_quantity_index } from './sensorQuantities';
import {
  hasUsableDtuRoundCapabilities,
  isInstructionSupported,
  is_dtu_type,
  is_rtu_type,
  script_count_for_type,
  serial_ports_for_type,
  supports_multicast_tx_schedule,
  uartIndexToScriptPort,
  type ParamView,
} from './capabilities';
import { dtu_round_plan_snapshot, type DtuRoundPlan } from './dtuRound';
import {
  config_field_catalog,
  info_field_catalog,
  resolveLabel,
  type CatalogConfig,
  type FieldCatalogNode,
  type FieldEntry,
} from './fieldCatalog';
import { canonicalRtuConfig, rtu_profile } from './rtuRecords';
import type { LimitViolation } from './deviceLimits';

export interface ConfigChange {
  instr: number;
  index: number;
  labels?: string[];
}

type Model = Record<string, unknown>;

export interface ChangeCatalogues {
  deviceInfo: FieldCatalogNode;
  config: FieldCatalogNode;
}

const DEFAULT_CATALOGUES: ChangeCatalogues = { deviceInfo: info_field_catalog, config: config_field_catalog };

const UART_INSTRUCTIONS: readonly number[] = [Command.Baud, Command.DataBit, Command.StopBit, Command.ParityBit];
const SCRIPT_INSTRUCTIONS: readonly number[] = [Command.ItermScript, Command.ItermSwitch, Command.ItermPeriod, Command.ItermPort];
const SENSOR_FIELDS = ['up', 'down', 'vtp', 'k', 'b'] as const;
const DECIMAL_KEY = /^\d+$/;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The index of a write: the number in the first brackets of its path, else 0. */
function pathIndex(path: string): number {
  const m = /\[(\d+)\]/.exec(path);
  return m ? Number(m[1]) : 0;
}

/** Ordered, one entry per (instruction, index); later causes only add their label. */
class ChangeList {
  private readonly entries: ConfigChange[] = [];
  private readonly byKey = new Map<number, ConfigChange>();

  add(instr: number, index: number, label?: string): void {
    const key = instr * 65536 + index;
    let change = this.byKey.get(key);
    if (!change) {
      change = { instr, index };
      this.byKey.set(key, change);
      this.entries.push(change);
    }
    if (label && !change.labels?.includes(label)) (change.labels ??= []).push(label);
  }

  list(): ConfigChange[] {
    return this.entries;
  }
}

interface WalkContext {
  current: Model;
  edited: Model;
  type: number;
  dtu: boolean;
  scheduleAllowed: boolean;
  out: ChangeList;
  /** Data paths of changed identifier and key fields, with the field's label. */
  changedHex: { path: string; bytes: number; label: string | undefined }[];
}

function applySensorRule(ctx: WalkContext, group: FieldEntry): void {
  const path = group.dataPath ?? '';
  const quantity = path.split('.')[1];
  if (!path.startsWith('sensor.') || sensor_quantity_index(ctx.type, quantity) < 0) return;
  const quantities = sensor_quantity_count(ctx.type);
  for (const key of SENSOR_FIELDS) {
    const child = group[key];
    const childPath = isRecord(child) && typeof child.dataPath === 'string' ? child.dataPath : `${path}.${key}`;
    if (getByPath(ctx.current, childPath) === getByPath(ctx.edited, childPath)) continue;
    // A device takes calibration values for all its quantities at once.
    const instr = sensor_param_instruction(key)!;
    for (let n = 0; n < quantities; n += 1) ctx.out.add(instr, n);
  }
}

function visitEntry(ctx: WalkContext, member: FieldEntry): void {
  const instr = member.instruction as number;
  if (instr === Command.MulticastTxSchedule && !ctx.scheduleAllowed) return;
  if (!isInstructionSupported(instr, ctx.type)) return;
  if (instr === Command.SensorData) {
    applySensorRule(ctx, member);
    return;
  }
  const path = member.dataPath;
  if (!path) return;
  const index = pathIndex(path);
  if (ctx.dtu) {
    if (UART_INSTRUCTIONS.includes(instr) && path.startsWith('uart.cfg')) {
      if (!serial_ports_for_type(ctx.type).includes(uartIndexToScriptPort(index))) return;
    }
    if (SCRIPT_INSTRUCTIONS.includes(instr) && index >= script_count_for_type(ctx.type)) return;
  }
  if (getByPath(ctx.current, path) === getByPath(ctx.edited, path)) return;
  const label = resolveLabel(member.label, ctx.edited as CatalogConfig, ctx.type);
  ctx.out.add(instr, index, label);
  if (member.type === 'hex' && typeof member.size === 'number') ctx.changedHex.push({ path, bytes: member.size, label });
}

function walk(ctx: WalkContext, node: Record<string, unknown>): void {
  for (const [key, member] of Object.entries(node)) {
    if (key === '_group' || !isRecord(member)) continue;
    if (DECIMAL_KEY.test(key)) {
      if (Number(key) === ctx.type) walk(ctx, member);
      continue;
    }
    if (typeof member.instruction === 'number') visitEntry(ctx, member as FieldEntry);
    else walk(ctx, member);
  }
}

// ---- RTU event configuration ----

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** Both sides in the form the device keeps, so a difference that is only normalisation writes nothing. */
function applyRtuRule(type: number, current: Model, edited: Model, out: ChangeList): void {
  const a = canonicalRtuConfig(type, current);
  const b = canonicalRtuConfig(type, edited);
  const profile = rtu_profile(type);
  if (a.heartbeat_interval !== b.heartbeat_interval) out.add(Command.RtuBase, 0, 'rtu_config.heartbeat_interval');
  for (const s of profile.outputSlots) {
    const { rules: rulesA, ...generalA } = a.relays[s];
    const { rules: rulesB, ...generalB } = b.relays[s];
    if (!sameJson(generalA, generalB)) out.add(Command.RtuRelayGeneral, s);
    for (let r = 0; r < 4; r += 1) if (!sameJson(rulesA[r], rulesB[r])) out.add(Command.RtuRelayLinkage, s * 4 + r);
  }
  for (const s of profile.analogSlots) if (!sameJson(a.analogs[s], b.analogs[s])) out.add(Command.RtuAnalog, s);
  for (const s of profile.inputSlots) if (!sameJson(a.inputs[s], b.inputs[s])) out.add(Command.RtuInput, s);
  // Slot 0 carries the heartbeat and is never part of the event configuration.
  for (let e = 1; e < profile.scriptCount; e += 1) {
    const x = a.script[e];
    const y = b.script[e];
    if (x.is_open !== y.is_open) out.add(Command.ItermSwitch, e);
    if (x.port !== y.port) out.add(Command.ItermPort, e);
    if (x.period !== y.period) out.add(Command.ItermPeriod, e);
    if (x.hex !== y.hex || x.script !== y.script) out.add(Command.ItermScript, e);
    if (!sameJson(a.script_events[e], b.script_events[e])) out.add(Command.ItermRemoteInoutput, e);
  }
}

// ---- identifier and key check ----

/** Refusal of a changed value that the device could not take; names the field by its data path and label key. */
export class ConfigValueError extends Error {
  constructor(
    message: string,
    readonly path: string,
    readonly label: string | undefined,
    /** The same refusal in the terms the pages translate. */
    readonly violation?: LimitViolation,
  ) {
    super(message);
    this.name = 'ConfigValueError';
  }
}

/**
 * The device expects identifiers and keys of exactly their length: a text of
 * another length, or with a character that is no hexadecimal digit, would be
 * sent cut or padded and change the device's identity. White space and case do
 * not matter (the encoder ignores both).
 */
export function checkHexText(value: unknown, bytes: number): string | null {
  if (typeof value !== 'string') return `must be ${bytes * 2} hexadecimal digits`;
  const digits = value.replace(/\s+/g, '');
  if (!/^[0-9a-fA-F]*$/.test(digits)) return 'has a character that is no hexadecimal digit';
  if (digits.length !== bytes * 2) return `must be ${bytes * 2} hexadecimal digits, has ${digits.length}`;
  return null;
}

function refuseBadHex(ctx: WalkContext): void {
  for (const { path, bytes, label } of ctx.changedHex) {
    const value = getByPath(ctx.edited, path);
    const problem = checkHexText(value, bytes);
    if (!problem) continue;
    const digits = typeof value === 'string' ? value.replace(/\s+/g, '') : '';
    const violation: LimitViolation = {
      path,
      label: label ? [{ key: label }] : [],
      ...(/^[0-9a-fA-F]*$/.test(digits) ? { reason: 'hex_length' as const, params: { digits: bytes * 2, has: digits.length } } : { reason: 'not_hex' as const, params: { value: String(value) } }),
    };
    throw new ConfigValueError(`${path} ${problem}`, path, label, violation);
  }
}

// ---- entry point ----

function deviceTypeOf(edited: Model, current: Model): number {
  for (const model of [edited, current]) {
    const raw = (model.info as ParamView['info'])?.dev_type;
    if (raw === undefined || raw === null) continue;
    const t = Number(raw);
    if (Number.isFinite(t)) return t;
  }
  return 0;
}

interface CollectOptions {
  catalogues?: ChangeCatalogues;
  /** Also refuse changed identifiers and keys the device could not take (default false). */
  checkValues?: boolean;
}

/**
 * The changes a write of `edited` must send, in catalogue order. Pure; it judges
 * no value unless `checkValues` asks it to (then a changed identifier or key the
 * device could not take throws `ConfigValueError`).
 */
export function collectChanges(
  current: object | null | undefined,
  edited: object | null | undefined,
  options: ChangeCatalogues | CollectOptions = {},
): ConfigChange[] {
  const opts: CollectOptions = 'config' in options && 'deviceInfo' in options ? { catalogues: options as ChangeCatalogues } : (options as CollectOptions);
  const catalogues = opts.catalogues ?? DEFAULT_CATALOGUES;
  const cur = (current ?? {}) as Model;
  const edt = (edited ?? {}) as Model;
  const type = deviceTypeOf(edt, cur);
  const ctx: WalkContext = {
    current: cur,
    edited: edt,
    type,
    dtu: is_dtu_type(type),
    scheduleAllowed: supports_multicast_tx_schedule(edt),
    out: new ChangeList(),
    changedHex: [],
  };
  walk(ctx, catalogues.deviceInfo);
  walk(ctx, catalogues.config);
  if (is_rtu_type(type)) applyRtuRule(type, cur, edt, ctx.out);
  if (hasUsableDtuRoundCapabilities(cur as ParamView) && isRecord(edt.dtu_round)) {
    // Compared in normal form: a plan that only reads differently is the same plan.
    const committed = dtu_round_plan_snapshot(cur.dtu_round as DtuRoundPlan, true);
    const wanted = dtu_round_plan_snapshot(edt.dtu_round as DtuRoundPlan, true);
    if (!sameJson(committed, wanted)) ctx.out.add(Command.DtuRoundControl, 0, 'dtuRound.title');
  }
  if (opts.checkValues) refuseBadHex(ctx);
  return ctx.out.list();
}

/**
 * Throws `ConfigValueError`, naming the field, when a changed identifier or key
 * is not exactly its length in hexadecimal digits; a save runs it before it
 * sends anything.
 */
export function checkChangedIdentifiers(current: object | null | undefined, edited: object | null | undefined): void {
  collectChanges(current, edited, { checkValues: true });
}
