// The DTU's collection-plan executor: capabilities, the committed plan (written
// record by record, committed by the control record), the status of the
// executor, test rounds and their paged results.
import {
  DTU_ROUND_RESULT_PAGE_BYTES,
  encode_dtu_round_capabilities,
  encode_dtu_round_control,
  encode_dtu_round_field,
  encode_dtu_round_result_page,
  encode_dtu_round_status,
  encode_dtu_round_task,
  type DtuRoundCapabilities,
  type DtuRoundStatus,
} from '../src/devices/dtuRound';
import { dtu_round_output_bytes } from '../src/devices/capabilities';
import { Command } from '../src/protocol/commands';
import type { Reply } from './behaviours';
import type { Bytes } from './model';

export interface EmulatedPlan {
  mode: number;
  period_s: number;
  revision: number;
  tasks: Record<string, number>[];
  fields: Record<string, number>[];
}

export const DEFAULT_DTU_ROUND_CAPABILITIES: Readonly<DtuRoundCapabilities> = Object.freeze({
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

const rd = (b: Bytes, at: number, width: number) => b.slice(at, at + width).reduce((v, x) => v * 256 + x, 0);

export class EmulatedDtuRound {
  capabilities: DtuRoundCapabilities = { ...DEFAULT_DTU_ROUND_CAPABILITIES };
  committed: EmulatedPlan = { mode: 0, period_s: 0, revision: 0, tasks: [], fields: [] };
  /** Task and field records written since the last commit, by index. */
  private staged = { tasks: new Map<number, Record<string, number>>(), fields: new Map<number, Record<string, number>>() };
  status: DtuRoundStatus = {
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
      case Command.DtuRoundCapabilities:
        return [{ cmd: code, data: encode_dtu_round_capabilities(this.capabilities) }];
      case Command.DtuRoundControl:
        return [{ cmd: code, data: encode_dtu_round_control(this.committed) }];
      case Command.DtuRoundTask: {
        const i = index & 0x7f;
        const task = this.committed.tasks[i];
        return task ? [{ cmd: code, data: encode_dtu_round_task(task, i) }] : null;
      }
      case Command.DtuRoundField: {
        const i = index & 0x7f;
        const field = this.committed.fields[i];
        return field ? [{ cmd: code, data: encode_dtu_round_field(field, i) }] : null;
      }
      case Command.DtuRoundStatus:
        return [{ cmd: code, data: encode_dtu_round_status(this.status) }];
      case Command.DtuRoundResult:
        return [{ cmd: code, data: this.page(index) }];
      default:
        return null;
    }
  }

  private page(p: number): number[] {
    const data = this.result.slice(p * DTU_ROUND_RESULT_PAGE_BYTES, (p + 1) * DTU_ROUND_RESULT_PAGE_BYTES);
    const round = this.stalePage === p ? this.status.round + 1 : this.status.round;
    if (this.stalePage === p) this.stalePage = null;
    return encode_dtu_round_result_page({ page: p, total: this.result.length, valid_fields: this.status.valid_fields, round, data });
  }

  /** A record write; answers like the device (task and field records echoed, the control acknowledged). */
  write(code: number, data: Bytes): Reply[] {
    if (code === Command.DtuRoundTask) {
      this.staged.tasks.set(data[0], {
        id: data[1],
        port: data[2],
        slave: data[3],
        function: data[4],
        retries: data[5],
        start: rd(data, 6, 2),
        count: rd(data, 8, 2),
        timeout_ms: rd(data, 10, 2),
      });
      return [{ cmd: code, data: [...data] }];
    }
    if (code === Command.DtuRoundField) {
      this.staged.fields.set(data[0], { task_id: data[1], packet_id: data[2], offset: rd(data, 4, 2), count: rd(data, 6, 2) });
      return [{ cmd: code, data: [...data] }];
    }
    if (code === Command.DtuRoundControl) {
      const taskCount = data[2];
      const fieldCount = data[3];
      const rewritten = this.staged.tasks.size > 0 || this.staged.fields.size > 0;
      const tasks = rewritten ? [...Array(taskCount).keys()].map((i) => this.staged.tasks.get(i)) : this.committed.tasks;
      const fields = rewritten ? [...Array(fieldCount).keys()].map((i) => this.staged.fields.get(i)) : this.committed.fields;
      if (tasks.length !== taskCount || fields.length !== fieldCount || tasks.includes(undefined) || fields.includes(undefined)) {
        return [{ cmd: Command.Reply, data: [code, 14] }];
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
      return [{ cmd: Command.Reply, data: [code, 0] }];
    }
    return [{ cmd: Command.Reply, data: [code, 9] }];
  }

  /** Test [01] in combined mode: acknowledge, then run one test round. */
  startTestRound(later: (delayMs: number, after: () => void) => void): Reply[] {
    if (this.committed.mode !== 1 || this.status.phase !== 0) return [{ cmd: Command.Reply, data: [Command.Test, 20] }];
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
      const total = dtu_round_output_bytes(plan);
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
    return [{ cmd: Command.Test, data: [1] }];
  }
}
