// A link store's hold on its device session, whatever the link kind: the
// session made on first use and bound once (and released when it can no longer
// be closed), the link state read from the session (its one owner), connect and
// disconnect within their time bounds, the guard against a connect that comes
// up after its caller gave up on it, and the cool-downs a link needs after a
// connect before the first frame and after a close before the next connect.
import { computed, ref, shallowRef, type ComputedRef, type Ref, type ShallowRef } from 'vue';
import type { ProtocolParam } from '../../devices/model/protocolParam';
import type { DeviceSession, SessionState } from '../../protocol/session';
import { TransportConnectionState } from '../../protocol/transport';
import type { DeviceState } from '../../protocol/types';
import { LinkFlowState, TimeoutError, closeWithRetry, sleep, withTimeout } from './helpers';

/** Wait after a successful connect before the first wake frame. */
const CONNECT_COOL_DOWN_MS = 180;

interface LinkLogger {
  info?(...args: unknown[]): void;
  warn(...args: unknown[]): void;
}

export interface LinkConnectionOptions {
  /** Makes the session on first use, and again after a release. */
  createSession: () => DeviceSession;
  /** Called with each new session, for subscriptions of the store's own. */
  onSessionCreated?: (session: DeviceSession) => (() => void)[];
  /** A released session's last rites (stop its engine, detach its transport); nothing is sent. */
  onSessionReleased?: (session: DeviceSession) => void;
  connectTimeoutMs: number;
  connectTimeoutText: string;
  /** The bound of one disconnect attempt. */
  disconnectTimeoutMs: number;
  disconnectTimeoutText: string;
  /** Attempts of a disconnect before it counts as failed; 1 unless given. */
  disconnectAttempts?: number;
  disconnectRetryPauseMs?: number;
  /** Quiet time after a connect before the first frame; `CONNECT_COOL_DOWN_MS` unless given. */
  connectCoolDownMs?: number;
  /** Quiet time after closing a link in use before the next connect may start; none unless given. */
  reconnectCoolDownMs?: number;
  /** Closes the native link when no session was ever made (nothing of this page opened it). */
  closeWithoutSession?: () => Promise<void>;
  /** Prefix of this store's log lines, e.g. "[SerialStore]". */
  logTag: string;
  logger: LinkLogger;
}

interface ConnectRequest {
  /** The native options of `connectWithOptions`; unused when `open` is given. */
  options?: unknown;
  deviceId?: string | null;
  deviceName?: string | null;
  /** How the link opens on the session when it is not `connectWithOptions(options)`. */
  open?: (session: DeviceSession) => Promise<void>;
  /** Runs inside the connecting window, before the session is asked; gets this connect's number. */
  prepare?: (attempt: number) => Promise<void>;
}

export interface LinkConnection {
  /** The session's state as last published. */
  readonly linkState: ShallowRef<SessionState>;
  readonly connected: ComputedRef<boolean>;
  /** Connected, and the device left its last heartbeat or request unanswered. */
  readonly silent: ComputedRef<boolean>;
  /** A connect or disconnect of this store runs, or the session reports one. */
  readonly connecting: ComputedRef<boolean>;
  readonly isInitializing: Ref<boolean>;
  readonly flowState: ComputedRef<LinkFlowState>;
  readonly protocolParam: ShallowRef<ProtocolParam | null>;
  readonly deviceState: ShallowRef<DeviceState | null>;
  ensureSession(): DeviceSession;
  hasSession(): boolean;
  /** The session if one was made and not released since. */
  currentSession(): DeviceSession | null;
  /**
   * Settles true when the link is up, false when the connect was abandoned
   * before it came up (a link that came up anyway is closed again); throws the
   * failure, or a `TimeoutError` after the bound.
   */
  connect(request: ConnectRequest): Promise<boolean>;
  /** Gives up on the running connect, and on any link that comes up without a new connect. */
  abandon(): void;
  /** The connect numbered `attempt` was abandoned (not merely timed out). */
  wasAbandoned(attempt: number): boolean;
  /** No connect started after the one numbered `attempt`. */
  isLatest(attempt: number): boolean;
  /** Settles when the link is down; a failed or timed-out attempt leaves the link as it was. */
  disconnect(): Promise<void>;
  /** Closes the session's link within the bounds; false when every attempt failed. Never throws. */
  closeQuietly(session?: DeviceSession): Promise<boolean>;
  /** Shows the link as down now, before the session says so (a link the store gave up). */
  showDown(): void;
  /** Forgets the session: the next use makes a new one. */
  release(): void;
  /** Waits out what is left of the cool-down after the last connect, at most `limitMs`. */
  coolDown(limitMs?: number): Promise<void>;
  /** Starts the quiet time after closing a link in use. */
  startReconnectCoolDown(): void;
  /** What is left of the quiet time before a reconnect, in ms. */
  reconnectCoolDownLeft(): number;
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
  const connectCoolDownMs = options.connectCoolDownMs ?? CONNECT_COOL_DOWN_MS;
  const closeBound = {
    attemptMs: options.disconnectTimeoutMs,
    attempts: options.disconnectAttempts ?? 1,
    pauseMs: options.disconnectRetryPauseMs ?? 0,
    text: options.disconnectTimeoutText,
  };

  const connected = computed(() => linkState.value.connected);
  const silent = computed(() => linkState.value.connected && linkState.value.silent === true);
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
  let abandonedGeneration = 0;
  // Set when a connect was given up (abandoned or timed out); cleared by the next connect.
  let refuseUnaskedLink = false;
  let pending: { session: DeviceSession; attempt: Promise<void>; generation: number } | null = null;
  let lastConnectAt: number | null = null;
  let reconnectQuietUntil = 0;

  function logWarn(text: string, error?: unknown): void {
    options.logger.warn(`${options.logTag} ${text}`, error);
  }

  function onState(s: DeviceSession, state: SessionState): void {
    if (state.connected && !running.value && refuseUnaskedLink) {
      // A link that came up after its connect was given up: it is closed again.
      linkState.value = { ...state, connectionState: TransportConnectionState.DISCONNECTED, connected: false };
      void closeQuietly(s).then((ok) => {
        if (!ok && session === s) release();
      });
      return;
    }
    linkState.value = state;
  }

  function ensureSession(): DeviceSession {
    if (session) return session;
    const created = options.createSession();
    session = created;
    subscriptions = [
      created.onStateChange((state) => onState(created, state)),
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

  function dispose(): void {
    for (const unsubscribe of subscriptions) {
      try {
        unsubscribe();
      } catch {
        // One failing remover must not keep the others attached.
      }
    }
    subscriptions = [];
  }

  function release(): void {
    const old = session;
    dispose();
    session = null;
    pending = null;
    if (old) options.onSessionReleased?.(old);
  }

  function closeQuietly(target: DeviceSession = ensureSession()): Promise<boolean> {
    return closeWithRetry(() => target.disconnect(), closeBound, (attempt, error) =>
      logWarn(`disconnect attempt ${attempt} failed`, error),
    ).then((error) => error === null);
  }

  /** A connect given up on comes up later: it is closed again then. */
  function closeWhenLate(s: DeviceSession, attempt: Promise<void>, ofGeneration: number): void {
    attempt.then(
      async () => {
        if (ofGeneration !== generation) return;
        if (!(await closeQuietly(s))) logWarn('closing a connect that finished after it was given up failed');
      },
      () => undefined,
    );
  }

  function abandon(): void {
    abandonedGeneration = generation;
    refuseUnaskedLink = true;
    if (pending?.generation === generation) {
      pending.session.abandonConnect();
      closeWhenLate(pending.session, pending.attempt, pending.generation);
      pending = null;
    }
  }

  async function connect(request: ConnectRequest): Promise<boolean> {
    running.value = true;
    const ofGeneration = ++generation;
    refuseUnaskedLink = false;
    const stillWanted = () => abandonedGeneration < ofGeneration;
    try {
      await request.prepare?.(ofGeneration);
      if (!stillWanted()) return false;
      const quiet = reconnectCoolDownLeft();
      if (quiet > 0) {
        options.logger.info?.(`${options.logTag} waiting out the reconnect cool-down`, { wait: quiet });
        await sleep(quiet);
        if (!stillWanted()) return false;
      }
      const s = ensureSession();
      const attempt = request.open
        ? request.open(s)
        : s.connectWithOptions(request.options, request.deviceId, request.deviceName);
      pending = { session: s, attempt, generation: ofGeneration };
      try {
        await withTimeout(attempt, options.connectTimeoutMs, options.connectTimeoutText);
      } catch (error) {
        if (error instanceof TimeoutError && pending?.generation === ofGeneration) {
          refuseUnaskedLink = true;
          s.abandonConnect();
          closeWhenLate(s, attempt, ofGeneration);
        }
        throw error;
      } finally {
        if (pending?.generation === ofGeneration) pending = null;
      }
      // Abandoned while it opened: the late-link close has it.
      if (!stillWanted()) return false;
      lastConnectAt = Date.now();
      reconnectQuietUntil = 0;
      return true;
    } finally {
      running.value = false;
    }
  }

  async function disconnect(): Promise<void> {
    running.value = true;
    const before = linkState.value.connectionState;
    try {
      const close =
        session || !options.closeWithoutSession ? () => ensureSession().disconnect() : options.closeWithoutSession;
      const error = await closeWithRetry(close, closeBound, (attempt, failure) =>
        closeBound.attempts > 1 ? logWarn(`disconnect attempt ${attempt} failed`, failure) : undefined,
      );
      if (error !== null) throw error;
    } catch (error) {
      session?.abandonDisconnect(before);
      throw error;
    } finally {
      running.value = false;
    }
  }

  async function coolDown(limitMs = Number.POSITIVE_INFINITY): Promise<void> {
    if (lastConnectAt === null) return;
    const wait = Math.min(connectCoolDownMs - (Date.now() - lastConnectAt), limitMs);
    if (wait > 0) await sleep(wait);
  }

  function reconnectCoolDownLeft(): number {
    return Math.max(0, reconnectQuietUntil - Date.now());
  }

  return {
    linkState,
    connected,
    silent,
    connecting,
    isInitializing,
    flowState,
    protocolParam,
    deviceState,
    ensureSession,
    hasSession: () => session !== null,
    currentSession: () => session,
    connect,
    abandon,
    wasAbandoned: (attempt) => abandonedGeneration >= attempt,
    isLatest: (attempt) => attempt === generation,
    disconnect,
    closeQuietly,
    showDown: () => {
      linkState.value = { ...linkState.value, connectionState: TransportConnectionState.DISCONNECTED, connected: false };
    },
    release,
    coolDown,
    startReconnectCoolDown: () => {
      if (options.reconnectCoolDownMs) reconnectQuietUntil = Date.now() + options.reconnectCoolDownMs;
    },
    reconnectCoolDownLeft,
    dispose,
  };
}
