// Which instructions a write must send: the model read from the device compared
// with the edited one, driven by the field catalogues, plus three fixed rules for
// what the catalogues do not describe field by field (sensor calibration, the RTU
// event configuration, the DTU collection plan). A field missed here is never
// written; a field reported spuriously is written again.
import { getByPath } from '../protocol/codecs/textUtils';
import { Command } from '../protocol/commands';
import { sensor_param_instruction, sensor_quantity_count, sensor_quantity_index } from '../protocol/handlers/modelSupport';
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
import { dtu_round_plan_key, newDtuRoundPlan, type DtuRoundPlan } from './dtuRound';
import { configFieldMeta, deviceInfoFieldMeta, type FieldCatalogNode, type FieldEntry } from './fieldCatalog';
import { normalizeAnalogLimits, rtu_profile } from './rtuStatus';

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

const DEFAULT_CATALOGUES: ChangeCatalogues = { deviceInfo: deviceInfoFieldMeta, config: configFieldMeta };

const UART_INSTRUCTIONS: readonly number[] = [Command.Baud, Command.DataBit, Command.StopBit, Command.ParityBit];
const SCRIPT_INSTRUCTIONS: readonly number[] = [Command.ItermScript, Command.ItermSwitch, Command.ItermPeriod, Command.ItermPort];
const SENSOR_FIELDS = ['up', 'down', 'vtp', 'k', 'b'] as const;
const DECIMAL_KEY = /^\d+$/;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function pathIndex(path: string): number {
  const m = /\[(\d+)\]/.exec(path);
  return m ? Number(m[1]) : 0;
}

/** Ordered, one entry per (instruction, index); later causes only add their label. */
class ChangeList {
  private readonly entries: ConfigChange[] = [];
  private readonly byKey = new Map<string, ConfigChange>();

  add(instr: number, index: number, label?: string): void {
    const key = `${instr}:${index}`;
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
}

function applySensorRule(ctx: WalkContext, member: FieldEntry): void {
  const path = member.dataPath ?? '';
  const segments = path.split('.');
  if (segments[0] !== 'sensor' || !segments[1]) return;
  if (sensor_quantity_index(ctx.type, segments[1]) < 0) return;
  const quantities = sensor_quantity_count(ctx.type);
  for (const key of SENSOR_FIELDS) {
    const child = member[key];
    if (!isRecord(child)) continue;
    const childPath = typeof child.dataPath === 'string' ? child.dataPath : `${path}.${key}`;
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
  if (getByPath(ctx.current, path) !== getByPath(ctx.edited, path)) ctx.out.add(instr, index, member.label);
}

function walk(ctx: WalkContext, node: Record<string, unknown>): void {
  // Object key order already puts integer keys first, ascending; the rest keep declaration order.
  for (const [key, member] of Object.entries(node)) {
    if (key === '_group' || !isRecord(member)) continue;
    if (DECIMAL_KEY.test(key)) {
      if (Number(key) === ctx.type && ctx.type !== 0) walk(ctx, member);
      continue;
    }
    if (typeof member.instruction === 'number' && member.instruction !== 0) visitEntry(ctx, member as FieldEntry);
    else walk(ctx, member);
  }
}

// ---- RTU event configuration ----

const numOr = (v: unknown, fallback: number): number => {
  if (v === undefined || v === null || v === '') return fallback;
  const n = Number(v);
  return Number.isFinite(n) ? n : fallback;
};

const discreteMode = (v: unknown) => (v === 1 ? 1 : 0);
const discreteFlags = (v: unknown) => {
  const flags = numOr(v, 3) & 3;
  return flags === 0 ? 3 : flags;
};
const analogMode = (v: unknown) => Math.max(0, numOr(v, 0)) & 7;
const triggerFlags = (source: number, v: unknown) => {
  if (source > 3) return discreteFlags(v);
  const flags = numOr(v, 1) & 3;
  return flags === 0 ? 1 : flags;
};

const listOf = (v: unknown): Record<string, unknown>[] =>
  Array.isArray(v) ? v.map((e) => (isRecord(e) ? e : {})) : [];

function linkageRule(rule: Record<string, unknown> | undefined) {
  const r = rule ?? { enable: false };
  const source = numOr(r.source_index, 0);
  return { enable: !!r.enable, source_index: source, action: numOr(r.action, 0), change_flags: triggerFlags(source, r.change_flags) };
}

function normaliseRtu(model: Model) {
  const relays = listOf(model.relays);
  const analogs = listOf(model.analogs);
  const inputs = listOf(model.inputs);
  const scripts = listOf(model.script);
  const events = listOf(model.script_events);
  const four = [0, 1, 2, 3];
  return {
    heartbeat_interval: numOr(model.heartbeat_interval, 0),
    relays: four.map((i) => {
      const r = relays[i] ?? {};
      const rules = listOf(r.rules);
      return {
        general: {
          enabled: !!r.enabled,
          default_mode: numOr(r.default_mode, 0),
          allow_remote_ctrl: !!r.allow_remote_ctrl,
          timer_enabled: !!r.timer_enabled,
          timer_action: numOr(r.timer_action, 0),
          timer_period_ms: numOr(r.timer_period_ms, 0),
          pulse_ms: numOr(r.pulse_ms, 0),
          monitor_mode: discreteMode(r.monitor_mode),
          change_flags: discreteFlags(r.change_flags),
        },
        rules: four.map((k) => linkageRule(rules[k])),
      };
    }),
    analogs: four.map((i) => {
      const a = analogs[i] ?? {};
      return {
        enabled: !!a.enabled,
        ...normalizeAnalogLimits(i, a.upper_limit, a.lower_limit),
        delta_threshold: numOr(a.delta_threshold, 0),
        hysteresis: numOr(a.hysteresis, 0),
        monitor_mode: analogMode(a.monitor_mode),
      };
    }),
    inputs: four.map((i) => {
      const d = inputs[i] ?? {};
      return { enabled: !!d.enabled, monitor_mode: discreteMode(d.monitor_mode), change_flags: discreteFlags(d.change_flags) };
    }),
    script: [0, 1, 2, 3, 4].map((i) => {
      const s = scripts[i] ?? {};
      return {
        script: typeof s.script === 'string' ? s.script : '',
        hex: typeof s.hex === 'string' ? s.hex : '',
        is_open: !!s.is_open,
        period: numOr(s.period, 0),
        port: numOr(s.port, 0),
      };
    }),
    script_events: [0, 1, 2, 3, 4].map((i) => {
      const e = events[i] ?? {};
      const source = numOr(e.source_index, 0);
      return { enable: !!e.enable, source_index: source, change_flags: triggerFlags(source, e.change_flags) };
    }),
  };
}

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

function applyRtuRule(type: number, current: Model, edited: Model, out: ChangeList): void {
  const a = normaliseRtu(current);
  const b = normaliseRtu(edited);
  const profile = rtu_profile(type);
  if (a.heartbeat_interval !== b.heartbeat_interval) out.add(Command.RtuBase, 0);
  for (const s of profile.outputSlots) {
    if (!sameJson(a.relays[s].general, b.relays[s].general)) out.add(Command.RtuRelayGeneral, s);
    for (let k = 0; k < 4; k += 1) {
      if (!sameJson(a.relays[s].rules[k], b.relays[s].rules[k])) out.add(Command.RtuRelayLinkage, s * 4 + k);
    }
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

// ---- entry point ----

function deviceTypeOf(edited: Model, current: Model): number {
  for (const model of [edited, current]) {
    const t = Number((model.info as ParamView['info'])?.dev_type);
    if (Number.isFinite(t) && (model.info as ParamView['info'])?.dev_type !== undefined) return t;
  }
  return 0;
}

/** The changes a write of `edited` must send; pure, never throws for a well-formed model. */
export function collectChanges(
  current: object | null | undefined,
  edited: object | null | undefined,
  catalogues: ChangeCatalogues = DEFAULT_CATALOGUES,
): ConfigChange[] {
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
  };
  walk(ctx, catalogues.deviceInfo);
  walk(ctx, catalogues.config);
  if (is_rtu_type(type)) applyRtuRule(type, cur, edt, ctx.out);
  if (hasUsableDtuRoundCapabilities(cur as ParamView) && isRecord(edt.dtu_round)) {
    const committed = (isRecord(cur.dtu_round) ? cur.dtu_round : newDtuRoundPlan()) as DtuRoundPlan;
    if (!sameJson(dtu_round_plan_key(committed), dtu_round_plan_key(edt.dtu_round as DtuRoundPlan))) {
      ctx.out.add(Command.DtuRoundControl, 0, 'dtuRound.title');
    }
  }
  return ctx.out.list();
}
