// One request in flight: send a frame, wait for the reply that answers it, retry,
// stop early on an error reply, and only then send the next.
import { Command, command_meta, formatExpectedCommands } from '../codec/commands';
import { frameHex } from './redaction';
import { errorText } from '../utils/errors';
import type { SendOptions } from './transport';
import {
  DEFAULT_MAX_RETRIES,
  DEFAULT_TIMEOUT_MS,
  type CommandData,
  type PendingCommand,
  type PendingCommandInit,
  type ProtocolLogger,
} from './types';

export const RECENT_CMD_TTL_MS = 12000;
const RECENT_CMD_LIMIT = 64;
const RUN_START_DELAY_MS = 50;
const REQUEST_GAP_MS = 10;
const DEFAULT_IDLE_WAIT_MS = 800;

/** Instructions a device answers with one frame per measured quantity. */
const INDEXED_SENSOR_COMMANDS: readonly number[] = Object.freeze([
  Command.UpDown,
  Command.Liner,
  Command.Bias,
  Command.SensorData,
]);

function isIndexedSensorCommand(code: number): boolean {
  return INDEXED_SENSOR_COMMANDS.includes(code);
}

export interface ProcessQueueOptions {
  baseCompleted?: number;
  totalCommands?: number;
  silent?: boolean;
}

interface ReplyErrorEntry {
  command: number;
  code: number;
  label: string | null;
}

/** What the queue needs of the engine around it. */
export interface RequestQueueHost {
  readonly log: ProtocolLogger;
  send(bytes: Uint8Array, options?: SendOptions): Promise<void>;
  /** The link keeps a quiet time before a frame itself (`SendOptions.quietMs`). */
  holdsQuiet(): boolean;
  /** Drops the frame the link still holds back, if any: its send rejects. */
  dropHeld(): void;
  /** Terminated, suspended or in exclusive mode: no run may start. */
  isRefused(): boolean;
  isExclusivePending(): boolean;
  setBusy(busy: boolean): void;
  emitProgress(completed: number, total: number, description?: string): void;
  /**
   * Outcome of every finished request (drives the heartbeat miss count); `replied`
   * is false when no attempt got any answer, not even a refusal.
   */
  onRequestSettled(request: PendingCommand, ok: boolean, replied: boolean): void;
  clearReceiveBuffer(): void;
  /** Number of measured quantities of the connected device type. */
  sensorQuantityCount(): number;
}

export function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export class RequestQueue {
  pending_queue: PendingCommand[] = [];
  current_pending: PendingCommand | null = null;
  packet_resolve: ((ok: boolean) => void) | null = null;
  is_processing = false;
  pipeline_version = 0;
  last_reply_error: { command: number; code: number } | null = null;
  last_reply_errors: ReplyErrorEntry[] = [];
  last_save_command_labels = new Map<number, string>();
  recent_expected_cmds: { cmd: number; ts: number }[] = [];
  idle_waiters = new Set<() => void>();
  /** The device refused an instruction of the current attempt (any item of a batch counts). */
  private attemptRefused = false;
  /** The pause before the next request, left to a link that keeps it (see `process_queue`). */
  private quietBeforeNext = 0;

  constructor(private readonly host: RequestQueueHost) {}

  push_command(init: PendingCommandInit): PendingCommand {
    const request: PendingCommand = {
      buff: [],
      sent_command: [],
      description: [],
      timeout_ms: DEFAULT_TIMEOUT_MS,
      max_retries: DEFAULT_MAX_RETRIES,
      current_retry: 0,
    };
    for (const [key, value] of Object.entries(init)) {
      if (value !== undefined) (request as unknown as Record<string, unknown>)[key] = value;
    }
    request.buff = Array.from(init.buff, (v) => v & 0xff);
    request.sent_command = [...init.sent_command];
    request.description = [...(init.description ?? [])];
    this.pending_queue.push(request);
    return request;
  }

  async process_queue(options: ProcessQueueOptions = {}): Promise<boolean> {
    const { log } = this.host;
    if (this.host.isRefused()) {
      this.clear_pipeline();
      return false;
    }
    if (this.is_processing) {
      log.warn('process_queue skipped: protocol queue is already processing');
      return false;
    }
    if (this.pending_queue.length === 0 && !this.current_pending) {
      log.warn('process_queue skipped: no pending command in queue');
      return false;
    }

    this.is_processing = true;
    const version = this.pipeline_version;
    try {
      await delay(RUN_START_DELAY_MS);
      if (this.host.isExclusivePending() || this.pipeline_version !== version) {
        if (this.pipeline_version === version) this.clear_pipeline();
        return false;
      }

      const base = Math.max(0, options.baseCompleted ?? 0);
      const queued = this.pending_queue.length + (this.current_pending ? 1 : 0);
      const total = Math.max(1, options.totalCommands ?? base + queued);
      if (!options.silent) this.host.emitProgress(base, total);

      let done = 0;
      let allOk = true;
      while (this.pipeline_version === version && (this.current_pending || this.pending_queue.length > 0)) {
        if (!this.current_pending) {
          this.current_pending = this.pending_queue.shift()!;
          this.current_pending.sensor_reply_index = new Map();
        }
        const request = this.current_pending;
        const desc = request.description.join(',');
        const expected = formatExpectedCommands(request.sent_command);
        this.host.setBusy(true);

        let ok = false;
        for (let k = 0; k <= request.max_retries; k++) {
          if (this.host.isExclusivePending() || this.pipeline_version !== version) {
            ok = false;
            break;
          }
          request.current_retry = k;
          this.last_reply_error = null;
          this.attemptRefused = false;
          request.sensor_reply_index = new Map();
          request.reply_codes = new Map();
          if (k > 0) log.warn(`正在重试 (${k}/${request.max_retries})...`);
          const quietMs = this.quietBeforeNext;
          this.quietBeforeNext = 0;
          // A held frame leaves up to quietMs later: its wait is that much longer.
          const reply = this.wait_for_response(request.timeout_ms + quietMs);
          const sent = this.host.send(Uint8Array.from(request.buff), quietMs > 0 ? { quietMs } : undefined);
          // The line is written in the same turn, so it still comes before any reply's, but once
          // the frame is on its way: its text and its own trip to the log file do not hold the frame up.
          log.tx(
            `发送数据: [${desc}] 期望回复: [${expected}] 超时:${request.timeout_ms}ms 重试:${k}/${request.max_retries}`,
            frameHex(request.buff),
            desc,
          );
          try {
            await sent;
            request.on_sent?.();
          } catch (error) {
            // A held frame dropped because the run was cleared or a transfer took the link is no failure of the link.
            if (this.pipeline_version === version && !this.host.isExclusivePending()) log.error(`发送失败: ${errorText(error)}`);
            this.resume_response(false);
          }
          ok = await reply;
          if (this.pipeline_version !== version) return false;
          if (ok) break;
          // An error reply is the device's final answer; repeating the request would not change
          // it. Any refused item of a batch counts, not only the last reply recorded.
          if (this.attemptRefused) break;
        }

        this.rememberExpectedCommands(request.sent_command);
        done += 1;
        if (!options.silent) this.host.emitProgress(base + done, total, desc);
        this.current_pending = null;
        this.packet_resolve = null;
        this.host.setBusy(false);
        const replied = ok || this.attemptRefused;
        this.host.onRequestSettled(request, ok, replied);
        request.on_settled?.(ok, request.reply_codes ?? new Map());
        if (!ok) {
          if (request.optional_failure) {
            log.warn(`命令超时或失败: ${desc}，已按兼容项跳过`);
          } else {
            log.error(`命令超时或失败: ${desc}`);
            allOk = false;
          }
        }
        // The pause after a reply, where the next request is already queued and the link can keep it,
        // is kept by the link: the frame leaves once the line has been quiet that long after the
        // reply's last bytes, and the page's timer and the hops to the line run inside the pause
        // instead of after it. After a time-out, a failed send, or the run's last request (whatever
        // comes next must see the whole pause), the page waits it out itself.
        if (replied && this.pending_queue.length > 0 && this.pipeline_version === version && this.host.holdsQuiet()) {
          this.quietBeforeNext = REQUEST_GAP_MS;
        } else {
          await delay(REQUEST_GAP_MS);
        }
      }
      return allOk && this.pipeline_version === version;
    } finally {
      this.finishProcessing();
    }
  }

  finishProcessing(): void {
    this.is_processing = false;
    this.quietBeforeNext = 0;
    this.host.setBusy(false);
    const waiters = [...this.idle_waiters];
    this.idle_waiters.clear();
    for (const waiter of waiters) waiter();
  }

  wait_for_idle(timeoutMs = DEFAULT_IDLE_WAIT_MS): Promise<boolean> {
    if (!this.is_processing) return Promise.resolve(true);
    return new Promise((resolve) => {
      const waiter = () => {
        clearTimeout(timer);
        resolve(true);
      };
      const timer = setTimeout(() => {
        this.idle_waiters.delete(waiter);
        resolve(false);
      }, timeoutMs);
      this.idle_waiters.add(waiter);
    });
  }

  wait_for_response(timeoutMs: number): Promise<boolean> {
    return new Promise((resolve) => {
      const settle = (ok: boolean) => {
        clearTimeout(timer);
        if (this.packet_resolve === settle) this.packet_resolve = null;
        resolve(ok);
      };
      const timer = setTimeout(() => {
        if (this.packet_resolve === settle) this.packet_resolve = null;
        resolve(false);
      }, timeoutMs);
      this.packet_resolve = settle;
    });
  }

  resume_response(ok: boolean): void {
    const settle = this.packet_resolve;
    if (!settle) return;
    this.packet_resolve = null;
    settle(ok);
  }

  /** Drops the frame the link still holds back for this queue, if one is on its way (the link knows). */
  drop_held_send(): void {
    this.host.dropHeld();
  }

  clear_pipeline(): void {
    this.pipeline_version += 1;
    this.quietBeforeNext = 0;
    this.drop_held_send();
    this.pending_queue = [];
    this.current_pending = null;
    this.host.clearReceiveBuffer();
    this.last_reply_error = null;
    this.last_reply_errors = [];
    this.last_save_command_labels = new Map();
    this.resume_response(false);
  }

  recordReplyError(command: number, code: number): void {
    this.last_reply_error = { command, code };
    const codes = this.current_pending?.sent_command.includes(command) ? this.current_pending.reply_codes : undefined;
    if (codes) codes.set(command, [...(codes.get(command) ?? []), code]);
    if (code === 0) return;
    if (this.current_pending?.sent_command.includes(command)) this.attemptRefused = true;
    const label = this.getCurrentPendingCommandLabel(command);
    const known = this.last_reply_errors.some((e) => e.command === command && e.code === code && e.label === label);
    if (!known) this.last_reply_errors.push({ command, code, label });
  }

  is_reply_error(command: number, code: number): boolean {
    return this.last_reply_error?.command === command && this.last_reply_error?.code === code;
  }

  getCurrentPendingCommandLabel(code: number): string | null {
    const request = this.current_pending;
    if (!request) return null;
    const position = request.sent_command.indexOf(code);
    const own = position >= 0 ? request.description[position] : undefined;
    if (own) return own;
    const saved = this.last_save_command_labels.get(code);
    if (saved) return saved;
    return command_meta(code)?.name ?? null;
  }

  rememberExpectedCommands(codes: readonly number[]): void {
    const now = Date.now();
    for (const cmd of codes) this.recent_expected_cmds.push({ cmd, ts: now });
    this.recent_expected_cmds = this.recent_expected_cmds
      .filter((entry) => now - entry.ts <= RECENT_CMD_TTL_MS)
      .slice(-RECENT_CMD_LIMIT);
  }

  isRecentExpectedCommand(code: number): boolean {
    const now = Date.now();
    this.recent_expected_cmds = this.recent_expected_cmds.filter((entry) => now - entry.ts <= RECENT_CMD_TTL_MS);
    return this.recent_expected_cmds.some((entry) => entry.cmd === code);
  }

  attachReplyContext(item: CommandData): void {
    const request = this.current_pending;
    if (!request || !isIndexedSensorCommand(item.instr)) return;
    const counts = (request.sensor_reply_index ??= new Map());
    const seen = counts.get(item.instr) ?? 0;
    item.responseIndex = seen;
    counts.set(item.instr, seen + 1);
  }

  shouldWaitForMoreIndexedSensorReplies(code: number): boolean {
    const request = this.current_pending;
    if (!request || !isIndexedSensorCommand(code)) return false;
    const quantities = this.host.sensorQuantityCount();
    if (quantities < 2) return false;
    return (request.sensor_reply_index?.get(code) ?? 0) < quantities;
  }
}
