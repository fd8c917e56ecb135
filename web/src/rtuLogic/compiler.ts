// Flow diagram -> linear IR (the preview's description of it is irDescription.ts).
// Pure: reads node ids, positions and data, and edge ends; every problem becomes
// an issue and any error withholds the program, so the editor can list all of
// them at once.
import { RtuNodeType } from '@/devices/model/enums';
import {
  RtuIrDataFormat,
  RtuIrDelayMode,
  RtuIrExecMode,
  RtuIrKeyKind,
  RtuIrOpKind,
  RtuIrPayloadMode,
  RtuIrScriptResultMode,
  RtuIrTriggerKind,
  RtuIrTriggerSourceKind,
  RtuIrValueRefKind,
  RtuIrValueType,
} from './ir';
import {
  HEAD_NODE_ID,
  isAiTrigger,
  isAnalogTrigger,
  isDiTrigger,
  isKeyTrigger,
  isRelayCtrl,
  isRelayStateTrigger,
  isUartRxTrigger,
  isUartTx,
  merge_node_params,
  RtuFportMode,
  RtuPayloadMode,
  RtuSetVarOp,
  RtuValueSource,
  RtuValueType,
} from './nodes';
import { catalogIssue } from './issueText';

export interface RtuIrIssue {
  level: 'error' | 'warn';
  /** The text in Simplified Chinese; shown in the interface's language through `key` when there is one. */
  message: string;
  /** Catalog key of the text, with its parameters; `keyParams` maps a parameter to a catalog key to translate. */
  key?: string;
  params?: Record<string, string | number>;
  keyParams?: Record<string, string>;
  chain_index?: number;
  node_id?: string;
  path?: string;
}

export interface IrValueRef {
  kind: number;
  value_type: number;
  number_value: number;
  bool_value: boolean;
  blob_id: number;
  var_id: number;
}
interface IrVarDef {
  id: number;
  name: string;
  value_type: number;
}
export interface IrBlob {
  id: number;
  data_format: number;
  data: string;
}
export interface IrTrigger {
  kind: number;
  source_kind: number;
  source_index: number;
  key_kind: number;
  compare: number;
  edge: number;
  threshold1: number;
  threshold2: number;
  hysteresis: number;
  debounce_ms: number;
  hold_ms: number;
  period_ms: number;
  start_delay_ms: number;
  run_on_boot: boolean;
  jitter_ms: number;
  match_mode: number;
  data_format: number;
  pattern_blob_id: number;
  frame_gap_ms: number;
  min_bytes: number;
  clear_buffer_after_match: boolean;
  fport_filter: number;
}
export interface IrOp {
  kind: number;
  compare: number;
  left: IrValueRef;
  right: IrValueRef;
  right2: IrValueRef;
  relay_index: number;
  relay_action: number;
  pulse_ms: number;
  exec_mode: number;
  payload_mode: number;
  port: number;
  data_format: number;
  payload_blob_id: number;
  template_blob_id: number;
  fport: number;
  confirmed: boolean;
  script_slot: number;
  script_result_slot: number;
  script_result_mode: number;
  script_extract_blob_id: number;
  script_failure_blob_id: number;
  script_max_recv_bytes: number;
  timeout_ms: number;
  delay_ms: number;
  delay_mode: number;
  log_level: number;
  message_blob_id: number;
  newline: boolean;
  var_id: number;
  set_var_op: number;
  source: IrValueRef;
}
export interface IrChain {
  id: number;
  enabled: boolean;
  max_runs: number;
  trigger: IrTrigger;
  ops: IrOp[];
}
export interface IrProgram {
  version: number;
  vars: IrVarDef[];
  blobs: IrBlob[];
  chains: IrChain[];
}
export interface RtuCompileResult {
  program: IrProgram | null;
  issues: RtuIrIssue[];
}

/** The shape of a flow node the compiler reads. */
export interface CompileNode {
  id: string;
  position?: { x?: number; y?: number };
  data?: { nodeType?: number; nodeRole?: string; params?: unknown };
}
export interface CompileEdge {
  source: string;
  target: string;
}

export const blankValueRef = (): IrValueRef => ({
  kind: RtuIrValueRefKind.const_number,
  value_type: RtuIrValueType.number,
  number_value: 0,
  bool_value: false,
  blob_id: 0,
  var_id: 0,
});

function blankTrigger(kind: number): IrTrigger {
  return {
    kind, source_kind: 0, source_index: 0, key_kind: 0, compare: 0, edge: 0, threshold1: 0, threshold2: 0, hysteresis: 0,
    debounce_ms: 0, hold_ms: 0, period_ms: 0, start_delay_ms: 0, run_on_boot: false, jitter_ms: 0, match_mode: 0,
    data_format: 0, pattern_blob_id: 0, frame_gap_ms: 0, min_bytes: 0, clear_buffer_after_match: false, fport_filter: 0,
  };
}

function blankOp(kind: number): IrOp {
  return {
    kind, compare: 0, left: blankValueRef(), right: blankValueRef(), right2: blankValueRef(), relay_index: 0, relay_action: 0,
    pulse_ms: 0, exec_mode: 0, payload_mode: 0, port: 0, data_format: 0, payload_blob_id: 0, template_blob_id: 0, fport: 0,
    confirmed: false, script_slot: 0, script_result_slot: 0, script_result_mode: 0, script_extract_blob_id: 0,
    script_failure_blob_id: 0, script_max_recv_bytes: 0, timeout_ms: 0, delay_ms: 0, delay_mode: 0, log_level: 0,
    message_blob_id: 0, newline: false, var_id: 0, set_var_op: 0, source: blankValueRef(),
  };
}

type Rec = Record<string, unknown>;
const isRecord = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
/** Missing, empty, false and 0 read as 0; anything else as its number (the editor stores numbers). */
const num = (v: unknown): number => (v === undefined || v === null || v === '' || v === false || v === 0 ? 0 : Number(v));
const bool = (v: unknown): boolean => !!v;
const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

interface Ctx {
  blobs: IrBlob[];
  blobIndex: Map<string, number>;
  vars: IrVarDef[];
  varIndex: Map<string, IrVarDef>;
  issues: RtuIrIssue[];
}

interface Where {
  chain_index: number;
  node_id: string;
}

/** A compile error of catalog text `id` (under the compiler's namespace). */
function error(ctx: Ctx, id: string, params: Record<string, string | number>, where?: Where, path?: string): void {
  const issue = catalogIssue('error', `desktop.rtu.compile.${id}`, params);
  if (where) {
    issue.chain_index = where.chain_index;
    issue.node_id = where.node_id;
  }
  if (path) issue.path = path;
  ctx.issues.push(issue);
}

function registerBlob(ctx: Ctx, format: number, data: string): number {
  if (!data) return 0;
  const key = `${format}:${data}`;
  const known = ctx.blobIndex.get(key);
  if (known) return known;
  const id = ctx.blobs.length + 1;
  ctx.blobs.push({ id, data_format: format, data });
  ctx.blobIndex.set(key, id);
  return id;
}

function registerVar(ctx: Ctx, rawName: unknown, valueType: number, where: Where, path: string): number {
  const name = text(rawName).trim();
  if (!name) {
    error(ctx, 'var_name_empty', {}, where, path);
    return 0;
  }
  const known = ctx.varIndex.get(name);
  if (known) {
    if (known.value_type !== valueType) {
      error(ctx, 'var_type_conflict', { name, known: known.value_type, type: valueType }, where, path);
    }
    return known.id;
  }
  const def = { id: ctx.vars.length + 1, name, value_type: valueType };
  ctx.vars.push(def);
  ctx.varIndex.set(name, def);
  return def.id;
}

function valueRef(ctx: Ctx, param: unknown, triggerType: number, where: Where, path: string): IrValueRef {
  if (!isRecord(param)) {
    error(ctx, 'value_ref_empty', {}, where, path);
    return blankValueRef();
  }
  const source = param.kind;
  const type = num(param.value_type);
  if (source === RtuValueSource.TriggerValue) {
    if (!triggerType) {
      error(ctx, 'no_trigger_value', {}, where, path);
      return blankValueRef();
    }
    return { ...blankValueRef(), kind: RtuIrValueRefKind.trigger_value, value_type: triggerType };
  }
  if (source === RtuValueSource.Var) {
    return { ...blankValueRef(), kind: RtuIrValueRefKind.variable, value_type: type, var_id: registerVar(ctx, param.var_name, type, where, path) };
  }
  if (source === RtuValueSource.Const) {
    if (type === RtuValueType.Number) return { ...blankValueRef(), number_value: num(param.const_number) };
    if (type === RtuValueType.Boolean) {
      return { ...blankValueRef(), kind: RtuIrValueRefKind.const_boolean, value_type: RtuIrValueType.boolean, bool_value: bool(param.const_boolean) };
    }
    return {
      ...blankValueRef(),
      kind: RtuIrValueRefKind.const_text,
      value_type: type,
      blob_id: registerBlob(ctx, RtuIrDataFormat.ascii, text(param.const_text)),
    };
  }
  error(ctx, 'value_source_unsupported', { source: String(source) }, where, path);
  return blankValueRef();
}

const nodeIndex = (type: number, first: number) => type - first + 1;

function triggerOf(ctx: Ctx, type: number, params: Rec, where: Where): IrTrigger | null {
  const p = isRecord(params.trigger) ? params.trigger : {};
  if (type === RtuNodeType.src_timer) {
    return {
      ...blankTrigger(RtuIrTriggerKind.timer),
      period_ms: num(p.period_ms),
      start_delay_ms: num(p.start_delay_ms),
      jitter_ms: num(p.jitter_ms),
      run_on_boot: bool(p.run_on_boot),
    };
  }
  if (isAnalogTrigger(type)) {
    const ai = isAiTrigger(type);
    return {
      ...blankTrigger(RtuIrTriggerKind.analog),
      source_kind: ai ? RtuIrTriggerSourceKind.ai : RtuIrTriggerSourceKind.av,
      source_index: ai ? nodeIndex(type, RtuNodeType.src_ai1) : nodeIndex(type, RtuNodeType.src_av1),
      compare: num(p.compare_op),
      threshold1: num(p.threshold1),
      threshold2: num(p.threshold2),
      hysteresis: Math.min(500, Math.max(0, num(p.hysteresis))),
      debounce_ms: num(p.debounce_ms),
    };
  }
  if (isDiTrigger(type) || isRelayStateTrigger(type)) {
    const di = isDiTrigger(type);
    return {
      ...blankTrigger(RtuIrTriggerKind.state),
      source_kind: di ? RtuIrTriggerSourceKind.di : RtuIrTriggerSourceKind.relay_state,
      source_index: di ? nodeIndex(type, RtuNodeType.src_di1) : nodeIndex(type, RtuNodeType.src_relay1_state),
      edge: num(p.edge),
      debounce_ms: num(p.debounce_ms),
      hold_ms: num(p.hold_ms),
    };
  }
  if (isKeyTrigger(type)) {
    return {
      ...blankTrigger(RtuIrTriggerKind.key),
      key_kind: type === RtuNodeType.src_key_short ? RtuIrKeyKind.short : RtuIrKeyKind.long,
      debounce_ms: num(p.debounce_ms),
    };
  }
  if (isUartRxTrigger(type) || type === RtuNodeType.src_lorawan_rx) {
    const format = num(p.data_format);
    const common = {
      match_mode: num(p.match_mode),
      data_format: format,
      pattern_blob_id: registerBlob(ctx, format, text(p.pattern)),
    };
    if (type === RtuNodeType.src_lorawan_rx) {
      return {
        ...blankTrigger(RtuIrTriggerKind.lorawan_rx),
        fport_filter: p.fport_mode === RtuFportMode.Specific ? num(p.fport) : 0,
        ...common,
      };
    }
    return {
      ...blankTrigger(RtuIrTriggerKind.uart_rx),
      source_index: nodeIndex(type, RtuNodeType.src_uart1_rx),
      ...common,
      frame_gap_ms: num(p.frame_gap_ms),
      min_bytes: num(p.min_bytes),
      clear_buffer_after_match: bool(p.clear_buffer_after_match),
    };
  }
  error(ctx, 'trigger_node_unsupported', { type }, where);
  return null;
}

function triggerValueType(type: number): number {
  if (isAnalogTrigger(type)) return RtuIrValueType.number;
  if (isDiTrigger(type) || isRelayStateTrigger(type) || isKeyTrigger(type)) return RtuIrValueType.boolean;
  if (isUartRxTrigger(type) || type === RtuNodeType.src_lorawan_rx) return RtuIrValueType.text;
  return 0;
}

const compactTemplate = (list: unknown): string =>
  JSON.stringify((Array.isArray(list) ? list : []).map((f: Rec) => ({ source: f.source, custom_hex: f.custom_hex })));
const compactSegments = (list: unknown): string =>
  JSON.stringify((Array.isArray(list) ? list : []).map((s: Rec) => ({ offset: s.offset, length: s.length })));

/** Largest fixed UART payload: the send call's length is a uint16_t. */
export const UART_PAYLOAD_MAX = 65535;

/** Bytes a fixed payload sends: hex digit pairs (separators ignored) or the text's UTF-8 bytes. */
function fixedPayloadSize(format: number, data: string): number {
  if (format === RtuIrDataFormat.hex) return Math.floor(data.replace(/[^0-9a-fA-F]/g, '').length / 2);
  return new TextEncoder().encode(data).length;
}

function payloadFields(ctx: Ctx, op: IrOp, p: Rec): void {
  op.payload_mode = num(p.payload_mode) || RtuIrPayloadMode.fixed;
  if (op.payload_mode === RtuPayloadMode.Template) {
    op.template_blob_id = registerBlob(ctx, RtuIrDataFormat.ascii, compactTemplate(p.template_slots));
  } else {
    op.data_format = num(p.data_format);
    op.payload_blob_id = registerBlob(ctx, op.data_format, text(p.payload));
  }
}

function opOf(ctx: Ctx, type: number, params: Rec, triggerType: number, where: Where): IrOp | null {
  const p = isRecord(params.action) ? params.action : {};
  if (type === RtuNodeType.if_condition) {
    const op = blankOp(RtuIrOpKind.if_condition);
    op.compare = num(p.op);
    op.left = valueRef(ctx, p.left, triggerType, where, 'action.left');
    op.right = valueRef(ctx, p.right, triggerType, where, 'action.right');
    op.right2 = valueRef(ctx, p.right2, triggerType, where, 'action.right2');
    return op;
  }
  if (isRelayCtrl(type)) {
    const op = blankOp(RtuIrOpKind.relay_ctrl);
    op.relay_index = nodeIndex(type, RtuNodeType.act_relay1_ctrl);
    op.relay_action = num(p.action);
    op.pulse_ms = num(p.pulse_ms);
    op.exec_mode = num(p.exec_mode) || RtuIrExecMode.Sync;
    return op;
  }
  if (isUartTx(type)) {
    const op = blankOp(RtuIrOpKind.uart_tx);
    op.port = nodeIndex(type, RtuNodeType.act_uart1_tx);
    payloadFields(ctx, op, p);
    // The terminal's send call takes the length as a uint16_t: a longer fixed
    // payload would wrap around in C, so it is refused here, where the node is known.
    const size = op.payload_mode === RtuPayloadMode.Template ? 0 : fixedPayloadSize(op.data_format, text(p.payload));
    if (size > UART_PAYLOAD_MAX) {
      error(ctx, 'uart_payload_max', { node: where.node_id, port: op.port, size, max: UART_PAYLOAD_MAX }, where, 'action.payload');
    }
    return op;
  }
  if (type === RtuNodeType.act_lorawan_tx) {
    const op = blankOp(RtuIrOpKind.lorawan_tx);
    op.fport = num(p.fport);
    op.confirmed = bool(p.confirmed);
    payloadFields(ctx, op, p);
    return op;
  }
  if (type === RtuNodeType.act_script_collect) {
    const op = blankOp(RtuIrOpKind.script_collect);
    op.script_result_mode = num(p.result_mode) || RtuIrScriptResultMode.raw;
    op.script_max_recv_bytes = num(p.max_recv_bytes) || 230;
    if (op.script_result_mode === RtuIrScriptResultMode.segments) {
      op.script_extract_blob_id = registerBlob(ctx, RtuIrDataFormat.ascii, compactSegments(p.extract_segments));
    }
    const failure = text(p.failure_payload_hex);
    if (failure.trim()) op.script_failure_blob_id = registerBlob(ctx, RtuIrDataFormat.hex, failure);
    op.timeout_ms = num(p.timeout_ms);
    return op;
  }
  if (type === RtuNodeType.delay) {
    const op = blankOp(RtuIrOpKind.delay);
    op.delay_ms = num(p.delay_ms);
    op.delay_mode = num(p.delay_mode) || RtuIrDelayMode.sleep;
    return op;
  }
  if (type === RtuNodeType.printf) {
    const op = blankOp(RtuIrOpKind.log);
    op.payload_mode = num(p.payload_mode) || RtuIrPayloadMode.fixed;
    op.log_level = num(p.level);
    if (op.payload_mode === RtuPayloadMode.Template) {
      op.template_blob_id = registerBlob(ctx, RtuIrDataFormat.ascii, compactTemplate(p.template_slots));
    } else {
      op.message_blob_id = registerBlob(ctx, RtuIrDataFormat.ascii, text(p.message));
    }
    op.newline = bool(p.newline);
    return op;
  }
  if (type === RtuNodeType.act_set_var) {
    const op = blankOp(RtuIrOpKind.set_var);
    op.source = valueRef(ctx, p.source, triggerType, where, 'action.source');
    op.var_id = registerVar(ctx, p.var_name, op.source.value_type, where, 'action.var_name');
    op.set_var_op = num(p.op);
    if ((op.set_var_op === RtuSetVarOp.Add || op.set_var_op === RtuSetVarOp.Sub) && op.source.value_type !== RtuIrValueType.number) {
      error(ctx, 'var_add_number_only', {}, where);
    }
    return op;
  }
  error(ctx, 'action_node_unsupported', { type }, where);
  return null;
}

export function compile_rtu_flow(nodes: readonly CompileNode[], edges: readonly CompileEdge[]): RtuCompileResult {
  const ctx: Ctx = { blobs: [], blobIndex: new Map(), vars: [], varIndex: new Map(), issues: [] };
  const byId = new Map<string, CompileNode>();
  for (const n of nodes) byId.set(n.id, n);
  const out = new Map<string, CompileEdge[]>();
  for (const e of edges) {
    const list = out.get(e.source);
    if (list) list.push(e);
    else out.set(e.source, [e]);
  }
  if (!byId.has(HEAD_NODE_ID)) {
    ctx.issues.push(catalogIssue('error', 'desktop.rtu.compile.no_head_node'));
    return { program: null, issues: ctx.issues };
  }
  const pos = (id: string) => byId.get(id)?.position;
  const ordered = (id: string): CompileEdge[] =>
    [...(out.get(id) ?? [])].sort((a, b) => {
      const pa = pos(a.target);
      const pb = pos(b.target);
      return (pa?.y ?? 0) - (pb?.y ?? 0) || (pa?.x ?? 0) - (pb?.x ?? 0) || (a.target < b.target ? -1 : a.target > b.target ? 1 : 0);
    });

  const chains: IrChain[] = [];
  ordered(HEAD_NODE_ID).forEach((edge, k) => {
    const chainIndex = k + 1;
    const walk: CompileNode[] = [];
    const seen = new Set<string>();
    let next: string | undefined = edge.target;
    while (next !== undefined) {
      const id: string = next;
      next = undefined;
      if (seen.has(id)) {
        error(ctx, 'chain_loop', {}, { chain_index: chainIndex, node_id: id });
        break;
      }
      const node = byId.get(id);
      if (!node) {
        error(ctx, 'node_missing', { id }, { chain_index: chainIndex, node_id: id });
        break;
      }
      seen.add(id);
      walk.push(node);
      const succ = ordered(id);
      if (succ.length > 1) error(ctx, 'one_successor', {}, { chain_index: chainIndex, node_id: id });
      if (succ.length) next = succ[0].target;
    }
    if (!walk.length) return;
    const first = walk[0];
    const firstType = first.data?.nodeType;
    if (firstType === undefined || firstType === null || first.data?.nodeRole !== 'trigger') {
      error(ctx, 'first_not_trigger', {}, { chain_index: chainIndex, node_id: first.id });
      return;
    }
    const params = merge_node_params(firstType, first.data?.params);
    const trigger = triggerOf(ctx, firstType, params, { chain_index: chainIndex, node_id: first.id });
    if (!trigger) return;
    const tvType = triggerValueType(firstType);
    const ops: IrOp[] = [];
    for (const node of walk.slice(1)) {
      const where = { chain_index: chainIndex, node_id: node.id };
      const type = node.data?.nodeType;
      if (type === undefined || type === null || node.data?.nodeRole !== 'action') {
        error(ctx, 'trigger_after_trigger', {}, where);
        continue;
      }
      const op = opOf(ctx, type, merge_node_params(type, node.data?.params), tvType, where);
      if (op) ops.push(op);
    }
    const chain = isRecord(params.chain) ? params.chain : {};
    chains.push({ id: chainIndex, enabled: bool(chain.enabled), max_runs: num(chain.max_runs), trigger, ops });
  });

  let slot = 1;
  for (const chain of chains) {
    for (const op of chain.ops) {
      if (op.kind !== RtuIrOpKind.script_collect) continue;
      op.script_slot = slot;
      op.script_result_slot = slot;
      slot++;
    }
  }
  if (ctx.issues.some((i) => i.level === 'error')) return { program: null, issues: ctx.issues };
  return { program: { version: 1, vars: ctx.vars, blobs: ctx.blobs, chains }, issues: ctx.issues };
}
