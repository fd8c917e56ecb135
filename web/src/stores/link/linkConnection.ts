// A link store's hold on its device session, whatever the link kind: the
// session made on first use and bound once, the link state read from the
// session (its one owner), connect and disconnect within their time bounds,
// the guard against a connect that comes up after its caller gave up on it,
// and the cool-down after a connect before the first frame.
import { computed, ref, shallowRef, type ComputedRef, type Ref, type ShallowRef } from 'vue';
import type { ProtocolParam } from '../../devices/model/protocolParam';
import type { DeviceSession, SessionState } from '../../protocol/session';
import { TransportConnectionState } from '../../protocol/transport';
import type { DeviceState } from '../../protocol/types';
import { LinkFlowState, TimeoutError, sleep, withTimeout } from './helpers';

/** Wait after a successful connect before the first wake frame. */
export const CONNECT_COOL_DOWN_MS = 180;

interface LinkLogger {
  warn(...args: unknown[]): void;
}

export interface LinkConnectionOptions {
  /** Makes the session on first use; called once. */
  createSession: () => DeviceSession;
  /** Called once with the new session, for subscriptions of the store's own. */
  onSessionCreated?: (session: DeviceSession) => (() => void)[];
  connectTimeoutMs: number;
  connectTimeoutText: string;
  disconnectTimeoutMs: number;
  disconnectTimeoutText: string;
  /** Closes the native link when no session was ever made (nothing of this page opened it). */
  closeWithoutSession?: () => Promise<void>;
  /** Prefix of this store's log lines, e.g. "[SerialStore]". */
  logTag: string;
  logger: LinkLogger;
}

export interface ConnectRequest {
  options: unknown;
  deviceId?: string | null;
  deviceName?: string | null;
  /** Runs inside the connecting window, before the session is asked. */
  prepare?: () => Promise<void>;
}

export interface LinkConnection {
  /** The session's state as last published. */
  readonly linkState: ShallowRef<SessionState>;
  readonly connected: ComputedRef<boolean>;
  /** A connect or disconnect of this store runs, or the session reports one. */
  readonly connecting: ComputedRef<boolean>;
  readonly isInitializing: Ref<boolean>;
  readonly flowState: ComputedRef<LinkFlowState>;
  readonly protocolParam: ShallowRef<ProtocolParam | null>;
  readonly deviceState: ShallowRef<DeviceState | null>;
  ensureSession(): DeviceSession;
  hasSession(): boolean;
  /** Settles when the link is up; throws the failure, or a `TimeoutError` after the bound. */
  connect(request: ConnectRequest): Promise<void>;
  /** Settles when the link is down; a failed or timed-out attempt leaves the link as it was. */
  disconnect(): Promise<void>;
  /** Waits out what is left of the cool-down after the last connect, at most `limitMs`. */
  coolDown(limitMs?: number): Promise<void>;
  /** Drops the session's subscriptions (tests and teardown). */
  dispose(): void;
}

const DOWN: SessionState = { connectionState: TransportConnectionState.DISCONNECTED, connected: false, isScanning: false };

export function createLinkConnection(options: LinkConnectionOptions): LinkConnection {
  const linkState = shallowRef<SessionState>(DOWN);
  const running = ref(false);
  const isInitializing = ref(false);
  const protocolParam = shallowRef<ProtocolParam | null>(null);
  const deviceState = shallowRef<DeviceState | null>(null);

  const connected = computed(() => linkState.value.connected);
  const connecting = computed(() => {
    const s = linkState.value.connectionState;
    return (
      running.value || s === TransportConnectionState.CONNECTING || s === TransportConnectionState.DISCONNECTING
    );
  });
  const flowState = computed(() => {
    if (isInitializing.value) return LinkFlowState.Initializing;
    if (connecting.value && connected.value) return LinkFlowState.Disconnecting;
    if (connecting.value) return LinkFlowState.Connecting;
    if (connected.value) return LinkFlowState.Connected;
    return LinkFlowState.Idle;
  });

  let session: DeviceSession | null = null;
  let subscriptions: (() => void)[] = [];
  let generation = 0;
  let lastConnectAt: number | null = null;

  function ensureSession(): DeviceSession {
    if (session) return session;
    const created = options.createSession();
    session = created;
    subscriptions = [
      created.onStateChange((state) => {
        linkState.value = state;
      }),
      created.onParamChange((param) => {
        protocolParam.value = param;
      }),
      created.onDeviceStateChange((state) => {
        deviceState.value = state;
      }),
      ...(options.onSessionCreated?.(created) ?? []),
    ];
    return created;
  }

  /** A connect given up for its time comes up later: it is closed again then. */
  function closeWhenLate(s: DeviceSession, attempt: Promise<void>, ofGeneration: number): void {
    attempt.then(
      async () => {
        if (ofGeneration !== generation) return;
        try {
          await s.disconnect();
        } catch (error) {
          options.logger.warn(`${options.logTag} closing a connect that finished after its timeout failed`, error);
        }
      },
      () => undefined,
    );
  }

  async function connect(request: ConnectRequest): Promise<void> {
    running.value = true;
    const ofGeneration = ++generation;
    try {
      await request.prepare?.();
      const s = ensureSession();
      const attempt = s.connectWithOptions(request.options, request.deviceId, request.deviceName);
      try {
        await withTimeout(attempt, options.connectTimeoutMs, options.connectTimeoutText);
      } catch (error) {
        if (error instanceof TimeoutError) {
          s.abandonConnect();
          closeWhenLate(s, attempt, ofGeneration);
        }
        throw error;
      }
      lastConnectAt = Date.now();
    } finally {
      running.value = false;
    }
  }

  async function disconnect(): Promise<void> {
    running.value = true;
    const before = linkState.value.connectionState;
    try {
      const closing = session || !options.closeWithoutSession ? ensureSession().disconnect() : options.closeWithoutSession();
      await withTimeout(closing, options.disconnectTimeoutMs, options.disconnectTimeoutText);
    } catch (error) {
      session?.abandonDisconnect(before);
      throw error;
    } finally {
      running.value = false;
    }
  }

  async function coolDown(limitMs = Number.POSITIVE_INFINITY): Promise<void> {
    if (lastConnectAt === null) return;
    const wait = Math.min(CONNECT_COOL_DOWN_MS - (Date.now() - lastConnectAt), limitMs);
    if (wait > 0) await sleep(wait);
  }

  function dispose(): void {
    for (const unsubscribe of subscriptions) unsubscribe();
    subscriptions = [];
  }

  return {
    linkState,
    connected,
    connecting,
    isInitializing,
    flowState,
    protocolParam,
    deviceState,
    ensureSession,
    hasSession: () => session !== null,
    connect,
    disconnect,
    coolDown,
    dispose,
  };
}
