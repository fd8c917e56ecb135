// The RTU event panel's working state: loaded from a configuration (older keys
// included), written back in its committed form, and checked before anything
// reaches the configuration. Pure functions; the panel renders and emits.
import { defaultRtuAnalog, defaultRtuInput, defaultRtuRelay, RTU_RULES_PER_OUTPUT, type RtuEventConfig } from '../model/rtuConfig';
import { RtuEventSourceIndex, RtuRelayAction, ScriptPort } from '../model/enums';
import {
  clamp_int,
  normalize_analog_monitor_mode,
  normalize_discrete_change_flags,
  normalize_discrete_monitor_mode,
  normalize_rtu_analog_limits,
  normalize_trigger_change_flags,
  rtu_analog_range,
  type RtuBoardProfile,
} from '../rtuRecords';

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown, fallback: number): number => {
  const n = typeof v === 'number' ? v : v === null || v === undefined || v === '' ? Number.NaN : Number(v);
  return Number.isFinite(n) ? n : fallback;
};
const emptyAs0 = (v: unknown): number => num(v, 0);
const listOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

const RTU_EVENT_SLOTS = 4;
const PULSE_ACTIONS: readonly number[] = [RtuRelayAction.PulseOn, RtuRelayAction.PulseOff, RtuRelayAction.PulseToggle];

/** The working event state of a configuration: four of everything, older keys read, defaults filled in. */
export function loadEventState(config: unknown): RtuEventConfig {
  const c = isRec(config) ? config : {};
  const relays = Array.from({ length: RTU_EVENT_SLOTS }, (_, s) => {
    const entry = isRec(listOf(c.relays)[s]) ? (listOf(c.relays)[s] as Rec) : {};
    const base = { ...defaultRtuRelay(), ...entry } as Rec;
    const rules = listOf(entry.rules);
    return {
      enabled: !!base.enabled,
      default_mode: num(base.default_mode, 0),
      allow_remote_ctrl: 'allow_remote_ctrl' in entry ? !!entry.allow_remote_ctrl : 'allow_remote' in entry ? !!entry.allow_remote : true,
      timer_enabled: !!base.timer_enabled,
      timer_action: num(base.timer_action, 0),
      timer_period_ms: num(entry.timer_period_ms ?? entry.timer_ms, 1000),
      pulse_ms: num(entry.pulse_ms ?? entry.timer_ms, 1000),
      monitor_mode: normalize_discrete_monitor_mode(base.monitor_mode),
      change_flags: normalize_discrete_change_flags(base.change_flags),
      rules: Array.from({ length: RTU_RULES_PER_OUTPUT }, (_r, r) => {
        const rule = isRec(rules[r]) ? (rules[r] as Rec) : null;
        const source = num(rule?.source_index, RtuEventSourceIndex.Ai1);
        return {
          enable: !!rule?.enable,
          source_index: source,
          action: num(rule?.action, RtuRelayAction.On),
          change_flags: normalize_trigger_change_flags(source, rule?.change_flags),
        };
      }),
    };
  });
  const analogs = Array.from({ length: RTU_EVENT_SLOTS }, (_, s) => {
    const entry = isRec(listOf(c.analogs)[s]) ? (listOf(c.analogs)[s] as Rec) : {};
    const base = { ...defaultRtuAnalog(s), ...entry } as Rec;
    const limits = normalize_rtu_analog_limits(s, entry.upper_limit ?? null, entry.lower_limit ?? null);
    const range = rtu_analog_range(s);
    return {
      enabled: !!base.enabled,
      ...limits,
      delta_threshold: clamp_int(base.delta_threshold, 0, range.max, s < 2 ? 1000 : 500),
      hysteresis: clamp_int(base.hysteresis, 0, 500, 50),
      monitor_mode: normalize_analog_monitor_mode(base.monitor_mode),
    };
  });
  const inputs = Array.from({ length: RTU_EVENT_SLOTS }, (_, s) => {
    const entry = isRec(listOf(c.inputs)[s]) ? (listOf(c.inputs)[s] as Rec) : {};
    const base = { ...defaultRtuInput(), ...entry } as Rec;
    return { enabled: !!base.enabled, monitor_mode: normalize_discrete_monitor_mode(base.monitor_mode), change_flags: normalize_discrete_change_flags(base.change_flags) };
  });
  return { relays, analogs, inputs, heartbeat_interval: clamp_int(c.heartbeat_interval, 10, 86400, 60) };
}

const discreteMonitor = (mode: unknown, flags: unknown): number =>
  normalize_discrete_monitor_mode(mode) === 1 && (emptyAs0(flags) & 3) !== 0 ? 1 : 0;

/** The form the panel writes into the configuration and compares as text. */
export function committedEventForm(state: RtuEventConfig): RtuEventConfig {
  return {
    relays: state.relays.map((r) => ({
      enabled: !!r.enabled,
      default_mode: emptyAs0(r.default_mode),
      allow_remote_ctrl: !!r.allow_remote_ctrl,
      timer_enabled: !!r.timer_enabled,
      timer_action: emptyAs0(r.timer_action),
      timer_period_ms: emptyAs0(r.timer_period_ms),
      pulse_ms: emptyAs0(r.pulse_ms),
      monitor_mode: discreteMonitor(r.monitor_mode, r.change_flags),
      change_flags: normalize_discrete_change_flags(r.change_flags),
      rules: r.rules.map((rule) => ({
        enable: !!rule.enable,
        source_index: emptyAs0(rule.source_index),
        action: emptyAs0(rule.action),
        change_flags: normalize_trigger_change_flags(rule.source_index, rule.change_flags),
      })),
    })),
    analogs: state.analogs.map((a) => ({
      enabled: !!a.enabled,
      upper_limit: emptyAs0(a.upper_limit),
      lower_limit: emptyAs0(a.lower_limit),
      delta_threshold: emptyAs0(a.delta_threshold),
      hysteresis: emptyAs0(a.hysteresis),
      monitor_mode: normalize_analog_monitor_mode(a.monitor_mode),
    })),
    inputs: state.inputs.map((i) => ({
      enabled: !!i.enabled,
      monitor_mode: discreteMonitor(i.monitor_mode, i.change_flags),
      change_flags: normalize_discrete_change_flags(i.change_flags),
    })),
    heartbeat_interval: emptyAs0(state.heartbeat_interval) === 0 ? 60 : clamp_int(state.heartbeat_interval, 10, 86400, 60),
  };
}

interface CheckFailure {
  key: string;
  params: Record<string, unknown>;
  /** Which output's name the message needs, when it names one. */
  outputSlot?: number;
}

/** The first broken rule of a committed form within the board's slots, or null. */
export function checkEventForm(form: RtuEventConfig, profile: RtuBoardProfile): CheckFailure | null {
  for (const slot of profile.analogSlots) {
    const a = form.analogs[slot];
    if (!Number.isFinite(a.upper_limit) || !Number.isFinite(a.lower_limit) || !(a.upper_limit > a.lower_limit)) {
      return { key: 'rtu_config.analog.limit_order_error', params: { id: slot + 1 } };
    }
  }
  for (const slot of profile.outputSlots) {
    const r = form.relays[slot];
    if (r.timer_enabled && PULSE_ACTIONS.includes(r.timer_action) && !(r.pulse_ms < r.timer_period_ms)) {
      return { key: 'rtu_config.relay.timer_pulse_conflict_error', params: {}, outputSlot: slot };
    }
  }
  return null;
}

// ---- script rows ----

export interface RtuScriptRow {
  index: number;
  script: string;
  hex: string;
  is_open: boolean;
  period_enable: boolean;
  period: number;
  port: number;
  event_enable: boolean;
  event_source: number;
  event_change_flags: number;
}

interface UartEntry {
  baud: number;
  data: number;
  stop: number;
  parity: number;
}

const DEFAULT_UART: UartEntry = { baud: 11, data: 1, stop: 0, parity: 0 };

export function loadScriptRows(config: unknown, scriptCount: number): RtuScriptRow[] {
  const c = isRec(config) ? config : {};
  const rows: RtuScriptRow[] = [];
  for (let k = 1; k < scriptCount; k += 1) {
    const s = isRec(listOf(c.script)[k]) ? (listOf(c.script)[k] as Rec) : {};
    const e = isRec(listOf(c.script_events)[k]) ? (listOf(c.script_events)[k] as Rec) : {};
    const periodOn = num(s.period, 0) > 0;
    const source = num(e.source_index, RtuEventSourceIndex.Ai1);
    rows.push({
      index: k,
      script: String(s.script ?? ''),
      hex: String(s.hex ?? ''),
      is_open: !!s.is_open,
      period_enable: periodOn,
      period: periodOn ? clamp_int(s.period, 1, 86400, 60) : 60,
      port: num(s.port, ScriptPort.RS485),
      event_enable: !!e.enable,
      event_source: source,
      event_change_flags: normalize_trigger_change_flags(source, e.change_flags),
    });
  }
  return rows;
}

export function loadUartCopy(config: unknown): UartEntry[] {
  const cfg = isRec(config) && isRec(config.uart) ? listOf((config.uart as Rec).cfg) : [];
  return [0, 1].map((i) => ({ ...DEFAULT_UART, ...(isRec(cfg[i]) ? (cfg[i] as Partial<UartEntry>) : {}) }));
}

const emptyScript = (port: number) => ({ script: '', hex: '', is_open: false, period: 0, port });

/** {script, script_events, uart} as the panel hands them to the page: slot 0 untouched, its event always off. */
export function committedScriptForm(config: unknown, rows: readonly RtuScriptRow[], uartCopy: readonly UartEntry[]) {
  const c = isRec(config) ? config : {};
  const scripts = listOf(c.script);
  const events = listOf(c.script_events);
  const script = Array.from({ length: 5 }, (_, k) => {
    const row = rows.find((r) => r.index === k);
    if (row) {
      return { script: row.script, hex: row.hex, is_open: row.is_open, period: row.period_enable ? clamp_int(row.period, 1, 86400, 60) : 0, port: row.port };
    }
    return isRec(scripts[k]) ? scripts[k] : emptyScript(k === 0 ? ScriptPort.LORA : ScriptPort.RS485);
  });
  const script_events = Array.from({ length: 5 }, (_, k) => {
    const row = rows.find((r) => r.index === k);
    if (k === 0) return { enable: false, source_index: RtuEventSourceIndex.Ai1, change_flags: 1 };
    if (row) return { enable: row.event_enable, source_index: row.event_source, change_flags: normalize_trigger_change_flags(row.event_source, row.event_change_flags) };
    return isRec(events[k]) ? events[k] : { enable: false, source_index: RtuEventSourceIndex.Ai1, change_flags: 1 };
  });
  const uart = { ...(isRec(c.uart) ? c.uart : {}), cfg: uartCopy.map((u) => ({ ...u })) };
  return { script, script_events, uart };
}

/** A report checkbox of an output or input: sets or clears one transition bit, mode follows the flags. */
export function toggleDiscreteBit(mode: number, flags: number, bit: 1 | 2, on: boolean): { monitor_mode: number; change_flags: number } {
  const current = mode === 1 ? flags : 0;
  const next = (on ? current | bit : current & ~bit) & 3;
  return { monitor_mode: next !== 0 ? 1 : 0, change_flags: next === 0 ? 3 : next };
}

/** The flags after a rule's or trigger's source changes. */
export const flagsForSource = (source: number, flags: number): number => normalize_trigger_change_flags(source, flags);
