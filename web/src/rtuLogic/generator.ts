// Compiled RTU logic -> C source of the device's user task. The text goes into
// firmware, so it has to compile cleanly on strict embedded compilers: user text
// never leaves its string literal (trigraphs included), a number the target type
// cannot hold is an issue instead of a wrapped or invalid literal, and the same
// program always gives the same text.
import { hexByte, parseHex, toHex } from '../utils/bytes';
import {
  RtuIrCompareOp,
  RtuIrDataFormat,
  RtuIrDelayMode,
  RtuIrExecMode,
  RtuIrOpKind,
  RtuIrPayloadMode,
  RtuIrRelayAction,
  RtuIrSetVarOp,
  RtuIrTriggerEdge,
  RtuIrTriggerKind,
  RtuIrTriggerSourceKind,
  RtuIrValueRefKind,
  RtuIrValueType,
} from './ir';
import { irName } from './irDescription';
import { UART_PAYLOAD_MAX, type IrBlob, type IrChain, type IrOp, type IrProgram, type IrValueRef, type RtuCompileResult, type RtuIrIssue } from './compiler';
import { RtuPayloadSource } from './nodes';
import { appendAll } from '../utils/arrays';
import { catalogIssue } from './issueText';

interface RtuGenerateResult {
  code: string | null;
  issues: RtuIrIssue[];
}

const MAX_SCRIPT_NODES = 16;
const MAX_SCRIPT_SLOTS = 16;
const SCRIPT_RESULT_BYTES = 230;
const U32_MAX = 4294967295;
const FLT_MAX = 3.4028234663852886e38;
const FLT_TRUE_MIN = 1.401298464324817e-45;

// ---- value forms ----

/** Decimal digits truncated toward zero, at least 0, with "U"; null when the value has no such form. */
export function uForm(value: number, max = U32_MAX): string | null {
  const n = Math.trunc(Number(value));
  if (Number.isNaN(n)) return '0U';
  if (n > max) return null;
  return `${Math.max(0, n)}U`;
}

/** A float literal; null when float cannot hold the value (it would become inf or 0). */
export function fForm(value: number): string | null {
  const v = Number(value);
  if (!Number.isFinite(v)) return '0.0f';
  const abs = Math.abs(v);
  if (abs > FLT_MAX || (abs !== 0 && abs < FLT_TRUE_MIN)) return null;
  if (Number.isInteger(v)) return abs >= 1e21 ? `${v}f` : `${v === 0 ? 0 : v}.0f`;
  return `${v}f`;
}

export const byteList = (bytes: readonly number[]): string => (bytes.length ? toHex(bytes, { prefix: '0x', separator: ', ' }) : '0x00');

/** Bytes of hex text: every non-digit dropped, pairs read; null for an odd digit count. */
const hexBytes = (text: string): number[] | null => {
  const bytes = parseHex(text, { separators: 'any' });
  return bytes && Array.from(bytes);
};

function blobBytes(blob: IrBlob): number[] | null {
  if (blob.data_format === RtuIrDataFormat.hex) return hexBytes(blob.data);
  return Array.from(new TextEncoder().encode(blob.data));
}

/**
 * Text for inside a C string literal. Besides the usual escapes, `?` is escaped
 * so no trigraph (`??/` reads as a backslash) can form, and every other control
 * or non-ASCII byte is a three-digit octal escape: the literal is pure ASCII and
 * nothing can close it early.
 */
export function escapeCString(text: string): string {
  return escapeCBytes(new TextEncoder().encode(text));
}

function escapeCBytes(bytes: Uint8Array): string {
  let out = '';
  for (const b of bytes) {
    if (b === 0x5c) out += '\\\\';
    else if (b === 0x22) out += '\\"';
    else if (b === 0x0d) out += '\\r';
    else if (b === 0x0a) out += '\\n';
    else if (b === 0x09) out += '\\t';
    else if (b === 0x3f) out += '\\?';
    else if (b < 0x20 || b >= 0x7f) out += `\\${b.toString(8).padStart(3, '0')}`;
    else out += String.fromCharCode(b);
  }
  return out;
}

/** The longest string literal (in bytes) that C99 requires every compiler to
 * take; adjacent literals count together, so a longer text needs several. */
const C_STRING_LITERAL_MAX_BYTES = 4095;

/** `text` as escaped literal bodies of at most `maxBytes` bytes each, in order,
 * cut between characters; printed one after another they give the same bytes. */
function escapeCStringParts(text: string, maxBytes = C_STRING_LITERAL_MAX_BYTES): string[] {
  const bytes = new TextEncoder().encode(text);
  const parts: string[] = [];
  let at = 0;
  while (at < bytes.length) {
    let end = Math.min(at + maxBytes, bytes.length);
    // Never between the bytes of one UTF-8 character (continuation bytes are 10xxxxxx).
    while (end < bytes.length && end > at + 1 && (bytes[end] & 0xc0) === 0x80) end -= 1;
    parts.push(escapeCBytes(bytes.subarray(at, end)));
    at = end;
  }
  return parts.length ? parts : [''];
}

const COMPARE_NAMES: Record<number, string> = {
  [RtuIrCompareOp.gt]: 'RTU_IR_COMPARE_OP_GT',
  [RtuIrCompareOp.ge]: 'RTU_IR_COMPARE_OP_GE',
  [RtuIrCompareOp.lt]: 'RTU_IR_COMPARE_OP_LT',
  [RtuIrCompareOp.le]: 'RTU_IR_COMPARE_OP_LE',
  [RtuIrCompareOp.eq]: 'RTU_IR_COMPARE_OP_EQ',
  [RtuIrCompareOp.ne]: 'RTU_IR_COMPARE_OP_NE',
  [RtuIrCompareOp.between]: 'RTU_IR_COMPARE_OP_BETWEEN',
  [RtuIrCompareOp.outside]: 'RTU_IR_COMPARE_OP_OUTSIDE',
  [RtuIrCompareOp.delta]: 'RTU_IR_COMPARE_OP_DELTA',
  [RtuIrCompareOp.contains]: 'RTU_IR_COMPARE_OP_CONTAINS',
  [RtuIrCompareOp.prefix]: 'RTU_IR_COMPARE_OP_PREFIX',
  [RtuIrCompareOp.suffix]: 'RTU_IR_COMPARE_OP_SUFFIX',
};
const EDGE_NAMES: Record<number, string> = {
  [RtuIrTriggerEdge.rising]: 'RTU_TRIGGER_EDGE_RISING',
  [RtuIrTriggerEdge.falling]: 'RTU_TRIGGER_EDGE_FALLING',
  [RtuIrTriggerEdge.change]: 'RTU_TRIGGER_EDGE_CHANGE',
  [RtuIrTriggerEdge.high]: 'RTU_TRIGGER_EDGE_HIGH',
  [RtuIrTriggerEdge.low]: 'RTU_TRIGGER_EDGE_LOW',
};

const HELPER_BLOCK = `/* 模板构包公共 helper：把多个字段按顺序拼成原始二进制 payload。 */
static uint32_t rtu_payload_round_to_u32(float value)
{
    if (value <= 0.0f) return 0U;
    return (uint32_t)(value + 0.5f);
}

static bool rtu_payload_append_u8(uint8_t* out, uint16_t cap, uint16_t* len, uint8_t value)
{
    if (out == NULL || len == NULL || *len + 1U > cap) return false;
    out[*len] = value;
    *len += 1U;
    return true;
}

static bool rtu_payload_append_bytes(uint8_t* out, uint16_t cap, uint16_t* len, const uint8_t* data, uint16_t size)
{
    if (out == NULL || len == NULL || data == NULL || *len + size > cap) return false;
    for (uint16_t index = 0U; index < size; ++index)
    {
        out[*len + index] = data[index];
    }
    *len += size;
    return true;
}

static bool rtu_payload_append_u16_be(uint8_t* out, uint16_t cap, uint16_t* len, uint16_t value)
{
    uint8_t bytes[2] = { (uint8_t)((value >> 8) & 0xFFU), (uint8_t)(value & 0xFFU) };
    return rtu_payload_append_bytes(out, cap, len, bytes, 2U);
}

static bool rtu_payload_append_u16_le(uint8_t* out, uint16_t cap, uint16_t* len, uint16_t value)
{
    uint8_t bytes[2] = { (uint8_t)(value & 0xFFU), (uint8_t)((value >> 8) & 0xFFU) };
    return rtu_payload_append_bytes(out, cap, len, bytes, 2U);
}

static bool rtu_payload_append_u32_be(uint8_t* out, uint16_t cap, uint16_t* len, uint32_t value)
{
    uint8_t bytes[4] = {
        (uint8_t)((value >> 24) & 0xFFU),
        (uint8_t)((value >> 16) & 0xFFU),
        (uint8_t)((value >> 8) & 0xFFU),
        (uint8_t)(value & 0xFFU),
    };
    return rtu_payload_append_bytes(out, cap, len, bytes, 4U);
}

static bool rtu_payload_append_u32_le(uint8_t* out, uint16_t cap, uint16_t* len, uint32_t value)
{
    uint8_t bytes[4] = {
        (uint8_t)(value & 0xFFU),
        (uint8_t)((value >> 8) & 0xFFU),
        (uint8_t)((value >> 16) & 0xFFU),
        (uint8_t)((value >> 24) & 0xFFU),
    };
    return rtu_payload_append_bytes(out, cap, len, bytes, 4U);
}`.split('\n');

// ---- issues ----

type IssueParams = Record<string, string | number>;
const CODEGEN_KEYS = 'desktop.rtu.codegen';
const whatKey = (what: string): string => `${CODEGEN_KEYS}.what.${what}`;

/** The generator's issue `id`: its catalog key and parameters, and its text in Simplified Chinese. */
function codegenIssue(level: RtuIrIssue['level'], id: string, params: IssueParams, chain?: number, keyParams?: Record<string, string>): RtuIrIssue {
  const issue = catalogIssue(level, `${CODEGEN_KEYS}.${id}`, params, keyParams);
  if (chain !== undefined) issue.chain_index = chain;
  return issue;
}

/**
 * What float makes of `value` when that is not `value` itself: the shortest
 * decimal that reads back as the same float. Null when float holds the value
 * as written (0.1 counts as held: "0.1f" is the float every reader expects).
 */
export function floatHeld(value: number): string | null {
  const v = Number(value);
  if (!Number.isFinite(v)) return null;
  const single = Math.fround(v);
  if (single === v) return null;
  // A whole float is named exactly (123456789 is held as 123456792).
  if (Number.isInteger(single) && Math.abs(single) < 1e21) return String(single);
  for (let digits = 1; digits <= 9; digits++) {
    const text = single.toPrecision(digits);
    if (Math.fround(Number(text)) === single) return Number(text) === v ? null : String(Number(text));
  }
  return String(single);
}

// ---- generation ----

class Gen {
  issues: RtuIrIssue[];
  blobs = new Map<number, IrBlob>();
  varIndex = new Map<number, number>();
  slotIndex = new Map<number, number>();
  builderWritten = false;

  constructor(
    readonly program: IrProgram,
    issues: RtuIrIssue[],
  ) {
    this.issues = issues;
    for (const b of program.blobs) this.blobs.set(b.id, b);
    program.vars.forEach((v, i) => this.varIndex.set(v.id, i));
    const slots = [...new Set(this.scriptOps().map((op) => op.script_result_slot))].sort((a, b) => a - b);
    slots.forEach((s, i) => this.slotIndex.set(s, i));
  }

  scriptOps(): IrOp[] {
    return this.program.chains.flatMap((c) => c.ops.filter((op) => op.kind === RtuIrOpKind.script_collect));
  }

  /** An issue of catalog text `id` (under the generator's namespace); `chain` absent for the program-wide limits. */
  error(id: string, params: IssueParams = {}, chain?: number, keyParams?: Record<string, string>): void {
    this.issues.push(codegenIssue('error', id, params, chain, keyParams));
  }

  warn(id: string, params: IssueParams = {}, chain?: number, keyParams?: Record<string, string>): void {
    this.issues.push(codegenIssue('warn', id, params, chain, keyParams));
  }

  hasError(chain?: number): boolean {
    return this.issues.some((i) => i.level === 'error' && (chain === undefined || i.chain_index === chain));
  }

  /** U-form, or an issue and a placeholder when the value does not fit the C type. */
  u(value: number, chain: number, what: string, max = U32_MAX, ctype = 'uint32_t'): string {
    const form = uForm(value, max);
    if (form !== null) return form;
    this.error('u_range', { chain, value: String(value), ctype }, chain, { what: whatKey(what) });
    return '0U';
  }

  /**
   * F-form. A value float cannot hold at all is an error; one it holds only
   * rounded (16777217 becomes 16777216, 3.14159265 becomes 3.1415927) is still
   * written, as the number given, and named with the value the device will
   * compute with, so that nobody finds the difference in the field.
   */
  f(value: number, chain: number, what: string): string {
    const form = fForm(value);
    if (form === null) {
      this.error('f_range', { chain, value: String(value) }, chain, { what: whatKey(what) });
      return '0.0f';
    }
    const held = floatHeld(value);
    if (held !== null) this.warn('f_inexact', { chain, value: String(value), held }, chain, { what: whatKey(what) });
    return form;
  }
}

const indent = (lines: string[], spaces: number): string[] => lines.map((l) => (l ? ' '.repeat(spaces) + l : l));

function checkProgram(g: Gen, enabled: IrChain[]): void {
  const scripts = g.scriptOps();
  if (scripts.length > MAX_SCRIPT_NODES) g.error('script_nodes_max', { max: MAX_SCRIPT_NODES });
  if (g.slotIndex.size > MAX_SCRIPT_SLOTS) g.error('script_slots_max', { max: MAX_SCRIPT_SLOTS });
  const claimed = new Map<number, number>();
  for (const chain of enabled) {
    const c = chain.id;
    const kind = chain.trigger.kind;
    if (kind !== RtuIrTriggerKind.timer && kind !== RtuIrTriggerKind.analog && kind !== RtuIrTriggerKind.state) {
      g.error('trigger_unsupported', { kind: irName('trigger', kind) }, c);
    }
    if (kind === RtuIrTriggerKind.timer && chain.trigger.jitter_ms > 0) {
      g.warn('timer_jitter', {}, c);
    }
    for (const op of chain.ops) {
      if (!(op.kind >= RtuIrOpKind.if_condition && op.kind <= RtuIrOpKind.set_var)) {
        g.error('op_unsupported', { kind: irName('op', op.kind) }, c);
      }
      if (op.kind === RtuIrOpKind.script_collect) {
        if (!(op.script_max_recv_bytes >= 1 && op.script_max_recv_bytes <= SCRIPT_RESULT_BYTES)) {
          g.error('script_recv_range', { max: SCRIPT_RESULT_BYTES }, c);
        }
        const slot = op.script_result_slot;
        if (!(slot >= 1 && slot <= MAX_SCRIPT_SLOTS)) g.error('script_slot_range', { max: MAX_SCRIPT_SLOTS }, c);
        else if (claimed.has(slot) && claimed.get(slot) !== c) {
          g.error('script_slot_taken', { slot }, c);
        } else claimed.set(slot, c);
        g.warn('script_placeholder', {}, c);
      }
      if (op.kind === RtuIrOpKind.log && (op.payload_mode || RtuIrPayloadMode.fixed) === RtuIrPayloadMode.fixed) {
        const blob = g.blobs.get(op.message_blob_id);
        if (blob && blob.data_format !== RtuIrDataFormat.ascii) g.error('log_ascii_only', {}, c);
      }
    }
  }
}

function triggerConfig(g: Gen, chain: IrChain): string[] {
  const c = chain.id;
  const t = chain.trigger;
  if (t.kind === RtuIrTriggerKind.timer) {
    return [
      `/* Chain ${c}: timer trigger config. */`,
      `static const rtu_timer_trigger_cfg_t g_chain_timer_cfg_${c} =`,
      '{',
      `    .period_ms = ${g.u(t.period_ms, c, 'period')},`,
      `    .start_delay_ms = ${g.u(t.start_delay_ms, c, 'start_delay')},`,
      `    .run_on_boot = ${t.run_on_boot ? '1U' : '0U'},`,
      '};',
      `static rtu_timer_trigger_state_t g_chain_timer_state_${c} = {0};`,
    ];
  }
  if (t.kind === RtuIrTriggerKind.analog) {
    const ai = t.source_kind === RtuIrTriggerSourceKind.ai;
    return [
      `/* Chain ${c}: analog trigger config, unit is ${ai ? 'uA' : 'mV'}. */`,
      `static const rtu_analog_trigger_cfg_t g_chain_analog_cfg_${c} =`,
      '{',
      `    .source = ${ai ? 'RTU_TRIGGER_SOURCE_AI' : 'RTU_TRIGGER_SOURCE_AV'},`,
      `    .source_index = ${g.u(t.source_index, c, 'channel')},`,
      `    .compare = ${COMPARE_NAMES[t.compare] ?? g.u(t.compare, c, 'compare')},`,
      `    .threshold1 = ${g.f(t.threshold1, c, 'threshold1')},`,
      `    .threshold2 = ${g.f(t.threshold2, c, 'threshold2')},`,
      `    .hysteresis = ${g.f(t.hysteresis, c, 'hysteresis')},`,
      `    .debounce_ms = ${g.u(t.debounce_ms, c, 'debounce')},`,
      '};',
      `static rtu_analog_trigger_state_t g_chain_analog_state_${c} = {0};`,
    ];
  }
  return [
    `/* Chain ${c}: state trigger config. */`,
    `static const rtu_state_trigger_cfg_t g_chain_state_cfg_${c} =`,
    '{',
    `    .source = ${t.source_kind === RtuIrTriggerSourceKind.di ? 'RTU_STATE_TRIGGER_SOURCE_DI' : 'RTU_STATE_TRIGGER_SOURCE_RELAY'},`,
    `    .source_index = ${g.u(t.source_index, c, 'channel')},`,
    `    .edge = ${EDGE_NAMES[t.edge] ?? g.u(t.edge, c, 'edge')},`,
    `    .debounce_ms = ${g.u(t.debounce_ms, c, 'debounce')},`,
    `    .hold_ms = ${g.u(t.hold_ms, c, 'hold')},`,
    '};',
    `static rtu_state_trigger_state_t g_chain_state_state_${c} = {0};`,
  ];
}

const usesTemplate = (op: IrOp): boolean =>
  (op.kind === RtuIrOpKind.uart_tx || op.kind === RtuIrOpKind.lorawan_tx || op.kind === RtuIrOpKind.log) &&
  op.payload_mode === RtuIrPayloadMode.template;

function payloadBuilder(g: Gen, c: number, o: number, op: IrOp): string[] | null {
  const blob = g.blobs.get(op.template_blob_id);
  if (!blob) {
    g.error('template_missing', { chain: c }, c);
    return null;
  }
  let fields: unknown;
  try {
    fields = JSON.parse(blob.data);
  } catch {
    fields = undefined;
  }
  if (!Array.isArray(fields)) {
    g.error('template_json', {}, c);
    return null;
  }
  const lines = [
    `static bool rtu_build_payload_chain_${c}_${o}(uint8_t* out, uint16_t cap, uint16_t* out_len, float trigger_number, uint8_t trigger_bool)`,
    '{',
    '    uint16_t len = 0U;',
    '    float sample = 0.0f;',
    '    bool relay_state = false;',
    '    uint8_t relay_mask = 0U;',
    '',
    '    if (out == NULL || out_len == NULL)',
    '    {',
    '        return false;',
    '    }',
    '',
    '    *out_len = 0U;',
  ];
  const fail = ['{', '    return false;', '}'];
  fields.forEach((raw, i) => {
    const k = i + 1;
    const field = (typeof raw === 'object' && raw !== null ? raw : {}) as { source?: unknown; custom_hex?: unknown };
    const source = Number(field.source ?? 0);
    let block: string[] | null = null;
    if (source === RtuPayloadSource.ConstBytes) {
      const bytes = hexBytes(typeof field.custom_hex === 'string' ? field.custom_hex : '');
      if (bytes === null) g.error('template_hex', { chain: c, field: k }, c);
      else if (bytes.length) {
        block = [
          `/* field ${k}: 固定字节段。 */`,
          `if (!rtu_payload_append_bytes(out, cap, &len, (const uint8_t[]){ ${byteList(bytes)} }, ${bytes.length}U))`,
          ...fail,
        ];
      }
    } else if (source >= RtuPayloadSource.Ai1 && source <= RtuPayloadSource.Av4) {
      const ai = source <= RtuPayloadSource.Ai4;
      const n = ai ? source - RtuPayloadSource.Ai1 + 1 : source - RtuPayloadSource.Av1 + 1;
      block = [
        ai ? `/* field ${k}: 电流 ${n}，固定编码为 4 字节 u32，单位 uA。 */` : `/* field ${k}: 电压 ${n}，固定编码为 4 字节 u32，单位 mV。 */`,
        ai ? `if (!api->ai_get_ua(${n}U, &sample))` : `if (!api->av_get_mv(${n}U, &sample))`,
        ...fail,
        'if (!rtu_payload_append_u32_be(out, cap, &len, rtu_payload_round_to_u32(sample)))',
        ...fail,
      ];
    } else if (source === RtuPayloadSource.RelayStateMask) {
      block = [`/* field ${k}: 4 路继电器状态位图，固定 1 字节，bit0~bit3 对应继电器 1~4。 */`, 'relay_mask = 0U;'];
      for (let r = 1; r <= 4; r++) {
        block.push(`if (!api->relay_get(${r}U, &relay_state)) { return false; }`, `relay_mask |= relay_state ? 0x${hexByte(1 << (r - 1))}U : 0x00U;`);
      }
      block.push('if (!rtu_payload_append_u8(out, cap, &len, relay_mask))');
      appendAll(block, fail);
    } else if (source >= 11 && source <= 26) {
      const t = source - 10;
      const s = g.scriptOps().some((op2) => op2.script_result_slot === t) ? g.slotIndex.get(t) : undefined;
      if (s === undefined) g.error('template_slot_unwritten', { chain: c, field: k, slot: t }, c);
      else {
        block = [
          `/* field ${k}: 追加脚本槽 ${t} 的有效字节。 */`,
          `if (g_script_result_valid[${s}] != 0U && g_script_result_len[${s}] > 0U)`,
          '{',
          `    if (!rtu_payload_append_bytes(out, cap, &len, g_script_result_data[${s}], g_script_result_len[${s}]))`,
          '    {',
          '        return false;',
          '    }',
          '}',
        ];
      }
    } else g.error('template_source', { chain: c, field: k }, c);
    if (block) {
      lines.push('');
      appendAll(lines, indent(block, 4));
    }
  });
  lines.push('', '    *out_len = len;', '    return true;', '}');
  g.builderWritten = true;
  return lines;
}

function pollFunction(g: Gen, chain: IrChain, r: number): string[] {
  const c = chain.id;
  const kind = chain.trigger.kind;
  const [comment, fn, group] =
    kind === RtuIrTriggerKind.timer
      ? [`/* Chain ${c}: timer trigger polling. */`, 'rtu_poll_timer_chain', 'timer']
      : kind === RtuIrTriggerKind.analog
        ? [`/* Chain ${c}: analog trigger polling, actual trigger decision is handled by the device helper. */`, 'rtu_poll_analog_chain', 'analog']
        : [`/* Chain ${c}: state trigger polling. */`, 'rtu_poll_state_chain', 'state'];
  return [
    comment,
    `PLUGIN static void poll_trigger_chain_${c}(uint32_t now_ms)`,
    '{',
    `    rtu_trigger_poll_result_t poll = api->${fn}(&g_chain_runtime[${r}], now_ms, ${g.u(chain.max_runs, c, 'max_runs')}, &g_task_id_chain_${c}, &g_chain_${group}_cfg_${c}, &g_chain_${group}_state_${c});`,
    '',
    '    if (poll == RTU_TRIGGER_POLL_ERROR)',
    '    {',
    '        return;',
    '    }',
    '}',
  ];
}

function numberExpr(g: Gen, v: IrValueRef, c: number): string | null {
  if (v.kind === RtuIrValueRefKind.trigger_value) {
    if (v.value_type === RtuIrValueType.number) return '_ctx.trigger_number';
    g.error('trigger_value_number', {}, c);
    return null;
  }
  if (v.kind === RtuIrValueRefKind.variable) {
    const i = g.varIndex.get(v.var_id);
    if (i === undefined) {
      g.error('var_missing', { id: v.var_id }, c);
      return null;
    }
    return `g_var_slots[${i}].number_value`;
  }
  if (v.kind === RtuIrValueRefKind.const_number) return g.f(v.number_value, c, 'constant');
  g.error('number_expr', {}, c);
  return null;
}

function boolExpr(g: Gen, v: IrValueRef, c: number): string | null {
  if (v.kind === RtuIrValueRefKind.trigger_value) {
    if (v.value_type === RtuIrValueType.boolean) return '(_ctx.trigger_bool != 0U)';
    g.error('trigger_value_bool', {}, c);
    return null;
  }
  if (v.kind === RtuIrValueRefKind.variable) {
    const i = g.varIndex.get(v.var_id);
    if (i === undefined) {
      g.error('var_missing', { id: v.var_id }, c);
      return null;
    }
    return `g_var_slots[${i}].bool_value`;
  }
  if (v.kind === RtuIrValueRefKind.const_boolean) return v.bool_value ? 'true' : 'false';
  g.error('bool_expr', {}, c);
  return null;
}

function fixedPayload(g: Gen, op: IrOp, c: number): number[] | null {
  const blob = g.blobs.get(op.payload_blob_id);
  if (!blob) {
    g.error('payload_blob_missing', {}, c);
    return null;
  }
  const bytes = blobBytes(blob);
  if (bytes === null) g.error('payload_hex', {}, c);
  return bytes;
}

function buildCall(c: number, o: number, what: string): string[] {
  return [
    `uint16_t payload_len_${o} = 0U;`,
    `if (!rtu_build_payload_chain_${c}_${o}(g_payload_buffer_${c}_${o}, sizeof(g_payload_buffer_${c}_${o}), &payload_len_${o}, _ctx.trigger_number, _ctx.trigger_bool))`,
    '{',
    `    api->printf("chain ${c}: ${what} payload build failed\\r\\n");`,
    '    break;',
    '}',
  ];
}

const failing = (condition: string, message: string): string[] => [condition, '{', `    api->printf("${message}\\r\\n");`, '    break;', '}'];

function statements(g: Gen, chain: IrChain, r: number, op: IrOp, o: number): string[] {
  const c = chain.id;
  switch (op.kind) {
    case RtuIrOpKind.if_condition: {
      if (op.compare === RtuIrCompareOp.delta) {
        g.error('if_delta', {}, c);
        return [];
      }
      const lt = op.left.value_type;
      const rt = op.right.value_type;
      if (lt === RtuIrValueType.number && rt === RtuIrValueType.number) {
        const L = numberExpr(g, op.left, c);
        const R = numberExpr(g, op.right, c);
        const R2 = numberExpr(g, op.right2, c);
        if (L === null || R === null || R2 === null) return [];
        const name = COMPARE_NAMES[op.compare] ?? g.u(op.compare, c, 'compare');
        return [`if (!api->rtu_compare_number(${name}, ${L}, ${R}, ${R2}))`, '{', '    break;', '}'];
      }
      if (lt === RtuIrValueType.boolean && rt === RtuIrValueType.boolean) {
        const L = boolExpr(g, op.left, c);
        const R = boolExpr(g, op.right, c);
        if (op.compare !== RtuIrCompareOp.eq && op.compare !== RtuIrCompareOp.ne) {
          g.error('bool_compare', {}, c);
          return [];
        }
        if (L === null || R === null) return [];
        return [`if (!(${L} ${op.compare === RtuIrCompareOp.eq ? '==' : '!='} ${R}))`, '{', '    break;', '}'];
      }
      g.error('condition_types', {}, c);
      return [];
    }
    case RtuIrOpKind.relay_ctrl: {
      const i = g.u(op.relay_index, c, 'relay_index');
      const n = op.relay_index;
      if (op.relay_action === RtuIrRelayAction.on) return failing(`if (!api->relay_set(${i}, true))`, `chain ${c}: relay ${n} on failed`);
      if (op.relay_action === RtuIrRelayAction.off) return failing(`if (!api->relay_set(${i}, false))`, `chain ${c}: relay ${n} off failed`);
      if (op.relay_action === RtuIrRelayAction.toggle) return failing(`if (!api->relay_toggle(${i}))`, `chain ${c}: relay ${n} toggle failed`);
      const pulse = g.u(op.pulse_ms, c, 'pulse');
      if (op.exec_mode === RtuIrExecMode.Async) {
        return failing(
          `if (!api->rtu_relay_pulse_async_start(&g_chain_async_relay_pulse_${c}_${o}, &g_chain_runtime[${r}], ${i}, ${pulse}))`,
          `chain ${c}: relay ${n} async pulse start failed`,
        );
      }
      return [
        ...failing(`if (!api->relay_set(${i}, true))`, `chain ${c}: relay ${n} pulse start failed`),
        `task_sleep(${pulse});`,
        ...failing(`if (!api->relay_set(${i}, false))`, `chain ${c}: relay ${n} pulse end failed`),
      ];
    }
    case RtuIrOpKind.uart_tx: {
      if (op.port !== 1 && op.port !== 2) {
        g.error('uart_port', { port: op.port }, c);
        return [];
      }
      const send = op.port === 1 ? 'api->uart1_send' : 'api->uart2_send';
      if (op.payload_mode === RtuIrPayloadMode.template) {
        return [...buildCall(c, o, `uart${op.port}`), `${send}(g_payload_buffer_${c}_${o}, payload_len_${o});`];
      }
      const bytes = fixedPayload(g, op, c);
      if (!bytes) return [];
      // Also for a program that did not come from the editor's compiler.
      if (bytes.length > UART_PAYLOAD_MAX) {
        g.error('uart_payload_max', { chain: c, index: o + 1, port: op.port, size: bytes.length, max: UART_PAYLOAD_MAX }, c);
        return [];
      }
      return [`static const uint8_t payload_${c}_${o}[] = { ${byteList(bytes)} };`, `${send}((uint8_t*)payload_${c}_${o}, ${bytes.length}U);`];
    }
    case RtuIrOpKind.lorawan_tx: {
      const f = g.u(op.fport, c, 'fport', 255, 'uint8_t');
      const cf = op.confirmed ? 'true' : 'false';
      const sendFailed = `chain ${c}: lorawan send failed`;
      if (op.payload_mode === RtuIrPayloadMode.template) {
        return [
          ...buildCall(c, o, 'lorawan'),
          ...failing(`if (payload_len_${o} > 255U)`, `chain ${c}: lorawan payload too long`),
          ...failing(`if (!api->lorawan_send(g_payload_buffer_${c}_${o}, (uint8_t)payload_len_${o}, ${f}, ${cf}))`, sendFailed),
        ];
      }
      const bytes = fixedPayload(g, op, c);
      if (!bytes) return [];
      if (bytes.length > 255) {
        g.error('lorawan_payload_max', { chain: c }, c);
        return [];
      }
      return [
        `static const uint8_t payload_${c}_${o}[] = { ${byteList(bytes)} };`,
        ...failing(`if (!api->lorawan_send((uint8_t*)payload_${c}_${o}, ${bytes.length}U, ${f}, ${cf}))`, sendFailed),
      ];
    }
    case RtuIrOpKind.script_collect: {
      const s = g.slotIndex.get(op.script_result_slot);
      if (s === undefined) {
        g.error('script_slot_invalid', { chain: c, slot: op.script_result_slot }, c);
        return [];
      }
      return [
        `/* 脚本采集预留位：未来终端接入脚本执行 API 后，把脚本 ${op.script_slot} 的结果写入脚本槽 ${op.script_result_slot}，最大接收长度 ${op.script_max_recv_bytes} 字节。 */`,
        `g_script_result_valid[${s}] = 0U;`,
        `g_script_result_len[${s}] = 0U;`,
      ];
    }
    case RtuIrOpKind.delay: {
      const d = g.u(op.delay_ms, c, 'delay');
      return [op.delay_mode === RtuIrDelayMode.sleep_until ? `task_sleep_until(${d});` : `task_sleep(${d});`];
    }
    case RtuIrOpKind.log: {
      if (op.payload_mode === RtuIrPayloadMode.template) {
        return [
          ...buildCall(c, o, 'print'),
          `for (uint16_t print_index_${o} = 0U; print_index_${o} < payload_len_${o}; ++print_index_${o})`,
          '{',
          `    api->printf("%02X", g_payload_buffer_${c}_${o}[print_index_${o}]);`,
          '}',
          op.newline ? 'api->printf("%s", "\\r\\n");' : 'api->printf("%s", "");',
        ];
      }
      const blob = g.blobs.get(op.message_blob_id);
      if (!blob) {
        g.error('log_blob_missing', { id: op.message_blob_id }, c);
        return [];
      }
      if (blob.data_format !== RtuIrDataFormat.ascii) {
        g.error('log_ascii_only', {}, c);
        return [];
      }
      return escapeCStringParts(op.newline ? `${blob.data}\r\n` : blob.data).map((part) => `api->printf("%s", "${part}");`);
    }
    case RtuIrOpKind.set_var: {
      const v = g.varIndex.get(op.var_id);
      if (v === undefined) {
        g.error('var_missing', { id: op.var_id }, c);
        return [];
      }
      const slot = `g_var_slots[${v}]`;
      if (op.source.value_type === RtuIrValueType.number && op.set_var_op >= RtuIrSetVarOp.set && op.set_var_op <= RtuIrSetVarOp.sub) {
        const E = numberExpr(g, op.source, c);
        if (E === null) return [];
        if (op.set_var_op === RtuIrSetVarOp.set) return [`${slot}.number_value = ${E};`, `${slot}.bool_value = (${E}) != 0.0f;`];
        const sign = op.set_var_op === RtuIrSetVarOp.add ? '+=' : '-=';
        return [`${slot}.number_value ${sign} ${E};`, `${slot}.bool_value = ${slot}.number_value != 0.0f;`];
      }
      if (op.source.value_type === RtuIrValueType.boolean) {
        if (op.set_var_op === RtuIrSetVarOp.add || op.set_var_op === RtuIrSetVarOp.sub) {
          g.error('bool_var_set_only', {}, c);
          return [];
        }
        if (op.set_var_op === RtuIrSetVarOp.set) {
          const B = boolExpr(g, op.source, c);
          if (B === null) return [];
          return [`${slot}.bool_value = ${B};`, `${slot}.number_value = ${B} ? 1.0f : 0.0f;`];
        }
      }
      g.error('var_types', {}, c);
      return [];
    }
    default:
      return [];
  }
}

function chainTask(g: Gen, chain: IrChain, r: number): string[] {
  const c = chain.id;
  const body: string[] = [];
  chain.ops.forEach((op, o) => {
    const lines = statements(g, chain, r, op, o);
    if (!lines.length) return;
    if (body.length) body.push('');
    appendAll(body, indent(lines, 12));
  });
  const rt = `g_chain_runtime[${r}]`;
  const lines = [
    `/* Chain ${c}: execution task, only runs after the trigger task wakes it. */`,
    `PLUGIN static void task_loop_chain_${c}(void)`,
    '{',
    '    task_start(',
    '        float trigger_number;',
    '        uint8_t trigger_bool;',
    '    );',
    '',
    '    for(;;)',
    '    {',
    `        _ctx.trigger_number = ${rt}.trigger_number;`,
    `        _ctx.trigger_bool = ${rt}.trigger_bool;`,
    '',
    '        do',
    '        {',
    ...body,
    '        } while (0);',
    '',
    `        while (${rt}.async_pending > 0U)`,
    '        {',
    '            task_sleep(10U);',
    '        }',
    '',
    `        ${rt}.run_count++;`,
  ];
  if (chain.max_runs > 0) {
    lines.push(`        if (${rt}.run_count >= ${g.u(chain.max_runs, c, 'max_runs')})`, '        {', `            ${rt}.disabled = 1U;`, '        }');
  }
  lines.push(`        ${rt}.busy = 0U;`, '        task_suspend(NULL);', '    }', '', '    task_end();', '}');
  return lines;
}

function spawnBlock(target: string, fn: string, state: string): string[] {
  return [
    `    rc = api->task_spawn(&${target}, ${fn}, 4U, ${state});`,
    '    if (rc != TASK_OK)',
    '    {',
    '        api->printf("task spawn err %d\\r\\n", rc);',
    // A task that failed to start is reported to the loader, not hidden behind success.
    '        return rc;',
    '    }',
    '',
  ];
}

export function generate_rtu_user_task(result: RtuCompileResult): RtuGenerateResult {
  const issues = [...result.issues];
  const program = result.program;
  if (!program || issues.some((i) => i.level === 'error')) return { code: null, issues };
  const g = new Gen(program, issues);
  const enabled = program.chains.filter((c) => c.enabled);
  checkProgram(g, enabled);
  if (g.hasError()) return { code: null, issues };

  const groups = { timer: [] as string[], analog: [] as string[], state: [] as string[], pulses: [] as string[], buffers: [] as string[], builders: [] as string[], polls: [] as string[] };
  const tasks: string[] = [];
  enabled.forEach((chain, r) => {
    const c = chain.id;
    const kind = chain.trigger.kind;
    const config = triggerConfig(g, chain);
    appendAll(kind === RtuIrTriggerKind.timer ? groups.timer : kind === RtuIrTriggerKind.analog ? groups.analog : groups.state, config).push('');
    chain.ops.forEach((op, o) => {
      if (op.kind === RtuIrOpKind.relay_ctrl && op.relay_action === RtuIrRelayAction.pulse && op.exec_mode === RtuIrExecMode.Async) {
        groups.pulses.push(`/* Chain ${c}: async relay pulse runtime for op ${o}. */`, `static rtu_async_relay_pulse_t g_chain_async_relay_pulse_${c}_${o} = {0};`, '');
      }
      if (usesTemplate(op)) {
        const builder = payloadBuilder(g, c, o, op);
        if (builder) appendAll(groups.builders, builder).push('');
        groups.buffers.push(`/* Chain ${c}: template payload buffer for op ${o}. */`, `static uint8_t g_payload_buffer_${c}_${o}[128];`, '');
      }
    });
    appendAll(groups.polls, pollFunction(g, chain, r)).push('');
    const task = chainTask(g, chain, r);
    if (!g.hasError(c)) appendAll(tasks, task).push('');
  });
  if (g.hasError()) return { code: null, issues };

  const S = g.slotIndex.size;
  const lines: string[] = ['#include "user_task.h"', '', 'static rtu_api_t* api = NULL;', 'static task_t g_task_id_trigger = 0U;'];
  for (const chain of enabled) lines.push(`static task_t g_task_id_chain_${chain.id} = 0U;`);
  if (enabled.length) lines.push('');
  lines.push('typedef struct', '{', '    float number_value;', '    bool bool_value;', '} rtu_var_slot_t;');
  if (S > 0) {
    lines.push(
      '',
      '/* 脚本采集结果槽：一个脚本节点对应一个脚本槽，槽内记录有效长度。 */',
      `static uint8_t g_script_result_valid[${S}];`,
      `static uint16_t g_script_result_len[${S}];`,
      `static uint8_t g_script_result_data[${S}][${SCRIPT_RESULT_BYTES}];`,
    );
  }
  lines.push('');
  if (g.builderWritten) appendAll(lines, HELPER_BLOCK).push('');
  lines.push('');
  lines.push(
    `static rtu_var_slot_t g_var_slots[${Math.max(1, program.vars.length)}];`,
    `static rtu_chain_runtime_t g_chain_runtime[${Math.max(1, enabled.length)}];`,
    '',
  );
  for (const group of [groups.timer, groups.analog, groups.state, groups.pulses, groups.buffers, groups.builders, groups.polls]) {
    if (group.length) appendAll(lines, group).push('');
  }
  if (enabled.length) {
    lines.push(
      '/* Unified trigger task: processes timer callbacks and polls trigger sources every 10ms. */',
      'PLUGIN static void task_loop_triggers(void)',
      '{',
      '    task_start();',
      '',
      '    for(;;)',
      '    {',
      '        api->rtu_timer_process();',
      '',
      '        uint32_t now_ms = api->now_ms();',
      '',
      ...enabled.map((c) => `        poll_trigger_chain_${c.id}(now_ms);`),
      '',
      '        task_sleep(10U);',
      '    }',
      '',
      '    task_end();',
      '}',
      '',
    );
  }
  lines.push('');
  appendAll(lines, tasks);
  lines.push(
    'PLUGIN_ENTRY int Init(uint32_t api_addr)',
    '{',
    '    int rc = TASK_ERR_CTX;',
    '    api = (rtu_api_t*)(uintptr_t)api_addr;',
    '    if (api == NULL)',
    '    {',
    '        return -2;',
    '    }',
    '',
    '    api->printf("plugin init\\r\\n");',
  );
  for (const chain of enabled) appendAll(lines, spawnBlock(`g_task_id_chain_${chain.id}`, `task_loop_chain_${chain.id}`, 'TASK_STATE_SUSPENDED'));
  if (enabled.length) appendAll(lines, spawnBlock('g_task_id_trigger', 'task_loop_triggers', 'TASK_STATE_READY'));
  lines.push('    return TASK_OK;', '}', '', 'PLUGIN void funcEnd(void) { return; }');
  const code = `${lines.join('\n').replace(/\n{3,}/g, '\n\n').trim()}\n`;
  return { code, issues };
}
