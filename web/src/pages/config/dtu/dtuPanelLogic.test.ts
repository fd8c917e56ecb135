import { describe, expect, it } from 'vitest';
import { dtu_round_selection } from '@/devices/dtu/planRules';
import { validate_dtu_round_config } from '@/devices/dtuRound';
import { addTask, applySelection, clearTasks, clickCell, deleteTask, editTaskCell, issueMessage, registerHint, timeoutHint, toggleTaskSelection } from './dtuPanelLogic';

const caps = {
  version: 3,
  max_tasks: 16,
  max_fields: 32,
  max_packets: 1,
  max_registers: 32,
  port_mask: 3,
  header_len: 4,
  flags: 3,
  max_output_bytes: 200,
  min_timeout_ms: 10,
  max_timeout_ms: 5000,
  max_retries: 2,
};
const caps2 = { ...caps, max_packets: 2 };
const task = (id: number, count: number, fn = 1) => ({ id, port: 0, slave: 1, function: fn, retries: 0, start: 100, count, timeout_ms: 100 });
const field = (task_id: number, offset: number, count: number) => ({ task_id, packet_id: 0, offset, count });
const plan = (tasks: object[], fields: object[]) => ({ mode: 1, period_s: 60, revision: 4, tasks, fields }) as never;
const t = (key: string, params?: Record<string, unknown>) => (params ? `${key} ${JSON.stringify(params)}` : key);

// 4 coil tasks of 25 items, all selected: exactly 100 items.
const full100 = plan([task(1, 25), task(2, 25), task(3, 25), task(4, 26)], [field(1, 0, 25), field(2, 0, 25), field(3, 0, 25), field(4, 0, 25)]);
// The same tasks as a device might deliver them: 101 items selected.
const over101 = plan([task(1, 25), task(2, 25), task(3, 25), task(4, 26)], [field(1, 0, 25), field(2, 0, 25), field(3, 0, 25), field(4, 0, 26)]);

describe('DTU round editor edits', () => {
  it.each<[string, () => ReturnType<typeof applySelection>, boolean]>([
    ['selecting a 101st item', () => applySelection(full100, caps, clickCell(dtu_round_selection(full100), null, 4, 25, false).selection), false],
    ['deselecting one item of a 101-item plan (still 100, allowed)', () => applySelection(over101, caps, clickCell(dtu_round_selection(over101), null, 4, 25, false).selection), true],
    ['deleting a task of an over-limit plan', () => deleteTask(over101, caps, 4), true],
    ['clearing all tasks of an over-limit plan', () => clearTasks(over101, caps), true],
    ['adding a task to a full plan (its one item is the 101st)', () => addTask(full100, caps, [0]), false],
  ])('%s is accepted: %s', (_name, run, ok) => {
    expect(run().ok).toBe(ok);
  });

  it('refuses a deselection that leaves an over-limit plan still over the limit', () => {
    const way = plan([task(1, 32), task(2, 32), task(3, 32), task(4, 32)], [field(1, 0, 32), field(2, 0, 32), field(3, 0, 32), field(4, 0, 32)]);
    expect(applySelection(way, caps, clickCell(dtu_round_selection(way), null, 4, 0, false).selection).ok).toBe(false);
  });

  it.each([
    ['a fully selected task selects every new item', [field(1, 0, 4)], [field(1, 0, 6)]],
    ['a partly selected task keeps its selection', [field(1, 1, 2)], [field(1, 1, 2)]],
  ])('raising the count from 4 to 6: %s', (_name, fields, expected) => {
    const result = editTaskCell(plan([task(1, 4, 3)], fields), caps, 1, 'count', 6);
    expect(result.ok && result.plan.fields).toEqual(expected);
  });

  // The device's plan: task 1 reported in packet 1, task 2 in packet 1 too. Only the
  // edited field may move; every other keeps the packet the device holds it in.
  const inPacket = (task_id: number, offset: number, count: number, packet_id: number) => ({ task_id, packet_id, offset, count });
  const twoPackets = () => plan([task(1, 4, 3), task(2, 2, 3)], [inPacket(1, 0, 4, 1), inPacket(2, 0, 2, 1)]);
  it.each<[string, () => ReturnType<typeof editTaskCell>, object[]]>([
    ['a grown, fully selected task', () => editTaskCell(twoPackets(), caps2, 1, 'count', 6), [inPacket(1, 0, 6, 1), inPacket(2, 0, 2, 1)]],
    ['a shrunk task', () => editTaskCell(twoPackets(), caps2, 1, 'count', 2), [inPacket(1, 0, 2, 1), inPacket(2, 0, 2, 1)]],
    ['another cell of a task', () => editTaskCell(twoPackets(), caps2, 2, 'timeout_ms', 300), [inPacket(1, 0, 4, 1), inPacket(2, 0, 2, 1)]],
    ['a task added (its register in packet 0)', () => addTask(twoPackets(), caps2, [0]), [inPacket(1, 0, 4, 1), inPacket(2, 0, 2, 1), inPacket(3, 0, 1, 0)]],
  ])('keeps the packet ids the device holds through %s', (_name, run, expected) => {
    const result = run();
    expect(result.ok && result.plan.fields.map((f) => ({ ...f }))).toEqual(expected);
  });

  it('drops selected offsets beyond a lowered count', () => {
    const result = editTaskCell(plan([task(1, 6, 3)], [field(1, 2, 3)]), caps, 1, 'count', 3);
    expect(result.ok && result.plan.fields).toEqual([field(1, 2, 1)]);
  });

  it('extends with Shift only within the anchor task; elsewhere it toggles the clicked cell', () => {
    const sel = dtu_round_selection(plan([task(1, 8), task(2, 8)], []));
    const first = clickCell(sel, null, 1, 2, false);
    const range = clickCell(first.selection, first.anchor, 1, 5, true);
    expect([...range.selection.get(1)!].sort()).toEqual([2, 3, 4, 5]);
    const across = clickCell(range.selection, range.anchor, 2, 6, true);
    expect([...across.selection.get(2)!]).toEqual([6]);
    expect(across.anchor).toEqual({ task: 2, offset: 6 });
  });

  it('the bulk button selects all, then clears', () => {
    const sel = dtu_round_selection(plan([task(1, 3)], [field(1, 1, 1)]));
    const all = toggleTaskSelection(sel, { id: 1, count: 3 });
    expect([...all.get(1)!]).toEqual([0, 1, 2]);
    expect([...toggleTaskSelection(all, { id: 1, count: 3 }).get(1)!]).toEqual([]);
  });

  it('a new task takes the next id, the first port and one selected item', () => {
    const result = addTask(plan([task(1, 2)], [field(1, 0, 2)]), { ...caps, min_timeout_ms: 100 }, [1]);
    expect(result.ok && result.plan.tasks[1]).toMatchObject({ id: 2, port: 1, timeout_ms: 100, count: 1 });
    expect(result.ok && result.plan.fields).toEqual([field(1, 0, 2), field(2, 0, 1)]);
  });
});

describe('DTU round editor texts', () => {
  it.each<[string, object, string | null]>([
    ['a valid plan', plan([task(1, 4)], [field(1, 0, 4)]), null],
    ['no selection', plan([task(1, 4)], []), 'dtuRound.noSelection'],
    ['coils on firmware without state collection', plan([task(1, 4)], []), 'dtuRound.bitFirmwareRequired'],
    ['too many items', over101, 'dtuRound.selectionLimit'],
    ['a bad slave', plan([{ ...task(1, 4), slave: 0 }], [field(1, 0, 4)]), 'dtuRound.checkParameters'],
  ])('issue line for %s', (name, p, key) => {
    const c = name.startsWith('coils') ? { ...caps, flags: 1 } : caps;
    expect(issueMessage(validate_dtu_round_config(p as never, c), p as never, c)?.key ?? null).toBe(key);
  });

  it.each([
    ['within the device span', { ...caps }, 'dtuRound.timeoutRecommendation {"value":50,"baud":9600,"wire":"26.0","gap":"3.6"}'],
    ['below the device minimum', { ...caps, min_timeout_ms: 100 }, 'dtuRound.timeoutRecommendation {"value":50,"baud":9600,"wire":"26.0","gap":"3.6"} dtuRound.timeoutDeviceMinimum {"min":100}'],
    ['above the device maximum', { ...caps, max_timeout_ms: 40 }, 'dtuRound.timeoutRecommendation {"value":50,"baud":9600,"wire":"26.0","gap":"3.6"} dtuRound.timeoutTooLong'],
  ])('time-out hint %s', (_name, c, text) => {
    expect(timeoutHint({ count: 10, function: 3 }, { baud: 4, data: 1, stop: 0, parity: 0 }, c, t)).toBe(text);
  });

  it('shows a cell value only from a test result covering it', () => {
    const p = plan([task(1, 2, 3), task(2, 3, 3)], [field(1, 0, 2), field(2, 1, 2)]) as never;
    const result = { data: [0, 1, 0, 2, 0xab, 0xcd, 0x12, 0x34], valid_fields: 0b11 };
    expect(registerHint(p, task(2, 3, 3), 2, true, result, t).at(-1)).toBe('dtuRound.hoverValue {"value":"12 34"}');
    expect(registerHint(p, task(2, 3, 3), 0, false, result, t)).toHaveLength(4);
    expect(registerHint(p, task(2, 3, 3), 2, true, { ...result, valid_fields: 0b01 }, t)).toHaveLength(4);
  });
});
