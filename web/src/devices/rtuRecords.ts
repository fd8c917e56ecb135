// Normal forms of the RTU event records and the board profiles they are read
// against. Every reader and writer goes through these: the change collection and
// the page's comparison compare the forms a device would keep, and a working copy
// handed to a save carries them, so nothing wider than its field reaches an
// encoder and nothing wraps.
import { defaultScriptEvent, RTU_RULES_PER_OUTPUT, type RtuEventConfig } from './model/rtuConfig';
import { ScriptPort } from './model/enums';
import {
  AI_RANGE,
  AV_RANGE,
  buildRtuSlotProfile,
  getAnalogRange,
  getRtuAnalogCounts,
  getRtuAnalogSlot,
  isAiSlot,
  normalizeAnalogLimits,
  RTU_PROFILE_12V,
  RTU_PROFILE_FULL,
  rtu_profile,
  type RtuSlotProfile,
} from './rtuStatus';

// The board-profile operations under their own names.
export type RtuBoardProfile = RtuSlotProfile;
export const build_rtu_profile = buildRtuSlotProfile;
export const rtu_full_profile = RTU_PROFILE_FULL;
export const rtu_power12v_profile = RTU_PROFILE_12V;
export const rtu_ai_range = AI_RANGE;
export const rtu_av_range = AV_RANGE;
export const rtu_analog_counts = getRtuAnalogCounts;
export const rtu_analog_slot = getRtuAnalogSlot;
export const is_rtu_ai_slot = isAiSlot;
export const rtu_analog_range = getAnalogRange;
export const normalize_rtu_analog_limits = normalizeAnalogLimits;
export { rtu_profile };

const RTU_SLOT_COUNT = 4;
const RTU_SCRIPT_SLOTS = 5;
/** What the event editor offers for a pulse; the device's 16-bit field could hold more. */
const RTU_PULSE_MS_MIN = 1;
const RTU_PULSE_MS_MAX = 10000;
const RTU_TIMER_SECONDS_MIN = 1;
const RTU_TIMER_SECONDS_MAX = 86400;
const RTU_HYSTERESIS_MAX = 500;

type Rec = Record<string, unknown>;
const isRecord = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const listOf = (v: unknown): Rec[] => (Array.isArray(v) ? v.map((e) => (isRecord(e) ? e : {})) : []);

function toNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (value === null || value === undefined || typeof value === 'boolean') return Number.NaN;
  if (typeof value === 'string' && value.trim() === '') return Number.NaN;
  return Number(value);
}

/** Round to the nearest integer (halves upward), then clamp; a value that is no finite number gives the fallback. */
export function clamp_int(value: unknown, min: number, max: number, fallback: number): number {
  const n = toNumber(value);
  const rounded = Number.isFinite(n) ? Math.floor(n + 0.5) : fallback;
  return Math.min(max, Math.max(min, rounded));
}

const intOr0 = (value: unknown): number => {
  const n = toNumber(value);
  return Number.isFinite(n) ? Math.trunc(n) : 0;
};

export const normalize_discrete_monitor_mode = (value: unknown): number => (toNumber(value) === 1 ? 1 : 0);

export function normalize_discrete_change_flags(value: unknown): number {
  const flags = intOr0(value) & 3;
  return flags === 0 ? 3 : flags;
}

export const normalize_analog_monitor_mode = (value: unknown): number => Math.max(0, intOr0(value)) & 7;

const is_analog_source = (source: unknown): boolean => {
  const s = toNumber(source);
  return s >= 0 && s <= 3;
};

/** The delta bit is never a trigger condition: analog sources keep only the alarm bits. */
export function normalize_trigger_change_flags(source: unknown, value: unknown): number {
  if (!is_analog_source(source)) return normalize_discrete_change_flags(value);
  const flags = intOr0(value) & 3;
  return flags === 0 ? 1 : flags;
}

export const normalizeHeartbeatInterval = (value: unknown): number => clamp_int(value, 10, 86400, 60);
const normalizePulseMs = (value: unknown): number => clamp_int(value, RTU_PULSE_MS_MIN, RTU_PULSE_MS_MAX, 1000);
/** The device keeps whole seconds of the timer period. */
const normalizeTimerPeriodMs = (value: unknown): number =>
  clamp_int(toNumber(value) / 1000, RTU_TIMER_SECONDS_MIN, RTU_TIMER_SECONDS_MAX, 1) * 1000;
const normalizeHysteresis = (value: unknown): number => clamp_int(value, 0, RTU_HYSTERESIS_MAX, 50);
const normalizeDeltaThreshold = (slot: number, value: unknown): number =>
  clamp_int(value, 0, getAnalogRange(slot).max, slot >= 0 && slot < 2 ? 1000 : 500);

const byteOf = (value: unknown, max: number): number => clamp_int(value, 0, max, 0);

// ---- canonical forms ----

interface CanonicalLinkageRule {
  enable: boolean;
  source_index: number;
  action: number;
  change_flags: number;
}

interface CanonicalRelay {
  enabled: boolean;
  default_mode: number;
  allow_remote_ctrl: boolean;
  timer_enabled: boolean;
  timer_action: number;
  timer_period_ms: number;
  pulse_ms: number;
  monitor_mode: number;
  change_flags: number;
  rules: CanonicalLinkageRule[];
}

export function normalizeLinkageRule(rule: unknown): CanonicalLinkageRule {
  const r = isRecord(rule) ? rule : {};
  const source = byteOf(r.source_index, 11);
  return {
    enable: !!r.enable,
    source_index: source,
    action: byteOf(r.action, 5),
    change_flags: normalize_trigger_change_flags(source, r.change_flags),
  };
}

/** An output as the device keeps it; older files name the remote switch `allow_remote` and the timer `timer_ms`. */
export function normalizeRtuRelay(relay: unknown): CanonicalRelay {
  const r = isRecord(relay) ? relay : {};
  const rules = listOf(r.rules);
  const remote = r.allow_remote_ctrl !== undefined ? r.allow_remote_ctrl : r.allow_remote;
  return {
    enabled: !!r.enabled,
    default_mode: byteOf(r.default_mode, 2),
    allow_remote_ctrl: !!remote,
    timer_enabled: !!r.timer_enabled,
    timer_action: byteOf(r.timer_action, 5),
    timer_period_ms: normalizeTimerPeriodMs(r.timer_period_ms ?? r.timer_ms),
    pulse_ms: normalizePulseMs(r.pulse_ms ?? r.timer_ms),
    monitor_mode: normalize_discrete_monitor_mode(r.monitor_mode),
    change_flags: normalize_discrete_change_flags(r.change_flags),
    rules: Array.from({ length: RTU_RULES_PER_OUTPUT }, (_, k) => normalizeLinkageRule(rules[k])),
  };
}

export function normalizeRtuAnalog(slot: number, analog: unknown) {
  const a = isRecord(analog) ? analog : {};
  return {
    enabled: !!a.enabled,
    ...normalizeAnalogLimits(slot, a.upper_limit, a.lower_limit),
    delta_threshold: normalizeDeltaThreshold(slot, a.delta_threshold),
    hysteresis: normalizeHysteresis(a.hysteresis),
    monitor_mode: normalize_analog_monitor_mode(a.monitor_mode),
  };
}

export function normalizeRtuInput(input: unknown) {
  const d = isRecord(input) ? input : {};
  return {
    enabled: !!d.enabled,
    monitor_mode: normalize_discrete_monitor_mode(d.monitor_mode),
    change_flags: normalize_discrete_change_flags(d.change_flags),
  };
}

export function normalizeScriptEvent(event: unknown) {
  const e = isRecord(event) ? event : {};
  const source = byteOf(e.source_index, 11);
  return { enable: !!e.enable, source_index: source, change_flags: normalize_trigger_change_flags(source, e.change_flags) };
}

const textOf = (v: unknown): string => (typeof v === 'string' ? v : '');

/** A script period as written: 0 stays "unset", anything else 1..86400. */
export const normalizeScriptPeriod = (value: unknown, fallback: number): number => {
  const n = toNumber(value);
  if (!Number.isFinite(n)) return fallback;
  return n <= 0 ? 0 : clamp_int(n, 1, 86400, 60);
};

function normalizeRtuScript(slot: number, script: unknown) {
  const s = isRecord(script) ? script : {};
  const port = toNumber(s.port);
  return {
    script: textOf(s.script),
    hex: textOf(s.hex),
    is_open: !!s.is_open,
    period: normalizeScriptPeriod(s.period, slot === 0 ? 0 : 60),
    port: Number.isFinite(port) ? port : slot === 0 ? ScriptPort.LORA : ScriptPort.RS485,
  };
}

const emptyRelay = (): CanonicalRelay => ({
  enabled: false,
  default_mode: 0,
  allow_remote_ctrl: false,
  timer_enabled: false,
  timer_action: 0,
  timer_period_ms: 0,
  pulse_ms: 0,
  monitor_mode: 0,
  change_flags: 3,
  rules: Array.from({ length: RTU_RULES_PER_OUTPUT }, () => ({ enable: false, source_index: 0, action: 0, change_flags: 1 })),
});

interface CanonicalRtuConfig {
  heartbeat_interval: number;
  relays: CanonicalRelay[];
  analogs: ReturnType<typeof normalizeRtuAnalog>[];
  inputs: ReturnType<typeof normalizeRtuInput>[];
  script: ReturnType<typeof normalizeRtuScript>[];
  script_events: ReturnType<typeof normalizeScriptEvent>[];
}

/**
 * The RTU part of a tree in fixed-size canonical form over the board's profile:
 * slots the board lacks compare as empty, values are what the device would keep.
 */
export function canonicalRtuConfig(type: unknown, model: unknown): CanonicalRtuConfig {
  const m = isRecord(model) ? model : {};
  const profile = rtu_profile(type as number);
  const relays = listOf(m.relays);
  const analogs = listOf(m.analogs);
  const inputs = listOf(m.inputs);
  const scripts = listOf(m.script);
  const events = listOf(m.script_events);
  const slots = Array.from({ length: RTU_SLOT_COUNT }, (_, i) => i);
  const scriptSlots = Array.from({ length: RTU_SCRIPT_SLOTS }, (_, i) => i);
  return {
    heartbeat_interval: normalizeHeartbeatInterval(m.heartbeat_interval),
    relays: slots.map((s) => (profile.outputSlots.includes(s) ? normalizeRtuRelay(relays[s]) : emptyRelay())),
    analogs: slots.map((s) =>
      profile.analogSlots.includes(s)
        ? normalizeRtuAnalog(s, analogs[s])
        : { enabled: false, upper_limit: 0, lower_limit: 0, delta_threshold: 0, hysteresis: 0, monitor_mode: 0 },
    ),
    inputs: slots.map((s) => (profile.inputSlots.includes(s) ? normalizeRtuInput(inputs[s]) : { enabled: false, monitor_mode: 0, change_flags: 3 })),
    script: scriptSlots.map((s) => normalizeRtuScript(s, s < profile.scriptCount ? scripts[s] : undefined)),
    script_events: scriptSlots.map((s) =>
      s < profile.scriptCount ? normalizeScriptEvent(events[s]) : { enable: false, source_index: 0, change_flags: 1 },
    ),
  };
}

/**
 * Puts the RTU records of a tree (in place) into the form that is written: each
 * record of a board slot normalised, slots the board lacks left as they are.
 * A save encodes from a copy prepared so, which is why pulse, timer, delta and
 * hysteresis can never exceed their field.
 */
export function prepareRtuRecordsForWrite(type: unknown, model: Rec): void {
  const profile = rtu_profile(type as number);
  if (Array.isArray(model.relays)) {
    for (const s of profile.outputSlots) if (model.relays[s] !== undefined) model.relays[s] = normalizeRtuRelay(model.relays[s]);
  }
  if (Array.isArray(model.analogs)) {
    for (const s of profile.analogSlots) if (model.analogs[s] !== undefined) model.analogs[s] = normalizeRtuAnalog(s, model.analogs[s]);
  }
  if (Array.isArray(model.inputs)) {
    for (const s of profile.inputSlots) if (model.inputs[s] !== undefined) model.inputs[s] = normalizeRtuInput(model.inputs[s]);
  }
  if (Array.isArray(model.script_events)) {
    model.script_events = model.script_events.map((e, i) => (i < profile.scriptCount ? normalizeScriptEvent(e) : e));
  }
  if (model.heartbeat_interval !== undefined) model.heartbeat_interval = normalizeHeartbeatInterval(model.heartbeat_interval);
}

export const rtuEventConfigOf = (model: Rec): RtuEventConfig => ({
  relays: (model.relays ?? []) as RtuEventConfig['relays'],
  analogs: (model.analogs ?? []) as RtuEventConfig['analogs'],
  inputs: (model.inputs ?? []) as RtuEventConfig['inputs'],
  heartbeat_interval: Number(model.heartbeat_interval ?? 0),
});

