// The DTU's collection-plan executor: capabilities, the committed plan (written
// record by record, committed by the control record), the status of the
// executor, test rounds and their paged results.
import { Code, REPLY_OK, REPLY_REFUSED, REPLY_UNSUPPORTED, REPLY_BUSY } from './codes';
import type { Reply } from './behaviours';
import type { Bytes } from './model';

/** What the executor can do, as its 16-byte capabilities record carries it. */
export interface EmulatedDtuRoundCapabilities {
  version: number;
  max_tasks: number;
  max_fields: number;
  max_packets: number;
  max_registers: number;
  port_mask: number;
  header_len: number;
  flags: number;
  max_output_bytes: number;
  min_timeout_ms: number;
  max_timeout_ms: number;
  max_retries: number;
}

/** The executor's state, as its 26-byte status record carries it. */
export interface EmulatedDtuRoundStatus {
  version: number;
  phase: number;
  test: number;
  task_index: number;
  session: number;
  round: number;
  valid_fields: number;
  elapsed_ms: number;
  completed_tasks: number;
  last_error: number;
  last_exception: number;
  failed_tasks: number;
}

/** Result bytes carried by one page of the result record. */
const RESULT_PAGE_BYTES = 36;

/** A record's fields in wire order: name and width in bytes, big-endian. A null name is a reserved zero. */
type Layout<T> = readonly (readonly [keyof T | null, number])[];

const CAPABILITIES_RECORD: Layout<EmulatedDtuRoundCapabilities> = [
  ['version', 1],
  ['max_tasks', 1],
  ['max_fields', 1],
  ['max_packets', 1],
  ['max_registers', 1],
  ['port_mask', 1],
  ['header_len', 1],
  ['flags', 1],
  ['max_output_bytes', 2],
  ['min_timeout_ms', 2],
  ['max_timeout_ms', 2],
  ['max_retries', 1],
  [null, 1],
];

const STATUS_RECORD: Layout<EmulatedDtuRoundStatus> = [
  ['version', 1],
  ['phase', 1],
  ['test', 1],
  ['task_index', 1],
  ['session', 4],
  ['round', 4],
  ['valid_fields', 4],
  ['elapsed_ms', 4],
  ['completed_tasks', 2],
  ['last_error', 1],
  ['last_exception', 1],
  ['failed_tasks', 2],
];

type Task = Record<string, number>;
type Field = Record<string, number>;

/** Task record after its position byte. */
const TASK_RECORD: Layout<Task> = [
  ['id', 1],
  ['port', 1],
  ['slave', 1],
  ['function', 1],
  ['retries', 1],
  ['start', 2],
  ['count', 2],
  ['timeout_ms', 2],
];

/** Field record after its position byte. */
const FIELD_RECORD: Layout<Field> = [
  ['task_id', 1],
  ['packet_id', 1],
  [null, 1],
  ['offset', 2],
  ['count', 2],
];

/** A big-endian unsigned value of `width` bytes at `at`. */
const rd = (b: Bytes, at: number, width: number) => b.slice(at, at + width).reduce((v, x) => v * 256 + x, 0);

function put(bytes: Bytes, value: number, width: number): void {
  for (let shift = (width - 1) * 8; shift >= 0; shift -= 8) bytes.push(Math.floor(value / 2 ** shift) & 0xff);
}

function encode<T>(layout: Layout<T>, record: T): Bytes {
  const bytes: Bytes = [];
  for (const [name, width] of layout) put(bytes, name === null ? 0 : Number(record[name] ?? 0), width);
  return bytes;
}

function decode<T>(layout: Layout<T>, bytes: Bytes, at = 0): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [name, width] of layout) {
    if (name !== null) out[name as string] = rd(bytes, at, width);
    at += width;
  }
  return out;
}

/** Bytes a field adds to a round's report: one per coil or input (functions 1 and 2), two per register. */
export function roundOutputBytes(plan: { tasks: Task[]; fields: Field[] }): number {
  return plan.fields.reduce((sum, field) => {
    const fn = plan.tasks.find((task) => task.id === field.task_id)?.function ?? 3;
    return sum + (field.count ?? 0) * (fn === 1 || fn === 2 ? 1 : 2);
  }, 0);
}

export interface EmulatedPlan {
  mode: number;
  period_s: number;
  revision: number;
  tasks: Record<string, number>[];
  fields: Record<string, number>[];
}

export const DEFAULT_DTU_ROUND_CAPABILITIES: Readonly<EmulatedDtuRoundCapabilities> = Object.freeze({
  version: 3,
  max_tasks: 8,
  max_fields: 16,
  max_packets: 2,
  max_registers: 32,
  port_mask: 3,
  header_len: 4,
  flags: 1,
  max_output_bytes: 200,
  min_timeout_ms: 100,
  max_timeout_ms: 5000,
  max_retries: 2,
});

export class EmulatedDtuRound {
  capabilities: EmulatedDtuRoundCapabilities = { ...DEFAULT_DTU_ROUND_CAPABILITIES };
  committed: EmulatedPlan = { mode: 0, period_s: 0, revision: 0, tasks: [], fields: [] };
  /** Task and field records written since the last commit, by index. */
  private staged = { tasks: new Map<number, Record<string, number>>(), fields: new Map<number, Record<string, number>>() };
  status: EmulatedDtuRoundStatus = {
    version: 2,
    phase: 0,
    test: 0,
    task_index: 255,
    session: 0x1234,
    round: 7,
    valid_fields: 0,
    elapsed_ms: 0,
    completed_tasks: 0,
    last_error: 0,
    last_exception: 0,
    failed_tasks: 0,
  };
  result: number[] = [];
  /** Time a test round takes on the device. */
  roundMs = 3000;
  /** Bit mask of the tasks that fail in the next round. */
  failTasks = 0;
  /** The next control write is applied but its answer is lost. */
  loseControlReply = false;
  /** The next result page of this number reports another round (a round ended between pages). */
  stalePage: number | null = null;
  /** The device restarts during the next round. */
  restartDuringRound = false;

  read(code: number, index: number): Reply[] | null {
    switch (code) {
      case Code.DtuRoundCapabilities:
        return [{ cmd: code, data: encode(CAPABILITIES_RECORD, this.capabilities) }];
      case Code.DtuRoundControl:
        return [{ cmd: code, data: this.controlRecord() }];
      case Code.DtuRoundTask: {
        const i = index & 0x7f;
        const task = this.committed.tasks[i];
        return task ? [{ cmd: code, data: [i, ...encode(TASK_RECORD, task)] }] : null;
      }
      case Code.DtuRoundField: {
        const i = index & 0x7f;
        const field = this.committed.fields[i];
        return field ? [{ cmd: code, data: [i, ...encode(FIELD_RECORD, field)] }] : null;
      }
      case Code.DtuRoundStatus:
        return [{ cmd: code, data: encode(STATUS_RECORD, this.status) }];
      case Code.DtuRoundResult:
        return [{ cmd: code, data: this.page(index) }];
      default:
        return null;
    }
  }

  /** Control record: reserved, mode, task count, field count, period, revision, four reserved bytes. */
  private controlRecord(): Bytes {
    const c = this.committed;
    const bytes: Bytes = [0, c.mode, c.tasks.length, c.fields.length];
    put(bytes, c.period_s, 4);
    put(bytes, c.revision, 4);
    return [...bytes, 0, 0, 0, 0];
  }

  /** Result page: number, bytes used, valid fields, round, total, then 36 data bytes (unused ones 0). */
  private page(p: number): Bytes {
    const data = this.result.slice(p * RESULT_PAGE_BYTES, (p + 1) * RESULT_PAGE_BYTES);
    const round = this.stalePage === p ? this.status.round + 1 : this.status.round;
    if (this.stalePage === p) this.stalePage = null;
    const bytes: Bytes = [p, data.length];
    put(bytes, this.status.valid_fields, 4);
    put(bytes, round, 4);
    put(bytes, this.result.length, 2);
    return [...bytes, ...data, ...new Array<number>(RESULT_PAGE_BYTES - data.length).fill(0)];
  }

  /** A record write; answers like the device (task and field records echoed, the control acknowledged). */
  write(code: number, data: Bytes): Reply[] {
    if (code === Code.DtuRoundTask) {
      this.staged.tasks.set(data[0], decode(TASK_RECORD, data, 1));
      return [{ cmd: code, data: [...data] }];
    }
    if (code === Code.DtuRoundField) {
      this.staged.fields.set(data[0], decode(FIELD_RECORD, data, 1));
      return [{ cmd: code, data: [...data] }];
    }
    if (code === Code.DtuRoundControl) {
      const taskCount = data[2];
      const fieldCount = data[3];
      const rewritten = this.staged.tasks.size > 0 || this.staged.fields.size > 0;
      const tasks = rewritten ? [...Array(taskCount).keys()].map((i) => this.staged.tasks.get(i)) : this.committed.tasks;
      const fields = rewritten ? [...Array(fieldCount).keys()].map((i) => this.staged.fields.get(i)) : this.committed.fields;
      if (tasks.length !== taskCount || fields.length !== fieldCount || tasks.includes(undefined) || fields.includes(undefined)) {
        return [{ cmd: Code.Reply, data: [code, REPLY_REFUSED] }];
      }
      this.committed = {
        mode: data[1],
        period_s: rd(data, 4, 4),
        revision: rd(data, 8, 4),
        tasks: tasks as Record<string, number>[],
        fields: fields as Record<string, number>[],
      };
      this.staged.tasks.clear();
      this.staged.fields.clear();
      if (this.loseControlReply) {
        this.loseControlReply = false;
        return [];
      }
      return [{ cmd: Code.Reply, data: [code, REPLY_OK] }];
    }
    return [{ cmd: Code.Reply, data: [code, REPLY_UNSUPPORTED] }];
  }

  /** Test [01] in combined mode: acknowledge, then run one test round. */
  startTestRound(later: (delayMs: number, after: () => void) => void): Reply[] {
    if (this.committed.mode !== 1 || this.status.phase !== 0) return [{ cmd: Code.Reply, data: [Code.Test, REPLY_BUSY] }];
    this.status = { ...this.status, phase: 2, test: 1, task_index: 0, elapsed_ms: 0 };
    later(this.roundMs, () => {
      if (this.restartDuringRound) {
        this.restartDuringRound = false;
        this.status = { ...this.status, session: this.status.session + 1, phase: 0, round: 0 };
        return;
      }
      const plan = this.committed;
      const failed = this.failTasks & (2 ** plan.tasks.length - 1);
      let valid = 0;
      plan.fields.forEach((f, i) => {
        const t = plan.tasks.findIndex((task) => task.id === f.task_id);
        if (t >= 0 && !((failed >> t) & 1)) valid |= 1 << i;
      });
      const total = roundOutputBytes(plan);
      this.result = Array.from({ length: total }, (_, i) => (i * 37 + 11) & 0xff);
      this.status = {
        ...this.status,
        phase: 0,
        test: 1,
        task_index: 255,
        round: this.status.round + 1,
        valid_fields: valid,
        failed_tasks: failed,
        elapsed_ms: this.roundMs,
        completed_tasks: plan.tasks.length,
      };
    });
    return [{ cmd: Code.Test, data: [1] }];
  }
}
