import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { collectChanges } from '../../devices/configChanges';
import { DEFAULT_DTU_ROUND_CAPABILITIES } from '../../../emulator/dtuRound';
import {
  encode_dtu_round_control,
  encode_dtu_round_field,
  encode_dtu_round_task,
  type DtuRoundCapabilities,
} from '../../devices/dtuRound';
import { ProtocolParam } from '../../devices/model/protocolParam';
import { Command } from '../../codec/commands';
import { finish, makeOperationEngine, outcome } from '../../../tests/support/protocol/operationFixture';
import {
  build_dtu_round_commit,
  dtuRoundTestDeadlineMs,
  read_committed_dtu_round,
  type DtuRoundExchange,
} from './dtuRound';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const caps = DEFAULT_DTU_ROUND_CAPABILITIES as DtuRoundCapabilities;
// Two tasks whose fields report 32 + 8 registers: an 80-byte result, three pages.
const plan80 = () => ({
  mode: 1,
  period_s: 60,
  revision: 41,
  tasks: [
    { id: 1, port: 0, slave: 1, function: 3, retries: 1, start: 0, count: 32, timeout_ms: 1000 },
    { id: 2, port: 1, slave: 2, function: 3, retries: 0, start: 100, count: 8, timeout_ms: 1000 },
  ],
  fields: [
    { task_id: 1, packet_id: 0, offset: 0, count: 32 },
    { task_id: 2, packet_id: 1, offset: 0, count: 8 },
  ],
});

/** An exchange that answers reads from fixed records, one after another per instruction. */
function scriptedExchange(records: Record<number, number[][]>): DtuRoundExchange {
  return async (instruction) => {
    const queue = records[instruction];
    if (!queue || queue.length === 0) throw new Error('DTU round command failed');
    return queue.length > 1 ? queue.shift()! : queue[0];
  };
}

/** A protocol-7 DTU read once, so the engine holds its capabilities and committed plan. */
async function readDtu(committed = plan80()) {
  const f = makeOperationEngine('dtu_round');
  f.device.dtuRound!.committed = committed;
  expect(await finish(f.engine.read_data())).toBe(true);
  f.engine.stop_heartbeat();
  f.device.requests.length = 0;
  f.transport.sent.length = 0;
  const edited = new ProtocolParam(JSON.parse(JSON.stringify(f.engine.protocol_param)));
  return { ...f, edited };
}

describe('reading the committed plan', () => {
  it.each<[string, number[], string | null]>([
    ['counts with revision 0', encode_dtu_round_control({ mode: 1, period_s: 60, revision: 0, tasks: [{}, {}], fields: [{}, {}, {}] }), 'Invalid committed DTU revision'],
    ['an empty plan with revision 0', encode_dtu_round_control({ mode: 0, period_s: 0, revision: 0, tasks: [], fields: [] }), null],
  ])('%s', async (_name, control, error) => {
    const exchange = scriptedExchange({ [Command.DtuRoundControl]: [control] });
    const result = await outcome(read_committed_dtu_round(exchange, caps));
    if (error) expect(result.error).toBe(error);
    else expect(result.value).toMatchObject({ mode: 0, revision: 0, tasks: [], fields: [] });
  });

  it('refuses a plan whose control record changed while it was read', async () => {
    const plan = { mode: 1, period_s: 60, revision: 3, tasks: [plan80().tasks[1]], fields: [{ task_id: 2, packet_id: 0, offset: 0, count: 8 }] };
    const exchange = scriptedExchange({
      [Command.DtuRoundControl]: [encode_dtu_round_control(plan), encode_dtu_round_control({ ...plan, revision: 4 })],
      [Command.DtuRoundTask]: [encode_dtu_round_task(plan.tasks[0], 0)],
      [Command.DtuRoundField]: [encode_dtu_round_field(plan.fields[0], 0)],
    });
    expect((await outcome(read_committed_dtu_round(exchange, caps))).error).toBe('DTU round configuration changed or is invalid');
  });
});

describe('commit', () => {
  it.each<[string, (p: ReturnType<typeof plan80>) => void, number[], number]>([
    ['a mode switch rewrites only the control record', (p) => (p.mode = 0), [Command.DtuRoundControl], 41],
    [
      'a task change rewrites the whole plan under the next revision',
      (p) => (p.tasks[1].count = 10),
      [Command.DtuRoundTask, Command.DtuRoundTask, Command.DtuRoundField, Command.DtuRoundField, Command.DtuRoundControl],
      42,
    ],
  ])('%s', (_name, edit, writes, revision) => {
    const edited = plan80();
    edit(edited);
    const commit = build_dtu_round_commit(plan80(), edited, caps);
    expect(commit.commands.map((c) => c.instr)).toEqual(writes);
    expect(commit.plan.revision).toBe(revision);
  });

  it('refuses to save an empty plan over a committed one', () => {
    expect(() => build_dtu_round_commit(plan80(), { mode: 0, period_s: 60, tasks: [], fields: [] }, caps)).toThrow(
      'Cannot save an empty DTU round plan; preserve the committed plan when switching mode',
    );
  });

  it('saves a changed plan after the plain writes, with progress to the end, and the device holds it', async () => {
    const f = await readDtu();
    f.edited.dtu_round.tasks[1].count = 10;
    f.edited.lorawan.class_mode = 1;
    const changes = collectChanges(f.engine.protocol_param, f.edited);
    expect(changes.map((c) => c.instr)).toEqual([Command.Class, Command.DtuRoundControl]);
    const preview = f.engine.build_save_data_commands(changes, f.edited);
    expect(preview.map((hex) => hex.slice(6, 8))).toEqual(['17', '3A', '3A', '3B', '3B', '39']);
    f.progress.length = 0;
    expect(await finish(f.engine.save_data(changes, f.edited))).toBe(true);
    expect(f.sentHex()[0]).toBe(preview[0]);
    // Every record written is exactly what the preview showed.
    for (const frame of preview.slice(1)) expect(f.sentHex()).toContain(frame);
    expect(f.device.dtuRound!.committed).toMatchObject({ revision: 42, tasks: [{}, { count: 10 }] });
    expect(f.edited.dtu_round.revision).toBe(42);
    expect(f.engine.protocol_param.dtu_round.revision).toBe(42);
    const total = f.progress[0].total;
    expect(f.progress[0]).toMatchObject({ completed: 0, total });
    expect(f.progress.at(-1)).toMatchObject({ completed: total, total });
  });

  it('wraps the revision and keeps it for a mode-only switch', async () => {
    const f = await readDtu({ ...plan80(), revision: 4294967295 });
    f.edited.dtu_round.period_s = 120;
    expect(await finish(f.engine.save_data(collectChanges(f.engine.protocol_param, f.edited), f.edited))).toBe(true);
    expect(f.device.dtuRound!.committed.revision).toBe(1);

    const g = await readDtu();
    g.edited.dtu_round.mode = 0;
    expect(await finish(g.engine.save_data(collectChanges(g.engine.protocol_param, g.edited), g.edited))).toBe(true);
    expect(g.device.dtuRound!.committed).toMatchObject({ mode: 0, revision: 41 });
    expect(g.requests().filter((r) => r.cmd >= 0x38 && r.cmd <= 0x3d).map((r) => r.cmd)).toEqual([Command.DtuRoundControl]);
  });

  it('takes a control write whose answer was lost as done when the read-back shows the new plan', async () => {
    const f = await readDtu();
    f.device.dtuRound!.loseControlReply = true;
    f.edited.dtu_round.period_s = 300;
    expect(await finish(f.engine.save_data(collectChanges(f.engine.protocol_param, f.edited), f.edited))).toBe(true);
    expect(f.engine.protocol_param.dtu_round).toMatchObject({ period_s: 300, revision: 42 });
  });

  it('refuses to commit over a plan that changed on the device since it was read', async () => {
    const f = await readDtu();
    f.device.dtuRound!.committed.revision = 50;
    f.edited.dtu_round.period_s = 300;
    const saved = await outcome(f.engine.save_data(collectChanges(f.engine.protocol_param, f.edited), f.edited));
    expect(saved.error).toBe('DTU round configuration changed; refresh before saving');
    expect(f.device.dtuRound!.committed.period_s).toBe(60);
  });

  it('refuses a plan change on a device without confirmed support, before sending', async () => {
    const f = await readDtu();
    f.engine.protocol_param.dtu_round_capabilities = null;
    const changes = [{ instr: Command.DtuRoundControl, index: 0 }];
    expect(() => f.engine.build_save_data_commands(changes, f.edited)).toThrow(
      'DTU round requires protocol 7 or newer and confirmed capabilities',
    );
    expect((await outcome(f.engine.save_data(changes, f.edited))).error).toBe(
      'DTU round requires protocol 7 or newer and confirmed capabilities',
    );
    expect(f.transport.sent).toHaveLength(0);
  });
});

describe('test round', () => {
  it('allows a deadline that grows with every task and retry', () => {
    expect(dtuRoundTestDeadlineMs(plan80())).toBe(139000);
  });

  it('runs a test round and fetches its result over three pages', async () => {
    const f = await readDtu();
    f.device.dtuRound!.failTasks = 2;
    const result = await finish(f.engine.dtu_round_test());
    expect(result).toMatchObject({ revision: 41, round: 8, failed_tasks: 2, valid_fields: 1 });
    expect(result.data).toHaveLength(80);
    const pages = f.requests().filter((r) => r.cmd === 0x02 && r.data[0] === Command.DtuRoundResult);
    expect(pages.map((r) => r.data[1])).toEqual([0, 1, 2]);
    expect(f.engine.protocol_param.dtu_round_result).toMatchObject({ round: 8 });
    expect(f.engine.protocol_param.dtu_round_status).toMatchObject({ phase: 0, test: true });
  });

  it.each<[string, (f: Awaited<ReturnType<typeof readDtu>>) => void, string]>([
    ['a page of another round', (f) => (f.device.dtuRound!.stalePage = 1), 'DTU result changed between pages'],
    ['a restart during the round', (f) => (f.device.dtuRound!.restartDuringRound = true), 'DTU restarted during collection'],
    ['a round that never ends', (f) => (f.device.dtuRound!.roundMs = 10_000_000), 'DTU collection did not complete before its deadline'],
    ['a busy executor', (f) => (f.device.dtuRound!.status.phase = 2), 'DTU round executor is busy'],
  ])('fails on %s', async (_name, arrange, message) => {
    const f = await readDtu();
    arrange(f);
    const started = Date.now();
    expect((await outcome(f.engine.dtu_round_test())).error).toBe(message);
    if (message.includes('deadline')) expect(Date.now() - started).toBeGreaterThanOrEqual(139000);
  });

  it.each(['6', '7a', '7.0.0'])('refuses every exchange on protocol %s', async (protocol) => {
    const f = makeOperationEngine('dtu_round', { protocol });
    expect((await outcome(f.engine.exchange_dtu_round(Command.DtuRoundControl, [Command.DtuRoundControl, 0]))).error).toBe(
      'DTU round requires protocol 7 or newer',
    );
    expect(f.transport.sent).toHaveLength(0);
  });
});
