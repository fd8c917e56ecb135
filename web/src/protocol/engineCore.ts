// The core of the protocol engine: the device's parameter model and state, the
// request queue, the receive path and the heartbeat wired to one DeviceTransport,
// and the lifecycle every device operation runs inside. Callers reach it, and
// the device operations, through ProtocolManager (engine.ts).
import { ProtocolParam } from '../devices/model/protocolParam';
import { build_batch_frame, build_mixed_frames, estimateCommandReplyBytes, max_pkg_len } from './batch';
import { Command } from '../codec/commands';
import { build_frame, bytesToHex, FRAME_FOOTER, FRAME_HEADER, FRAME_OVERHEAD, type BuiltFrame } from './frame';
import { BUFFER_MAX_SIZE } from './frameReceiver';
import { FOREGROUND_OP_DRAIN_MS, HEARTBEAT_ALLOWED_MISSES, Heartbeat, type HeartbeatEngine } from './heartbeat';
import { captureDeviceModel, dispatch_instruction, sensor_quantity_count, type HandlerContext } from './handlers';
import { buildReplyMatcher, matchesBatchReplyMatcher, matchesReplyMatcher, type MatcherHooks } from './matchers';
import { EngineModelEvents } from './engineEvents';
import { OPERATION_CANCELLED, ProtocolOperationQueue } from './operationQueue';
import { ReceivePath, type BatchState, type ReceiveHost } from './receive';
import {
  delay,
  errorText,
  RECENT_CMD_TTL_MS,
  RequestQueue,
  type ProcessQueueOptions,
  type RequestQueueHost,
} from './requestQueue';
import { getCommonTimeoutMs, getSensorRealtimeTimeoutMs, type LinkTiming, type TimeoutClass } from './timeouts';
import type { DeviceTransport } from './transport';
import {
  emitChannelScanReport,
  emitLorawanTxNotify,
  type ChannelScanReport,
  type LorawanTxNotify,
} from './operations/channelScan';
import { parse_lifecycle_stats, type LifecycleStats } from './operations/lifecycle';
import {
  cancel_active_link_test,
  LinkTestState,
  LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS,
  completeScriptLinkTestIfFinished,
  isScriptLinkTestFinished,
} from './operations/linkTestRuns';
import { type PostReadStartupRun } from './operations/readSequence';
import { PT_STATE_BUSY } from './operations/replyErrors';
import { parse_sensor_calibration_reply } from './operations/sensorCalibration';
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

export const PROTOCOL_QUEUE_BUSY = 'protocol queue busy';
export const PROTOCOL_TERMINATED = 'protocol terminated';
const OPERATION_IDLE_WAIT_MS = 15000;
const EXCLUSIVE_IDLE_WAIT_MS = 15000;

export type ProgressCallback = (progress: OperationProgress) => void;

/** Used when the session hands over no logger. */
export const consoleProtocolLogger: ProtocolLogger = {
  info: (text) => console.info(`[Protocol] ${text}`),
  warn: (text) => console.warn(`[Protocol] ${text}`),
  error: (text) => console.error(`[Protocol] ${text}`),
  rx: (text, hex) => console.debug(`[RX] ${text}`, hex),
  tx: (text, hex) => console.debug(`[TX] ${text}`, hex),
};

export abstract class EngineCore implements HeartbeatEngine {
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

  // What the operations keep between requests: the link test in progress, report
  // listeners, and the replies the receive path captured for a waiting operation.
  readonly linkTests = new LinkTestState();
  readonly channel_scan_listeners = new Set<(report: ChannelScanReport) => void>();
  readonly lorawan_tx_notify_listeners = new Set<(notice: LorawanTxNotify) => void>();
  last_sensor_calibration_result: boolean | null = null;
  last_dtu_round_reply: number[] | null = null;
  last_output_state: number | null = null;
  last_lifecycle_stats: LifecycleStats | null = null;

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
      send: (bytes) => this.transport.send(bytes),
      isRefused: () => this.exclusive_transfer_pending || this.protocol_terminated || this.incomingSuspended,
      isExclusivePending: () => this.exclusive_transfer_pending,
      setBusy: (busy) => this.notifyStateChange({ is_busy: busy }),
      emitProgress: (completed, total, description) => this.emit_progress(completed, total, description),
      onRequestSettled: (request, ok) => this.heartbeat.onRequestSettled(request, ok),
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
      captureLifecycleStats: (data) => this.captureLifecycleStats(data),
      emitChannelScanReport: (data) => this.emitChannelScanReport(data),
      emitLorawanTxNotify: (data) => this.emitLorawanTxNotify(data),
      captureDeviceModel: (data) => this.captureDeviceModel(data),
      completeScriptLinkTestIfFinished: () => this.completeScriptLinkTestIfFinished(),
    };
    this.receive = new ReceivePath(receiveHost);
    this.heartbeat = new Heartbeat(this);

    transport.on_data_received((chunk) => {
      if (this.incomingSuspended) return;
      this.receive.push_recv_data(chunk);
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

  // ---- framing, batching and time-outs ----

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

  // ---- receive path ----

  push_recv_data(bytes: ArrayLike<number>): void {
    this.receive.push_recv_data(bytes);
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

  private handlerContext(batch: BatchState | null): HandlerContext {
    const addError = batch
      ? (ref: number, code: number) => {
          // Sticky: one refused item fails the batch whatever the later items say.
          batch.failed = batch.failed || code !== 0;
          this.queue.recordReplyError(ref, code);
          this.warn(`Error CMD: ${ref}, Code: ${code}`);
        }
      : (ref: number, code: number) => {
          if (ref === this.getHeartbeatCommand(this.protocol_param.info?.dev_type)) {
            this.warn(`[Protocol] Error CMD: ${ref}, Code: ${code}`);
          }
        };
    return {
      protocol_param: this.protocol_param,
      device_state: this.device_state,
      log: this.logger,
      update_protocol_param: (fn) => {
        fn(this.protocol_param);
        this.notifyParamChange();
      },
      can_accept_lorawan_link_test_result: () => this.canAcceptLorawanLinkTestResult(),
      add_error: addError,
    };
  }

  canAcceptLorawanLinkTestResult(): boolean {
    return this.linkTests.canAcceptLorawanResult();
  }

  captureOperationReply(code: number, data: number[]): void {
    const matcher = this.queue.current_pending?.reply_matcher;
    if (!matcher || !matchesReplyMatcher(matcher, code, data, this.matcherHooks)) return;
    if (matcher.kind === 'dtu-round') this.last_dtu_round_reply = [...data];
    else if (matcher.kind === 'sensor-calibration') {
      this.last_sensor_calibration_result = parse_sensor_calibration_reply(data, matcher.operation);
    } else if (matcher.kind === 'rtu-single-index' && code === Command.RtuRelayCtrl) this.last_output_state = data[2];
  }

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

  // ---- request queue ----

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

  delay(ms: number): Promise<void> {
    return delay(ms);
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

  // ---- heartbeat ----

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
      if (!(await this.wait_for_idle(OPERATION_IDLE_WAIT_MS))) throw new Error(PROTOCOL_QUEUE_BUSY);
      ensureStillWanted();
      if (test_operation && this.protocol_terminated) throw new Error(PROTOCOL_TERMINATED);
      try {
        return await operation();
      } finally {
        if (this.heartbeat_resume_pending) {
          this.heartbeat_resume_pending = false;
          this.start_heartbeat();
        }
      }
    });
  }

  isAnyLinkTestActive(): boolean {
    return this.linkTests.active !== null;
  }

  stopLinkTestTimers(): void {
    this.linkTests.stopTimers();
  }

  /** Another foreground operation takes the device: end the running link test. */
  cancelActiveLinkTest(): void {
    cancel_active_link_test(this);
  }

  // The link-test state under the engine's older names.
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

  // ---- what the operations ask of their host besides the above ----

  get heartbeatRunning(): boolean {
    return this.heartbeat.running;
  }

  forget_reply_error(): void {
    this.queue.last_reply_error = null;
  }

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

  terminate(): void {
    this.protocol_terminated = true;
    this.heartbeat_lifecycle_version += 1;
    this.post_read_startup_version += 1;
    this.post_read_startup_active_version = null;
    this.stopLinkTestTimers();
    this.active_link_test = null;
    this.heartbeat.reset();
    this.clear_pipeline();
    this.operations.cancelPending();
    this.heartbeat_resume_pending = false;
    this.notifyStateChange({ is_busy: false });
  }

  private stopForTransfer(): void {
    this.operations.cancelPending();
    this.heartbeat_lifecycle_version += 1;
    this.post_read_startup_version += 1;
    this.post_read_startup_active_version = null;
    this.stop_heartbeat();
  }

  async prepareExclusiveTransfer(timeoutMs = EXCLUSIVE_IDLE_WAIT_MS): Promise<void> {
    const lorawanTestActive = this.active_link_test === 'lorawan';
    this.exclusive_transfer_pending = true;
    this.stopForTransfer();
    this.stopLinkTestTimers();
    if (!(await this.wait_for_idle(timeoutMs))) throw new Error(`等待当前协议任务结束超时: ${timeoutMs}ms`);
    if (lorawanTestActive) {
      // The device may still answer the test; that answer must not reach the transfer.
      this.info(`等待终端 LoRaWAN 测试结束: ${LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS}ms`);
      await delay(LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS);
    }
    this.active_link_test = null;
  }

  suspendIncomingFrames(): void {
    this.incomingSuspended = true;
    this.stopForTransfer();
    this.clear_pipeline();
  }

  resumeIncomingFrames(): void {
    this.protocol_terminated = false;
    this.exclusive_transfer_pending = false;
    this.incomingSuspended = false;
    this.start_heartbeat();
  }
}
