// DTU-round exchanges: one record at a time, each checked against the committed
// plan on the device, which stays the reference for every commit, test and fetch.
import { hasUsableDtuRoundCapabilities, supports_dtu_round, dtu_round_output_bytes } from '../../devices/capabilities';
import {
  decode_dtu_round_capabilities,
  decode_dtu_round_control,
  decode_dtu_round_field,
  decode_dtu_round_result_page,
  decode_dtu_round_status,
  decode_dtu_round_task,
  dtu_round_plan_key,
  encode_dtu_round_control,
  encode_dtu_round_field,
  encode_dtu_round_task,
  next_dtu_round_revision,
  validate_dtu_round_config,
  DTU_ROUND_RESULT_PAGE_BYTES,
  type DtuRoundCapabilities,
  type DtuRoundControlRecord,
  type DtuRoundPlan,
  type DtuRoundResult,
  type DtuRoundStatus,
} from '../../devices/dtuRound';
import { DtuCollectionMode } from '../../devices/model/enums';
import { DtuRoundConfig } from '../../devices/model/protocolParam';
import { Command, command_meta } from '../../codec/commands';
import { build_frame } from '../frame';
import { buildReplyMatcher } from '../matchers';
import { delay } from '../requestQueue';
import { errorText } from '../../utils/errors';
import { CommandData, type ReplyMatcher } from '../types';
import type { OperationHost } from './host';
import { get_last_save_error_message } from './replyErrors';
import { appendAll } from '../../utils/arrays';

/** One request/answer of a DTU-round record; `write` sends the record, otherwise it is read. */
export type DtuRoundExchange = (instruction: number, data: number[], write?: boolean) => Promise<number[] | null>;

const DTU_ROUND_EXCHANGE_TIMEOUT_MS = 3000;
const DTU_ROUND_TEST_BASE_MS = 70000;
const DTU_ROUND_TEST_TASK_MS = 22000;
const DTU_ROUND_STATUS_POLL_MS = 250;

const DTU_MODBUS = 'DTU Modbus';

/** The engine as a DTU-round exchange sees it. */
export interface DtuRoundHost extends OperationHost {
  /** The record that answered the waiting DTU-round request; the receive path fills it in. */
  last_dtu_round_reply: number[] | null;
}

// ---- module functions over an exchange ----

async function read_dtu_round_record(exchange: DtuRoundExchange, instruction: number, index = 0): Promise<number[]> {
  const bytes = await exchange(instruction, [instruction, index]);
  if (!bytes || bytes.length === 0) throw new Error('DTU round read failed');
  return bytes;
}

const sameControl = (a: DtuRoundControlRecord, b: DtuRoundControlRecord): boolean =>
  a.mode === b.mode &&
  a.task_count === b.task_count &&
  a.field_count === b.field_count &&
  a.period_s === b.period_s &&
  a.revision === b.revision;

export async function read_committed_dtu_round(
  exchange: DtuRoundExchange,
  capabilities: DtuRoundCapabilities,
  progress?: (step: number, total: number) => void,
): Promise<DtuRoundConfig> {
  const c1 = decode_dtu_round_control(await read_dtu_round_record(exchange, Command.DtuRoundControl));
  if (c1.task_count > capabilities.max_tasks || c1.field_count > capabilities.max_fields) {
    throw new Error('DTU round count exceeds capabilities');
  }
  if (c1.task_count + c1.field_count > 0 && c1.revision === 0) throw new Error('Invalid committed DTU revision');
  const total = c1.task_count + c1.field_count + 3;
  progress?.(1, total);
  const plan = new DtuRoundConfig();
  plan.mode = c1.mode;
  plan.period_s = c1.period_s;
  plan.revision = c1.revision;
  let step = 2;
  for (let i = 0; i < c1.task_count; i += 1) {
    plan.tasks.push({ ...decode_dtu_round_task(await read_dtu_round_record(exchange, Command.DtuRoundTask, i), i) });
    progress?.(step++, total);
  }
  for (let i = 0; i < c1.field_count; i += 1) {
    plan.fields.push({ ...decode_dtu_round_field(await read_dtu_round_record(exchange, Command.DtuRoundField, i), i) });
    progress?.(step++, total);
  }
  const c2 = decode_dtu_round_control(await read_dtu_round_record(exchange, Command.DtuRoundControl));
  if (!sameControl(c1, c2) || validate_dtu_round_config(plan, capabilities, false).length > 0) {
    throw new Error('DTU round configuration changed or is invalid');
  }
  progress?.(total, total);
  return plan;
}

const keyText = (plan: DtuRoundPlan | null | undefined, modeAsZero = false) => {
  const key = dtu_round_plan_key(plan);
  return JSON.stringify(modeAsZero ? { ...key, mode: 0 } : key);
};

const sameCommit = (a: DtuRoundPlan, b: DtuRoundPlan) => a.revision === b.revision && keyText(a) === keyText(b);

interface DtuRoundCommit {
  plan: DtuRoundConfig;
  commands: CommandData[];
  modeOnly: boolean;
}

export function build_dtu_round_commit(
  committed: DtuRoundPlan | null | undefined,
  edited: DtuRoundPlan | null | undefined,
  capabilities: DtuRoundCapabilities | null | undefined,
): DtuRoundCommit {
  const same = keyText(committed, true) === keyText(edited, true);
  if (validate_dtu_round_config(edited, capabilities, !same).length > 0) throw new Error('Invalid DTU round configuration');
  const tasks = edited?.tasks ?? [];
  const fields = edited?.fields ?? [];
  if (!same && (tasks.length === 0 || fields.length === 0)) {
    throw new Error('Cannot save an empty DTU round plan; preserve the committed plan when switching mode');
  }
  const plan = Object.assign(new DtuRoundConfig(), JSON.parse(JSON.stringify(edited ?? {}))) as DtuRoundConfig;
  plan.revision = same ? Number(committed?.revision ?? 0) : next_dtu_round_revision(committed?.revision ?? 0);
  const write = (instr: number, data: number[]) => new CommandData({ instr, is_set: true, data, description: DTU_MODBUS });
  const commands: CommandData[] = [];
  if (!same) {
    plan.tasks.forEach((t, i) => commands.push(write(Command.DtuRoundTask, encode_dtu_round_task(t, i))));
    plan.fields.forEach((f, i) => commands.push(write(Command.DtuRoundField, encode_dtu_round_field(f, i))));
  }
  commands.push(write(Command.DtuRoundControl, encode_dtu_round_control(plan)));
  return { plan, commands, modeOnly: same };
}

export async function commit_dtu_round(
  exchange: DtuRoundExchange,
  committed: DtuRoundPlan | null | undefined,
  edited: DtuRoundPlan | null | undefined,
  capabilities: DtuRoundCapabilities,
): Promise<DtuRoundConfig> {
  const onDevice = await read_committed_dtu_round(exchange, capabilities);
  if (onDevice.revision !== Number(committed?.revision ?? 0) || keyText(onDevice) !== keyText(committed)) {
    throw new Error('DTU round configuration changed; refresh before saving');
  }
  const commit = build_dtu_round_commit(committed, edited, capabilities);
  let controlAttempted = false;
  for (const command of commit.commands) {
    try {
      if (command.instr === Command.DtuRoundControl) controlAttempted = true;
      await exchange(command.instr, command.data, true);
    } catch (error) {
      // The control write may have landed although its answer was lost: the read-back decides.
      if (controlAttempted) {
        const after = await read_committed_dtu_round(exchange, capabilities).catch(() => null);
        if (after && sameCommit(after, commit.plan)) return after;
      }
      throw error;
    }
  }
  const after = await read_committed_dtu_round(exchange, capabilities);
  if (!sameCommit(after, commit.plan)) throw new Error('DTU round committed configuration does not match');
  return after;
}

async function fetch_dtu_round_result(
  exchange: DtuRoundExchange,
  plan: DtuRoundPlan,
  status: DtuRoundStatus,
): Promise<DtuRoundResult> {
  if (status.phase !== 0 && status.phase !== 4) throw new Error('DTU round result is not ready');
  const tasks = plan.tasks ?? [];
  const fields = plan.fields ?? [];
  const c = decode_dtu_round_control(await read_dtu_round_record(exchange, Command.DtuRoundControl));
  if (!plan.revision || c.revision !== plan.revision || c.task_count !== tasks.length || c.field_count !== fields.length) {
    throw new Error('DTU result configuration revision does not match');
  }
  const first = decode_dtu_round_result_page(await read_dtu_round_record(exchange, Command.DtuRoundResult, 0), 0);
  const data = [...first.data];
  const pages = Math.ceil(first.total / DTU_ROUND_RESULT_PAGE_BYTES);
  for (let p = 1; p < pages; p += 1) {
    const page = decode_dtu_round_result_page(await read_dtu_round_record(exchange, Command.DtuRoundResult, p), p);
    if (page.round !== first.round || page.total !== first.total || page.valid_fields !== first.valid_fields) {
      throw new Error('DTU result changed between pages');
    }
    appendAll(data, page.data);
  }
  const status2 = decode_dtu_round_status(await read_dtu_round_record(exchange, Command.DtuRoundStatus));
  const c2 = decode_dtu_round_control(await read_dtu_round_record(exchange, Command.DtuRoundControl));
  if (!sameControl(c, c2)) throw new Error('DTU result configuration changed');
  const taskLimit = 2 ** tasks.length;
  if (!Number.isInteger(status.failed_tasks) || status.failed_tasks < 0 || status.failed_tasks >= taskLimit) {
    throw new Error('Invalid failed task bitmap');
  }
  const consistent =
    status2.session === status.session &&
    status2.round === status.round &&
    status2.failed_tasks === status.failed_tasks &&
    status2.valid_fields === status.valid_fields &&
    first.round === status.round &&
    first.valid_fields === status.valid_fields &&
    (status2.phase === 0 || status2.phase === 4) &&
    data.length === first.total &&
    first.total === dtu_round_output_bytes(plan as never);
  if (!consistent) throw new Error('DTU result is incomplete or belongs to another round');
  const conflict =
    status.valid_fields >= 2 ** fields.length ||
    fields.some((field, i) => {
      const taskIndex = tasks.findIndex((t) => t.id === field.task_id);
      if (taskIndex < 0) return true;
      const valid = Math.floor(status.valid_fields / 2 ** i) % 2 === 1;
      const failed = Math.floor(status.failed_tasks / 2 ** taskIndex) % 2 === 1;
      return valid === failed;
    });
  if (conflict) throw new Error('DTU result validity conflicts with task failures');
  return {
    failed_tasks: status.failed_tasks,
    revision: Number(plan.revision),
    session: status.session,
    round: status.round,
    valid_fields: status.valid_fields,
    data,
  };
}

/** Milliseconds a test round may take before the tool gives up on it. */
export function dtuRoundTestDeadlineMs(plan: DtuRoundPlan): number {
  return (plan.tasks ?? []).reduce(
    (sum, t) => sum + (DTU_ROUND_TEST_TASK_MS + Number(t.timeout_ms ?? 0)) * (Number(t.retries ?? 0) + 1),
    DTU_ROUND_TEST_BASE_MS,
  );
}

async function run_dtu_round_test(
  exchange: DtuRoundExchange,
  plan: DtuRoundPlan,
  capabilities: DtuRoundCapabilities,
  mode: number,
  on_status: (status: DtuRoundStatus) => void,
  sleep: (ms: number) => Promise<void>,
): Promise<DtuRoundResult> {
  if ((capabilities.flags & 1) === 0 || mode !== 0) throw new Error('DTU round test is unsupported');
  const tasks = plan.tasks ?? [];
  const fields = plan.fields ?? [];
  if (
    plan.mode !== DtuCollectionMode.Combined ||
    tasks.length === 0 ||
    fields.length === 0 ||
    validate_dtu_round_config(plan, capabilities, false).length > 0
  ) {
    throw new Error('No valid committed DTU round plan');
  }
  const s0 = decode_dtu_round_status(await read_dtu_round_record(exchange, Command.DtuRoundStatus));
  if (s0.phase !== 0) throw new Error('DTU round executor is busy');
  const ack = await exchange(Command.Test, [1], true);
  if (!ack || ack.length !== 1 || ack[0] !== 1) throw new Error('Invalid DTU round test acknowledgement');
  const deadline = Date.now() + dtuRoundTestDeadlineMs(plan);
  while (Date.now() < deadline) {
    const s = decode_dtu_round_status(await read_dtu_round_record(exchange, Command.DtuRoundStatus));
    on_status(s);
    if (s.session !== s0.session) throw new Error('DTU restarted during collection');
    if (s.round !== s0.round && s.test && s.phase === 0) return fetch_dtu_round_result(exchange, plan, s);
    await sleep(DTU_ROUND_STATUS_POLL_MS);
  }
  throw new Error('DTU collection did not complete before its deadline');
}

// ---- over the engine ----

const TEST_ACK_MATCHER: ReplyMatcher = { kind: 'dtu-round', cmd: Command.Test, length: 1, payload: [1], read: true };

export async function exchange_dtu_round(
  host: DtuRoundHost,
  instruction: number,
  data: number[],
  write = false,
): Promise<number[] | null> {
  if (host.stopped) throw new Error('DTU round operation canceled');
  if (!supports_dtu_round(host.protocol_param)) throw new Error('DTU round requires protocol 7 or newer');
  host.last_dtu_round_reply = null;
  const item = write
    ? new CommandData({ instr: instruction, is_set: true, data })
    : new CommandData({ instr: Command.WakeOrGetConfig, data });
  host.queue.push_command({
    buff: build_frame(item.instr, item.data),
    sent_command: [instruction],
    description: [command_meta(instruction)?.name ?? DTU_MODBUS],
    timeout_ms: DTU_ROUND_EXCHANGE_TIMEOUT_MS,
    max_retries: 0,
    reply_matcher: instruction === Command.Test ? TEST_ACK_MATCHER : buildReplyMatcher([item]),
  });
  const ok = await host.queue.process_queue({ silent: true });
  if (!ok) throw new Error(get_last_save_error_message(host) ?? 'DTU round command failed');
  return host.last_dtu_round_reply;
}

export const engineExchange = (host: DtuRoundHost): DtuRoundExchange => (instruction, data, write) =>
  exchange_dtu_round(host, instruction, data, write);

/** Part of the device read: the capabilities and the committed plan of a DTU. */
export async function read_dtu_round_configuration(host: DtuRoundHost, progress?: (fraction: number) => void): Promise<boolean> {
  const model = host.protocol_param;
  model.dtu_round_capabilities = null;
  if (!supports_dtu_round(model)) {
    host.notifyParamChange();
    return true;
  }
  const exchange = engineExchange(host);
  let capabilities: DtuRoundCapabilities;
  try {
    capabilities = decode_dtu_round_capabilities(await read_dtu_round_record(exchange, Command.DtuRoundCapabilities));
    model.dtu_round_capabilities = { ...capabilities };
    progress?.(0.1);
  } catch (error) {
    if (host.stopped) throw error;
    host.logger.warn(`DTU Modbus capability unavailable: ${errorText(error)}`);
    model.dtu_round_capabilities = null;
    host.notifyParamChange();
    return false;
  }
  try {
    model.dtu_round = await read_committed_dtu_round(exchange, capabilities, (step, total) =>
      progress?.(0.1 + (0.9 * step) / total),
    );
    host.notifyParamChange();
    return true;
  } catch (error) {
    model.dtu_round_capabilities = null;
    host.logger.warn(errorText(error));
    host.notifyParamChange();
    return false;
  }
}

export function dtu_round_test(host: DtuRoundHost, mode = 0): Promise<DtuRoundResult> {
  return host.runProtocolOperation(
    async () => {
      if (!hasUsableDtuRoundCapabilities(host.protocol_param)) throw new Error('DTU round is unsupported');
      const heartbeatWasActive = await host.heartbeat.suspendHeartbeatForForegroundOp();
      try {
        host.queue.clear_pipeline();
        const exchange = engineExchange(host);
        const capabilities = host.protocol_param.dtu_round_capabilities as unknown as DtuRoundCapabilities;
        const plan = await read_committed_dtu_round(exchange, capabilities);
        host.protocol_param.dtu_round = plan;
        if (host.protocol_param.dtu_round_result) host.protocol_param.dtu_round_result.data = [];
        host.notifyParamChange();
        const result = await run_dtu_round_test(
          exchange,
          plan,
          capabilities,
          mode,
          (status) => {
            host.protocol_param.dtu_round_status = { ...status };
            host.notifyParamChange();
          },
          async (ms) => {
            await delay(ms);
            if (host.protocol_terminated) throw new Error('DTU test canceled');
          },
        );
        host.protocol_param.dtu_round_result = { ...result };
        host.notifyParamChange();
        return result;
      } finally {
        if (heartbeatWasActive) host.heartbeat.start_heartbeat();
      }
    },
    false,
    true,
  );
}
