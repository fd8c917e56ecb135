// Writing a user's edits: encode each change from the edited model, pack the writes
// into as few frames as fit, send them, commit a changed DTU-round plan, and turn
// the device's refusals into one message that names the fields.
import { hasUsableDtuRoundCapabilities } from '../../devices/capabilities';
import type { ConfigChange } from '../../devices/configChanges';
import { applyAcknowledged } from '../../devices/savedValues';
import { assertDeviceLimits } from '../../devices/deviceLimits';
import type { DtuRoundCapabilities } from '../../devices/dtuRound';
import { ProtocolParam } from '../../devices/model/protocolParam';
import { build_mixed_frames } from '../batch';
import { Command, command_meta, getEffectiveCommand, is_dtu_round_command } from '../../codec/commands';
import { build_frame, bytesToHex } from '../frame';
import { dispatch_instruction, logReplyCode, type HandlerContext } from '../handlers';
import { buildReplyMatcher } from '../matchers';
import { getCommonTimeoutMs } from '../timeouts';
import { CommandData } from '../types';
import { build_dtu_round_commit, commit_dtu_round, engineExchange, type DtuRoundExchange, type DtuRoundHost } from './dtuRound';
import { LIST_JOIN } from './replyErrors';
import { appendAll } from '../../utils/arrays';

export { get_last_save_error_message } from './replyErrors';

export type { ConfigChange };

const WRITE_CONFIG_FALLBACK = '写入配置';
const SCRIPT_SLOT_LABEL = 'fields.script.item_label_index';
const COMMAND_NAME_KEY = 'desktop.protocolDocument.commandNames.c';
/** How the last save ended, item by item; the model already holds what was acknowledged. */
export interface SaveOutcome {
  /** The changes the device acknowledged, in the save's order. */
  acknowledged: ConfigChange[];
  /** The changes it did not (refused, unanswered, or never sent). */
  pending: ConfigChange[];
  /** Of the pending, those whose frame left without an answer: the device may hold them. */
  unconfirmed: ConfigChange[];
  /** Of the pending, those whose frame never left. */
  unsent: ConfigChange[];
  /** The paths of the model that took the written values (`dtu_round` for a committed plan). */
  written: string[];
}

/** A save writes the model and, for a DTU, commits the collection plan record by record. */
interface SaveHost extends DtuRoundHost {
  last_save_outcome: SaveOutcome | null;
}

const DTU_ROUND_SAVE_UNSUPPORTED = 'DTU round requires protocol 7 or newer and confirmed capabilities';

function saveLabelOf(host: Pick<DtuRoundHost, 'translate'>, change: ConfigChange): string {
  const translated: string[] = [];
  for (const key of change.labels ?? []) {
    const text = host.translate ? host.translate(key) : '';
    if (text && text !== key && !translated.includes(text)) translated.push(text);
  }
  if (translated.length > 0) return translated.join(LIST_JOIN);
  return command_meta(change.instr)?.name ?? WRITE_CONFIG_FALLBACK;
}

const SCRIPT_SLOT_COMMANDS: readonly number[] = [
  Command.ItermScript,
  Command.ItermSwitch,
  Command.ItermPeriod,
  Command.ItermPort,
  Command.ItermHeart,
  Command.ItermRemoteInoutput,
  Command.ItermRemoteTask,
  Command.ItermRemoteCode,
];

/**
 * How the engineer finds a change on the page when told how a save ended: a
 * script slot by its number (its fields all read "Script"), anything else by
 * its save label. Slot 0 holds the heartbeat, whose fields have labels of their own.
 */
export function outcomeLabelOf(host: Pick<DtuRoundHost, 'translate'>, change: ConfigChange): string {
  const translated = (key: string, params?: Record<string, unknown>) => {
    const text = host.translate?.(key, params) ?? '';
    return text && text !== key ? text : '';
  };
  if (SCRIPT_SLOT_COMMANDS.includes(change.instr) && change.index >= 1) {
    const slot = translated(SCRIPT_SLOT_LABEL, { index: change.index });
    if (slot) return slot;
  }
  // A record without field labels (the RTU's) by the instruction's name in the engineer's language.
  if (!change.labels?.length) {
    const name = translated(`${COMMAND_NAME_KEY}${change.instr.toString(16).padStart(2, '0')}`);
    if (name) return name;
  }
  return saveLabelOf(host, change);
}

function deepCopyModel(config: ProtocolParam | Record<string, unknown> | null | undefined): ProtocolParam {
  const plain = JSON.parse(JSON.stringify(config ?? {})) as Record<string, unknown>;
  return new ProtocolParam(plain);
}

export function build_save_command_data(
  host: DtuRoundHost,
  changes: readonly ConfigChange[],
  config: ProtocolParam | null | undefined,
  /** Filled with the change each written item encodes. */
  origins?: Map<CommandData, ConfigChange>,
): CommandData[] {
  const copy = deepCopyModel(config);
  // A value the device could not hold is refused here, before any frame, by the
  // same rules the import check uses; what the device itself reported passes.
  if (changes.length > 0) {
    assertDeviceLimits(copy, Number(copy.info?.dev_type ?? host.protocol_param.info?.dev_type ?? 0), { baseline: host.protocol_param });
  }
  const ctx: HandlerContext = {
    protocol_param: copy,
    device_state: host.device_state,
    log: host.logger,
    update_protocol_param: (fn) => fn(copy),
    can_accept_lorawan_link_test_result: false,
    add_error: (command, code) => logReplyCode(host.logger, command, code),
    live_protocol_param: host.protocol_param,
  };
  const items: CommandData[] = [];
  for (const change of changes) {
    if (change.instr === Command.DtuRoundControl) continue;
    const label = saveLabelOf(host, change);
    const item = new CommandData({ instr: change.instr, is_set: true, data: [change.index & 0xff], description: label });
    // Throws WriteEncodeError for a value that cannot go on the wire; nothing is sent then.
    dispatch_instruction(ctx, item);
    items.push(item);
    origins?.set(item, change);
    if (change.instr === Command.Region) {
      // The channel range follows the region on the device; read it back into the model.
      items.push(new CommandData({ instr: Command.WakeOrGetConfig, is_set: true, data: [Command.Channel, 0], description: label }));
    }
  }
  if (changes.some((c) => c.instr === Command.DtuRoundControl)) {
    if (!hasUsableDtuRoundCapabilities(host.protocol_param)) throw new Error(DTU_ROUND_SAVE_UNSUPPORTED);
    const capabilities = host.protocol_param.dtu_round_capabilities as unknown as DtuRoundCapabilities;
    appendAll(items, build_dtu_round_commit(host.protocol_param.dtu_round, copy.dtu_round, capabilities).commands);
  }
  return items;
}

const isDtuRoundRecord = (item: CommandData) => is_dtu_round_command(getEffectiveCommand(item));

export function build_save_data_commands(
  host: DtuRoundHost,
  changes: readonly ConfigChange[],
  config: ProtocolParam | null | undefined,
): string[] {
  const items = build_save_command_data(host, changes, config);
  if (items.length === 0) return [];
  const frames = build_mixed_frames(items.filter((i) => !isDtuRoundRecord(i))).map((f) => f.buff);
  for (const item of items.filter(isDtuRoundRecord)) frames.push(build_frame(item.instr, item.data));
  return frames.map((f) => bytesToHex(f));
}

const planSize = (plan: { tasks?: unknown[]; fields?: unknown[] } | null | undefined) =>
  (plan?.tasks?.length ?? 0) + (plan?.fields?.length ?? 0);

export function save_data(
  host: SaveHost,
  changes: readonly ConfigChange[],
  config: ProtocolParam,
): Promise<boolean> {
  // Cleared before the engine may turn the save away, so a refused save never reports the last one's outcome.
  host.last_save_outcome = null;
  return host.runProtocolOperation(async () => {
    const heartbeatWasActive = await host.heartbeat.suspendHeartbeatForForegroundOp();
    const acknowledged = new Set<ConfigChange>();
    // The link took their frame / the device answered it (with any code).
    const sent = new Set<ConfigChange>();
    const answered = new Set<ConfigChange>();
    let built = false;
    try {
      host.queue.clear_pipeline();
      const planChange = changes.some((c) => c.instr === Command.DtuRoundControl);
      const origins = new Map<CommandData, ConfigChange>();
      const items = build_save_command_data(host, changes, config, origins);
      built = true;
      const plain = items.filter((i) => !isDtuRoundRecord(i));
      const records = items.length - plain.length;
      const frames = build_mixed_frames(plain);
      const total = frames.length + (planChange ? 5 + planSize(host.protocol_param.dtu_round) + planSize(config?.dtu_round) + records : 0);

      for (const item of plain) {
        host.queue.last_save_command_labels.set(getEffectiveCommand(item), item.description ?? WRITE_CONFIG_FALLBACK);
      }
      for (const frame of frames) {
        host.queue.push_command({
          buff: frame.buff,
          sent_command: frame.commands.map((c) => getEffectiveCommand(c)),
          description: frame.commands.map((c) => c.description || command_meta(c.instr)?.name || WRITE_CONFIG_FALLBACK),
          timeout_ms: getCommonTimeoutMs(frame, 'write', host.transport),
          max_retries: 5,
          reply_matcher: buildReplyMatcher(frame.commands),
          // A frame the device answered took all its items; of a refused batch, the
          // items the device answered with code 0 and nothing else.
          on_settled: (ok, codes) => {
            for (const item of frame.commands) {
              const change = origins.get(item);
              const answers = codes.get(getEffectiveCommand(item)) ?? [];
              if (change && (ok || answers.length > 0)) answered.add(change);
              if (change && (ok || (answers.length > 0 && answers.every((code) => code === 0)))) acknowledged.add(change);
            }
          },
          on_sent: () => {
            for (const item of frame.commands) {
              const change = origins.get(item);
              if (change) sent.add(change);
            }
          },
        });
      }
      if (frames.length === 0 && !planChange) return false;
      if (planChange) host.emit_progress(0, total);
      if (frames.length > 0) {
        const ok = await host.queue.process_queue(planChange ? { totalCommands: total } : {});
        if (!ok) return false;
      }
      if (planChange) {
        let done = frames.length;
        const base = engineExchange(host);
        const planChanges = changes.filter((c) => c.instr === Command.DtuRoundControl);
        const exchange: DtuRoundExchange = async (instruction, data, write) => {
          // From the first record written on, the device may hold part of the plan.
          if (write) for (const change of planChanges) sent.add(change);
          const reply = await base(instruction, data, write);
          done += 1;
          host.emit_progress(Math.min(done, total - 1), total, command_meta(instruction)?.name);
          return reply;
        };
        const capabilities = host.protocol_param.dtu_round_capabilities as unknown as DtuRoundCapabilities;
        const committed = await commit_dtu_round(exchange, host.protocol_param.dtu_round, config.dtu_round, capabilities);
        host.protocol_param.dtu_round = committed;
        config.dtu_round = JSON.parse(JSON.stringify(committed));
        for (const change of changes) if (change.instr === Command.DtuRoundControl) acknowledged.add(change);
        host.notifyParamChange();
        host.emit_progress(total, total);
      }
      return true;
    } finally {
      // Whatever stopped the save (a refusal, a cancel, a lost link), the model now
      // holds what the device took, so the next comparison starts from there.
      if (built) {
        const done = changes.filter((c) => acknowledged.has(c));
        const written = applyAcknowledged(
          host.protocol_param as unknown as Record<string, unknown>,
          config as unknown as Record<string, unknown>,
          done.filter((c) => c.instr !== Command.DtuRoundControl),
        );
        if (done.some((c) => c.instr === Command.DtuRoundControl)) written.push('dtu_round');
        const pending = changes.filter((c) => !acknowledged.has(c));
        host.last_save_outcome = {
          acknowledged: done,
          pending,
          unconfirmed: pending.filter((c) => sent.has(c) && !answered.has(c)),
          unsent: pending.filter((c) => !sent.has(c)),
          written,
        };
      }
      if (heartbeatWasActive) host.heartbeat.start_heartbeat();
    }
  });
}
