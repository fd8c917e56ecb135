// What every device operation needs of the engine that runs it. Operations see the
// engine only through this interface (and the small extension each operation
// declares for its own state), so they never import the engine: the engine sits
// above them, and a new operation is one file that asks for what it uses.
import type { ProtocolParam } from '../../devices/model/protocolParam';
import type { BuiltFrame } from '../frame';
import type { ProcessQueueOptions, ReplyErrorEntry } from '../requestQueue';
import type { TimeoutClass } from '../timeouts';
import type { DeviceTransport } from '../transport';
import type { DeviceState, OperationProgress, PendingCommand, PendingCommandInit, ProtocolLogger, TranslateFn } from '../types';

export type { OperationProgress };

export interface OperationHost {
  readonly logger: ProtocolLogger;
  /** Translator of the session; null in tools and tests. */
  readonly translate: TranslateFn | null;
  /** For frames that expect no reply; everything else goes through the queue. */
  readonly transport: Pick<DeviceTransport, 'send'>;
  /** The live parameter model of the connected device. */
  readonly protocol_param: ProtocolParam;
  readonly device_state: DeviceState;

  // Why the engine refuses work: terminated, handing the link over, or deaf.
  readonly protocol_terminated: boolean;
  readonly exclusive_transfer_pending: boolean;
  readonly incomingSuspended: boolean;

  info(text: string): void;
  warn(text: string): void;
  error(text: string): void;

  /**
   * Runs one operation after the one before it, once the queue is idle. A start-up
   * step is dropped when a newer operation came in; a test operation leaves a running
   * link test alone.
   */
  runProtocolOperation<T>(operation: () => Promise<T> | T, startup_step?: boolean, test_operation?: boolean): Promise<T>;

  // ---- the request queue ----
  push_command(init: PendingCommandInit): PendingCommand;
  process_queue(options?: ProcessQueueOptions): Promise<boolean>;
  clear_pipeline(): void;
  wait_for_idle(timeoutMs?: number): Promise<boolean>;
  /** The latest error reply, cleared by `forget_reply_error` before a retry loop. */
  readonly last_reply_error: { command: number; code: number } | null;
  readonly last_reply_errors: readonly ReplyErrorEntry[];
  /** Labels of the items of the last save, by command, for the error message. */
  readonly last_save_command_labels: Map<number, string>;
  forget_reply_error(): void;
  is_reply_error(command: number, code: number): boolean;
  getCommonTimeoutMs(frame: BuiltFrame, cls: TimeoutClass): number;
  getSensorRealtimeTimeoutMs(): number;

  // ---- publication ----
  emit_progress(completed: number, total: number, description?: string): void;
  /** The model changed in place: tell the session. */
  notifyParamChange(): void;

  // ---- the heartbeat, which a foreground operation pauses ----
  readonly heartbeatRunning: boolean;
  start_heartbeat(): void;
  stop_heartbeat(): void;
  /** Stops the heartbeat and waits for its request to drain; true when it was running. */
  suspendHeartbeatForForegroundOp(timeoutMs?: number): Promise<boolean>;
}

/** True when the engine takes no more requests, for whatever reason. */
export function hostStopped(host: OperationHost): boolean {
  return host.protocol_terminated || host.exclusive_transfer_pending || host.incomingSuspended;
}
