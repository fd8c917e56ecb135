// Writing a user's edits: encode each change from the edited model, pack the writes
// into as few frames as fit, send them, commit a changed DTU-round plan, and turn
// the device's refusals into one message that names the fields.
import { hasUsableDtuRoundCapabilities } from '../../devices/capabilities';
import type { ConfigChange } from '../../devices/configChanges';
import type { DtuRoundCapabilities } from '../../devices/dtuRound';
import { ProtocolParam } from '../../devices/model/protocolParam';
import { build_mixed_frames } from '../batch';
import { Command, command_meta, getEffectiveCommand, is_dtu_round_command } from '../commands';
import type { ProtocolManager } from '../engine';
import { build_frame, bytesToHex } from '../frame';
import { dispatch_instruction, type HandlerContext } from '../handlers';
import { buildReplyMatcher } from '../matchers';
import { CommandData } from '../types';
import { build_dtu_round_commit, commit_dtu_round, engineExchange, type DtuRoundExchange } from './dtuRound';

export type { ConfigChange };

export const WRITE_CONFIG_FALLBACK = '写入配置';
export const DTU_ROUND_SAVE_UNSUPPORTED = 'DTU round requires protocol 7 or newer and confirmed capabilities';

export const save_error_keys: Readonly<Record<number, string>> = Object.freeze({
  8: 'config.save_error_partial',
  9: 'config.save_error_unsupported',
  10: 'config.save_error_unsupported',
  19: 'config.save_error_unsupported',
  11: 'config.save_error_protocol_version',
  12: 'config.save_error_checksum',
  13: 'config.save_error_response_format',
  14: 'config.save_error_invalid_parameter',
  15: 'config.save_error_read',
  16: 'config.save_error_execute',
  17: 'config.save_error_storage',
  18: 'config.save_error_not_awake',
  20: 'config.save_error_busy',
  23: 'config.save_error_busy',
  21: 'config.save_error_device_type',
  22: 'config.save_error_ota',
});

/** What the messages read like when the engine was given no translator (tests, tools). */
export const SAVE_ERROR_FALLBACK_TEXTS: Readonly<Record<string, string>> = Object.freeze({
  'config.save_error_partial': 'Some parameters were not saved',
  'config.save_error_unsupported': 'This feature is not supported by the device',
  'config.save_error_protocol_version':
    'The device protocol version is incompatible. Update the device or tool and try again',
  'config.save_error_checksum': 'Communication validation failed. Please try again',
  'config.save_error_response_format': 'The device returned invalid data. Please try again',
  'config.save_error_invalid_parameter': 'The parameter is invalid or cannot be changed now',
  'config.save_error_read': 'The device failed to read the parameter. Please try again',
  'config.save_error_execute': 'The device failed to save the configuration',
  'config.save_error_storage': 'The configuration could not be written to device storage. Please try again later',
  'config.save_error_not_awake': 'The device is not awake. Reconnect and try again',
  'config.save_error_busy': 'The device is busy. Please try again later',
  'config.save_error_device_type': 'The configuration does not match the device model',
  'config.save_error_ota': 'The device upgrade state is abnormal, so configuration cannot be saved now',
  'config.save_error_unsupported_fields': 'Not supported by this device: {fields}',
  'config.save_error_multiple_fields': 'These settings were not saved: {items}',
  'config.save_error_field_detail': '{field} ({reason})',
});

const LIST_JOIN = '、';
const UNSUPPORTED_CODES: readonly number[] = [9, 10, 19];

function fallbackTranslate(key: string, params?: Record<string, unknown>): string {
  const text = SAVE_ERROR_FALLBACK_TEXTS[key];
  if (text === undefined) return key;
  return text.replace(/\{(\w+)\}/g, (_, name: string) => String(params?.[name] ?? ''));
}

function translateWith(engine: ProtocolManager, key: string, params?: Record<string, unknown>): string {
  return engine.translate ? engine.translate(key, params) : fallbackTranslate(key, params);
}

/** A translation counts only when it is a real text and not the key echoed back. */
function formatSaveErrorTemplate(engine: ProtocolManager, key: string, params?: Record<string, unknown>): string | null {
  const text = translateWith(engine, key, params);
  return typeof text === 'string' && text !== '' && text !== key ? text : null;
}

export function saveLabelOf(engine: ProtocolManager, change: ConfigChange): string {
  const translated: string[] = [];
  for (const key of change.labels ?? []) {
    const text = engine.translate ? engine.translate(key) : '';
    if (text && text !== key && !translated.includes(text)) translated.push(text);
  }
  if (translated.length > 0) return translated.join(LIST_JOIN);
  return command_meta(change.instr)?.name ?? WRITE_CONFIG_FALLBACK;
}

function deepCopyModel(config: ProtocolParam | Record<string, unknown> | null | undefined): ProtocolParam {
  const plain = JSON.parse(JSON.stringify(config ?? {})) as Record<string, unknown>;
  return new ProtocolParam(plain);
}

export function build_save_command_data(
  engine: ProtocolManager,
  changes: readonly ConfigChange[],
  config: ProtocolParam | null | undefined,
): CommandData[] {
  const copy = deepCopyModel(config);
  const ctx: HandlerContext = {
    protocol_param: copy,
    device_state: engine.device_state,
    log: engine.logger,
    update_protocol_param: (fn) => fn(copy),
    can_accept_lorawan_link_test_result: false,
    add_error: (command, code) => engine.warn(`Error CMD: ${command}, Code: ${code}`),
    live_protocol_param: engine.protocol_param,
  };
  const items: CommandData[] = [];
  for (const change of changes) {
    if (change.instr === Command.DtuRoundControl) continue;
    const label = saveLabelOf(engine, change);
    const item = new CommandData({ instr: change.instr, is_set: true, data: [change.index & 0xff], description: label });
    // Throws WriteEncodeError for a value that cannot go on the wire; nothing is sent then.
    dispatch_instruction(ctx, item);
    items.push(item);
    if (change.instr === Command.Region) {
      // The channel range follows the region on the device; read it back into the model.
      items.push(new CommandData({ instr: Command.WakeOrGetConfig, is_set: true, data: [Command.Channel, 0], description: label }));
    }
  }
  if (changes.some((c) => c.instr === Command.DtuRoundControl)) {
    if (!hasUsableDtuRoundCapabilities(engine.protocol_param)) throw new Error(DTU_ROUND_SAVE_UNSUPPORTED);
    const capabilities = engine.protocol_param.dtu_round_capabilities as unknown as DtuRoundCapabilities;
    items.push(...build_dtu_round_commit(engine.protocol_param.dtu_round, copy.dtu_round, capabilities).commands);
  }
  return items;
}

const isDtuRoundRecord = (item: CommandData) => is_dtu_round_command(getEffectiveCommand(item));

export function build_save_data_commands(
  engine: ProtocolManager,
  changes: readonly ConfigChange[],
  config: ProtocolParam | null | undefined,
): string[] {
  const items = build_save_command_data(engine, changes, config);
  if (items.length === 0) return [];
  const frames = build_mixed_frames(items.filter((i) => !isDtuRoundRecord(i))).map((f) => f.buff);
  for (const item of items.filter(isDtuRoundRecord)) frames.push(build_frame(item.instr, item.data));
  return frames.map((f) => bytesToHex(f));
}

const planSize = (plan: { tasks?: unknown[]; fields?: unknown[] } | null | undefined) =>
  (plan?.tasks?.length ?? 0) + (plan?.fields?.length ?? 0);

export function save_data(
  engine: ProtocolManager,
  changes: readonly ConfigChange[],
  config: ProtocolParam,
): Promise<boolean> {
  return engine.runProtocolOperation(async () => {
    const heartbeatWasActive = await engine.suspendHeartbeatForForegroundOp();
    try {
      engine.clear_pipeline();
      const planChange = changes.some((c) => c.instr === Command.DtuRoundControl);
      const items = build_save_command_data(engine, changes, config);
      const plain = items.filter((i) => !isDtuRoundRecord(i));
      const records = items.length - plain.length;
      const frames = build_mixed_frames(plain);
      const total = frames.length + (planChange ? 5 + planSize(engine.protocol_param.dtu_round) + planSize(config?.dtu_round) + records : 0);

      for (const item of plain) {
        engine.last_save_command_labels.set(getEffectiveCommand(item), item.description ?? WRITE_CONFIG_FALLBACK);
      }
      for (const frame of frames) {
        engine.push_command({
          buff: frame.buff,
          sent_command: frame.commands.map((c) => getEffectiveCommand(c)),
          description: frame.commands.map((c) => c.description || command_meta(c.instr)?.name || WRITE_CONFIG_FALLBACK),
          timeout_ms: engine.getCommonTimeoutMs(frame, 'write'),
          max_retries: 5,
          reply_matcher: buildReplyMatcher(frame.commands),
        });
      }
      if (frames.length === 0 && !planChange) return false;
      if (planChange) engine.emit_progress(0, total);
      if (frames.length > 0) {
        const ok = await engine.process_queue(planChange ? { totalCommands: total } : {});
        if (!ok) return false;
      }
      if (planChange) {
        let done = frames.length;
        const base = engineExchange(engine);
        const exchange: DtuRoundExchange = async (instruction, data, write) => {
          const reply = await base(instruction, data, write);
          done += 1;
          engine.emit_progress(Math.min(done, total - 1), total, command_meta(instruction)?.name);
          return reply;
        };
        const capabilities = engine.protocol_param.dtu_round_capabilities as unknown as DtuRoundCapabilities;
        const committed = await commit_dtu_round(exchange, engine.protocol_param.dtu_round, config.dtu_round, capabilities);
        engine.protocol_param.dtu_round = committed;
        config.dtu_round = JSON.parse(JSON.stringify(committed));
        engine.notifyParamChange();
        engine.emit_progress(total, total);
      }
      return true;
    } finally {
      if (heartbeatWasActive) engine.start_heartbeat();
    }
  });
}

function saveErrorLabel(engine: ProtocolManager, entry: { command: number; label: string | null }): string | null {
  const own = entry.label?.trim();
  if (own) return own;
  return engine.last_save_command_labels.get(entry.command) ?? command_meta(entry.command)?.name ?? null;
}

export function get_last_save_error_message(engine: ProtocolManager): string | null {
  const errors = engine.last_reply_errors;
  if (errors.length === 0) return null;
  if (errors.every((e) => UNSUPPORTED_CODES.includes(e.code))) {
    const labels = errors.map((e) => saveErrorLabel(engine, e)).filter((l): l is string => !!l);
    if (labels.length > 0) {
      return formatSaveErrorTemplate(engine, 'config.save_error_unsupported_fields', { fields: labels.join(LIST_JOIN) });
    }
  }
  const details: string[] = [];
  for (const entry of errors) {
    const key = save_error_keys[entry.code];
    const reason = key ? formatSaveErrorTemplate(engine, key) : null;
    if (!reason) continue;
    const label = saveErrorLabel(engine, entry);
    const detail = label
      ? formatSaveErrorTemplate(engine, 'config.save_error_field_detail', { field: label, reason })
      : reason;
    if (detail) details.push(detail);
  }
  if (details.length === 0) return null;
  if (details.length === 1) return details[0];
  return formatSaveErrorTemplate(engine, 'config.save_error_multiple_fields', { items: details.join(LIST_JOIN) });
}
