// What each received frame means for the request that is waiting: the awaited reply,
// an error reply, part of a multi-frame reply, an unasked report, a late reply to an
// earlier request, or a mismatch. It settles the wait; it never sends anything.
import { walkBatchReply, type BatchReplyItem } from './batch';
import {
  CHANNEL_SCAN_CODE,
  Command,
  command_meta,
  DEVICE_MODEL_CODE,
  formatCommandLabel,
  formatExpectedCommands,
  is_dtu_round_command,
  LORAWAN_TX_NOTIFY_CODE,
} from '../codec/commands';
import { xor } from './frame';
import { FrameReceiver } from './frameReceiver';
import { batchNamesExpected, matchesBatchReplyMatcher, matchesReplyMatcher, type MatcherHooks } from './matchers';
import { frameHex, payloadHex } from './redaction';
import type { RequestQueue } from './requestQueue';
import { CommandData, type ProtocolLogger } from './types';

/** Codes a device may send at any time; they never disturb a wait they do not answer. */
const ASYNC_REPORT_COMMANDS: readonly number[] = Object.freeze([
  Command.DataPush,
  Command.SensorData,
  Command.ItermHeart,
  Command.Test,
  Command.Ota,
  Command.OtaState,
  CHANNEL_SCAN_CODE,
  LORAWAN_TX_NOTIFY_CODE,
]);

function isAsyncReportCommand(code: number): boolean {
  return ASYNC_REPORT_COMMANDS.includes(code);
}

/** Data length of the lifecycle statistics reply, which shares its code with the channel scan. */
export const LIFECYCLE_STATS_LENGTH = 40;

/** Failure flag shared by the items of one batch reply. */
export interface BatchState {
  failed: boolean;
}

/** What the receive path needs of the engine around it. */
export interface ReceiveHost {
  readonly log: ProtocolLogger;
  readonly queue: RequestQueue;
  readonly matcherHooks: MatcherHooks;
  captureOperationReply(code: number, data: number[]): void;
  /** Decode one item into the model; `batch` is given for the items of a batch reply. */
  dispatchItem(item: CommandData, batch: BatchState | null): void;
  captureLifecycleStats?(data: number[]): void;
  emitChannelScanReport?(data: number[]): void;
  emitLorawanTxNotify?(data: number[]): void;
  captureDeviceModel?(data: number[]): void;
  completeScriptLinkTestIfFinished?(): void;
}

const upperHexNoPad = (code: number) => code.toString(16).toUpperCase();

export class ReceivePath {
  readonly frames: FrameReceiver;

  constructor(private readonly host: ReceiveHost) {
    this.frames = new FrameReceiver(
      (frame) => this.process_packet(frame),
      () => host.log.warn('缓冲区溢出，重置'),
    );
  }

  push_recv_data(bytes: ArrayLike<number>): void {
    this.frames.push(bytes);
  }

  clearBuffer(): void {
    this.frames.reset();
  }

  process_packet(frame: Uint8Array): void {
    if (frame.length < 6) return;
    const { log, queue } = this.host;
    const cmd = frame[2];
    const data = Array.from(frame.subarray(3, frame.length - 3));
    const recv = frame[frame.length - 3];
    const calc = xor(frame.subarray(2, frame.length - 3));
    if (calc !== recv) {
      log.warn(`Checksum failed. Calc: ${calc}, Recv: ${recv}, Frame: [${frameHex(frame)}]`);
      return;
    }

    if (cmd === Command.Batch) {
      this.settleBatch(data);
      return;
    }

    const item = new CommandData({ instr: cmd, is_set: false, data });
    queue.attachReplyContext(item);

    let label: string;
    if (cmd === CHANNEL_SCAN_CODE || cmd === LORAWAN_TX_NOTIFY_CODE) label = formatCommandLabel(cmd);
    else label = command_meta(cmd)?.name ?? `Unknown(0x${upperHexNoPad(cmd)})`;

    const isLifecycleStats = cmd === CHANNEL_SCAN_CODE && data.length === LIFECYCLE_STATS_LENGTH;
    const isScanReport = cmd === CHANNEL_SCAN_CODE && !isLifecycleStats;
    // Scan results stream in by the dozen; logging each would drown the log.
    if (!(isScanReport && data[0] === 1)) {
      log.rx(`解析指令: ${label} 帧长:${frame.length}B`, `FRAME: ${frameHex(frame)} | DATA: ${payloadHex(cmd, data)}`, label);
    }

    this.host.captureOperationReply(cmd, data);
    this.dispatchSingle(item, isLifecycleStats, isScanReport);
    this.matchSingle(frame, cmd, data, isScanReport);
  }

  private dispatchSingle(item: CommandData, isLifecycleStats: boolean, isScanReport: boolean): void {
    const cmd = item.instr;
    const waiting = this.host.queue.current_pending;
    if (
      is_dtu_round_command(cmd) ||
      cmd === Command.SensorCalibration ||
      (cmd === Command.Test && waiting?.reply_matcher?.kind === 'dtu-round')
    ) {
      return;
    }
    if (isLifecycleStats) this.host.captureLifecycleStats?.(item.data);
    else if (isScanReport) this.host.emitChannelScanReport?.(item.data);
    else if (cmd === LORAWAN_TX_NOTIFY_CODE) this.host.emitLorawanTxNotify?.(item.data);
    else if (cmd === DEVICE_MODEL_CODE) this.host.captureDeviceModel?.(item.data);
    else {
      this.host.dispatchItem(item, null);
      if (cmd === Command.Test && item.data[0] === 1) this.host.completeScriptLinkTestIfFinished?.();
    }
  }

  private matchSingle(frame: Uint8Array, cmd: number, data: number[], isScanReport: boolean): void {
    const { log, queue } = this.host;
    const waiting = queue.current_pending;
    if (!waiting) return;
    const expects = (code: number) => waiting.sent_command.includes(code);
    const expected = formatExpectedCommands(waiting.sent_command);
    const frameLabel = formatCommandLabel(cmd);
    const rxHex = frameHex(frame);
    const pending = waiting.description.join(',');

    if (isScanReport && expects(CHANNEL_SCAN_CODE)) {
      const type = data[0];
      if (type === 0 || type === 1 || type === 2) {
        queue.resume_response(true);
      } else if (type === 3) {
        queue.recordReplyError(CHANNEL_SCAN_CODE, data[1] ?? 255);
        queue.resume_response(false);
      } else {
        log.info(`[异步扫描] RX=ChannelScan 与当前等待无关，继续等待 EXPECTED=[${expected}]`);
      }
      return;
    }

    if (expects(cmd)) {
      if (queue.shouldWaitForMoreIndexedSensorReplies(cmd)) {
        log.info(`[分段传感器回复] RX=${frameLabel}，继续等待后续通道`);
      } else if (matchesReplyMatcher(waiting.reply_matcher, cmd, data, this.host.matcherHooks)) {
        queue.resume_response(true);
      } else {
        log.info(
          `[延迟索引回复] RX=${frameLabel} 与当前索引不匹配，继续等待 EXPECTED=[${expected}] DATA=[${payloadHex(cmd, data)}]`,
        );
      }
      return;
    }

    if (isAsyncReportCommand(cmd)) {
      log.info(`[异步上报] RX=${frameLabel} 与当前等待无关，继续等待 EXPECTED=[${expected}]`);
      return;
    }

    if (cmd === Command.Reply && data.length > 0) {
      const ref = data[0];
      const refLabel = formatCommandLabel(ref);
      const wake = ref === 0 && (expects(Command.WakeOrGetConfig) || pending.includes('唤醒设备'));
      const code = wake && data.length === 1 ? 0 : (data[1] ?? 255);
      if (expects(ref) || wake) {
        queue.recordReplyError(ref, code);
        log.info(
          `[Reply匹配] RefCmd=${refLabel} Err=${code} EXPECTED=[${expected}] PENDING=[${pending || 'N/A'}]`,
        );
        if (code === 0) {
          const matcher = waiting.reply_matcher;
          // These requests are acknowledged first; the record itself follows. A link
          // test acknowledged without its result has not completed either.
          const dataFollows =
            matcher?.kind === 'sensor-calibration' ||
            matcher?.kind === 'lorawan-link-test' ||
            matcher?.kind === 'script-link-test' ||
            (matcher?.kind === 'dtu-round' && matcher.read);
          if (!dataFollows) queue.resume_response(true);
        } else {
          log.warn(`收到错误回复 RefCmd: ${refLabel}, Err: ${code}, 当前等待: [${expected}], RX: [${rxHex}]`);
          queue.resume_response(false);
        }
        return;
      }
      if (queue.isRecentExpectedCommand(ref)) {
        log.info(`[延迟回复] RefCmd=${refLabel} 不属于当前等待，已忽略 CURRENT_EXPECTED=[${expected}] RX=[${rxHex}]`);
        return;
      }
    }

    if (queue.isRecentExpectedCommand(cmd)) {
      log.info(`[延迟指令] RX=${frameLabel} 不属于当前等待，已忽略 CURRENT_EXPECTED=[${expected}] RX=[${rxHex}]`);
      return;
    }

    log.warn(
      `[协议不匹配] RX=${frameLabel} EXPECTED=[${expected}] PENDING=[${pending || 'N/A'}] ` +
        `RETRY=${waiting.current_retry}/${waiting.max_retries} TIMEOUT=${waiting.timeout_ms}ms ` +
        `QUEUE=${queue.pending_queue.length} TX=[${frameHex(waiting.buff)}] RX=[${rxHex}] DATA=[${payloadHex(cmd, data)}]`,
    );
  }

  /**
   * A batch reply settles the wait only when it answers the waiting request. An
   * error item fails the batch whatever the items after it say, so a refused write
   * is never reported as saved.
   */
  private settleBatch(data: number[]): void {
    const { log, queue } = this.host;
    const { failed, items } = this.process_batch_packet(data);
    const waiting = queue.current_pending;
    if (!waiting) {
      queue.resume_response(!failed);
      return;
    }
    const answers = failed
      ? batchNamesExpected(items, waiting.sent_command)
      : matchesBatchReplyMatcher(waiting.reply_matcher, data, waiting.sent_command, this.host.matcherHooks);
    if (answers) {
      queue.resume_response(!failed);
      return;
    }
    log.info(`[批量回复未命中] 当前等待仍继续 EXPECTED=[${formatExpectedCommands(waiting.sent_command)}]`);
  }

  process_batch_packet(data: readonly number[]): { failed: boolean; items: BatchReplyItem[] } {
    const { log, queue } = this.host;
    const walk = walkBatchReply(data, log);
    const batch: BatchState = { failed: false };
    for (const entry of walk.items) {
      const item = new CommandData({ instr: entry.code, is_set: false, data: [...entry.data] });
      queue.attachReplyContext(item);
      const name = command_meta(entry.code)?.name ?? '';
      log.info(`  - ${name}: 0x${upperHexNoPad(entry.code)} (Data: ${payloadHex(entry.code, entry.data)})`);
      this.host.captureOperationReply(entry.code, item.data);
      if (entry.code !== Command.SensorCalibration) this.host.dispatchItem(item, batch);
    }
    return { failed: batch.failed, items: walk.items };
  }
}
