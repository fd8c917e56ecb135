import { describe, expect, it } from 'vitest';
import { normalize_dtu_round_config, validate_dtu_round_config, decode_dtu_round_status, decode_dtu_round_result_page, encodeDtuRoundResultPage } from '../dtuRound';
import {
  build_dtu_round_fields,
  dtu_round_item_layout,
  dtu_round_record_lengths,
  dtu_round_selection,
  estimate_modbus_response_time,
  is_dtu_round_command,
  newDtuRoundTask,
  next_dtu_task_id,
  supports_dtu_round,
} from './planRules';

const caps = {
  version: 3,
  max_tasks: 16,
  max_fields: 32,
  max_packets: 1,
  max_registers: 125,
  port_mask: 3,
  header_len: 4,
  flags: 1,
  max_output_bytes: 512,
  min_timeout_ms: 10,
  max_timeout_ms: 5000,
  max_retries: 2,
};
const task = (id: number, extra: object = {}) => ({ id, port: 0, slave: 1, function: 3, retries: 0, start: 0, count: 10, timeout_ms: 100, ...extra });
const field = (task_id: number, offset: number, count: number, packet_id = 0) => ({ task_id, packet_id, offset, count });
const plan = (tasks: Record<string, unknown>[], fields: Record<string, unknown>[], extra: object = {}) => ({ mode: 1, period_s: 60, revision: 0, tasks, fields, ...extra });

describe('DTU round records on the wire', () => {
  it('knows the six record lengths and nothing else', () => {
    expect(dtu_round_record_lengths).toEqual({ 0x38: 16, 0x39: 16, 0x3a: 12, 0x3b: 8, 0x3c: 26, 0x3d: 48 });
    expect([0x37, 0x38, 0x3d, 0x3e, '56'].map(is_dtu_round_command)).toEqual([false, true, true, false, false]);
  });

  const status = (taskIndex: number) => [2, 0, 0, taskIndex, ...new Array<number>(22).fill(0)];
  it.each([
    [16, false],
    [15, true],
    [255, true],
  ])('status with task index %i accepted: %s', (index, ok) => {
    const run = () => decode_dtu_round_status(status(index));
    if (ok) expect(run().task_index).toBe(index);
    else expect(run).toThrow('Invalid DTU round status');
  });

  it('pages a 72-byte result as two full pages and refuses a short one; 0 bytes is one empty page', () => {
    const page = (n: number, data: number[], total: number) => encodeDtuRoundResultPage({ page: n, total, valid_fields: 1, round: 2, data });
    const full = Array.from({ length: 36 }, (_, i) => i);
    expect(decode_dtu_round_result_page(page(0, full, 72), 0).data).toEqual(full);
    expect(decode_dtu_round_result_page(page(1, full, 72), 1).data).toEqual(full);
    expect(() => decode_dtu_round_result_page(page(1, full.slice(0, 30), 72), 1)).toThrow('Invalid DTU result page');
    expect(decode_dtu_round_result_page(page(0, [], 0), 0).data).toEqual([]);
  });
});

describe('DTU round plan rules', () => {
  it.each([
    ['7', true],
    ['12', true],
    ['6', false],
    ['7.1', false],
    ['7a', false],
    ['', false],
  ])('protocol version %j opens combined collection: %s', (protocol, ok) => {
    expect(supports_dtu_round({ info: { dev_type: 16, version: { protocol } } })).toBe(ok);
  });

  it.each<[string, Record<string, unknown>[], Record<string, unknown>[], object[]]>([
    ['merges overlapping fields of one task', [task(1)], [field(1, 3, 2), field(1, 0, 4)], [field(1, 0, 5)]],
    ['orders fields by task position', [task(1), task(2)], [field(2, 0, 1), field(1, 5, 1)], [field(1, 5, 1), field(2, 0, 1)]],
    ['keeps each register in the packet the device reports', [task(1)], [field(1, 0, 2, 1)], [field(1, 0, 2, 1)]],
    ['joins a run only within one packet', [task(1)], [field(1, 0, 2, 1), field(1, 2, 2, 0)], [field(1, 0, 2, 1), field(1, 2, 2, 0)]],
  ])('normalisation %s', (_name, tasks, fields, expected) => {
    expect(normalize_dtu_round_config(plan(tasks, fields)).fields).toEqual(expected);
  });

  it('keeps a malformed field and the validator points at it', () => {
    const bad = plan([task(1, { count: 4 })], [field(1, 3, 2)]);
    expect(normalize_dtu_round_config(bad).fields).toEqual([field(1, 3, 2)]);
    expect(validate_dtu_round_config(bad, caps).map((i) => i.path)).toEqual(['fields[0].count']);
  });

  it('rebuilds fields from a selection, dropping offsets outside the task', () => {
    const tasks = [task(1, { count: 6 }), task(2, { count: 3 })];
    const selection = new Map([
      [2, new Set([0, 2, 3])],
      [1, new Set([5, 0, 1, 2, -1, 1.5, 6])],
    ]);
    expect(build_dtu_round_fields(tasks, selection)).toEqual([field(1, 0, 3), field(1, 5, 1), field(2, 0, 1), field(2, 2, 1)]);
    expect([...dtu_round_selection(plan(tasks, [field(1, 4, 5)])).get(1)!]).toEqual([4, 5]);
  });

  it.each<[string, ReturnType<typeof plan>, object, boolean, { path: string; key: string }[]]>([
    ['an empty independent plan with period 0', plan([], [], { mode: 0, period_s: 0 }), caps, true, []],
    [
      'the same plan in combined mode',
      plan([], [], { period_s: 0 }),
      caps,
      true,
      [
        { path: 'tasks', key: 'dtuRound.invalid' },
        { path: 'fields', key: 'dtuRound.invalid' },
        { path: 'period_s', key: 'dtuRound.invalid' },
      ],
    ],
    ['40 registers when clamping (limit 32)', plan([task(1, { count: 40 })], [field(1, 0, 1)]), caps, true, [{ path: 'tasks[0].count', key: 'dtuRound.invalid' }]],
    ['40 registers without clamping', plan([task(1, { count: 40 })], [field(1, 0, 1)]), caps, false, []],
    [
      '101 items when clamping',
      plan([task(1, { count: 32, function: 1 }), task(2, { count: 32, function: 1 }), task(3, { count: 32, function: 1 }), task(4, { count: 5, function: 1 })],
        [field(1, 0, 32), field(2, 0, 32), field(3, 0, 32), field(4, 0, 5)]),
      { ...caps, flags: 3, max_packets: 2 },
      true,
      [{ path: 'fields', key: 'dtuRound.invalid' }],
    ],
    [
      '101 items without clamping over two packets',
      plan([task(1, { count: 101, function: 1 })], [field(1, 0, 101)]),
      { ...caps, flags: 3, max_packets: 2 },
      false,
      [],
    ],
    [
      '101 items without clamping in one packet',
      plan([task(1, { count: 101, function: 1 })], [field(1, 0, 101)]),
      { ...caps, flags: 3 },
      false,
      [{ path: 'fields', key: 'dtuRound.invalid' }],
    ],
    ['a coil task on firmware without state collection', plan([task(1, { function: 1 })], [field(1, 0, 1)]), caps, true, [{ path: 'tasks[0].function', key: 'dtuRound.bitFirmwareRequired' }]],
    ['capabilities that are not V3', plan([task(1)], [field(1, 0, 1)]), { ...caps, header_len: 8 }, true, [{ path: '', key: 'dtuRound.unsupported' }]],
    ['fields out of order in a single packet', plan([task(1), task(2)], [field(2, 0, 1), field(1, 0, 1)]), caps, true, [{ path: 'fields[1].offset', key: 'dtuRound.invalid' }]],
    ['a text that looks like a number', plan([task(1, { slave: '1' })], [field(1, 0, 1)]), caps, true, [{ path: 'tasks[0].slave', key: 'dtuRound.invalid' }]],
    ['a port the device lacks', plan([task(1, { port: 1 })], [field(1, 0, 1)]), { ...caps, port_mask: 1 }, true, [{ path: 'tasks[0].port', key: 'dtuRound.invalid' }]],
    ['a field of a missing task', plan([task(1)], [field(9, 0, 1)]), caps, true, [{ path: 'fields[0].task_id', key: 'dtuRound.invalid' }, { path: 'fields[0].count', key: 'dtuRound.invalid' }]],
  ])('validates %s', (_name, candidate, capabilities, clamp, issues) => {
    expect(validate_dtu_round_config(candidate, capabilities as never, clamp)).toEqual(issues);
  });

  it('gives the smallest free task id and fails when none is left', () => {
    expect(next_dtu_task_id(plan([task(1), task(3)], []))).toBe(2);
    const full = plan(Array.from({ length: 255 }, (_, i) => task(i + 1)), []);
    expect(() => next_dtu_task_id(full)).toThrow('No free DTU task ID');
  });

  it.each([
    [{ min_timeout_ms: 100, max_timeout_ms: 5000 }, 100],
    [{ min_timeout_ms: 10, max_timeout_ms: 40 }, 40],
    [{ min_timeout_ms: 10, max_timeout_ms: 5000 }, 50],
  ])('a new task under %j gets time-out %i', (limits, timeout) => {
    expect(newDtuRoundTask(plan([task(1)], []), limits, 1)).toMatchObject({ id: 2, port: 1, slave: 1, function: 3, start: 0, count: 1, retries: 0, timeout_ms: timeout });
  });

  it('lays out fields over the report and within their packet', () => {
    const p = plan([task(1, { function: 1 }), task(2)], [field(1, 0, 3, 0), field(2, 2, 2, 1), field(2, 5, 1, 0)]);
    expect(dtu_round_item_layout(p).map((l) => [l.offset, l.packet_offset, l.bytes])).toEqual([
      [0, 0, 3],
      [3, 0, 4],
      [7, 3, 2],
    ]);
  });

  it.each([
    ['10 holding registers at 9600 8N1', 10, { baud: 4, data: 1, stop: 0, parity: 0 }, 3, { baud: 9600, response: 26.04, gap: 3.65, recommended: 50 }],
    ['1 register at 115200', 1, { baud: 11, data: 1, stop: 0, parity: 0 }, 3, { baud: 115200, response: 0.61, gap: 1.75, recommended: 30 }],
    ['16 coils at 9600 8E2', 16, { baud: 4, data: 1, stop: 1, parity: 2 }, 1, { baud: 9600, response: 8.75, gap: 4.38, recommended: 40 }],
  ])('estimates %s', (_name, count, uart, fn, expected) => {
    const e = estimate_modbus_response_time(count, uart, fn)!;
    expect({ baud: e.baud, response: +e.responseMs.toFixed(2), gap: +e.gapMs.toFixed(2), recommended: e.recommendedMs }).toEqual(expected);
  });

  it.each([
    ['7 data bits', 1, { baud: 4, data: 0, stop: 0, parity: 0 }],
    ['an unknown baud code', 1, { baud: 12, data: 1, stop: 0, parity: 0 }],
    ['no count', 0, { baud: 4, data: 1, stop: 0, parity: 0 }],
    ['no settings', 1, undefined],
  ])('has no estimate for %s', (_name, count, uart) => {
    expect(estimate_modbus_response_time(count, uart as never)).toBeUndefined();
  });
});
