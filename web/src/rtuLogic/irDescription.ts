// The IR preview's description: the compiled program with every enumeration
// member named, as the advanced panel shows and logs it. Reads the IR only.
import {
  RtuIrCompareOp,
  RtuIrDataFormat,
  RtuIrDelayMode,
  RtuIrExecMode,
  RtuIrKeyKind,
  RtuIrLogLevel,
  RtuIrMatchMode,
  RtuIrOpKind,
  RtuIrPayloadMode,
  RtuIrRelayAction,
  RtuIrScriptResultMode,
  RtuIrSetVarOp,
  RtuIrTriggerEdge,
  RtuIrTriggerKind,
  RtuIrTriggerSourceKind,
  RtuIrValueRefKind,
  RtuIrValueType,
} from './ir';
import type { IrOp, IrTrigger, IrValueRef, RtuCompileResult, RtuIrIssue } from './compiler';

type Rec = Record<string, unknown>;

const ENUMS = {
  trigger: RtuIrTriggerKind,
  sourceKind: RtuIrTriggerSourceKind,
  key: RtuIrKeyKind,
  valueType: RtuIrValueType,
  refKind: RtuIrValueRefKind,
  compare: RtuIrCompareOp,
  edge: RtuIrTriggerEdge,
  format: RtuIrDataFormat,
  match: RtuIrMatchMode,
  relay: RtuIrRelayAction,
  exec: RtuIrExecMode,
  payload: RtuIrPayloadMode,
  script: RtuIrScriptResultMode,
  delay: RtuIrDelayMode,
  op: RtuIrOpKind,
  setVar: RtuIrSetVarOp,
  level: RtuIrLogLevel,
} as const;

/** An IR enumeration member's name, or the number's decimal text when it is no member. */
export function irName(e: keyof typeof ENUMS, value: number): string {
  const name = (ENUMS[e] as unknown as Record<number, string>)[value];
  return typeof name === 'string' ? name : String(value);
}

function describeValue(v: IrValueRef): Rec {
  const kind = irName('refKind', v.kind);
  if (v.kind === RtuIrValueRefKind.trigger_value) return { kind, value_type: irName('valueType', v.value_type) };
  if (v.kind === RtuIrValueRefKind.variable) return { kind, value_type: irName('valueType', v.value_type), var_id: v.var_id };
  if (v.kind === RtuIrValueRefKind.const_boolean) return { kind, value: v.bool_value };
  if (v.kind === RtuIrValueRefKind.const_text) return { kind, blob_id: v.blob_id };
  return { kind, value: v.number_value };
}

const twoBounds = (compare: number) => compare === RtuIrCompareOp.between || compare === RtuIrCompareOp.outside;

function describeTrigger(t: IrTrigger): Rec {
  const kind = irName('trigger', t.kind);
  switch (t.kind) {
    case RtuIrTriggerKind.timer:
      return { kind, period_ms: t.period_ms, start_delay_ms: t.start_delay_ms, run_on_boot: t.run_on_boot, jitter_ms: t.jitter_ms };
    case RtuIrTriggerKind.analog: {
      const r: Rec = { kind, source_kind: irName('sourceKind', t.source_kind), source_index: t.source_index, compare: irName('compare', t.compare), threshold1: t.threshold1 };
      if (twoBounds(t.compare)) r.threshold2 = t.threshold2;
      r.hysteresis = t.hysteresis;
      r.debounce_ms = t.debounce_ms;
      return r;
    }
    case RtuIrTriggerKind.state:
      return { kind, source_kind: irName('sourceKind', t.source_kind), source_index: t.source_index, edge: irName('edge', t.edge), debounce_ms: t.debounce_ms, hold_ms: t.hold_ms };
    case RtuIrTriggerKind.key:
      return { kind, key_kind: irName('key', t.key_kind), debounce_ms: t.debounce_ms };
    case RtuIrTriggerKind.uart_rx: {
      const r: Rec = { kind, port: t.source_index, match_mode: irName('match', t.match_mode), data_format: irName('format', t.data_format) };
      if (t.pattern_blob_id) r.pattern_blob_id = t.pattern_blob_id;
      Object.assign(r, { frame_gap_ms: t.frame_gap_ms, min_bytes: t.min_bytes, clear_buffer_after_match: t.clear_buffer_after_match });
      return r;
    }
    default: {
      const r: Rec = { kind };
      if (t.fport_filter) r.fport_filter = t.fport_filter;
      r.match_mode = irName('match', t.match_mode);
      r.data_format = irName('format', t.data_format);
      if (t.pattern_blob_id) r.pattern_blob_id = t.pattern_blob_id;
      return r;
    }
  }
}

function describePayload(r: Rec, op: IrOp): void {
  const mode = op.payload_mode || RtuIrPayloadMode.fixed;
  r.payload_mode = irName('payload', mode);
  if (mode === RtuIrPayloadMode.template) r.template_blob_id = op.template_blob_id;
  else {
    r.data_format = irName('format', op.data_format);
    r.payload_blob_id = op.payload_blob_id;
  }
}

function describeOp(op: IrOp): Rec {
  const kind = irName('op', op.kind);
  switch (op.kind) {
    case RtuIrOpKind.if_condition: {
      const r: Rec = { kind, compare: irName('compare', op.compare), left: describeValue(op.left), right: describeValue(op.right) };
      if (twoBounds(op.compare)) r.right2 = describeValue(op.right2);
      return r;
    }
    case RtuIrOpKind.relay_ctrl: {
      const r: Rec = { kind, relay_index: op.relay_index, relay_action: irName('relay', op.relay_action) };
      if (op.relay_action === RtuIrRelayAction.pulse) {
        r.pulse_ms = op.pulse_ms;
        r.exec_mode = irName('exec', op.exec_mode || RtuIrExecMode.Sync);
      }
      return r;
    }
    case RtuIrOpKind.uart_tx: {
      const r: Rec = { kind, port: op.port };
      describePayload(r, op);
      return r;
    }
    case RtuIrOpKind.lorawan_tx: {
      const r: Rec = { kind, fport: op.fport, confirmed: op.confirmed };
      describePayload(r, op);
      return r;
    }
    case RtuIrOpKind.script_collect: {
      const r: Rec = {
        kind,
        script_slot: op.script_slot,
        script_result_mode: irName('script', op.script_result_mode || RtuIrScriptResultMode.raw),
        script_max_recv_bytes: op.script_max_recv_bytes,
      };
      if (op.script_extract_blob_id) r.script_extract_blob_id = op.script_extract_blob_id;
      if (op.script_failure_blob_id) r.script_failure_blob_id = op.script_failure_blob_id;
      r.timeout_ms = op.timeout_ms;
      return r;
    }
    case RtuIrOpKind.delay:
      return { kind, delay_ms: op.delay_ms, delay_mode: irName('delay', op.delay_mode || RtuIrDelayMode.sleep) };
    case RtuIrOpKind.log: {
      const mode = op.payload_mode || RtuIrPayloadMode.fixed;
      const r: Rec = { kind, payload_mode: irName('payload', mode), log_level: irName('level', op.log_level) };
      if (mode === RtuIrPayloadMode.template) r.template_blob_id = op.template_blob_id;
      else r.message_blob_id = op.message_blob_id;
      r.newline = op.newline;
      return r;
    }
    case RtuIrOpKind.set_var:
      return { kind, var_id: op.var_id, set_var_op: irName('setVar', op.set_var_op), source: describeValue(op.source) };
    default:
      return { kind };
  }
}

export function describe_rtu_ir(result: RtuCompileResult): { program: Rec | null; issues: RtuIrIssue[] } {
  const p = result.program;
  if (!p) return { program: null, issues: result.issues };
  return {
    issues: result.issues,
    program: {
      version: p.version,
      vars: p.vars.map((v) => ({ id: v.id, name: v.name, value_type: irName('valueType', v.value_type) })),
      blobs: p.blobs.map((b) => ({ id: b.id, data_format: irName('format', b.data_format), data: b.data })),
      chains: p.chains.map((c) => ({ id: c.id, enabled: c.enabled, max_runs: c.max_runs, trigger: describeTrigger(c.trigger), ops: c.ops.map(describeOp) })),
    },
  };
}
