// The protocol engine of one device session: speaks the configuration protocol over
// one DeviceTransport, keeps the device's parameter model, and runs whole device
// operations one at a time. Framework-free: no Vue, no DOM. The work is done by its
// parts (request queue, receive path, heartbeat) and by the device operations in
// operations/, each a function over the small host the engine is; this class wires
// them to the transport and carries the engine's named surface in one place.
import { ProtocolParam } from '../devices/model/protocolParam';
import { build_batch_frame, build_mixed_frames, estimateCommandReplyBytes, max_pkg_len } from './batch';
import { Command } from '../codec/commands';
import { build_frame, bytesToHex, FRAME_FOOTER, FRAME_HEADER, FRAME_OVERHEAD, type BuiltFrame } from './frame';
import { BUFFER_MAX_SIZE } from './frameReceiver';
import { FOREGROUND_OP_DRAIN_MS, HEARTBEAT_ALLOWED_MISSES, Heartbeat, type HeartbeatEngine } from './heartbeat';
import { captureDeviceModel, dispatch_instruction, logReplyCode, sensor_quantity_count, type HandlerContext } from './handlers';
import { buildReplyMatcher, matchesBatchReplyMatcher, matchesReplyMatcher, type MatcherHooks } from './matchers';
import { EngineModelEvents } from './engineEvents';
import { OPERATION_CANCELLED, ProtocolOperationQueue } from './operationQueue';
import { ReceivePath, type BatchState, type ReceiveHost } from './receive';
import {
  delay,
  RECENT_CMD_TTL_MS,
  RequestQueue,
  type ProcessQueueOptions,
  type RequestQueueHost,
} from './requestQueue';
import { getCommonTimeoutMs, getSensorRealtimeTimeoutMs, type LinkTiming, type TimeoutClass } from './timeouts';
import type { DeviceTransport } from './transport';
import { errorText } from '../utils/errors';
import type { DtuRoundResult } from '../devices/dtuRound';
import type { ScriptLinkTestItem } from './handlers';
import {
  CHANNEL_SCAN_BUSY_MAX_RETRIES,
  CHANNEL_SCAN_BUSY_RETRY_DELAY_MS,
  channel_scan_query,
  channel_scan_start,
  channel_scan_stop,
  emitChannelScanReport,
  emitLorawanTxNotify,
  parseChannelScanReport,
  parseLorawanTxNotify,
  type ChannelScanRange,
  type ChannelScanReport,
  type DeviceReportListeners,
  type LorawanTxNotify,
} from './operations/channelScan';
import { dtu_round_test, exchange_dtu_round, read_dtu_round_configuration } from './operations/dtuRound';
import {
  FACTORY_RESET_LABEL,
  lifecycle_statistics,
  parse_lifecycle_stats,
  RESTART_LABEL,
  send_reset_command,
  type LifecycleHost,
  type LifecycleStats,
} from './operations/lifecycle';
import {
  buildPendingScriptLinkTestItems,
  cancelActiveLinkTest,
  completeScriptLinkTestIfFinished,
  finishScriptLinkTestTimeout,
  getScriptLinkTestSendHex,
  getScriptLinkTestTimeoutMs,
  isScriptLinkTestFinished,
  LINK_TEST_BUSY_RETRY_DELAY_MS,
  LinkTestState,
  LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS,
  LORAWAN_LINK_TEST_TIMEOUT_MS,
  reset_link_test,
  run_lorawan_link_test,
  run_script_link_test,
  SCRIPT_LINK_TEST_ATTEMPT_LIMIT,
  SCRIPT_LINK_TEST_GUARD_MS,
  SCRIPT_LINK_TEST_MIN_TIMEOUT_MS,
  SCRIPT_LINK_TEST_SEND_GAP_MS,
  updateLorawanLinkTest,
  updateScriptLinkTest,
} from './operations/linkTestRuns';
import { rtu_relay_control, type OutputControlHost } from './operations/outputControl';
import {
  read_data,
  read_identity,
  refresh_realtime_data_once,
  run_post_read_startup_sequence,
  wake_up,
  type PostReadStartupResult,
  type PostReadStartupRun,
  type ReadSequenceHost,
} from './operations/readSequence';
import { PT_STATE_BUSY } from './operations/replyErrors';
import {
  build_save_command_data,
  build_save_data_commands,
  get_last_save_error_message,
  save_data,
  type ConfigChange,
  type SaveOutcome,
} from './operations/saveSequence';
import { calibrate_sensor, parse_sensor_calibration_reply, type SensorCalibrationHost } from './operations/sensorCalibration';
import {
  CommandData,
  DEFAULT_TIMEOUT_MS,
  DeviceState,
  type OperationProgress,
  type PendingCommand,
  type PendingCommandInit,
  type ProtocolLogger,
  type ProtocolNotify,
  type ReplyMatcher,
  type TranslateFn,
} from './types';

const PROTOCOL_QUEUE_BUSY = 'protocol queue busy';
const PROTOCOL_TERMINATED = 'protocol terminated';
const OPERATION_IDLE_WAIT_MS = 15000;
const EXCLUSIVE_IDLE_WAIT_MS = 15000;

type ProgressCallback = (progress: OperationProgress) => void;

/** Used when the session hands over no logger. */
const consoleProtocolLogger: ProtocolLogger = {
  info: (text) => console.info(`[Protocol] ${text}`),
  warn: (text) => console.warn(`[Protocol] ${text}`),
  error: (text) => console.error(`[Protocol] ${text}`),
  rx: (text, hex) => console.debug(`[RX] ${text}`, hex),
  tx: (text, hex) => console.debug(`[TX] ${text}`, hex),
};

/** Every host the device operations ask for; the engine is all of them. */
type DeviceOperationsHost = ReadSequenceHost & SensorCalibrationHost & OutputControlHost & LifecycleHost & DeviceReportListeners;

export class ProtocolManager implements HeartbeatEngine, DeviceOperationsHost {
  readonly BUFFER_MAX_SIZE = BUFFER_MAX_SIZE;
  readonly max_pkg_len = max_pkg_len;
  readonly FRAME_HEADER = FRAME_HEADER;
  readonly FRAME_FOOTER = FRAME_FOOTER;
  readonly FRAME_OVERHEAD = FRAME_OVERHEAD;
  readonly DEFAULT_TIMEOUT_MS = DEFAULT_TIMEOUT_MS;
  readonly RECENT_CMD_TTL_MS = RECENT_CMD_TTL_MS;
  readonly HEARTBEAT_ALLOWED_MISSES = HEARTBEAT_ALLOWED_MISSES;
  readonly FOREGROUND_OP_DRAIN_MS = FOREGROUND_OP_DRAIN_MS;
  readonly PT_STATE_BUSY = PT_STATE_BUSY;
  readonly LINK_TEST_BUSY_RETRY_DELAY_MS = LINK_TEST_BUSY_RETRY_DELAY_MS;
  readonly LORAWAN_LINK_TEST_TIMEOUT_MS = LORAWAN_LINK_TEST_TIMEOUT_MS;
  readonly LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS = LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS;
  readonly SCRIPT_LINK_TEST_ATTEMPT_LIMIT = SCRIPT_LINK_TEST_ATTEMPT_LIMIT;
  readonly SCRIPT_LINK_TEST_SEND_GAP_MS = SCRIPT_LINK_TEST_SEND_GAP_MS;
  readonly SCRIPT_LINK_TEST_GUARD_MS = SCRIPT_LINK_TEST_GUARD_MS;
  readonly SCRIPT_LINK_TEST_MIN_TIMEOUT_MS = SCRIPT_LINK_TEST_MIN_TIMEOUT_MS;
  readonly CHANNEL_SCAN_BUSY_RETRY_DELAY_MS = CHANNEL_SCAN_BUSY_RETRY_DELAY_MS;
  readonly CHANNEL_SCAN_BUSY_MAX_RETRIES = CHANNEL_SCAN_BUSY_MAX_RETRIES;

  readonly transport: DeviceTransport;
  readonly logger: ProtocolLogger;
  readonly translate: TranslateFn | null;
  readonly notify: ProtocolNotify | null;

  protocol_param = new ProtocolParam();
  readonly device_state = new DeviceState();
  readonly operations = new ProtocolOperationQueue();
  /** Model changes, told to the session directly. */
  readonly events = new EngineModelEvents();
  progress_callback: ProgressCallback | null = null;
  fatal_error_handler: ((text: string) => void) | null = null;
  protocol_terminated = false;
  incomingSuspended = false;
  exclusive_transfer_pending = false;
  heartbeat_lifecycle_version = 0;
  post_read_startup_version = 0;
  post_read_startup_active_version: number | null = null;
  heartbeat_resume_pending = false;
  /** The last heartbeat or request that needed an answer got none; the next answer clears it. */
  device_silent = false;
  /** The wake of `ensure_awake` while it runs, shared by everyone who asks meanwhile. */
  private waking: Promise<boolean> | null = null;

  // What the operations keep between requests: the link test in progress, report
  // listeners, and the replies the receive path captured for a waiting operation.
  readonly linkTests = new LinkTestState();
  readonly channel_scan_listeners = new Set<(report: ChannelScanReport) => void>();
  readonly lorawan_tx_notify_listeners = new Set<(notice: LorawanTxNotify) => void>();
  last_sensor_calibration_result: boolean | null = null;
  last_dtu_round_reply: number[] | null = null;
  last_output_state: number | null = null;
  last_lifecycle_stats: LifecycleStats | null = null;
  /** How the last save ended: what the device acknowledged and what stays to be written. */
  last_save_outcome: SaveOutcome | null = null;

  /** Decisions of the operations that own the link-test and calibration matchers. */
  readonly matcherHooks: MatcherHooks = {
    scriptLinkTestComplete: () => isScriptLinkTestFinished(this),
    decodeSensorCalibrationReply: (operation, data) => parse_sensor_calibration_reply(data, operation),
  };

  readonly queue: RequestQueue;
  readonly receive: ReceivePath;
  readonly heartbeat: Heartbeat;

  constructor(
    transport: DeviceTransport,
    logger?: ProtocolLogger | null,
    translate?: TranslateFn | null,
    notify?: ProtocolNotify | null,
  ) {
    this.transport = transport;
    this.logger = logger ?? consoleProtocolLogger;
    this.translate = translate ?? null;
    this.notify = notify ?? null;

    const queueHost: RequestQueueHost = {
      log: this.logger,
      send: (bytes, options) => this.transport.send(bytes, options),
      holdsQuiet: () => this.transport.holds_quiet === true,
      dropHeld: () => this.transport.drop_held?.(),
      isRefused: () => this.stopped,
      isExclusivePending: () => this.exclusive_transfer_pending,
      setBusy: (busy) => this.notifyStateChange({ is_busy: busy }),
      emitProgress: (completed, total, description) => this.emit_progress(completed, total, description),
      onRequestSettled: (request, ok, replied) => {
        this.noteAnswer(request, replied);
        this.heartbeat.onRequestSettled(request, ok);
      },
      clearReceiveBuffer: () => this.receive.clearBuffer(),
      sensorQuantityCount: () => sensor_quantity_count(this.protocol_param.info?.dev_type),
    };
    this.queue = new RequestQueue(queueHost);

    const receiveHost: ReceiveHost = {
      log: this.logger,
      queue: this.queue,
      matcherHooks: this.matcherHooks,
      captureOperationReply: (code, data) => this.captureOperationReply(code, data),
      dispatchItem: (item, batch) => dispatch_instruction(this.handlerContext(batch), item),
      captureLifecycleStats: (data) => {
        this.last_lifecycle_stats = parse_lifecycle_stats(data);
      },
      emitChannelScanReport: (data) => emitChannelScanReport(this, data),
      emitLorawanTxNotify: (data) => emitLorawanTxNotify(this, data),
      captureDeviceModel: (data) => captureDeviceModel(this.handlerContext(null), data),
      completeScriptLinkTestIfFinished: () => completeScriptLinkTestIfFinished(this),
    };
    this.receive = new ReceivePath(receiveHost);
    this.heartbeat = new Heartbeat(this);

    transport.on_data_received((chunk) => {
      if (this.incomingSuspended) return;
      this.push_recv_data(chunk);
    });
    transport.on_state_change?.((state) => this.heartbeat.handleLinkState(state));
  }

  // ---- callbacks and publication ----

  info(text: string): void {
    this.logger.info(text);
  }

  warn(text: string): void {
    this.logger.warn(text);
  }

  error(text: string): void {
    this.logger.error(text);
  }

  set_progress_callback(callback: ProgressCallback | null): void {
    this.progress_callback = callback;
  }

  emit_progress(completed: number, total: number, description?: string): void {
    const callback = this.progress_callback;
    if (!callback) return;
    try {
      callback({ completed, total, description });
    } catch (error) {
      this.warn(`progress callback error: ${errorText(error)}`);
    }
  }

  set_fatal_error_handler(handler: ((text: string) => void) | null): void {
    this.fatal_error_handler = handler;
  }

  notifyStateChange(partial: Partial<DeviceState>): void {
    Object.assign(this.device_state, partial);
    this.events.publishDeviceState(this.device_state);
  }

  notifyParamChange(): void {
    this.events.publishParam(this.protocol_param);
  }

  get protocolParam(): ProtocolParam {
    return this.protocol_param;
  }

  get link(): LinkTiming {
    return this.transport;
  }

  get operationsPending(): boolean {
    return this.operations.pending;
  }

  get deviceBusy(): boolean {
    return this.device_state.is_busy;
  }

  /** Terminated, handing the link over, or deaf: no request is sent. */
  get stopped(): boolean {
    return this.protocol_terminated || this.exclusive_transfer_pending || this.incomingSuspended;
  }

  private handlerContext(batch: BatchState | null): HandlerContext {
    const addError = batch
      ? (ref: number, code: number) => {
          // Sticky: one refused item fails the batch whatever the later items say.
          batch.failed = batch.failed || code !== 0;
          this.queue.recordReplyError(ref, code);
          logReplyCode(this.logger, ref, code);
        }
      : (ref: number, code: number) => {
          if (ref === this.heartbeat.getHeartbeatCommand(this.protocol_param.info?.dev_type)) {
            logReplyCode(this.logger, ref, code, '[Protocol] ');
          }
        };
    return {
      protocol_param: this.protocol_param,
      device_state: this.device_state,
      log: this.logger,
      update_protocol_param: (fn) => {
        fn(this.protocol_param);
        if (this.receiving) this.paramChangedWhileReceiving = true;
        else this.notifyParamChange();
      },
      can_accept_lorawan_link_test_result: () => this.linkTests.canAcceptLorawanResult(),
      add_error: addError,
    };
  }

  captureOperationReply(code: number, data: number[]): void {
    const matcher = this.queue.current_pending?.reply_matcher;
    if (!matcher || !matchesReplyMatcher(matcher, code, data, this.matcherHooks)) return;
    if (matcher.kind === 'dtu-round') this.last_dtu_round_reply = [...data];
    else if (matcher.kind === 'sensor-calibration') {
      this.last_sensor_calibration_result = parse_sensor_calibration_reply(data, matcher.operation);
    } else if (matcher.kind === 'rtu-single-index' && code === Command.RtuRelayCtrl) this.last_output_state = data[2];
  }

  // ---- whether the device answers ----

  private noteAnswer(request: PendingCommand, replied: boolean): void {
    // A read that some devices leave unanswered by design says nothing about the
    // link, nor does a request cut short because the engine stopped or a firmware
    // transfer took the link.
    if (!replied && (request.optional_failure || this.stopped)) return;
    this.setSilent(!replied);
  }

  private setSilent(silent: boolean): void {
    if (this.device_silent === silent) return;
    this.device_silent = silent;
    this.events.publishSilence(silent);
  }

  /** The link went down or is new: what the last device answered says nothing about the next. */
  forgetSilence(): void {
    this.setSilent(false);
  }

  /**
   * Brings the engine back the way a wake does when a cancel or a time-out
   * stopped it, or when the device stopped answering: one wake (with its
   * retries), then the heartbeat polls again. True at once when neither
   * happened; else whether the device answered the wake. While a firmware
   * transfer holds the link nothing is sent and the answer is false.
   */
  ensure_awake(): Promise<boolean> {
    if (!this.protocol_terminated && !this.device_silent) return Promise.resolve(true);
    if (this.exclusive_transfer_pending || this.incomingSuspended) return Promise.resolve(false);
    if (!this.waking) {
      const wake = async () => {
        try {
          return await this.wake_up();
        } finally {
          this.heartbeat.start_heartbeat();
        }
      };
      this.waking = wake().finally(() => {
        this.waking = null;
      });
    }
    return this.waking;
  }

  // ---- operations and lifecycle ----

  async runProtocolOperation<T>(
    operation: () => Promise<T> | T,
    startup_step = false,
    test_operation = false,
  ): Promise<T> {
    const lifecycleVersion = this.heartbeat_lifecycle_version;
    const startupVersion = this.post_read_startup_version;
    if (!startup_step) {
      if (this.post_read_startup_active_version !== null) this.heartbeat_resume_pending = true;
      this.post_read_startup_version += 1;
      if (!test_operation) this.cancelActiveLinkTest();
    }
    const ensureStillWanted = () => {
      if (
        this.heartbeat_lifecycle_version !== lifecycleVersion ||
        this.exclusive_transfer_pending ||
        this.incomingSuspended ||
        (startup_step && this.post_read_startup_version !== startupVersion)
      ) {
        throw new Error(OPERATION_CANCELLED);
      }
    };
    return this.operations.run(async () => {
      ensureStillWanted();
      if (!(await this.queue.wait_for_idle(OPERATION_IDLE_WAIT_MS))) throw new Error(PROTOCOL_QUEUE_BUSY);
      ensureStillWanted();
      if (test_operation && this.protocol_terminated) throw new Error(PROTOCOL_TERMINATED);
      try {
        return await operation();
      } finally {
        if (this.heartbeat_resume_pending) {
          this.heartbeat_resume_pending = false;
          this.heartbeat.start_heartbeat();
        }
      }
    });
  }

  isAnyLinkTestActive(): boolean {
    return this.linkTests.active !== null;
  }

  /** Another foreground operation takes the device: end the running link test. */
  cancelActiveLinkTest(): void {
    cancelActiveLinkTest(this);
  }

  terminate(): void {
    this.protocol_terminated = true;
    this.heartbeat_lifecycle_version += 1;
    this.post_read_startup_version += 1;
    this.post_read_startup_active_version = null;
    this.linkTests.stopTimers();
    this.linkTests.active = null;
    this.heartbeat.reset();
    this.queue.clear_pipeline();
    this.operations.cancelPending();
    this.heartbeat_resume_pending = false;
    this.notifyStateChange({ is_busy: false });
  }

  private stopForTransfer(): void {
    this.operations.cancelPending();
    this.heartbeat_lifecycle_version += 1;
    this.post_read_startup_version += 1;
    this.post_read_startup_active_version = null;
    this.heartbeat.stop_heartbeat();
  }

  async prepareExclusiveTransfer(timeoutMs = EXCLUSIVE_IDLE_WAIT_MS): Promise<void> {
    const lorawanTestActive = this.linkTests.active === 'lorawan';
    this.exclusive_transfer_pending = true;
    // A frame the link still holds back would reach the device after the transfer began.
    this.queue.drop_held_send();
    this.stopForTransfer();
    this.linkTests.stopTimers();
    if (!(await this.queue.wait_for_idle(timeoutMs))) throw new Error(`等待当前协议任务结束超时: ${timeoutMs}ms`);
    if (lorawanTestActive) {
      // The device may still answer the test; that answer must not reach the transfer.
      this.info(`等待终端 LoRaWAN 测试结束: ${LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS}ms`);
      await delay(LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS);
    }
    this.linkTests.active = null;
  }

  suspendIncomingFrames(): void {
    this.incomingSuspended = true;
    this.stopForTransfer();
    this.queue.clear_pipeline();
  }

  resumeIncomingFrames(): void {
    this.protocol_terminated = false;
    this.exclusive_transfer_pending = false;
    this.incomingSuspended = false;
    this.heartbeat.start_heartbeat();
  }

  // ---- what the read sequence asks of its host ----

  resetModel(): void {
    this.protocol_param = new ProtocolParam();
  }

  clearTerminated(): void {
    this.protocol_terminated = false;
  }

  beginPostReadStartup(): PostReadStartupRun {
    const lifecycleVersion = this.heartbeat_lifecycle_version;
    this.post_read_startup_version += 1;
    const version = this.post_read_startup_version;
    this.post_read_startup_active_version = version;
    return {
      current: () => this.post_read_startup_version === version,
      lifecycleUnchanged: () => this.heartbeat_lifecycle_version === lifecycleVersion,
      end: () => {
        if (this.post_read_startup_active_version === version) this.post_read_startup_active_version = null;
      },
    };
  }

  // ---- device operations ----

  wake_up(): Promise<boolean> {
    return wake_up(this);
  }

  read_identity(): Promise<boolean> {
    return read_identity(this);
  }

  read_data(): Promise<boolean> {
    return read_data(this);
  }

  refresh_realtime_data_once(startup_step = false): Promise<boolean> {
    return refresh_realtime_data_once(this, startup_step);
  }

  run_post_read_startup_sequence(): Promise<PostReadStartupResult> {
    return run_post_read_startup_sequence(this);
  }

  build_save_command_data(changes: readonly ConfigChange[], config: ProtocolParam | null | undefined): CommandData[] {
    return build_save_command_data(this, changes, config);
  }

  save_data(changes: readonly ConfigChange[], config: ProtocolParam): Promise<boolean> {
    return save_data(this, changes, config);
  }

  build_save_data_commands(changes: readonly ConfigChange[], config: ProtocolParam | null | undefined): string[] {
    return build_save_data_commands(this, changes, config);
  }

  get_last_save_error_message(): string | null {
    return get_last_save_error_message(this);
  }

  lorawan_link_test(attempts = 1): Promise<boolean> {
    return run_lorawan_link_test(this, attempts);
  }

  script_link_test(): Promise<boolean> {
    return run_script_link_test(this);
  }

  reset_link_test(): void {
    reset_link_test(this);
  }

  updateLorawanLinkTest(partial: Parameters<typeof updateLorawanLinkTest>[1]): void {
    updateLorawanLinkTest(this, partial);
  }

  updateScriptLinkTest(partial: Parameters<typeof updateScriptLinkTest>[1]): void {
    updateScriptLinkTest(this, partial);
  }

  getScriptLinkTestTimeoutMs(): number {
    return getScriptLinkTestTimeoutMs(this.protocol_param);
  }

  getScriptLinkTestSendHex(slot: number): string {
    return getScriptLinkTestSendHex(this.protocol_param, slot);
  }

  buildPendingScriptLinkTestItems(): ScriptLinkTestItem[] {
    return buildPendingScriptLinkTestItems(this.protocol_param);
  }

  finishScriptLinkTestTimeout(reason = 'no_response', force = false): void {
    finishScriptLinkTestTimeout(this, reason, force);
  }

  isScriptLinkTestFinished(): boolean {
    return isScriptLinkTestFinished(this);
  }

  channel_scan_start(range?: Partial<ChannelScanRange>): Promise<boolean> {
    return channel_scan_start(this, range);
  }

  channel_scan_stop(): Promise<boolean> {
    return channel_scan_stop(this);
  }

  channel_scan_query(): Promise<boolean> {
    return channel_scan_query(this);
  }

  on_channel_scan_report(listener: (report: ChannelScanReport) => void): () => void {
    this.channel_scan_listeners.add(listener);
    return () => this.channel_scan_listeners.delete(listener);
  }

  on_lorawan_tx_notify(listener: (notice: LorawanTxNotify) => void): () => void {
    this.lorawan_tx_notify_listeners.add(listener);
    return () => this.lorawan_tx_notify_listeners.delete(listener);
  }

  parseChannelScanReport(bytes: ArrayLike<number>): ChannelScanReport | null {
    return parseChannelScanReport(bytes);
  }

  parseLorawanTxNotify(bytes: ArrayLike<number>): LorawanTxNotify | null {
    return parseLorawanTxNotify(bytes);
  }

  lifecycle_statistics(clear = false): Promise<LifecycleStats | null> {
    return lifecycle_statistics(this, clear);
  }

  restart(): Promise<boolean> {
    return send_reset_command(this, 0, RESTART_LABEL);
  }

  reset(): Promise<boolean> {
    return send_reset_command(this, 1, FACTORY_RESET_LABEL);
  }

  calibrate_sensor(operation: number, value: number): Promise<boolean> {
    return calibrate_sensor(this, operation, value);
  }

  rtu_relay_control(channel: number, action: number): Promise<boolean> {
    return rtu_relay_control(this, channel, action);
  }

  exchange_dtu_round(instruction: number, data: number[], write = false): Promise<number[] | null> {
    return exchange_dtu_round(this, instruction, data, write);
  }

  read_dtu_round_configuration(progress?: (fraction: number) => void): Promise<boolean> {
    return read_dtu_round_configuration(this, progress);
  }

  dtu_round_test(mode = 0): Promise<DtuRoundResult> {
    return dtu_round_test(this, mode);
  }

  // ---- the engine's named surface over its parts ----
  // Each member below passes straight to the part that owns the work (frame
  // builder, batcher, receive path, request queue, heartbeat, link-test state),
  // so that the engine answers to every name it is known by. The engine's own code
  // and the operations use the parts themselves.

  // framing, batching and time-outs

  build_frame(cmd: number, data: ArrayLike<number> = []): Uint8Array {
    return build_frame(cmd, data);
  }

  bytesToHex(bytes: ArrayLike<number>): string {
    return bytesToHex(bytes);
  }

  build_batch_frame(items: readonly CommandData[]): BuiltFrame[] {
    return build_batch_frame(items);
  }

  build_mixed_frames(items: readonly CommandData[]): BuiltFrame[] {
    return build_mixed_frames(items);
  }

  estimateCommandReplyBytes(items: readonly CommandData[]): number {
    return estimateCommandReplyBytes(items);
  }

  getCommonTimeoutMs(frame: BuiltFrame, cls: TimeoutClass): number {
    return getCommonTimeoutMs(frame, cls, this.transport);
  }

  getSensorRealtimeTimeoutMs(): number {
    return getSensorRealtimeTimeoutMs(this.protocol_param.uart);
  }

  // receive path

  // A batch reply decodes into many parameters: the model is published once
  // for the chunk that carried them, not copied out once per parameter. The
  // waiting request resumes only after this returns, so it sees the model published.
  private receiving = false;
  private paramChangedWhileReceiving = false;

  push_recv_data(bytes: ArrayLike<number>): void {
    if (this.receiving) {
      this.receive.push_recv_data(bytes);
      return;
    }
    this.receiving = true;
    try {
      this.receive.push_recv_data(bytes);
    } finally {
      this.receiving = false;
      if (this.paramChangedWhileReceiving) {
        this.paramChangedWhileReceiving = false;
        this.notifyParamChange();
      }
    }
  }

  process_buffer(): void {
    this.receive.frames.process_buffer();
  }

  extract_packet(): Uint8Array | null {
    return this.receive.frames.extract_packet();
  }

  process_packet(frame: Uint8Array): void {
    this.receive.process_packet(frame);
  }

  /** True when an error item made the batch fail. */
  process_batch_packet(data: readonly number[]): boolean {
    return this.receive.process_batch_packet(data).failed;
  }

  get receive_buffer(): Uint8Array {
    return this.receive.frames.receive_buffer;
  }

  get receive_buffer_len(): number {
    return this.receive.frames.receive_buffer_len;
  }

  // what the receive path hands to the operations

  captureLifecycleStats(data: number[]): void {
    this.last_lifecycle_stats = parse_lifecycle_stats(data);
  }

  emitChannelScanReport(data: number[]): void {
    emitChannelScanReport(this, data);
  }

  emitLorawanTxNotify(data: number[]): void {
    emitLorawanTxNotify(this, data);
  }

  captureDeviceModel(data: number[]): void {
    captureDeviceModel(this.handlerContext(null), data);
  }

  completeScriptLinkTestIfFinished(): void {
    completeScriptLinkTestIfFinished(this);
  }

  // request queue

  push_command(init: PendingCommandInit): PendingCommand {
    return this.queue.push_command(init);
  }

  process_queue(options: ProcessQueueOptions = {}): Promise<boolean> {
    return this.queue.process_queue(options);
  }

  wait_for_response(timeoutMs: number): Promise<boolean> {
    return this.queue.wait_for_response(timeoutMs);
  }

  resume_response(ok: boolean): void {
    this.queue.resume_response(ok);
  }

  clear_pipeline(): void {
    this.queue.clear_pipeline();
  }

  wait_for_idle(timeoutMs?: number): Promise<boolean> {
    return this.queue.wait_for_idle(timeoutMs);
  }

  recordReplyError(command: number, code: number): void {
    this.queue.recordReplyError(command, code);
  }

  is_reply_error(command: number, code: number): boolean {
    return this.queue.is_reply_error(command, code);
  }

  getCurrentPendingCommandLabel(code: number): string | null {
    return this.queue.getCurrentPendingCommandLabel(code);
  }

  buildReplyMatcher(items: readonly CommandData[]): ReplyMatcher | null {
    return buildReplyMatcher(items);
  }

  matchesReplyMatcher(matcher: ReplyMatcher | null | undefined, code: number, data: readonly number[]): boolean {
    return matchesReplyMatcher(matcher, code, data, this.matcherHooks);
  }

  matchesBatchReplyMatcher(matcher: ReplyMatcher | null | undefined, batchData: readonly number[]): boolean {
    return matchesBatchReplyMatcher(matcher, batchData, this.queue.current_pending?.sent_command ?? null, this.matcherHooks);
  }

  attachReplyContext(item: CommandData): void {
    this.queue.attachReplyContext(item);
  }

  shouldWaitForMoreIndexedSensorReplies(code: number): boolean {
    return this.queue.shouldWaitForMoreIndexedSensorReplies(code);
  }

  rememberExpectedCommands(codes: readonly number[]): void {
    this.queue.rememberExpectedCommands(codes);
  }

  isRecentExpectedCommand(code: number): boolean {
    return this.queue.isRecentExpectedCommand(code);
  }

  finishProcessing(): void {
    this.queue.finishProcessing();
  }

  get pending_queue(): PendingCommand[] {
    return this.queue.pending_queue;
  }

  get current_pending(): PendingCommand | null {
    return this.queue.current_pending;
  }

  get is_processing(): boolean {
    return this.queue.is_processing;
  }

  get pipeline_version(): number {
    return this.queue.pipeline_version;
  }

  get last_reply_error() {
    return this.queue.last_reply_error;
  }

  get last_reply_errors() {
    return this.queue.last_reply_errors;
  }

  get last_save_command_labels(): Map<number, string> {
    return this.queue.last_save_command_labels;
  }

  // heartbeat

  get heart_timer_interval(): number {
    return this.heartbeat.heart_timer_interval;
  }

  get heartbeat_miss_count(): number {
    return this.heartbeat.heartbeat_miss_count;
  }

  set_heartbeat_interval(ms: number): void {
    this.heartbeat.set_heartbeat_interval(ms);
  }

  start_heartbeat(): void {
    this.heartbeat.start_heartbeat();
  }

  stop_heartbeat(): void {
    this.heartbeat.stop_heartbeat();
  }

  send_heartbeat(): void {
    this.heartbeat.send_heartbeat();
  }

  getHeartbeatCommand(deviceType?: unknown): Command | null {
    return this.heartbeat.getHeartbeatCommand(deviceType);
  }

  supportsDataPushHeartbeat(deviceType?: unknown): boolean {
    return this.heartbeat.supportsDataPushHeartbeat(deviceType);
  }

  getProtocolConfigVersion(): number {
    return this.heartbeat.getProtocolConfigVersion();
  }

  suspendHeartbeatForForegroundOp(timeoutMs?: number): Promise<boolean> {
    return this.heartbeat.suspendHeartbeatForForegroundOp(timeoutMs);
  }

  isHeartbeatPending(request: PendingCommand | null | undefined): boolean {
    return this.heartbeat.isHeartbeatPending(request);
  }

  resetHeartbeatMissCount(reason?: string): void {
    this.heartbeat.resetHeartbeatMissCount(reason);
  }

  handleHeartbeatMiss(): void {
    this.heartbeat.handleHeartbeatMiss();
  }

  // link-test state
  get active_link_test(): 'lorawan' | 'script' | null {
    return this.linkTests.active;
  }

  set active_link_test(test: 'lorawan' | 'script' | null) {
    this.linkTests.active = test;
  }

  get lorawan_link_test_quarantine_until(): number {
    return this.linkTests.lorawanQuarantineUntil;
  }

  set lorawan_link_test_quarantine_until(until: number) {
    this.linkTests.lorawanQuarantineUntil = until;
  }

  get lorawan_link_test_timer(): ReturnType<typeof setTimeout> | null {
    return this.linkTests.lorawanTimer;
  }

  get script_link_test_timer(): ReturnType<typeof setTimeout> | null {
    return this.linkTests.scriptTimer;
  }
}
