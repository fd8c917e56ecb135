import { describe, expect, it } from 'vitest';
import {
  decode_dtu_round_capabilities,
  decode_dtu_round_control,
  decode_dtu_round_result_page,
  decode_dtu_round_status,
  encodeDtuRoundCapabilities,
  encode_dtu_round_control,
  encodeDtuRoundResultPage,
  encode_dtu_round_task,
  decode_dtu_round_task,
  next_dtu_round_revision,
  samePlanKey,
  validate_dtu_round_config,
  type DtuRoundCapabilities,
} from './dtuRound';

const caps: DtuRoundCapabilities = {
  version: 3,
  max_tasks: 8,
  max_fields: 16,
  max_packets: 2,
  max_registers: 64,
  port_mask: 3,
  header_len: 4,
  flags: 1,
  max_output_bytes: 200,
  min_timeout_ms: 100,
  max_timeout_ms: 5000,
  max_retries: 2,
};
const task = { id: 1, port: 0, slave: 1, function: 3, retries: 1, start: 0, count: 4, timeout_ms: 500 };
const field = { task_id: 1, packet_id: 0, offset: 0, count: 2 };
const plan = { mode: 1, period_s: 60, revision: 3, tasks: [task], fields: [field] };

describe('DTU round records', () => {
  it('round-trips the records through their wire form', () => {
    expect(decode_dtu_round_capabilities(encodeDtuRoundCapabilities(caps))).toEqual(caps);
    expect(decode_dtu_round_control(encode_dtu_round_control(plan))).toEqual({
      mode: 1,
      task_count: 1,
      field_count: 1,
      period_s: 60,
      revision: 3,
    });
    expect(decode_dtu_round_task(encode_dtu_round_task(task, 2), 2)).toEqual(task);
    const page = { page: 1, total: 40, valid_fields: 1, round: 9, data: [1, 2, 3, 4] };
    expect(decode_dtu_round_result_page(encodeDtuRoundResultPage(page), 1)).toEqual(page);
  });

  it.each<[string, () => unknown, string]>([
    ['a short record', () => decode_dtu_round_control([0, 1]), 'Invalid DTU round response length'],
    ['capabilities of another version', () => decode_dtu_round_capabilities(encodeDtuRoundCapabilities({ ...caps, version: 2 })), 'Unsupported DTU round capabilities'],
    ['a control with a mode of 2', () => decode_dtu_round_control(encode_dtu_round_control({ ...plan, mode: 2 })), 'Invalid DTU round control'],
    ['a task of another index', () => decode_dtu_round_task(encode_dtu_round_task(task, 1), 2), 'Unexpected DTU task index'],
    ['a page whose count disagrees with its total', () => decode_dtu_round_result_page(encodeDtuRoundResultPage({ page: 0, total: 80, valid_fields: 0, round: 1, data: [1] }), 0), 'Invalid DTU result page'],
  ])('refuses %s', (_name, decode, message) => {
    expect(decode).toThrow(message);
  });

  it.each([
    [41, 42],
    [4294967295, 1],
    [0, 1],
  ])('follows revision %i with %i', (revision, next) => {
    expect(next_dtu_round_revision(revision)).toBe(next);
  });

  it('compares plans without their revision', () => {
    expect(samePlanKey(plan, { ...plan, revision: 99 })).toBe(true);
    expect(samePlanKey(plan, { ...plan, period_s: 61 })).toBe(false);
  });

  it.each<[string, object, boolean, string[]]>([
    ['a valid plan', plan, true, []],
    ['an empty independent plan', { mode: 0, period_s: 0, tasks: [], fields: [] }, true, []],
    ['an empty combined plan', { mode: 1, period_s: 60, tasks: [], fields: [] }, true, ['tasks', 'fields']],
    ['a duplicate task id', { ...plan, tasks: [task, task] }, true, ['tasks[1].id']],
    ['a field beyond its task', { ...plan, fields: [{ ...field, offset: 3 }] }, true, ['fields[0].count']],
    ['bit functions without the capability', { ...plan, tasks: [{ ...task, function: 1 }] }, true, ['tasks[0].function']],
    ['more registers than strict validation allows', { ...plan, tasks: [{ ...task, count: 40 }], fields: [{ ...field, count: 40 }] }, true, ['tasks[0].count', 'fields[0].count']],
    ['the same plan, lenient', { ...plan, tasks: [{ ...task, count: 40 }], fields: [{ ...field, count: 40 }] }, false, []],
  ])('validates %s', (_name, candidate, strict, paths) => {
    expect(validate_dtu_round_config(candidate, caps, strict).map((i) => i.path)).toEqual(paths);
  });
});

describe('DTU round status', () => {
  // version 2, phase 0, test flag, task 255, session 7, round 3, valid 1, 1500 ms, 2 done, error 0, exception 0, failed 0
  const status = (test: number) =>
    [2, 0, test, 255, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0x05, 0xdc, 0, 2, 0, 0, 0, 0];

  it.each([
    [1, true],
    [0, false],
  ])('reads the test byte %i as %s', (byte, flag) => {
    expect(decode_dtu_round_status(status(byte))).toEqual({
      version: 2,
      phase: 0,
      test: flag,
      task_index: 255,
      session: 7,
      round: 3,
      valid_fields: 1,
      elapsed_ms: 1500,
      completed_tasks: 2,
      failed_tasks: 0,
      last_error: 0,
      last_exception: 0,
    });
  });

  it('refuses a test byte above 1 and a record of another length', () => {
    expect(() => decode_dtu_round_status(status(2))).toThrow('Invalid DTU round status');
    expect(() => decode_dtu_round_status(status(1).slice(0, 25))).toThrow();
  });
});
