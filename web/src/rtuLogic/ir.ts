// The linear, typed form of one RTU logic program: chains of a trigger and its
// operations, with the variable and blob tables they refer to by number. The
// classes mirror the native model declarations member for member (a test keeps
// them in step); the compiler itself builds plain records of the same shape.

export enum RtuIrTriggerKind {
  timer = 1,
  analog = 2,
  state = 3,
  key = 4,
  uart_rx = 5,
  lorawan_rx = 6,
}

export enum RtuIrTriggerSourceKind {
  ai = 1,
  av = 2,
  di = 3,
  relay_state = 4,
}

export enum RtuIrKeyKind {
  short = 1,
  long = 2,
}

export enum RtuIrValueType {
  number = 1,
  boolean = 2,
  text = 3,
}

export enum RtuIrValueRefKind {
  trigger_value = 1,
  variable = 2,
  const_number = 3,
  const_boolean = 4,
  const_text = 5,
}

export enum RtuIrCompareOp {
  gt = 1,
  ge = 2,
  lt = 3,
  le = 4,
  eq = 5,
  ne = 6,
  between = 7,
  outside = 8,
  delta = 9,
  contains = 10,
  prefix = 11,
  suffix = 12,
}

export enum RtuIrTriggerEdge {
  rising = 1,
  falling = 2,
  change = 3,
  high = 4,
  low = 5,
}

export enum RtuIrDataFormat {
  ascii = 1,
  hex = 2,
}

export enum RtuIrMatchMode {
  any = 1,
  exact = 2,
  contains = 3,
  prefix = 4,
  suffix = 5,
}

export enum RtuIrRelayAction {
  on = 1,
  off = 2,
  toggle = 3,
  pulse = 4,
}

export enum RtuIrExecMode {
  Sync = 1,
  Async = 2,
}

export enum RtuIrPayloadMode {
  fixed = 1,
  template = 2,
}

export enum RtuIrScriptResultMode {
  raw = 1,
  segments = 2,
}

export enum RtuIrDelayMode {
  sleep = 1,
  sleep_until = 2,
}

export enum RtuIrOpKind {
  if_condition = 1,
  relay_ctrl = 2,
  uart_tx = 3,
  lorawan_tx = 4,
  script_collect = 5,
  delay = 6,
  log = 7,
  set_var = 8,
}

export enum RtuIrSetVarOp {
  set = 1,
  add = 2,
  sub = 3,
}

export enum RtuIrLogLevel {
  info = 1,
  warn = 2,
  error = 3,
}

export class RtuIrValueRef {
  kind: RtuIrValueRefKind = RtuIrValueRefKind.trigger_value;
  value_type: RtuIrValueType = RtuIrValueType.number;
  number_value: number = 0;
  bool_value: boolean = false;
  blob_id: number = 0;
  var_id: number = 0;

  constructor(init?: Partial<RtuIrValueRef>) {
    if (!init) return;
    if (init.kind !== undefined) this.kind = init.kind;
    if (init.value_type !== undefined) this.value_type = init.value_type;
    if (init.number_value !== undefined) this.number_value = init.number_value;
    if (init.bool_value !== undefined) this.bool_value = init.bool_value;
    if (init.blob_id !== undefined) this.blob_id = init.blob_id;
    if (init.var_id !== undefined) this.var_id = init.var_id;
  }
}

export class RtuIrVarDef {
  id: number = 0;
  name: string = "";
  value_type: RtuIrValueType = RtuIrValueType.number;

  constructor(init?: Partial<RtuIrVarDef>) {
    if (!init) return;
    if (init.id !== undefined) this.id = init.id;
    if (init.name !== undefined) this.name = init.name;
    if (init.value_type !== undefined) this.value_type = init.value_type;
  }
}

export class RtuIrBlob {
  id: number = 0;
  data_format: RtuIrDataFormat = RtuIrDataFormat.ascii;
  data: string = "";

  constructor(init?: Partial<RtuIrBlob>) {
    if (!init) return;
    if (init.id !== undefined) this.id = init.id;
    if (init.data_format !== undefined) this.data_format = init.data_format;
    if (init.data !== undefined) this.data = init.data;
  }
}

export class RtuIrTrigger {
  kind: RtuIrTriggerKind = RtuIrTriggerKind.timer;
  source_kind: number = 0;
  source_index: number = 0;
  key_kind: number = 0;
  compare: number = 0;
  edge: number = 0;
  threshold1: number = 0;
  threshold2: number = 0;
  hysteresis: number = 0;
  debounce_ms: number = 0;
  hold_ms: number = 0;
  period_ms: number = 0;
  start_delay_ms: number = 0;
  run_on_boot: boolean = false;
  jitter_ms: number = 0;
  match_mode: number = 0;
  data_format: number = 0;
  pattern_blob_id: number = 0;
  frame_gap_ms: number = 0;
  min_bytes: number = 0;
  clear_buffer_after_match: boolean = false;
  fport_filter: number = 0;

  constructor(init?: Partial<RtuIrTrigger>) {
    if (!init) return;
    if (init.kind !== undefined) this.kind = init.kind;
    if (init.source_kind !== undefined) this.source_kind = init.source_kind;
    if (init.source_index !== undefined) this.source_index = init.source_index;
    if (init.key_kind !== undefined) this.key_kind = init.key_kind;
    if (init.compare !== undefined) this.compare = init.compare;
    if (init.edge !== undefined) this.edge = init.edge;
    if (init.threshold1 !== undefined) this.threshold1 = init.threshold1;
    if (init.threshold2 !== undefined) this.threshold2 = init.threshold2;
    if (init.hysteresis !== undefined) this.hysteresis = init.hysteresis;
    if (init.debounce_ms !== undefined) this.debounce_ms = init.debounce_ms;
    if (init.hold_ms !== undefined) this.hold_ms = init.hold_ms;
    if (init.period_ms !== undefined) this.period_ms = init.period_ms;
    if (init.start_delay_ms !== undefined) this.start_delay_ms = init.start_delay_ms;
    if (init.run_on_boot !== undefined) this.run_on_boot = init.run_on_boot;
    if (init.jitter_ms !== undefined) this.jitter_ms = init.jitter_ms;
    if (init.match_mode !== undefined) this.match_mode = init.match_mode;
    if (init.data_format !== undefined) this.data_format = init.data_format;
    if (init.pattern_blob_id !== undefined) this.pattern_blob_id = init.pattern_blob_id;
    if (init.frame_gap_ms !== undefined) this.frame_gap_ms = init.frame_gap_ms;
    if (init.min_bytes !== undefined) this.min_bytes = init.min_bytes;
    if (init.clear_buffer_after_match !== undefined) this.clear_buffer_after_match = init.clear_buffer_after_match;
    if (init.fport_filter !== undefined) this.fport_filter = init.fport_filter;
  }
}

export class RtuIrOp {
  kind: RtuIrOpKind = RtuIrOpKind.if_condition;
  compare: number = 0;
  left: RtuIrValueRef = new RtuIrValueRef();
  right: RtuIrValueRef = new RtuIrValueRef();
  right2: RtuIrValueRef = new RtuIrValueRef();
  relay_index: number = 0;
  relay_action: number = 0;
  pulse_ms: number = 0;
  exec_mode: number = 0;
  payload_mode: number = 0;
  port: number = 0;
  data_format: number = 0;
  payload_blob_id: number = 0;
  template_blob_id: number = 0;
  fport: number = 0;
  confirmed: boolean = false;
  script_slot: number = 0;
  script_result_slot: number = 0;
  script_result_mode: number = 0;
  script_extract_blob_id: number = 0;
  script_failure_blob_id: number = 0;
  script_max_recv_bytes: number = 0;
  timeout_ms: number = 0;
  delay_ms: number = 0;
  delay_mode: number = 0;
  log_level: number = 0;
  message_blob_id: number = 0;
  newline: boolean = false;
  var_id: number = 0;
  set_var_op: number = 0;
  source: RtuIrValueRef = new RtuIrValueRef();

  constructor(init?: Partial<RtuIrOp>) {
    if (!init) return;
    if (init.kind !== undefined) this.kind = init.kind;
    if (init.compare !== undefined) this.compare = init.compare;
    if (init.left !== undefined) this.left = init.left;
    if (init.right !== undefined) this.right = init.right;
    if (init.right2 !== undefined) this.right2 = init.right2;
    if (init.relay_index !== undefined) this.relay_index = init.relay_index;
    if (init.relay_action !== undefined) this.relay_action = init.relay_action;
    if (init.pulse_ms !== undefined) this.pulse_ms = init.pulse_ms;
    if (init.exec_mode !== undefined) this.exec_mode = init.exec_mode;
    if (init.payload_mode !== undefined) this.payload_mode = init.payload_mode;
    if (init.port !== undefined) this.port = init.port;
    if (init.data_format !== undefined) this.data_format = init.data_format;
    if (init.payload_blob_id !== undefined) this.payload_blob_id = init.payload_blob_id;
    if (init.template_blob_id !== undefined) this.template_blob_id = init.template_blob_id;
    if (init.fport !== undefined) this.fport = init.fport;
    if (init.confirmed !== undefined) this.confirmed = init.confirmed;
    if (init.script_slot !== undefined) this.script_slot = init.script_slot;
    if (init.script_result_slot !== undefined) this.script_result_slot = init.script_result_slot;
    if (init.script_result_mode !== undefined) this.script_result_mode = init.script_result_mode;
    if (init.script_extract_blob_id !== undefined) this.script_extract_blob_id = init.script_extract_blob_id;
    if (init.script_failure_blob_id !== undefined) this.script_failure_blob_id = init.script_failure_blob_id;
    if (init.script_max_recv_bytes !== undefined) this.script_max_recv_bytes = init.script_max_recv_bytes;
    if (init.timeout_ms !== undefined) this.timeout_ms = init.timeout_ms;
    if (init.delay_ms !== undefined) this.delay_ms = init.delay_ms;
    if (init.delay_mode !== undefined) this.delay_mode = init.delay_mode;
    if (init.log_level !== undefined) this.log_level = init.log_level;
    if (init.message_blob_id !== undefined) this.message_blob_id = init.message_blob_id;
    if (init.newline !== undefined) this.newline = init.newline;
    if (init.var_id !== undefined) this.var_id = init.var_id;
    if (init.set_var_op !== undefined) this.set_var_op = init.set_var_op;
    if (init.source !== undefined) this.source = init.source;
  }
}

export class RtuIrChain {
  id: number = 0;
  enabled: boolean = false;
  max_runs: number = 0;
  trigger: RtuIrTrigger = new RtuIrTrigger();
  ops: Array<RtuIrOp> = [];

  constructor(init?: Partial<RtuIrChain>) {
    if (!init) return;
    if (init.id !== undefined) this.id = init.id;
    if (init.enabled !== undefined) this.enabled = init.enabled;
    if (init.max_runs !== undefined) this.max_runs = init.max_runs;
    if (init.trigger !== undefined) this.trigger = init.trigger;
    if (init.ops !== undefined) this.ops = init.ops;
  }
}

export class RtuIrProgram {
  version: number = 0;
  vars: Array<RtuIrVarDef> = [];
  blobs: Array<RtuIrBlob> = [];
  chains: Array<RtuIrChain> = [];

  constructor(init?: Partial<RtuIrProgram>) {
    if (!init) return;
    if (init.version !== undefined) this.version = init.version;
    if (init.vars !== undefined) this.vars = init.vars;
    if (init.blobs !== undefined) this.blobs = init.blobs;
    if (init.chains !== undefined) this.chains = init.chains;
  }
}
