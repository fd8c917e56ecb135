// RTU event configuration (B0-B4) and the per-script event trigger (0x35).
// Out-of-range values are normalised rather than refused: every write goes
// through the records' normal forms, the same ones the change collection and
// the page's comparison use, so a value wider than its field is clamped to the
// range the device keeps and nothing wraps into a different setting.
import type { ProtocolParam } from '../../devices/model/protocolParam';
import {
  defaultRtuAnalog,
  defaultRtuInput,
  defaultRtuLinkageRule,
  defaultRtuRelay,
  RTU_RULES_PER_OUTPUT,
} from '../../devices/model/rtuConfig';
import {
  normalize_analog_monitor_mode,
  normalize_discrete_change_flags,
  normalize_discrete_monitor_mode,
  normalizeHeartbeatInterval,
  normalizeLinkageRule,
  normalizeRtuAnalog,
  normalize_rtu_analog_limits,
  normalizeRtuInput,
  normalizeRtuRelay,
  normalizeScriptEvent,
  normalize_trigger_change_flags,
} from '../../devices/rtuRecords';
import { Command } from '../../codec/commands';
import { WriteEncodeError, type InstructionHandler } from './context';
import { makeHandler } from './configHandlers';
import { ensureScriptEvent } from './modelSupport';
import { flagByte, readI32, readU16, readU24, readU32, u16, u24, u32 } from './values';

const RTU_ENTRY_COUNT = 4;
const RULES_PER_RELAY = RTU_RULES_PER_OUTPUT;
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function extendList<T>(list: unknown, make: (i: number) => T): T[] {
  const out = (Array.isArray(list) ? list : []) as T[];
  for (let i = 0; i < RTU_ENTRY_COUNT; i += 1) {
    if (i >= out.length || !isRecord(out[i])) out[i] = make(i);
  }
  return out;
}

export function normalize_rtu_config(model: ProtocolParam): void {
  model.relays = extendList(model.relays, defaultRtuRelay);
  model.analogs = extendList(model.analogs, defaultRtuAnalog);
  model.inputs = extendList(model.inputs, defaultRtuInput);
  for (let r = 0; r < RTU_ENTRY_COUNT; r += 1) {
    const relay = model.relays[r];
    if (!Array.isArray(relay.rules)) relay.rules = [];
    for (let i = 0; i < RULES_PER_RELAY; i += 1) {
      if (i >= relay.rules.length || !isRecord(relay.rules[i])) relay.rules[i] = defaultRtuLinkageRule();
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
    return [...u24(normalizeHeartbeatInterval(ctx.protocol_param.heartbeat_interval)), 0, 0, 0, 0, 0];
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
      relay.monitor_mode = normalize_discrete_monitor_mode(d[11]);
      relay.change_flags = normalize_discrete_change_flags(d[12]);
    });
  },
  (ctx, index) => {
    ctx.update_protocol_param(normalize_rtu_config);
    const relays = ctx.protocol_param.relays;
    const relay = normalizeRtuRelay(relays[index] ?? relays[0]);
    return [
      index,
      flagByte(relay.enabled),
      flagByte(relay.allow_remote_ctrl),
      relay.default_mode,
      ...u16(relay.pulse_ms),
      flagByte(relay.timer_enabled),
      relay.timer_action,
      ...u24(relay.timer_period_ms / 1000),
      relay.monitor_mode,
      relay.change_flags,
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
        change_flags: normalize_trigger_change_flags(d[3], d[4]),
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
    const rule = normalizeLinkageRule(ctx.protocol_param.relays[output].rules[ruleIndex]);
    return [output, ruleIndex, flagByte(rule.enable), rule.source_index, rule.change_flags, rule.action];
  },
);

const rtuAnalog: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length !== 18 || !inIndexRange(d[0])) return;
    ctx.update_protocol_param((p) => {
      normalize_rtu_config(p);
      const limits = normalize_rtu_analog_limits(d[0], readI32(d, 4), readI32(d, 8));
      p.analogs[d[0]] = {
        enabled: d[1] !== 0,
        monitor_mode: normalize_analog_monitor_mode(d[2]),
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
    const analog = normalizeRtuAnalog(index, analogs[index] ?? analogs[0]);
    return [
      index,
      flagByte(analog.enabled),
      analog.monitor_mode,
      0,
      ...u32(analog.upper_limit),
      ...u32(analog.lower_limit),
      ...u32(analog.delta_threshold),
      ...u16(analog.hysteresis),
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
        monitor_mode: normalize_discrete_monitor_mode(d[2]),
        change_flags: normalize_discrete_change_flags(d[3]),
      };
    });
  },
  (ctx, index) => {
    ctx.update_protocol_param(normalize_rtu_config);
    const inputs = ctx.protocol_param.inputs;
    const input = normalizeRtuInput(inputs[index] ?? inputs[0]);
    return [index, flagByte(input.enabled), input.monitor_mode, input.change_flags];
  },
);

const itermRemoteInoutput: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 5) return;
    ctx.update_protocol_param((p) => {
      if (!Array.isArray(p.script_events)) p.script_events = [];
      const entry = ensureScriptEvent(p.script_events, d[0]);
      entry.enable = d[1] !== 0;
      entry.source_index = d[2];
      entry.change_flags = normalize_trigger_change_flags(d[2], readU16(d, 3));
    });
  },
  (ctx, slot) => {
    ctx.update_protocol_param((p) => {
      if (!Array.isArray(p.script_events)) p.script_events = [];
      ensureScriptEvent(p.script_events, slot);
    });
    const entry = normalizeScriptEvent(ctx.protocol_param.script_events[slot]);
    return [slot, flagByte(entry.enable), entry.source_index, ...u16(entry.change_flags)];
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
