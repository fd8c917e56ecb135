// RTU event configuration (B0-B4) and the per-script event trigger (0x35).
// Out-of-range values are normalised rather than refused, with the same rules
// the device session applies before it compares configurations.
import type { ProtocolParam } from '../../devices/model/protocolParam';
import type { RtuAnalogConfig, RtuInputConfig, RtuLinkageRule, RtuRelayConfig } from '../../devices/model/rtuConfig';
import { normalizeAnalogLimits } from '../../devices/rtuStatus';
import { Command } from '../commands';
import { WriteEncodeError, type InstructionHandler } from './context';
import { makeHandler } from './configHandlers';
import { ensure_script_event } from './modelSupport';
import { clamp, flagByte, nonNegativeUintBytes, readI32, readU16, readU24, readU32, toFiniteNumber, u16, u24, u32, u8 } from './values';

const RTU_ENTRY_COUNT = 4;
const RULES_PER_RELAY = 4;
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export const normalizeDiscreteMonitorMode = (value: unknown): number => (value === 1 ? 1 : 0);

export function normalizeAnalogMonitorMode(value: unknown): number {
  const n = toFiniteNumber(value, Number.NaN);
  return Number.isFinite(n) ? Math.max(0, n) & 7 : 0;
}

export function normalizeDiscreteChangeFlags(value: unknown): number {
  const flags = Number(value ?? 3) & 3;
  return flags === 0 ? 3 : flags;
}

export function normalizeAnalogChangeFlags(value: unknown): number {
  const flags = Number(value ?? 1) & 3;
  return flags === 0 ? 1 : flags;
}

/** Analog sources (Ai1..Av2) use the alarm flags, every other source the edge flags. */
export function normalizeSourceChangeFlags(sourceIndex: unknown, value: unknown): number {
  const source = Number(sourceIndex);
  return source >= 0 && source <= 3 ? normalizeAnalogChangeFlags(value) : normalizeDiscreteChangeFlags(value);
}

export const defaultLinkageRule = (): RtuLinkageRule => ({ enable: false, source_index: 0, action: 0, change_flags: 1 });

export const defaultRelay = (): RtuRelayConfig => ({
  enabled: true,
  default_mode: 0,
  allow_remote_ctrl: true,
  timer_enabled: false,
  timer_action: 0,
  timer_period_ms: 1000,
  pulse_ms: 1000,
  monitor_mode: 0,
  change_flags: 3,
  rules: [],
});

export const defaultAnalog = (slot: number): RtuAnalogConfig =>
  slot < 2
    ? { enabled: true, upper_limit: 20000, lower_limit: 4000, delta_threshold: 1000, hysteresis: 50, monitor_mode: 0 }
    : { enabled: true, upper_limit: 10000, lower_limit: 0, delta_threshold: 500, hysteresis: 50, monitor_mode: 0 };

export const defaultInput = (): RtuInputConfig => ({ enabled: true, monitor_mode: 0, change_flags: 3 });

function extendList<T>(list: unknown, make: (i: number) => T): T[] {
  const out = (Array.isArray(list) ? list : []) as T[];
  for (let i = 0; i < RTU_ENTRY_COUNT; i += 1) {
    if (i >= out.length || !isRecord(out[i])) out[i] = make(i);
  }
  return out;
}

export function normalize_rtu_config(model: ProtocolParam): void {
  model.relays = extendList(model.relays, defaultRelay);
  model.analogs = extendList(model.analogs, defaultAnalog);
  model.inputs = extendList(model.inputs, defaultInput);
  for (let r = 0; r < RTU_ENTRY_COUNT; r += 1) {
    const relay = model.relays[r];
    if (!Array.isArray(relay.rules)) relay.rules = [];
    for (let i = 0; i < RULES_PER_RELAY; i += 1) {
      if (i >= relay.rules.length || !isRecord(relay.rules[i])) relay.rules[i] = defaultLinkageRule();
    }
  }
  if (typeof model.heartbeat_interval !== 'number' || Number.isNaN(model.heartbeat_interval)) model.heartbeat_interval = 60;
}

const inIndexRange = (i: number): boolean => i >= 0 && i < RTU_ENTRY_COUNT;

const rtuBase: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 8) return;
    ctx.update_protocol_param((p) => {
      normalize_rtu_config(p);
      p.heartbeat_interval = readU24(d, 0);
    });
  },
  (ctx) => {
    ctx.update_protocol_param(normalize_rtu_config);
    return [...u24(clamp(ctx.protocol_param.heartbeat_interval, 10, 86400, 60)), 0, 0, 0, 0, 0];
  },
);

const rtuRelayGeneral: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length !== 13 || !inIndexRange(d[0])) return;
    ctx.update_protocol_param((p) => {
      normalize_rtu_config(p);
      const relay = p.relays[d[0]];
      relay.enabled = d[1] !== 0;
      relay.allow_remote_ctrl = d[2] !== 0;
      relay.default_mode = d[3];
      relay.pulse_ms = readU16(d, 4);
      relay.timer_enabled = d[6] !== 0;
      relay.timer_action = d[7];
      relay.timer_period_ms = readU24(d, 8) * 1000;
      relay.monitor_mode = normalizeDiscreteMonitorMode(d[11]);
      relay.change_flags = normalizeDiscreteChangeFlags(d[12]);
    });
  },
  (ctx, index) => {
    ctx.update_protocol_param(normalize_rtu_config);
    const relays = ctx.protocol_param.relays;
    const relay = relays[index] ?? relays[0];
    return [
      index,
      flagByte(relay.enabled),
      flagByte(relay.allow_remote_ctrl),
      u8(relay.default_mode),
      ...nonNegativeUintBytes(relay.pulse_ms, 2),
      flagByte(relay.timer_enabled),
      u8(relay.timer_action),
      ...nonNegativeUintBytes(Math.round(toFiniteNumber(relay.timer_period_ms, 0) / 1000), 3),
      normalizeDiscreteMonitorMode(relay.monitor_mode),
      normalizeDiscreteChangeFlags(relay.change_flags),
    ];
  },
);

const rtuRelayLinkage: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 6 || !inIndexRange(d[0]) || d[1] >= RULES_PER_RELAY) return;
    ctx.update_protocol_param((p) => {
      normalize_rtu_config(p);
      p.relays[d[0]].rules[d[1]] = {
        enable: d[2] !== 0,
        source_index: d[3],
        change_flags: normalizeSourceChangeFlags(d[3], d[4]),
        action: d[5],
      };
    });
  },
  (ctx, index) => {
    const output = Math.floor(index / RULES_PER_RELAY);
    const ruleIndex = index % RULES_PER_RELAY;
    if (!inIndexRange(output)) {
      // Beyond the four outputs there is no rule to send; refusing beats a malformed frame.
      throw new WriteEncodeError(
        `RTU linkage rule ${index} does not exist for relays[${output}].rules[${ruleIndex}]`,
        Command.RtuRelayLinkage,
        `relays[${output}].rules[${ruleIndex}]`,
      );
    }
    ctx.update_protocol_param(normalize_rtu_config);
    const rule = ctx.protocol_param.relays[output].rules[ruleIndex];
    return [
      output,
      ruleIndex,
      flagByte(rule.enable),
      u8(rule.source_index),
      normalizeSourceChangeFlags(rule.source_index, rule.change_flags),
      u8(rule.action),
    ];
  },
);

const rtuAnalog: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length !== 18 || !inIndexRange(d[0])) return;
    ctx.update_protocol_param((p) => {
      normalize_rtu_config(p);
      const limits = normalizeAnalogLimits(d[0], readI32(d, 4), readI32(d, 8));
      p.analogs[d[0]] = {
        enabled: d[1] !== 0,
        monitor_mode: normalizeAnalogMonitorMode(d[2]),
        upper_limit: limits.upper_limit,
        lower_limit: limits.lower_limit,
        delta_threshold: readU32(d, 12),
        hysteresis: readU16(d, 16),
      };
    });
  },
  (ctx, index) => {
    ctx.update_protocol_param(normalize_rtu_config);
    const analogs = ctx.protocol_param.analogs;
    const analog = analogs[index] ?? analogs[0];
    const limits = normalizeAnalogLimits(index, analog.upper_limit, analog.lower_limit);
    return [
      index,
      flagByte(analog.enabled),
      normalizeAnalogMonitorMode(analog.monitor_mode),
      0,
      ...u32(limits.upper_limit),
      ...u32(limits.lower_limit),
      ...nonNegativeUintBytes(analog.delta_threshold, 4),
      ...u16(clamp(analog.hysteresis, 0, 500, 50)),
    ];
  },
);

const rtuInput: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length !== 4 || !inIndexRange(d[0])) return;
    ctx.update_protocol_param((p) => {
      normalize_rtu_config(p);
      p.inputs[d[0]] = {
        enabled: d[1] !== 0,
        monitor_mode: normalizeDiscreteMonitorMode(d[2]),
        change_flags: normalizeDiscreteChangeFlags(d[3]),
      };
    });
  },
  (ctx, index) => {
    ctx.update_protocol_param(normalize_rtu_config);
    const inputs = ctx.protocol_param.inputs;
    const input = inputs[index] ?? inputs[0];
    return [index, flagByte(input.enabled), normalizeDiscreteMonitorMode(input.monitor_mode), normalizeDiscreteChangeFlags(input.change_flags)];
  },
);

const itermRemoteInoutput: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 5) return;
    ctx.update_protocol_param((p) => {
      if (!Array.isArray(p.script_events)) p.script_events = [];
      const entry = ensure_script_event(p.script_events, d[0]);
      entry.enable = d[1] !== 0;
      entry.source_index = d[2];
      entry.change_flags = normalizeSourceChangeFlags(d[2], readU16(d, 3));
    });
  },
  (ctx, slot) => {
    ctx.update_protocol_param((p) => {
      if (!Array.isArray(p.script_events)) p.script_events = [];
      ensure_script_event(p.script_events, slot);
    });
    const entry = ctx.protocol_param.script_events[slot];
    return [slot, flagByte(entry.enable), u8(entry.source_index), ...u16(normalizeSourceChangeFlags(entry.source_index, entry.change_flags))];
  },
);

export const rtuHandlers: ReadonlyMap<number, InstructionHandler> = new Map<number, InstructionHandler>([
  [Command.ItermRemoteInoutput, itermRemoteInoutput],
  [Command.RtuBase, rtuBase],
  [Command.RtuRelayGeneral, rtuRelayGeneral],
  [Command.RtuRelayLinkage, rtuRelayLinkage],
  [Command.RtuAnalog, rtuAnalog],
  [Command.RtuInput, rtuInput],
]);
