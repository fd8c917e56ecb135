// What the DTU round editor does with an edit, as pure functions: every plan
// change is applied to a copy, brought to normal form and refused when it would
// grow the report past the limits. The panel only renders and emits.
import { copy_dtu_round_config, keepPacketIds, normalize_dtu_round_config, type DtuRoundIssue } from '@/devices/dtuRound';
import {
  build_dtu_round_fields,
  DTU_ROUND_ITEM_LIMIT,
  dtu_item_bytes,
  dtu_round_item_count,
  dtu_round_output_bytes,
  dtu_round_selection,
  estimate_modbus_response_time,
  newDtuRoundTask,
  type DtuRoundSelection,
} from '@/devices/dtu/planRules';
import type { DtuRoundCapabilities, DtuRoundConfig } from '@/devices/model/dtuRoundRecords';
import type { UartCodes } from '@/devices/capabilities';
import { toHex } from '@/utils/bytes';

type Plan = DtuRoundConfig;
type Caps = DtuRoundCapabilities;
type Translate = (key: string, params?: Record<string, unknown>) => string;

export type PlanEditResult = { ok: true; plan: Plan } | { ok: false; refused: true };

export const selectionLimitParams = (caps: Caps) => ({ fields: caps.max_fields, bytes: caps.max_output_bytes, registers: DTU_ROUND_ITEM_LIMIT });

/** Apply `edit` to a copy of the plan; a result that grows past the report limits is refused. */
export function applyPlanEdit(plan: unknown, caps: Caps, edit: (copy: Plan) => void): PlanEditResult {
  const copy = copy_dtu_round_config(plan as never);
  edit(copy);
  const next = normalize_dtu_round_config(copy);
  const before = normalize_dtu_round_config(plan as never);
  const bytes = dtu_round_output_bytes(next);
  const items = dtu_round_item_count(next);
  if (bytes > caps.max_output_bytes && bytes > dtu_round_output_bytes(before)) return { ok: false, refused: true };
  if (items > DTU_ROUND_ITEM_LIMIT && items > dtu_round_item_count(before)) return { ok: false, refused: true };
  return { ok: true, plan: next };
}

/** Replace the fields by those of a selection; refused when the selection alone breaks a limit. */
export function applySelection(plan: unknown, caps: Caps, selection: DtuRoundSelection): PlanEditResult {
  const tasks = copy_dtu_round_config(plan as never).tasks;
  const fields = build_dtu_round_fields(tasks, selection);
  const probe = { tasks, fields };
  if (fields.length > caps.max_fields || dtu_round_item_count(probe) > DTU_ROUND_ITEM_LIMIT || dtu_round_output_bytes(probe) > caps.max_output_bytes) {
    return { ok: false, refused: true };
  }
  return applyPlanEdit(plan, caps, (copy) => {
    copy.fields = keepPacketIds(fields, plan as never);
  });
}

const cloneSelection = (s: DtuRoundSelection): DtuRoundSelection => new Map([...s].map(([k, v]) => [k, new Set(v)]));

export interface Anchor {
  task: number;
  offset: number;
}

/** A click on a register cell: Shift extends from the anchor within one task, otherwise toggles. */
export function clickCell(selection: DtuRoundSelection, anchor: Anchor | null, task: number, offset: number, shift: boolean) {
  const next = cloneSelection(selection);
  const set = next.get(task) ?? new Set<number>();
  if (shift && anchor && anchor.task === task) {
    for (let o = Math.min(anchor.offset, offset); o <= Math.max(anchor.offset, offset); o += 1) set.add(o);
  } else if (set.has(offset)) set.delete(offset);
  else set.add(offset);
  next.set(task, set);
  return { selection: next, anchor: { task, offset } as Anchor };
}

/** The bulk button of a task: all selected → none, else all. */
export function toggleTaskSelection(selection: DtuRoundSelection, task: { id: number; count: number }): DtuRoundSelection {
  const next = cloneSelection(selection);
  const all = isFullySelected(selection, task);
  next.set(task.id, all ? new Set() : new Set(Array.from({ length: task.count }, (_, i) => i)));
  return next;
}

export const isFullySelected = (selection: DtuRoundSelection, task: { id: number; count: number }): boolean => {
  const set = selection.get(task.id);
  if (!set || task.count < 1) return false;
  for (let o = 0; o < task.count; o += 1) if (!set.has(o)) return false;
  return true;
};

export type TaskKey = 'port' | 'slave' | 'function' | 'start' | 'count' | 'timeout_ms' | 'retries';

/** A task cell edit; a fully selected task keeps everything selected when its count changes. */
export function editTaskCell(plan: unknown, caps: Caps, taskId: number, key: TaskKey, value: unknown): PlanEditResult {
  const selection = dtu_round_selection(plan as never);
  return applyPlanEdit(plan, caps, (copy) => {
    const task = copy.tasks.find((t) => t.id === taskId);
    if (!task) return;
    const wasFull = isFullySelected(selection, { id: task.id, count: task.count });
    task[key] = Number(value);
    if (key === 'count' && wasFull && Number.isInteger(task.count) && task.count > 0) {
      selection.set(task.id, new Set(Array.from({ length: task.count }, (_, i) => i)));
    }
    // A register count is no choice of packets: the task's registers stay in the packets the device has them in.
    copy.fields = keepPacketIds(build_dtu_round_fields(copy.tasks, selection), plan as never, { extend: true });
  });
}

export function addTask(plan: unknown, caps: Caps, ports: number[]): PlanEditResult {
  return applyPlanEdit(plan, caps, (copy) => {
    const task = newDtuRoundTask(copy, caps, ports[0] ?? 0);
    copy.tasks.push(task);
    const selection = dtu_round_selection(copy);
    selection.set(task.id, new Set([0]));
    copy.fields = keepPacketIds(build_dtu_round_fields(copy.tasks, selection), plan as never);
  });
}

export const deleteTask = (plan: unknown, caps: Caps, taskId: number): PlanEditResult =>
  applyPlanEdit(plan, caps, (copy) => {
    copy.tasks = copy.tasks.filter((t) => t.id !== taskId);
    copy.fields = copy.fields.filter((f) => f.task_id !== taskId);
  });

export const clearTasks = (plan: unknown, caps: Caps): PlanEditResult =>
  applyPlanEdit(plan, caps, (copy) => {
    copy.tasks = [];
    copy.fields = [];
  });

/** The one line of the issue alert: the first applicable problem. */
export function issueMessage(issues: readonly DtuRoundIssue[], plan: Plan | null | undefined, caps: Caps): { key: string; params?: Record<string, unknown> } | null {
  if (issues.length === 0 || !plan || (plan.tasks ?? []).length === 0) return null;
  if (issues.some((i) => i.key === 'dtuRound.bitFirmwareRequired')) return { key: 'dtuRound.bitFirmwareRequired' };
  if ((plan.fields ?? []).length === 0) return { key: 'dtuRound.noSelection' };
  const selection = dtu_round_selection(plan);
  if ([...selection.values()].some((s) => s.size > caps.max_registers)) return { key: 'dtuRound.taskRegisterLimit', params: { max: caps.max_registers } };
  if (dtu_round_item_count(plan) > DTU_ROUND_ITEM_LIMIT || plan.fields.length > caps.max_fields || dtu_round_output_bytes(plan) > caps.max_output_bytes) {
    return { key: 'dtuRound.selectionLimit', params: selectionLimitParams(caps) };
  }
  return { key: 'dtuRound.checkParameters' };
}

/** The time-out recommendation of a task's time-out cell. */
export function timeoutHint(task: { count: unknown; function: unknown }, uart: UartCodes | null | undefined, caps: Caps, t: Translate): string {
  const e = estimate_modbus_response_time(task.count, uart, Number(task.function));
  if (!e) return t('dtuRound.timeoutUnknown');
  let text = t('dtuRound.timeoutRecommendation', {
    value: e.recommendedMs,
    baud: e.baud,
    wire: e.responseMs.toFixed(1),
    gap: e.gapMs.toFixed(1),
  });
  if (e.recommendedMs < caps.min_timeout_ms) text += ` ${t('dtuRound.timeoutDeviceMinimum', { min: caps.min_timeout_ms })}`;
  if (e.recommendedMs > caps.max_timeout_ms) text += ` ${t('dtuRound.timeoutTooLong')}`;
  return text;
}


/** The lines of a register cell's tooltip; the last one only with a test result covering the cell. */
export function registerHint(
  plan: Plan,
  task: { id: number; start: number; function: number },
  offset: number,
  selected: boolean,
  result: { data?: readonly number[]; valid_fields?: number } | null,
  t: Translate,
): string[] {
  const width = dtu_item_bytes(task.function);
  const address = task.start + offset;
  const lines = [
    `#${task.id} · ${t('dtuRound.offset')} ${offset}`,
    t('dtuRound.hoverAddress', { address, hex: address.toString(16).toUpperCase().padStart(4, '0') }),
    t('dtuRound.hoverFunction', { code: String(task.function).padStart(2, '0'), type: t(`dtuRound.hoverType${task.function}`) }),
    `${t(selected ? 'dtuRound.hoverSelected' : 'dtuRound.hoverUnselected')} · ${width} B`,
  ];
  if (result?.data) {
    let at = 0;
    for (const [index, f] of plan.fields.entries()) {
      const fieldTask = plan.tasks.find((x) => x.id === f.task_id);
      const w = dtu_item_bytes(fieldTask?.function ?? 3);
      const covers = f.task_id === task.id && offset >= f.offset && offset < f.offset + f.count;
      const valid = result.valid_fields === undefined || ((result.valid_fields >>> index) & 1) === 1;
      if (covers && valid) {
        const from = at + (offset - f.offset) * w;
        const bytes = result.data.slice(from, from + w);
        if (bytes.length === w) lines.push(t('dtuRound.hoverValue', { value: toHex(bytes, { separator: ' ' }) }));
        break;
      }
      at += f.count * w;
    }
  }
  return lines;
}

/** The failure bitmap of a simulated outcome: none, the first task, or every task. */
export const simulatedBitmap = (outcome: number, taskCount: number): number =>
  outcome === 1 ? (taskCount > 0 ? 1 : 0) : outcome === 2 ? 2 ** taskCount - 1 : 0;
