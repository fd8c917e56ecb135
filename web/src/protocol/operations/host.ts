// What every device operation needs of the engine that runs it: send a request and
// wait for its reply (the request queue), the link's speed for time-outs, the model,
// and the heartbeat a foreground operation pauses. Operations see the engine only
// through this interface (and the small extension each operation declares for its
// own state), so they never import the engine: the engine sits above them, and a
// new operation is one file that asks for what it uses.
import type { ProtocolParam } from '../../devices/model/protocolParam';
import type { Heartbeat } from '../heartbeat';
import type { RequestQueue } from '../requestQueue';
import type { LinkTiming } from '../timeouts';
import type { DeviceTransport } from '../transport';
import type { DeviceState, OperationProgress, ProtocolLogger, TranslateFn } from '../types';

export type { OperationProgress };

/** The request queue as an operation uses it: queue requests, run them, read the device's error replies. */
type OperationQueue = Pick<
  RequestQueue,
  | 'push_command'
  | 'process_queue'
  | 'clear_pipeline'
  | 'wait_for_idle'
  | 'is_reply_error'
  | 'last_reply_error'
  | 'last_reply_errors'
  | 'last_save_command_labels'
>;

/** The heartbeat, which a foreground operation pauses and starts again. */
type OperationHeartbeat = Pick<
  Heartbeat,
  'running' | 'start_heartbeat' | 'stop_heartbeat' | 'suspendHeartbeatForForegroundOp' | 'getHeartbeatCommand'
>;

export interface OperationHost {
  readonly logger: ProtocolLogger;
  /** Translator of the session; null in tools and tests. */
  readonly translate: TranslateFn | null;
  /** For frames that expect no reply (everything else goes through the queue), and the link speed of time-outs. */
  readonly transport: Pick<DeviceTransport, 'send'> & LinkTiming;
  /** The live parameter model of the connected device. */
  readonly protocol_param: ProtocolParam;
  readonly device_state: DeviceState;
  readonly queue: OperationQueue;
  readonly heartbeat: OperationHeartbeat;
  readonly protocol_terminated: boolean;
  /** Terminated, handing the link over, or deaf: the engine takes no more requests. */
  readonly stopped: boolean;

  /**
   * Runs one operation after the one before it, once the queue is idle. A start-up
   * step is dropped when a newer operation came in; a test operation leaves a running
   * link test alone.
   */
  runProtocolOperation<T>(operation: () => Promise<T> | T, startup_step?: boolean, test_operation?: boolean): Promise<T>;
  emit_progress(completed: number, total: number, description?: string): void;
  /** The model changed in place: tell the session. */
  notifyParamChange(): void;
}

/** Before a retry loop: the error reply of an earlier attempt must not decide this one. */
export function forgetReplyError(host: OperationHost): void {
  host.queue.last_reply_error = null;
}
