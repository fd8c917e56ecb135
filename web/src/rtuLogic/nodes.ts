// The vocabulary of the RTU logic flow: the node templates of the palette, the
// node and edge records, each node type's parameters with their defaults, how
// stored parameters are completed and normalised, and the parameter form. The
// editor and the compiler both go through merge_node_params, so the compiler
// never sees raw stored parameters.
import { RtuNodeType } from '@/devices/model/enums';
import { rtu_analog_counts } from '@/devices/rtuRecords';
import { serial_port_label } from '@/devices/fieldCatalog';

// Parameter enumerations: the numbers of the IR enumerations of the same role.
export const RtuCompareOp = { Gt: 1, Ge: 2, Lt: 3, Le: 4, Eq: 5, Ne: 6, Between: 7, Outside: 8, Delta: 9, Contains: 10, Prefix: 11, Suffix: 12 } as const;
const RtuEdge = { Rising: 1, Falling: 2, Change: 3, High: 4, Low: 5 } as const;
export const RtuDataFormat = { Ascii: 1, Hex: 2 } as const;
const RtuMatchMode = { Any: 1, Exact: 2, Contains: 3, Prefix: 4, Suffix: 5 } as const;
export const RtuRelayAction = { On: 1, Off: 2, Toggle: 3, Pulse: 4 } as const;
export const RtuExecMode = { Sync: 1, Async: 2 } as const;
const RtuDelayMode = { Sleep: 1, SleepUntil: 2 } as const;
export const RtuPayloadMode = { Fixed: 1, Template: 2 } as const;
export const RtuScriptResult = { Raw: 1, Segments: 2 } as const;
export const RtuSetVarOp = { Set: 1, Add: 2, Sub: 3 } as const;
const RtuLogLevel = { Info: 1, Warn: 2, Error: 3 } as const;
export const RtuValueType = { Number: 1, Boolean: 2, String: 3 } as const;
export const RtuValueSource = { Const: 1, Var: 2, TriggerValue: 3 } as const;
export const RtuFportMode = { Any: 1, Specific: 2 } as const;
export const RtuPayloadSource = {
  ConstBytes: 1,
  Ai1: 2, Ai2: 3, Ai3: 4, Ai4: 5,
  Av1: 6, Av2: 7, Av3: 8, Av4: 9,
  RelayStateMask: 10,
  ...Object.fromEntries(Array.from({ length: 16 }, (_, i) => [`ScriptSlot${i + 1}`, 11 + i])),
} as { ConstBytes: 1; RelayStateMask: 10 } & Record<string, number>;

export const RTU_FLOW_LIMITS = Object.freeze({ maxTriggerRules: 32, maxActionChainLength: 8, maxScriptCollectNodes: 16 });
export const MAX_TEMPLATE_FIELDS = 6;
export const MAX_EXTRACT_SEGMENTS = 4;
const MAX_SCRIPT_RECV_BYTES = 230;
export const HEAD_NODE_ID = 'head_node';

type NodeRole = 'head' | 'trigger' | 'action';
type Params = Record<string, unknown>;

export interface RtuNodeTemplate {
  type: RtuNodeType;
  name: string;
  description: string;
  icon: string;
  iconColor: string;
  nodeRole: 'trigger' | 'action';
  hidden?: boolean;
}

interface RtuNodeCategory {
  key: 'sources' | 'actions' | 'logic';
  title: string;
  templates: RtuNodeTemplate[];
}

export interface RtuFlowNodeData {
  titleKey?: string;
  titleParams?: Record<string, unknown>;
  subTextKey?: string;
  subTextParams?: Record<string, unknown>;
  title?: string;
  subText?: string;
  icon?: string;
  iconColor?: string;
  nodeType?: RtuNodeType;
  nodeRole?: NodeRole;
  params?: Params;
  isHead?: boolean;
}

export interface RtuFlowNode {
  id: string;
  position: { x: number; y: number };
  type: 'flowNode';
  deletable?: boolean;
  data: RtuFlowNodeData;
}

export interface RtuFlowEdge {
  id: string;
  source: string;
  target: string;
  sourceHandle: 'right-out';
  targetHandle: 'left-in';
  type: 'custom';
  data?: { text?: string };
}

const COLOR = {
  primary: 'var(--color-primary, #1677ff)',
  success: 'var(--color-success, #2d9d78)',
  info: 'var(--color-info, #00bcd4)',
  warning: 'var(--color-warning, #ff9800)',
};

function template(type: RtuNodeType, role: 'trigger' | 'action', icon: string, iconColor: string, hidden = false): RtuNodeTemplate {
  const base = `desktop.rtuTool.nodeTemplates.nodes.${RtuNodeType[type]}`;
  const t: RtuNodeTemplate = { type, name: `${base}.name`, description: `${base}.description`, icon, iconColor, nodeRole: role };
  if (hidden) t.hidden = true;
  return t;
}

const T = RtuNodeType;
export const RTU_NODE_CATEGORIES: readonly RtuNodeCategory[] = Object.freeze([
  {
    key: 'sources',
    title: 'desktop.rtuTool.nodeTemplates.categories.sources',
    templates: [
      template(T.src_timer, 'trigger', 'schedule', COLOR.primary),
      template(T.src_ai1, 'trigger', 'tune', COLOR.primary),
      template(T.src_ai2, 'trigger', 'tune', COLOR.primary),
      template(T.src_ai3, 'trigger', 'tune', COLOR.primary, true),
      template(T.src_ai4, 'trigger', 'tune', COLOR.primary, true),
      template(T.src_av1, 'trigger', 'show_chart', COLOR.primary),
      template(T.src_av2, 'trigger', 'show_chart', COLOR.primary),
      template(T.src_av3, 'trigger', 'show_chart', COLOR.primary, true),
      template(T.src_av4, 'trigger', 'show_chart', COLOR.primary, true),
      template(T.src_di1, 'trigger', 'input', COLOR.primary),
      template(T.src_di2, 'trigger', 'input', COLOR.primary),
      template(T.src_di3, 'trigger', 'input', COLOR.primary),
      template(T.src_di4, 'trigger', 'input', COLOR.primary),
      template(T.src_uart1_rx, 'trigger', 'usb', COLOR.primary),
      template(T.src_uart2_rx, 'trigger', 'usb', COLOR.primary),
      template(T.src_uart3_rx, 'trigger', 'usb', COLOR.primary, true),
      template(T.src_uart4_rx, 'trigger', 'usb', COLOR.primary, true),
      template(T.src_lorawan_rx, 'trigger', 'settings_input_antenna', COLOR.primary),
      template(T.src_relay1_state, 'trigger', 'toggle_on', COLOR.primary),
      template(T.src_relay2_state, 'trigger', 'toggle_on', COLOR.primary),
      template(T.src_relay3_state, 'trigger', 'toggle_on', COLOR.primary),
      template(T.src_relay4_state, 'trigger', 'toggle_on', COLOR.primary),
      template(T.src_key_short, 'trigger', 'touch_app', COLOR.primary, true),
      template(T.src_key_long, 'trigger', 'touch_app', COLOR.primary, true),
    ],
  },
  {
    key: 'actions',
    title: 'desktop.rtuTool.nodeTemplates.categories.actions',
    templates: [
      template(T.act_relay1_ctrl, 'action', 'toggle_on', COLOR.success),
      template(T.act_relay2_ctrl, 'action', 'toggle_on', COLOR.success),
      template(T.act_relay3_ctrl, 'action', 'toggle_on', COLOR.success),
      template(T.act_relay4_ctrl, 'action', 'toggle_on', COLOR.success),
      template(T.act_uart1_tx, 'action', 'send', COLOR.info),
      template(T.act_uart2_tx, 'action', 'send', COLOR.info),
      template(T.act_uart3_tx, 'action', 'send', COLOR.info, true),
      template(T.act_uart4_tx, 'action', 'send', COLOR.info, true),
      template(T.act_lorawan_tx, 'action', 'settings_input_antenna', COLOR.info),
      template(T.act_script_collect, 'action', 'data_object', COLOR.primary),
      template(T.delay, 'action', 'schedule', COLOR.warning),
      template(T.printf, 'action', 'chat', COLOR.success),
      template(T.act_set_var, 'action', 'tune', COLOR.primary),
    ],
  },
  {
    key: 'logic',
    title: 'desktop.rtuTool.nodeTemplates.categories.logic',
    templates: [template(T.if_condition, 'action', 'call_split', COLOR.info)],
  },
]);

export const RTU_NODE_TEMPLATES: readonly RtuNodeTemplate[] = RTU_NODE_CATEGORIES.flatMap((c) => c.templates);
export const templateOf = (type: unknown): RtuNodeTemplate | undefined => RTU_NODE_TEMPLATES.find((t) => t.type === type);

/** The UART 1 and UART 2 nodes are named after the device's port labels (RS485, RS232). */
export function templateTextParams(type: unknown, deviceType?: number): Record<string, unknown> | undefined {
  const index = type === T.src_uart1_rx || type === T.act_uart1_tx ? 0 : type === T.src_uart2_rx || type === T.act_uart2_tx ? 1 : -1;
  if (index < 0) return undefined;
  return { port: serial_port_label(deviceType, index) };
}

export function headNode(): RtuFlowNode {
  return {
    id: HEAD_NODE_ID,
    position: { x: 80, y: 0 },
    type: 'flowNode',
    deletable: false,
    data: {
      titleKey: 'desktop.rtuTool.nodeTemplates.head.name',
      subTextKey: 'desktop.rtuTool.nodeTemplates.head.description',
      icon: 'account_tree',
      iconColor: 'primary',
      nodeRole: 'head',
      isHead: true,
    },
  };
}

// ---- node type groups ----
const inRange = (type: unknown, first: RtuNodeType, last: RtuNodeType): boolean =>
  typeof type === 'number' && type >= first && type <= last;
export const isAnalogTrigger = (t: unknown) => inRange(t, T.src_ai1, T.src_av4);
export const isAiTrigger = (t: unknown) => inRange(t, T.src_ai1, T.src_ai4);
export const isDiTrigger = (t: unknown) => inRange(t, T.src_di1, T.src_di4);
export const isRelayStateTrigger = (t: unknown) => inRange(t, T.src_relay1_state, T.src_relay4_state);
export const isKeyTrigger = (t: unknown) => t === T.src_key_short || t === T.src_key_long;
export const isUartRxTrigger = (t: unknown) => inRange(t, T.src_uart1_rx, T.src_uart4_rx);
export const isRelayCtrl = (t: unknown) => inRange(t, T.act_relay1_ctrl, T.act_relay4_ctrl);
export const isUartTx = (t: unknown) => inRange(t, T.act_uart1_tx, T.act_uart4_tx);

// ---- parameters ----
function blankOperand(): Params {
  return { kind: RtuValueSource.Const, value_type: RtuValueType.Number, const_number: 0, const_boolean: false, const_text: '', var_name: '' };
}

const chainDefaults = () => ({ enabled: true, max_runs: 0 });

export function default_node_params(type: unknown): Params {
  const t = type as RtuNodeType;
  if (t === T.src_timer) return { chain: chainDefaults(), trigger: { period_ms: 60000, start_delay_ms: 0, run_on_boot: false, jitter_ms: 0 } };
  if (isAnalogTrigger(t)) {
    return { chain: chainDefaults(), trigger: { compare_op: RtuCompareOp.Gt, threshold1: 0, threshold2: 0, hysteresis: 0, debounce_ms: 100 } };
  }
  if (isDiTrigger(t) || isRelayStateTrigger(t)) return { chain: chainDefaults(), trigger: { edge: RtuEdge.Change, debounce_ms: 50, hold_ms: 0 } };
  if (isKeyTrigger(t)) return { chain: chainDefaults(), trigger: { debounce_ms: 50 } };
  if (isUartRxTrigger(t)) {
    return {
      chain: chainDefaults(),
      trigger: { match_mode: RtuMatchMode.Any, data_format: RtuDataFormat.Ascii, pattern: '', frame_gap_ms: 30, min_bytes: 1, clear_buffer_after_match: false },
    };
  }
  if (t === T.src_lorawan_rx) {
    return {
      chain: chainDefaults(),
      trigger: { fport_mode: RtuFportMode.Any, fport: 1, match_mode: RtuMatchMode.Any, data_format: RtuDataFormat.Hex, pattern: '' },
    };
  }
  if (isRelayCtrl(t)) return { action: { action: RtuRelayAction.On, pulse_ms: 500, exec_mode: RtuExecMode.Sync } };
  if (isUartTx(t)) return { action: { payload_mode: RtuPayloadMode.Fixed, data_format: RtuDataFormat.Ascii, payload: '', template_slots: [] } };
  if (t === T.act_lorawan_tx) {
    return {
      action: { payload_mode: RtuPayloadMode.Fixed, fport: 1, confirmed: false, data_format: RtuDataFormat.Hex, payload: '', template_slots: [] },
    };
  }
  if (t === T.act_script_collect) {
    return { action: { result_mode: RtuScriptResult.Raw, max_recv_bytes: 230, timeout_ms: 10000, failure_payload_hex: '', extract_segments: [] } };
  }
  if (t === T.delay) return { action: { delay_ms: 1000, delay_mode: RtuDelayMode.Sleep } };
  if (t === T.printf) {
    return { action: { payload_mode: RtuPayloadMode.Fixed, message: '', newline: true, level: RtuLogLevel.Info, template_slots: [] } };
  }
  if (t === T.act_set_var) return { action: { var_name: '', op: RtuSetVarOp.Set, source: blankOperand() } };
  return { action: { left: { ...blankOperand(), kind: RtuValueSource.TriggerValue }, op: RtuCompareOp.Gt, right: blankOperand(), right2: blankOperand() } };
}

const isRecord = (v: unknown): v is Params => typeof v === 'object' && v !== null && !Array.isArray(v);

function mergeInto(defaults: Params, stored: Params): Params {
  const out: Params = {};
  for (const key of Object.keys(defaults)) {
    const def = defaults[key];
    const has = Object.prototype.hasOwnProperty.call(stored, key);
    const value = has ? stored[key] : undefined;
    if (value === null || value === undefined) out[key] = def;
    else if (Array.isArray(def)) out[key] = Array.isArray(value) ? (JSON.parse(JSON.stringify(value)) as unknown[]) : def;
    else if (isRecord(def) && isRecord(value)) out[key] = mergeInto(def, value);
    else out[key] = value;
  }
  return out;
}

export function merge_node_params(type: unknown, stored: unknown): Params {
  const defaults = default_node_params(type);
  if (!isRecord(stored)) return normalize_node_params(type, defaults);
  return normalize_node_params(type, mergeInto(defaults, stored));
}

const NUMERIC_OPS = [1, 2, 3, 4, 5, 6, 7, 8, 9];
const TEXT_OPS = [RtuCompareOp.Eq, RtuCompareOp.Ne, RtuCompareOp.Contains, RtuCompareOp.Prefix, RtuCompareOp.Suffix];
const BOOL_OPS = [RtuCompareOp.Eq, RtuCompareOp.Ne];

function ifOperatorsFor(valueType: unknown): number[] {
  if (valueType === RtuValueType.String) return TEXT_OPS;
  if (valueType === RtuValueType.Boolean) return BOOL_OPS;
  return NUMERIC_OPS;
}

function pick(obj: Params, key: string, options: readonly number[]): void {
  if (!options.includes(obj[key] as number)) obj[key] = options[0];
}

/** The template-field sources of the full board with 16 script nodes: what a stored field may keep. */
const FULL_BOARD_SOURCES = (): number[] => payload_source_options(16).map((o) => o.value);

/** Corrects the parameters in place after every edit and returns them. */
export function normalize_node_params(type: unknown, params: Params): Params {
  const trigger = isRecord(params.trigger) ? params.trigger : undefined;
  const action = isRecord(params.action) ? params.action : undefined;
  if (isAnalogTrigger(type) && trigger) {
    pick(trigger, 'compare_op', NUMERIC_OPS);
    const h = Number(trigger.hysteresis);
    trigger.hysteresis = Number.isFinite(h) && typeof trigger.hysteresis !== 'boolean' && trigger.hysteresis !== '' ? Math.min(500, Math.max(0, h)) : 0;
  }
  if (!action) return params;
  if (isRelayCtrl(type)) {
    pick(action, 'action', [1, 2, 3, 4]);
    pick(action, 'exec_mode', [1, 2]);
    if (action.action !== RtuRelayAction.Pulse) action.exec_mode = RtuExecMode.Sync;
  }
  if (isUartTx(type) || type === T.act_lorawan_tx || type === T.printf) {
    pick(action, 'payload_mode', [1, 2]);
    const allowed = FULL_BOARD_SOURCES();
    const slots = Array.isArray(action.template_slots) ? action.template_slots : [];
    action.template_slots = slots
      .filter(isRecord)
      .slice(0, MAX_TEMPLATE_FIELDS)
      .map((f) => {
        const field = mergeInto({ source: RtuPayloadSource.ConstBytes, custom_hex: '' }, f);
        if (!allowed.includes(field.source as number)) field.source = RtuPayloadSource.ConstBytes;
        return field;
      });
  }
  if (type === T.act_script_collect) {
    const segs = Array.isArray(action.extract_segments) ? action.extract_segments : [];
    action.extract_segments = segs.filter(isRecord).slice(0, MAX_EXTRACT_SEGMENTS).map((s) => mergeInto({ offset: 0, length: 1 }, s));
    pick(action, 'result_mode', [1, 2]);
    const m = action.max_recv_bytes;
    if (typeof m === 'number' && m !== 0) action.max_recv_bytes = Math.min(MAX_SCRIPT_RECV_BYTES, Math.max(1, m));
  }
  if (type === T.delay) pick(action, 'delay_mode', [1, 2]);
  if (type === T.if_condition) {
    const left = isRecord(action.left) ? action.left : {};
    pick(action, 'op', ifOperatorsFor(left.value_type));
  }
  return params;
}

// ---- the parameter form ----
interface ParamOption {
  value: number;
  label: string;
  params?: Record<string, unknown>;
}

export interface ParamField {
  path: string;
  label: string;
  kind: 'number' | 'select' | 'switch' | 'text' | 'textarea';
  unit?: string;
  min?: number;
  max?: number;
  options?: ParamOption[] | ((params: Params) => ParamOption[]);
  hint?: string;
  hintParams?: Record<string, unknown>;
  visible?: (params: Params) => boolean;
}

interface ParamSection {
  key: string;
  title: string;
  fields: ParamField[];
}

const P = 'desktop.rtu.params.';
const label = (x: string) => `${P}labels.${x}`;
const hint = (x: string) => `${P}hints.${x}`;
const section = (x: string) => `${P}sections.${x}`;
const opt = (value: number, key: string, params?: Record<string, unknown>): ParamOption =>
  params ? { value, label: `${P}options.${key}`, params } : { value, label: `${P}options.${key}` };
export const BYTE_UNIT = `${P}units.byte`;

export function getPath(obj: unknown, path: string): unknown {
  let cur: unknown = obj;
  for (const part of path.split('.')) {
    if (!isRecord(cur)) return undefined;
    cur = cur[part];
  }
  return cur;
}

export function setPath(obj: Params, path: string, value: unknown): void {
  const parts = path.split('.');
  let cur: Params = obj;
  for (const part of parts.slice(0, -1)) {
    if (!isRecord(cur[part])) cur[part] = {};
    cur = cur[part] as Params;
  }
  cur[parts[parts.length - 1]] = value;
}

const COMPARE_KEYS = ['gt', 'ge', 'lt', 'le', 'eq', 'ne', 'between', 'outside', 'delta', 'contains', 'prefix', 'suffix'];
const compareOptions = (ops: readonly number[]) => ops.map((v) => opt(v, `compare.${COMPARE_KEYS[v - 1]}`));
const EDGE_OPTIONS = ['rising', 'falling', 'change', 'high', 'low'].map((k, i) => opt(i + 1, `edge.${k}`));
const FORMAT_OPTIONS: ParamOption[] = [
  { value: 1, label: 'ASCII' },
  { value: 2, label: 'HEX' },
];
const MATCH_OPTIONS = ['any', 'exact', 'contains', 'prefix', 'suffix'].map((k, i) => opt(i + 1, `match.${k}`));
const RELAY_OPTIONS = ['on', 'off', 'toggle', 'pulse'].map((k, i) => opt(i + 1, `relay_action.${k}`));
const EXEC_OPTIONS = [opt(1, 'exec.sync'), opt(2, 'exec.async')];
const PAYLOAD_MODE_OPTIONS = [opt(1, 'payload_mode.fixed'), opt(2, 'payload_mode.template')];
const SCRIPT_RESULT_OPTIONS = [opt(1, 'script_result.raw'), opt(2, 'script_result.segments')];
const VALUE_SOURCE_OPTIONS = [opt(1, 'value_source.const'), opt(2, 'value_source.var'), opt(3, 'value_source.trigger_value')];
const VALUE_TYPE_OPTIONS = [opt(1, 'value_type.number'), opt(2, 'value_type.boolean'), opt(3, 'value_type.string')];
const SET_VAR_OPTIONS = [opt(1, 'set_var.set'), opt(2, 'set_var.add'), opt(3, 'set_var.sub')];
const FPORT_OPTIONS = [opt(1, 'fport.any'), opt(2, 'fport.specific')];
const DELAY_OPTIONS: ParamOption[] = [
  { value: 1, label: 'sleep' },
  { value: 2, label: 'sleep_until' },
];
const LEVEL_OPTIONS: ParamOption[] = [
  { value: 1, label: 'Info' },
  { value: 2, label: 'Warn' },
  { value: 3, label: 'Error' },
];

const at = (path: string) => (p: Params) => getPath(p, path);
const fixedOnly = (p: Params) => getPath(p, 'action.payload_mode') === RtuPayloadMode.Fixed;

function operandFields(path: string, extra?: (p: Params) => boolean): ParamField[] {
  const both = (rule: (p: Params) => boolean) => (extra ? (p: Params) => extra(p) && rule(p) : rule);
  const isConst = (type: number) => (p: Params) => at(`${path}.kind`)(p) === RtuValueSource.Const && at(`${path}.value_type`)(p) === type;
  return [
    { path: `${path}.kind`, label: label('value_source'), kind: 'select', options: VALUE_SOURCE_OPTIONS, hint: hint('value_source'), visible: both(() => true) },
    { path: `${path}.value_type`, label: label('value_type'), kind: 'select', options: VALUE_TYPE_OPTIONS, hint: hint('value_type'), visible: both(() => true) },
    { path: `${path}.const_number`, label: label('const_number'), kind: 'number', hint: hint('const_number'), visible: both(isConst(RtuValueType.Number)) },
    { path: `${path}.const_boolean`, label: label('const_boolean'), kind: 'switch', hint: hint('const_boolean'), visible: both(isConst(RtuValueType.Boolean)) },
    { path: `${path}.const_text`, label: label('const_text'), kind: 'text', hint: hint('const_text'), visible: both(isConst(RtuValueType.String)) },
    { path: `${path}.var_name`, label: label('var_name'), kind: 'text', hint: hint('var_name'), visible: both((p) => at(`${path}.kind`)(p) === RtuValueSource.Var) },
  ];
}

const ms = (path: string, name: string, min: number, hintKey = name): ParamField => ({
  path,
  label: label(name),
  kind: 'number',
  unit: 'ms',
  min,
  hint: hint(hintKey),
});

export function node_param_sections(type: unknown): ParamSection[] {
  const t = type as RtuNodeType;
  const chainSection: ParamSection = {
    key: 'chain',
    title: section('chain'),
    fields: [{ path: 'chain.max_runs', label: label('max_runs'), kind: 'number', min: 0, hint: hint('max_runs') }],
  };
  const trig = (title: string, fields: ParamField[]): ParamSection[] => [{ key: 'trigger', title: section(title), fields }, chainSection];
  const act = (title: string, fields: ParamField[]): ParamSection => ({ key: 'action', title: section(title), fields });
  if (t === T.src_timer) {
    return trig('timer', [
      ms('trigger.period_ms', 'period_ms', 1),
      ms('trigger.start_delay_ms', 'start_delay_ms', 0),
      { path: 'trigger.run_on_boot', label: label('run_on_boot'), kind: 'switch', hint: hint('run_on_boot') },
      ms('trigger.jitter_ms', 'jitter_ms', 0),
    ]);
  }
  if (isAnalogTrigger(t)) {
    const ai = isAiTrigger(t);
    const unit = ai ? 'uA' : 'mV';
    const range = ai ? '0~20000uA' : '0~10000mV';
    const twoBounds = (p: Params) => [RtuCompareOp.Between, RtuCompareOp.Outside].includes(at('trigger.compare_op')(p) as 7);
    return trig('analog_trigger', [
      { path: 'trigger.compare_op', label: label('compare_op'), kind: 'select', options: compareOptions(NUMERIC_OPS), hint: hint('analog_compare_op') },
      { path: 'trigger.threshold1', label: label('threshold1'), kind: 'number', unit, hint: hint('threshold1'), hintParams: { range } },
      { path: 'trigger.threshold2', label: label('threshold2'), kind: 'number', unit, hint: hint('threshold2'), hintParams: { range }, visible: twoBounds },
      { path: 'trigger.hysteresis', label: label('hysteresis'), kind: 'number', min: 0, max: 500, hint: hint('hysteresis'), hintParams: { unit } },
      ms('trigger.debounce_ms', 'debounce_ms', 0, 'analog_debounce_ms'),
    ]);
  }
  if (isDiTrigger(t) || isRelayStateTrigger(t)) {
    return trig('level_trigger', [
      { path: 'trigger.edge', label: label('edge'), kind: 'select', options: EDGE_OPTIONS, hint: hint('edge') },
      ms('trigger.debounce_ms', 'debounce_ms', 0, 'level_debounce_ms'),
      ms('trigger.hold_ms', 'hold_ms', 0),
    ]);
  }
  if (isKeyTrigger(t)) return trig('key_trigger', [ms('trigger.debounce_ms', 'debounce_ms', 0, 'key_debounce_ms')]);
  const notAny = (p: Params) => at('trigger.match_mode')(p) !== RtuMatchMode.Any;
  if (isUartRxTrigger(t)) {
    return trig('uart_rx_trigger', [
      { path: 'trigger.match_mode', label: label('match_mode'), kind: 'select', options: MATCH_OPTIONS, hint: hint('uart_match_mode') },
      { path: 'trigger.data_format', label: label('data_format'), kind: 'select', options: FORMAT_OPTIONS, hint: hint('data_format') },
      { path: 'trigger.pattern', label: label('pattern'), kind: 'textarea', hint: hint('pattern'), visible: notAny },
      ms('trigger.frame_gap_ms', 'frame_gap_ms', 0),
      { path: 'trigger.min_bytes', label: label('min_bytes'), kind: 'number', unit: BYTE_UNIT, min: 0, hint: hint('min_bytes') },
      { path: 'trigger.clear_buffer_after_match', label: label('clear_buffer_after_match'), kind: 'switch', hint: hint('clear_buffer_after_match') },
    ]);
  }
  if (t === T.src_lorawan_rx) {
    return trig('lorawan_rx_trigger', [
      { path: 'trigger.fport_mode', label: label('fport_mode'), kind: 'select', options: FPORT_OPTIONS, hint: hint('fport_mode') },
      {
        path: 'trigger.fport', label: 'FPort', kind: 'number', min: 1, max: 255, hint: hint('fport'),
        visible: (p) => at('trigger.fport_mode')(p) === RtuFportMode.Specific,
      },
      { path: 'trigger.match_mode', label: label('match_mode'), kind: 'select', options: MATCH_OPTIONS, hint: hint('lorawan_match_mode') },
      { path: 'trigger.data_format', label: label('data_format'), kind: 'select', options: FORMAT_OPTIONS, hint: hint('data_format') },
      { path: 'trigger.pattern', label: label('pattern'), kind: 'textarea', hint: hint('lorawan_pattern'), visible: notAny },
    ]);
  }
  if (isRelayCtrl(t)) {
    const pulse = (p: Params) => at('action.action')(p) === RtuRelayAction.Pulse;
    return [
      act('relay_action', [
        { path: 'action.action', label: label('relay_action'), kind: 'select', options: RELAY_OPTIONS, hint: hint('relay_action') },
        { ...ms('action.pulse_ms', 'pulse_ms', 1), visible: pulse },
        { path: 'action.exec_mode', label: label('exec_mode'), kind: 'select', options: EXEC_OPTIONS, hint: hint('exec_mode'), visible: pulse },
      ]),
    ];
  }
  if (isUartTx(t)) {
    return [
      act('uart_tx_action', [
        { path: 'action.payload_mode', label: label('payload_mode'), kind: 'select', options: PAYLOAD_MODE_OPTIONS, hint: hint('uart_payload_mode') },
        { path: 'action.data_format', label: label('data_format'), kind: 'select', options: FORMAT_OPTIONS, hint: hint('tx_data_format'), visible: fixedOnly },
        { path: 'action.payload', label: label('payload'), kind: 'textarea', hint: hint('uart_payload'), visible: fixedOnly },
      ]),
    ];
  }
  if (t === T.act_lorawan_tx) {
    return [
      act('lorawan_tx_action', [
        { path: 'action.fport', label: 'FPort', kind: 'number', min: 1, max: 255, hint: hint('lorawan_tx_fport') },
        { path: 'action.confirmed', label: label('confirmed'), kind: 'switch', hint: hint('confirmed') },
        { path: 'action.payload_mode', label: label('payload_mode'), kind: 'select', options: PAYLOAD_MODE_OPTIONS, hint: hint('lorawan_payload_mode') },
        { path: 'action.data_format', label: label('data_format'), kind: 'select', options: FORMAT_OPTIONS, hint: hint('lorawan_tx_data_format'), visible: fixedOnly },
        { path: 'action.payload', label: label('payload'), kind: 'textarea', hint: hint('lorawan_payload'), visible: fixedOnly },
      ]),
    ];
  }
  if (t === T.act_script_collect) {
    return [
      act('script_collect_action', [
        { path: 'action.result_mode', label: label('result_mode'), kind: 'select', options: SCRIPT_RESULT_OPTIONS, hint: hint('result_mode') },
        { path: 'action.max_recv_bytes', label: label('max_recv_bytes'), kind: 'number', min: 1, max: 230, unit: BYTE_UNIT, hint: hint('max_recv_bytes') },
        ms('action.timeout_ms', 'timeout_ms', 0),
        { path: 'action.failure_payload_hex', label: label('failure_payload_hex'), kind: 'textarea', hint: hint('failure_payload_hex') },
      ]),
    ];
  }
  if (t === T.delay) {
    return [
      act('delay_action', [
        ms('action.delay_ms', 'delay_ms', 0),
        { path: 'action.delay_mode', label: label('delay_mode'), kind: 'select', options: DELAY_OPTIONS, hint: hint('delay_mode') },
      ]),
    ];
  }
  if (t === T.printf) {
    return [
      act('printf_action', [
        { path: 'action.payload_mode', label: label('output_mode'), kind: 'select', options: PAYLOAD_MODE_OPTIONS, hint: hint('printf_payload_mode') },
        { path: 'action.message', label: label('message'), kind: 'textarea', hint: hint('message'), visible: fixedOnly },
        { path: 'action.newline', label: label('newline'), kind: 'switch', hint: hint('newline') },
        { path: 'action.level', label: label('log_level'), kind: 'select', options: LEVEL_OPTIONS, hint: hint('log_level') },
      ]),
    ];
  }
  if (t === T.act_set_var) {
    return [
      act('set_var_action', [
        { path: 'action.var_name', label: label('target_var_name'), kind: 'text', hint: hint('target_var_name') },
        { path: 'action.op', label: label('operation'), kind: 'select', options: SET_VAR_OPTIONS, hint: hint('operation') },
      ]),
      { key: 'action.source', title: section('write_value'), fields: operandFields('action.source') },
    ];
  }
  const twoBounds = (p: Params) => [RtuCompareOp.Between, RtuCompareOp.Outside].includes(at('action.op')(p) as 7);
  return [
    act('if_condition', [
      {
        path: 'action.op', label: label('compare_op'), kind: 'select', hint: hint('if_compare_op'),
        options: (p) => compareOptions(ifOperatorsFor(at('action.left.value_type')(p))),
      },
    ]),
    { key: 'action.left', title: section('left_value'), fields: operandFields('action.left') },
    { key: 'action.right', title: section('right_value'), fields: operandFields('action.right') },
    { key: 'action.right2', title: section('second_right_value'), fields: operandFields('action.right2', twoBounds) },
  ];
}

/** The choices of a template field's source for the flow's script-collect count and the board. */
export function payload_source_options(scriptCollectCount: number, deviceType?: number): ParamOption[] {
  const counts = rtu_analog_counts(deviceType);
  const out: ParamOption[] = [opt(RtuPayloadSource.ConstBytes, 'payload_source.const_bytes')];
  out.push(opt(RtuPayloadSource.Ai1, 'payload_source.ai', { index: 1 }));
  for (let i = 2; i <= Math.min(4, counts.ai); i++) out.push(opt(RtuPayloadSource.Ai1 + i - 1, 'payload_source.ai', { index: i }));
  out.push(opt(RtuPayloadSource.Av1, 'payload_source.av', { index: 1 }));
  for (let i = 2; i <= Math.min(4, counts.av); i++) out.push(opt(RtuPayloadSource.Av1 + i - 1, 'payload_source.av', { index: i }));
  out.push(opt(RtuPayloadSource.RelayStateMask, 'payload_source.relay_mask'));
  const slots = Math.min(Math.max(0, Math.trunc(scriptCollectCount) || 0), 16);
  for (let i = 1; i <= slots; i++) out.push(opt(10 + i, 'payload_source.script_slot', { index: i }));
  return out;
}
