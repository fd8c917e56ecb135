// Rules that shape a DTU collection plan in the editor: which records exist on
// the wire, the gates of the feature, the register selection and the report
// layout. The wire codecs, the validator and the normal form stay in ../dtuRound.ts.
import {
  clamp_dtu_round_capabilities,
  dtu_round_output_bytes,
  dtu_round_point_count,
  estimateModbusTiming,
  hasUsableDtuRoundCapabilities,
  is_dtu_type,
  modbus_point_width,
  supports_dtu_round,
  type ModbusTiming,
  type ParamView,
  type UartCodes,
} from '../capabilities';
import { DtuRoundField, DtuRoundTask, isV3DtuRoundCapabilities, type DtuRoundCapabilities } from '../model/dtuRoundRecords';

export { clamp_dtu_round_capabilities, supports_dtu_round };

/** Frame length of each collection-plan record, by its command code. */
export const dtu_round_record_lengths: Readonly<Record<number, number>> = Object.freeze({
  0x38: 16,
  0x39: 16,
  0x3a: 12,
  0x3b: 8,
  0x3c: 26,
  0x3d: 48,
});

export const is_dtu_round_command = (code: unknown): boolean =>
  typeof code === 'number' && Object.prototype.hasOwnProperty.call(dtu_round_record_lengths, code);

export const is_dtu_param = (tree: ParamView | null | undefined): boolean => is_dtu_type(tree?.info?.dev_type as number);
export const is_dtu_round_v3 = (caps: unknown): boolean => isV3DtuRoundCapabilities(caps);
export const dtu_round_available = (tree: ParamView | null | undefined): boolean => hasUsableDtuRoundCapabilities(tree);

export const dtu_item_bytes = (fn: unknown): number => modbus_point_width(Number(fn));
export const dtu_round_item_count = (plan: { fields?: readonly { count?: unknown }[] }): number => dtu_round_point_count(plan);
export { dtu_round_output_bytes };

/** The item count a plan may select in the editor, whatever the device allows. */
export const DTU_ROUND_ITEM_LIMIT = 100;

interface PlanLike {
  tasks?: readonly Record<string, unknown>[];
  fields?: readonly Record<string, unknown>[];
}

export type DtuRoundSelection = Map<number, Set<number>>;

/** Per task id, the item offsets the plan's fields cover (clipped to the task). */
export function dtu_round_selection(plan: PlanLike | null | undefined): DtuRoundSelection {
  const out: DtuRoundSelection = new Map();
  const tasks = plan?.tasks ?? [];
  for (const f of plan?.fields ?? []) {
    const task = tasks.find((t) => t.id === f.task_id);
    if (!task) continue;
    const id = task.id as number;
    const set = out.get(id) ?? new Set<number>();
    const from = Math.max(0, Number(f.offset));
    const to = Math.min(Number(task.count), Number(f.offset) + Number(f.count));
    for (let o = from; o < to; o += 1) set.add(o);
    out.set(id, set);
  }
  return out;
}

/** Report fields of a selection: per task in task order, maximal runs of consecutive offsets. */
export function build_dtu_round_fields(tasks: readonly Record<string, unknown>[], selection: DtuRoundSelection): DtuRoundField[] {
  const fields: DtuRoundField[] = [];
  for (const task of tasks) {
    const count = Number(task.count);
    const offsets = [...(selection.get(task.id as number) ?? [])]
      .filter((o) => Number.isInteger(o) && o >= 0 && o < count)
      .sort((a, b) => a - b);
    let last: DtuRoundField | undefined;
    for (const offset of offsets) {
      if (last && last.offset + last.count === offset) last.count += 1;
      else {
        last = new DtuRoundField({ task_id: task.id as number, packet_id: 0, offset, count: 1 });
        fields.push(last);
      }
    }
  }
  return fields;
}

/** The smallest task id from 1 to 255 no task of the plan uses. */
export function next_dtu_task_id(plan: PlanLike | null | undefined): number {
  const used = new Set((plan?.tasks ?? []).map((t) => t.id));
  for (let id = 1; id <= 255; id += 1) if (!used.has(id)) return id;
  throw new Error('No free DTU task ID');
}

interface DtuRoundLayoutItem {
  index: number;
  task_id: number;
  packet_id: number;
  register_offset: number;
  count: number;
  offset: number;
  packet_offset: number;
  bytes: number;
}

/** Where each field's data sit in the report, overall and within its packet. */
export function dtu_round_item_layout(plan: PlanLike | null | undefined): DtuRoundLayoutItem[] {
  const tasks = plan?.tasks ?? [];
  const perPacket = new Map<number, number>();
  let offset = 0;
  return (plan?.fields ?? []).map((f, index) => {
    const task = tasks.find((t) => t.id === f.task_id);
    const bytes = Number(f.count) * dtu_item_bytes(task ? task.function : 3);
    const packet = Number(f.packet_id);
    const packetOffset = perPacket.get(packet) ?? 0;
    perPacket.set(packet, packetOffset + bytes);
    const item = {
      index,
      task_id: Number(f.task_id),
      packet_id: packet,
      register_offset: Number(f.offset),
      count: Number(f.count),
      offset,
      packet_offset: packetOffset,
      bytes,
    };
    offset += bytes;
    return item;
  });
}

/** The time a slave needs to answer a read of `count` items, and the time-out it suggests. */
export const estimate_modbus_response_time = (count: unknown, uart: UartCodes | null | undefined, fn = 3): ModbusTiming | undefined =>
  estimateModbusTiming(count as number, uart, fn);

interface TaskDefaultsCaps {
  min_timeout_ms: number;
  max_timeout_ms: number;
}

/** A fresh task for the editor: the next id, the first offered port, a 50 ms time-out within the device's span. */
export function newDtuRoundTask(plan: PlanLike, caps: TaskDefaultsCaps, firstPort = 0): DtuRoundTask {
  return new DtuRoundTask({
    id: next_dtu_task_id(plan),
    port: firstPort,
    timeout_ms: Math.min(caps.max_timeout_ms, Math.max(caps.min_timeout_ms, 50)),
  });
}

/** Ports 0 and 1 that the capabilities' port mask offers. */
export const dtuRoundPorts = (caps: Pick<DtuRoundCapabilities, 'port_mask'> | null | undefined): number[] =>
  [0, 1].filter((p) => ((caps?.port_mask ?? 0) & (1 << p)) !== 0);
