// One engine wired to one emulated device through the fake transport, with its log
// lines collected. Tests drive time with fake timers.
import { vi } from 'vitest';
import { EmulatedDevice } from '../../../emulator/device';
import { FakeDeviceTransport } from '../../../emulator/fakeTransport';
import { build_batch_frame } from '../../../src/protocol/batch';
import { Command } from '../../../src/codec/commands';
import { bytesToHex } from '../../../src/protocol/frame';
import { ProtocolManager } from '../../../src/protocol/engine';
import { buildReplyMatcher } from '../../../src/protocol/matchers';
import { CommandData, DeviceState, type PendingCommandInit, type ProtocolLogger } from '../../../src/protocol/types';

interface LogLine {
  level: 'info' | 'warn' | 'error' | 'rx' | 'tx';
  text: string;
}

interface EngineOptions {
  devType?: number;
  protocol?: string;
  /** Also receives every record, e.g. the session's logger towards the log file. */
  logger?: ProtocolLogger;
}

export function makeEngine(profile: number | string = 1, options: EngineOptions = {}) {
  const device = new EmulatedDevice(profile);
  const transport = new FakeDeviceTransport(device);
  const lines: LogLine[] = [];
  const also = options.logger;
  const record = (level: LogLine['level'], text: string) => void lines.push({ level, text });
  const logger: ProtocolLogger = {
    info: (text) => {
      record('info', text);
      also?.info(text);
    },
    warn: (text) => {
      record('warn', text);
      also?.warn(text);
    },
    error: (text) => {
      record('error', text);
      also?.error(text);
    },
    rx: (text, hex, label) => {
      record('rx', `${text} ${hex}`);
      also?.rx(text, hex, label);
    },
    tx: (text, hex, label) => {
      record('tx', `${text} ${hex}`);
      also?.tx(text, hex, label);
    },
  };
  const toasts: { text: string; ms?: number }[] = [];
  const notify = { warning: (text: string, ms?: number) => toasts.push({ text, ms }) };
  const engine = new ProtocolManager(transport, logger, null, notify);
  engine.protocol_param.info.dev_type = options.devType ?? device.model.devType;
  // Every device state the engine told its session about, as it was then: the engine keeps changing the record.
  const states: DeviceState[] = [];
  engine.events.onDeviceStateChange((state) => states.push(Object.assign(new DeviceState(), state, { error: [...state.error] })));
  if (options.protocol !== undefined) engine.protocol_param.info.version.protocol = options.protocol;

  const texts = (level?: LogLine['level']) => lines.filter((l) => !level || l.level === level).map((l) => l.text);
  const has = (fragment: string, level?: LogLine['level']) => texts(level).some((t) => t.includes(fragment));
  const sentHex = () => transport.sent.map((f) => bytesToHex(f));

  /** Queue the frames of these items the way the operations do. */
  const queueItems = (items: CommandData[], extra: Partial<PendingCommandInit> = {}) => {
    for (const frame of build_batch_frame(items)) {
      engine.push_command({
        buff: Array.from(frame.buff),
        sent_command: frame.commands.map((c) => (c.instr === Command.WakeOrGetConfig ? c.data[0] : c.instr)),
        description: frame.commands.map((c) => c.description ?? ''),
        reply_matcher: buildReplyMatcher(frame.commands),
        ...extra,
      });
    }
  };

  /** Runs the queue to its end while advancing fake time. */
  const run = async (options?: Parameters<ProtocolManager['process_queue']>[0]) => {
    const result = engine.process_queue(options);
    await vi.runAllTimersAsync();
    return result;
  };

  return { device, transport, engine, states, lines, texts, has, toasts, sentHex, queueItems, run };
}

export const read = (code: number, index = 0, description = '') =>
  new CommandData({ instr: Command.WakeOrGetConfig, data: [code, index], description });
export const write = (code: number, value: number[], description = '') =>
  new CommandData({ instr: code, is_set: true, data: value, description });
