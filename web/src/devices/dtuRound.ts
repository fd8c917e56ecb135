// The DTU collection plan ("DTU round") records as they travel on the wire, the
// plan validator and the revision rule. All multi-byte fields are big-endian.
import { clamp_dtu_round_capabilities, dtu_round_output_bytes, dtu_round_point_count } from './capabilities';
import { DtuCollectionMode } from './model/enums';
import { DtuRoundCapabilities, DtuRoundConfig, DtuRoundField, DtuRoundResult, DtuRoundStatus, DtuRoundTask } from './model/dtuRoundRecords';

// The records themselves are the model's classes; the codecs below read and write them.
export { DtuRoundCapabilities, DtuRoundResult, DtuRoundStatus };

const DTU_ROUND_CAPABILITIES_LENGTH = 16;
const DTU_ROUND_CONTROL_LENGTH = 16;
const DTU_ROUND_TASK_LENGTH = 12;
const DTU_ROUND_FIELD_LENGTH = 8;
const DTU_ROUND_STATUS_LENGTH = 26;
const DTU_ROUND_RESULT_PAGE_LENGTH = 48;
export const DTU_ROUND_RESULT_PAGE_BYTES = 36;
const DTU_ROUND_MAX_RESULT_BYTES = 512;

export interface DtuRoundControlRecord {
  mode: number;
  task_count: number;
  field_count: number;
  period_s: number;
  revision: number;
}

interface DtuRoundResultPage {
  page: number;
  total: number;
  valid_fields: number;
  round: number;
  data: number[];
}

/** A plan as the editor and the model hold it; missing members read as absent. */
export interface DtuRoundPlan {
  mode?: unknown;
  period_s?: unknown;
  revision?: unknown;
  tasks?: readonly Record<string, unknown>[];
  fields?: readonly Record<string, unknown>[];
}

type Bytes = ArrayLike<number>;

const LENGTH_ERROR = 'Invalid DTU round response length';

function requireLength(bytes: Bytes, length: number): void {
  if (!bytes || bytes.length !== length) throw new Error(LENGTH_ERROR);
}

const rd = (b: Bytes, at: number, width: number): number => {
  let v = 0;
  for (let i = 0; i < width; i += 1) v = v * 256 + (b[at + i] & 0xff);
  return v;
};

const wr = (out: number[], at: number, width: number, value: number): void => {
  let v = Math.max(0, Math.trunc(Number(value) || 0));
  for (let i = width - 1; i >= 0; i -= 1) {
    out[at + i] = v % 256;
    v = Math.floor(v / 256);
  }
};

const num = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

export function decode_dtu_round_capabilities(bytes: Bytes): DtuRoundCapabilities {
  requireLength(bytes, DTU_ROUND_CAPABILITIES_LENGTH);
  const caps: DtuRoundCapabilities = {
    version: bytes[0],
    max_tasks: bytes[1],
    max_fields: bytes[2],
    max_packets: bytes[3],
    max_registers: bytes[4],
    port_mask: bytes[5],
    header_len: bytes[6],
    flags: bytes[7],
    max_output_bytes: rd(bytes, 8, 2),
    min_timeout_ms: rd(bytes, 10, 2),
    max_timeout_ms: rd(bytes, 12, 2),
    max_retries: bytes[14],
  };
  const within = (v: number, lo: number, hi: number) => v >= lo && v <= hi;
  const ok =
    caps.version === 3 &&
    caps.header_len === 4 &&
    within(caps.max_tasks, 1, 16) &&
    within(caps.max_fields, 1, 32) &&
    within(caps.max_packets, 1, 4) &&
    within(caps.max_registers, 1, 125) &&
    within(caps.port_mask, 1, 3) &&
    within(caps.max_output_bytes, 1, DTU_ROUND_MAX_RESULT_BYTES) &&
    caps.min_timeout_ms >= 10 &&
    caps.max_timeout_ms <= 10000 &&
    caps.max_timeout_ms >= caps.min_timeout_ms &&
    caps.max_retries <= 2 &&
    bytes[15] === 0;
  if (!ok) throw new Error('Unsupported DTU round capabilities');
  return caps;
}

export function encodeDtuRoundCapabilities(caps: DtuRoundCapabilities): number[] {
  const out = new Array<number>(DTU_ROUND_CAPABILITIES_LENGTH).fill(0);
  out[0] = caps.version;
  out[1] = caps.max_tasks;
  out[2] = caps.max_fields;
  out[3] = caps.max_packets;
  out[4] = caps.max_registers;
  out[5] = caps.port_mask;
  out[6] = caps.header_len;
  out[7] = caps.flags;
  wr(out, 8, 2, caps.max_output_bytes);
  wr(out, 10, 2, caps.min_timeout_ms);
  wr(out, 12, 2, caps.max_timeout_ms);
  out[14] = caps.max_retries;
  return out;
}

export function decode_dtu_round_control(bytes: Bytes): DtuRoundControlRecord {
  requireLength(bytes, DTU_ROUND_CONTROL_LENGTH);
  const record = {
    mode: bytes[1],
    task_count: bytes[2],
    field_count: bytes[3],
    period_s: rd(bytes, 4, 4),
    revision: rd(bytes, 8, 4),
  };
  const tailZero = bytes[12] === 0 && bytes[13] === 0 && bytes[14] === 0 && bytes[15] === 0;
  if (bytes[0] !== 0 || record.mode > 1 || record.task_count > 16 || record.field_count > 32 || !tailZero) {
    throw new Error('Invalid DTU round control');
  }
  return record;
}

export function encode_dtu_round_control(plan: DtuRoundPlan): number[] {
  const out = new Array<number>(DTU_ROUND_CONTROL_LENGTH).fill(0);
  out[1] = num(plan.mode) & 0xff;
  out[2] = (plan.tasks?.length ?? 0) & 0xff;
  out[3] = (plan.fields?.length ?? 0) & 0xff;
  wr(out, 4, 4, num(plan.period_s));
  wr(out, 8, 4, num(plan.revision));
  return out;
}

export function encode_dtu_round_task(task: Record<string, unknown>, index: number): number[] {
  const out = new Array<number>(DTU_ROUND_TASK_LENGTH).fill(0);
  out[0] = index & 0xff;
  out[1] = num(task.id) & 0xff;
  out[2] = num(task.port) & 0xff;
  out[3] = num(task.slave) & 0xff;
  out[4] = num(task.function) & 0xff;
  out[5] = num(task.retries) & 0xff;
  wr(out, 6, 2, num(task.start));
  wr(out, 8, 2, num(task.count));
  wr(out, 10, 2, num(task.timeout_ms));
  return out;
}

export function decode_dtu_round_task(bytes: Bytes, index: number): DtuRoundTask {
  requireLength(bytes, DTU_ROUND_TASK_LENGTH);
  if (bytes[0] !== index) throw new Error('Unexpected DTU task index');
  return {
    id: bytes[1],
    port: bytes[2],
    slave: bytes[3],
    function: bytes[4],
    retries: bytes[5],
    start: rd(bytes, 6, 2),
    count: rd(bytes, 8, 2),
    timeout_ms: rd(bytes, 10, 2),
  };
}

export function encode_dtu_round_field(field: Record<string, unknown>, index: number): number[] {
  const out = new Array<number>(DTU_ROUND_FIELD_LENGTH).fill(0);
  out[0] = index & 0xff;
  out[1] = num(field.task_id) & 0xff;
  out[2] = num(field.packet_id) & 0xff;
  wr(out, 4, 2, num(field.offset));
  wr(out, 6, 2, num(field.count));
  return out;
}

export function decode_dtu_round_field(bytes: Bytes, index: number): DtuRoundField {
  requireLength(bytes, DTU_ROUND_FIELD_LENGTH);
  if (bytes[0] !== index || bytes[3] !== 0) throw new Error('Invalid DTU field response');
  return { task_id: bytes[1], packet_id: bytes[2], offset: rd(bytes, 4, 2), count: rd(bytes, 6, 2) };
}

export function decode_dtu_round_status(bytes: Bytes): DtuRoundStatus {
  requireLength(bytes, DTU_ROUND_STATUS_LENGTH);
  const ok =
    bytes[0] === 2 && bytes[1] <= 4 && bytes[2] <= 1 && (bytes[3] <= 15 || bytes[3] === 255) && bytes[22] <= 5;
  if (!ok) throw new Error('Invalid DTU round status');
  return {
    version: bytes[0],
    phase: bytes[1],
    test: bytes[2] === 1,
    task_index: bytes[3],
    session: rd(bytes, 4, 4),
    round: rd(bytes, 8, 4),
    valid_fields: rd(bytes, 12, 4),
    elapsed_ms: rd(bytes, 16, 4),
    completed_tasks: rd(bytes, 20, 2),
    failed_tasks: rd(bytes, 24, 2),
    last_error: bytes[22],
    last_exception: bytes[23],
  };
}

export function decode_dtu_round_result_page(bytes: Bytes, page: number): DtuRoundResultPage {
  requireLength(bytes, DTU_ROUND_RESULT_PAGE_LENGTH);
  const count = bytes[1];
  const total = rd(bytes, 10, 2);
  const expected = Math.min(DTU_ROUND_RESULT_PAGE_BYTES, Math.max(0, total - DTU_ROUND_RESULT_PAGE_BYTES * page));
  if (bytes[0] !== page || page > 14 || total > DTU_ROUND_MAX_RESULT_BYTES || count !== expected) {
    throw new Error('Invalid DTU result page');
  }
  const data: number[] = [];
  for (let i = 0; i < count; i += 1) data.push(bytes[12 + i]);
  return { page, total, valid_fields: rd(bytes, 2, 4), round: rd(bytes, 6, 4), data };
}

export function encodeDtuRoundResultPage(page: DtuRoundResultPage): number[] {
  const out = new Array<number>(DTU_ROUND_RESULT_PAGE_LENGTH).fill(0);
  out[0] = page.page;
  out[1] = page.data.length;
  wr(out, 2, 4, page.valid_fields);
  wr(out, 6, 4, page.round);
  wr(out, 10, 2, page.total);
  page.data.forEach((b, i) => (out[12 + i] = b & 0xff));
  return out;
}

// ---- plan identity ----

const TASK_KEYS = ['id', 'port', 'slave', 'function', 'retries', 'start', 'count', 'timeout_ms'] as const;
const FIELD_KEYS = ['task_id', 'packet_id', 'offset', 'count'] as const;

function pick<K extends string>(record: Record<string, unknown> | null | undefined, keys: readonly K[]): Record<K, unknown> {
  const out = {} as Record<K, unknown>;
  for (const key of keys) out[key] = record?.[key];
  return out;
}

/** The plan without its revision: two plans are the same plan when their keys serialise equally. */
export function dtu_round_plan_key(plan: DtuRoundPlan | null | undefined) {
  return {
    mode: plan?.mode,
    period_s: plan?.period_s,
    tasks: (plan?.tasks ?? []).map((t) => pick(t, TASK_KEYS)),
    fields: (plan?.fields ?? []).map((f) => pick(f, FIELD_KEYS)),
  };
}

/** A plan as a new `DtuRoundConfig` of `DtuRoundTask` and `DtuRoundField` instances; a field keeps its packet. */
export function copy_dtu_round_config(plan: DtuRoundPlan | null | undefined): DtuRoundConfig {
  const p = plan ?? new DtuRoundConfig();
  return new DtuRoundConfig({
    mode: p.mode as number,
    period_s: p.period_s as number,
    revision: p.revision as number,
    tasks: (p.tasks ?? []).map((t) => new DtuRoundTask(t as Partial<DtuRoundTask>)),
    fields: (p.fields ?? []).map((f) => new DtuRoundField(f as Partial<DtuRoundField>)),
  });
}

/**
 * Fields that select registers anew, each register in the packet `previous`
 * put it in (packet 0 for a register it did not select): the engineer's
 * selection never moves a register the device already reports to another packet.
 * With `extend`, a register `previous` did not select that continues a field
 * (a task grown with all its registers selected) joins that field's packet.
 */
export function keepPacketIds(
  fields: readonly DtuRoundField[],
  previous: DtuRoundPlan | null | undefined,
  { extend = false }: { extend?: boolean } = {},
): DtuRoundField[] {
  const packetOf = new Map<string, number>();
  for (const f of (previous?.fields ?? []) as Partial<DtuRoundField>[]) {
    for (let o = num(f.offset); o < num(f.offset) + num(f.count); o += 1) {
      const key = `${String(f.task_id)}:${o}`;
      if (!packetOf.has(key)) packetOf.set(key, num(f.packet_id));
    }
  }
  const out: DtuRoundField[] = [];
  for (const f of fields) {
    let before: number | undefined;
    for (let o = f.offset; o < f.offset + f.count; o += 1) {
      const packet = packetOf.get(`${String(f.task_id)}:${o}`) ?? (extend ? before : undefined) ?? 0;
      out.push(new DtuRoundField({ task_id: f.task_id, packet_id: packet, offset: o, count: 1 }));
      before = packet;
    }
  }
  return out;
}

const isWhole = (v: unknown): v is number => Number.isInteger(v);

/**
 * Report fields rebuilt from the items they select: grouped by task in task
 * order, each a maximal run of consecutive offsets in one packet, no overlaps;
 * every register stays in its packet. A plan with a malformed field keeps its
 * fields, so the validator can point at it.
 */
export function normalize_dtu_round_config(plan: DtuRoundPlan | null | undefined): DtuRoundConfig {
  const copy = copy_dtu_round_config(plan);
  const taskCount = (id: unknown) => copy.tasks.find((t) => t.id === id)?.count;
  const malformed = copy.fields.some((f) => {
    const count = taskCount(f.task_id);
    return !isWhole(f.offset) || !isWhole(f.count) || f.offset < 0 || f.count < 1 || !isWhole(count) || count < f.offset + f.count;
  });
  if (malformed) return copy;
  // Register offset -> packet, per task; the first field that selects a register places it.
  const selection = new Map<unknown, Map<number, number>>();
  for (const f of copy.fields) {
    const count = taskCount(f.task_id) as number;
    const set = selection.get(f.task_id) ?? new Map<number, number>();
    for (let o = Math.max(0, f.offset); o < Math.min(count, f.offset + f.count); o += 1) if (!set.has(o)) set.set(o, num(f.packet_id));
    selection.set(f.task_id, set);
  }
  const fields: DtuRoundField[] = [];
  for (const task of copy.tasks) {
    const selected = selection.get(task.id) ?? new Map<number, number>();
    const offsets = [...selected.keys()].filter((o) => isWhole(o) && o >= 0 && o < task.count).sort((a, b) => a - b);
    let last: DtuRoundField | undefined;
    for (const offset of offsets) {
      const packet = selected.get(offset) ?? 0;
      if (last && last.offset + last.count === offset && last.packet_id === packet) last.count += 1;
      else {
        last = new DtuRoundField({ task_id: task.id, packet_id: packet, offset, count: 1 });
        fields.push(last);
      }
    }
    selection.delete(task.id);
  }
  copy.fields = fields;
  return copy;
}

/**
 * The comparison form of a plan: mode, period and the declared members of tasks
 * and fields, in that order, without the revision. With `normalised`, the plan is
 * first brought to its normal form, so a plan that differs only in how its
 * fields are cut compares equal.
 */
export function dtu_round_plan_snapshot(plan: DtuRoundPlan | null | undefined, normalised = false) {
  const source = normalised ? normalize_dtu_round_config(plan) : (plan ?? new DtuRoundConfig());
  return dtu_round_plan_key(source as DtuRoundPlan);
}

export const samePlanKey = (a: DtuRoundPlan | null | undefined, b: DtuRoundPlan | null | undefined): boolean =>
  JSON.stringify(dtu_round_plan_key(a)) === JSON.stringify(dtu_round_plan_key(b));

/** Revisions only grow; 0 means "no committed plan", so the wrap skips it. */
export function next_dtu_round_revision(revision: unknown): number {
  const next = (Math.trunc(num(revision)) + 1) % 2 ** 32;
  return next === 0 ? 1 : next;
}

// ---- validation ----

export interface DtuRoundIssue {
  path: string;
  key: string;
}

const isInt = (v: unknown, lo: number, hi: number): boolean => Number.isInteger(v) && (v as number) >= lo && (v as number) <= hi;

/**
 * Every rule a plan breaks, in a fixed order, each with the part of the plan it
 * names. With `clamp` the editor's tighter limits apply (see
 * `clamp_dtu_round_capabilities`); the engine checks a plan read from the device
 * against what the device itself advertises.
 */
export function validate_dtu_round_config(
  plan: DtuRoundPlan | null | undefined,
  capabilities: DtuRoundCapabilities | null | undefined,
  clamp = true,
): DtuRoundIssue[] {
  const issues: DtuRoundIssue[] = [];
  const add = (path: string, key = 'dtuRound.invalid') => issues.push({ path, key });
  const given = capabilities ?? new DtuRoundCapabilities();
  const caps = clamp ? clamp_dtu_round_capabilities({ ...given }) : given;
  if (!(caps.version === 3 && caps.header_len === 4)) add('', 'dtuRound.unsupported');
  const mode = plan?.mode;
  if (mode !== DtuCollectionMode.Independent && mode !== DtuCollectionMode.Combined) add('mode');
  if (!Array.isArray(plan?.tasks) || !Array.isArray(plan?.fields)) add('tasks');
  const tasks: readonly Record<string, unknown>[] = Array.isArray(plan?.tasks) ? plan.tasks : [];
  const fields: readonly Record<string, unknown>[] = Array.isArray(plan?.fields) ? plan.fields : [];
  const combined = mode === DtuCollectionMode.Combined;
  if (tasks.length > caps.max_tasks || (combined && tasks.length === 0)) add('tasks');
  if ((tasks.length === 0) !== (fields.length === 0)) add('fields');
  if (fields.length > caps.max_fields || (combined && fields.length === 0)) add('fields');
  const emptyIndependent = mode === DtuCollectionMode.Independent && tasks.length === 0 && fields.length === 0 && plan?.period_s === 0;
  if (!isInt(plan?.period_s, 1, 86400) && !emptyIndependent) add('period_s');

  const ids = new Set<unknown>();
  tasks.forEach((t, i) => {
    const at = (k: string) => `tasks[${i}].${k}`;
    if (!isInt(t.id, 1, 255) || ids.has(t.id)) add(at('id'));
    ids.add(t.id);
    if (!isInt(t.port, 0, 1) || (caps.port_mask & (1 << (t.port as number))) === 0) add(at('port'));
    if (!isInt(t.slave, 1, 247)) add(at('slave'));
    if (!isInt(t.function, 1, 4)) add(at('function'));
    else if ((t.function === 1 || t.function === 2) && (caps.flags & 2) === 0) add(at('function'), 'dtuRound.bitFirmwareRequired');
    if (!isInt(t.start, 0, 65535)) add(at('start'));
    if (!isInt(t.count, 1, caps.max_registers) || !isInt(t.start, 0, 65535) || (t.start as number) + (t.count as number) > 65536) add(at('count'));
    if (!isInt(t.timeout_ms, caps.min_timeout_ms, caps.max_timeout_ms)) add(at('timeout_ms'));
    if (!isInt(t.retries, 0, caps.max_retries)) add(at('retries'));
  });

  const taskIndex = (id: unknown) => tasks.findIndex((t) => t.id === id);
  fields.forEach((f, i) => {
    const at = (k: string) => `fields[${i}].${k}`;
    const index = taskIndex(f.task_id);
    const task = index >= 0 ? tasks[index] : undefined;
    if (!task) add(at('task_id'));
    if (!isInt(f.packet_id, 0, caps.max_packets - 1)) add(at('packet_id'));
    // A single-packet report is assembled in plan order, so fields must follow it.
    if (caps.max_packets === 1 && i > 0) {
      const prev = fields[i - 1];
      const prevIndex = taskIndex(prev.task_id);
      const follows =
        (prevIndex >= 0 && index >= 0 && prevIndex < index) ||
        (prevIndex >= 0 && prevIndex === index && num(prev.offset) + num(prev.count) <= num(f.offset));
      if (!follows) add(at('offset'));
    }
    const inside = isInt(f.offset, 0, 65535) && isInt(f.count, 1, caps.max_registers) && !!task && num(f.offset) + num(f.count) <= num(task.count);
    if (!inside) add(at('count'));
  });
  if ((clamp || caps.max_packets === 1) && dtu_round_point_count({ fields } as never) > 100) add('fields');
  if (dtu_round_output_bytes({ tasks, fields } as never) > caps.max_output_bytes) add('fields');
  return issues;
}
