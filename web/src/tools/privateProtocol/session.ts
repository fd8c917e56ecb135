// The one session with a point-to-point DTU: the port taken from every other
// serial user, lines cut from the byte stream, the request exchanges with their
// time-outs and retries, identification and local configuration, node scans and
// collection. The unit may restart or the adapter may be pulled at any moment:
// the request queue (requestQueue.ts) then fails every request queued before.
// Node records, polling and the log live in the modules beside this one.
import { computed, ref, type Ref } from 'vue';
import type { ConnectionStatus, TransportConfig, TransportData, Unlisten } from '@/platform/transport';
import {
  AtLineAssembler,
  AtProtocolError,
  buildGet,
  buildInfoQuery,
  buildLocalRead,
  buildProbe,
  buildSend,
  maskToHex,
  nodeToMask,
  nodesToMask,
  normalizeDataHex,
  parseAtLine,
  withCrlf,
  type AtEvent,
  type AtEventOf,
  type AtItem,
  type Identity,
  type RemoteContext,
  type UartValue,
} from './atProtocol';
import { applyConfig, applyData, markUnanswered } from './nodeRecords';
import { createPoller } from './polling';
import { createRequestQueue } from './requestQueue';
import { createSessionLog } from './sessionLog';
import {
  allNodes,
  asError,
  boundPollInterval,
  clockText,
  COMPLETION_TIMEOUT_MS,
  freshLocal,
  freshNode,
  INIT_ATTEMPTS,
  LOCAL_TIMEOUT_MS,
  ACCEPT_TIMEOUT_MS,
  DEFAULT_POLL_MS,
  DEFAULT_POLL_PAYLOAD,
  PrivateProtocolDisconnectedError,
  PrivateProtocolRestartError,
  REINIT_DELAY_MS,
  REQUIRED_AT_VERSION,
  REQUIRED_MODEL,
  SERIAL_SOURCE,
  type ConnectionPhase,
  type LocalConfig,
  type LogEntry,
  type NodeRecord,
  type PrivateProtocolCandidateLike,
  type RemoteResult,
  type SessionDeps,
  type TransactionPhase,
  type TransactionRecord,
} from './sessionRecords';

// The records, limits and errors stay importable from the session itself.
export * from './sessionRecords';

interface PendingRequest {
  context(): RemoteContext | null;
  onEvent(event: AtEvent): void;
  fail(error: Error): void;
}

type Stage = 'accept' | 'tx' | 'data' | 'done';
const STAGE_PHASE: Record<Stage, TransactionPhase> = {
  accept: 'waiting_accept',
  tx: 'waiting_tx',
  data: 'waiting_data',
  done: 'waiting_done',
};

export function createPrivateProtocolSession(deps: SessionDeps) {
  const candidate = ref<PrivateProtocolCandidateLike | null>(null);
  const connectionPhase = ref<ConnectionPhase>('disconnected');
  const connected = ref(false);
  const connecting = ref(false);
  const initializing = ref(false);
  const initialized = ref(false);
  const scanning = ref(false);
  const polling = ref(false);
  const lastError = ref('');
  const identity = ref<Identity | null>(null);
  const localConfig = ref<LocalConfig>(freshLocal());
  const slaves = ref<NodeRecord[]>(allNodes()) as Ref<NodeRecord[]>;
  const selectedNodes = ref<number[]>([]);
  const pollPayload = ref(DEFAULT_POLL_PAYLOAD);
  const pollIntervalMs = ref<number | string>(DEFAULT_POLL_MS);
  const logs = ref<LogEntry[]>([]);
  const activeTransaction = ref<TransactionRecord | null>(null);
  const lastTransaction = ref<TransactionRecord | null>(null);
  const lastScanAt = ref('');

  const discoveredSlaves = computed(() => slaves.value.filter((s) => s.state === 'online' || s.state === 'error'));
  const discoveredMask = computed(() => maskToHex(discoveredSlaves.value.reduce((m, s) => m | nodeToMask(s.node), 0)));
  const selectedMask = computed(() => maskToHex(selectedNodes.value.reduce((m, n) => m | nodeToMask(n), 0)));
  const currentTransaction = computed(() => activeTransaction.value ?? lastTransaction.value);

  let exclusiveHeld = false;
  let unsubscribers: Unlisten[] = [];
  let ownDisconnect = false;
  let pending: PendingRequest | null = null;
  let initRun: Promise<void> | null = null;

  const { log, diag } = createSessionLog(logs);

  const assembler = new AtLineAssembler(handleLine, diag);

  // ------------------------------------------------------------ queue

  const queue = createRequestQueue(() => connected.value);
  const enqueue = queue.enqueue;

  function abortQueue(error: Error): void {
    queue.abandon();
    const current = pending;
    pending = null;
    activeTransaction.value = null;
    current?.fail(error);
  }

  async function sendLine(command: string): Promise<void> {
    log('tx', command);
    if (!connected.value) throw new PrivateProtocolDisconnectedError();
    await deps.sendTransportData(withCrlf(command), false, SERIAL_SOURCE);
  }

  // ------------------------------------------------------------ receive path

  function handleTransportData(payload: TransportData): void {
    if (!payload || payload.source !== SERIAL_SOURCE || payload.direction === 'tx') return;
    const hex = String(payload.hex ?? '').replace(/\s+/g, '');
    if (!hex || hex.length % 2 !== 0 || !/^[0-9A-Fa-f]+$/.test(hex)) {
      diag('received malformed transport HEX');
      return;
    }
    const bytes = new Uint8Array(hex.length / 2);
    for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
    assembler.push(bytes);
  }

  function parseFailure(error: unknown): void {
    const e = asError(error);
    diag(`${(e as AtProtocolError).code ?? 'PARSE'}: ${e.message}`);
  }

  function handleLine(line: string): void {
    log('rx', line);
    if (line.startsWith('+READY=')) {
      try {
        const event = parseAtLine(line);
        if (event.type === 'ready') return handleRestart(event);
      } catch {
        // not a well-formed restart: handled as any other line
      }
    }
    const request = pending;
    let event: AtEvent;
    try {
      event = parseAtLine(line, request ? request.context() : null);
    } catch (error) {
      return parseFailure(error);
    }
    if (!request) return diag(`unexpected event without request: ${line}`);
    request.onEvent(event);
  }

  function handleStatus(payload: ConnectionStatus): void {
    if (!payload || payload.source !== SERIAL_SOURCE) return;
    if (payload.connected) {
      connected.value = true;
      return;
    }
    if (!connected.value || ownDisconnect) return;
    connected.value = false;
    initialized.value = false;
    connectionPhase.value = 'disconnected';
    stopPolling();
    abortQueue(new PrivateProtocolDisconnectedError());
    lastError.value = 'serial disconnected';
    log('system', 'serial disconnected');
  }

  function handleRestart(event: AtEventOf<'ready'>): void {
    log('system', `READY ${event.role} ${event.model} ${event.firmwareVersion} AT${event.atVersion}`);
    initialized.value = false;
    connectionPhase.value = connected.value ? 'initializing' : 'disconnected';
    stopPolling();
    abortQueue(new PrivateProtocolRestartError());
    if (connected.value && !initRun) {
      setTimeout(() => {
        if (!connected.value || initRun) return;
        initialize().catch((error) => (lastError.value = asError(error).message));
      }, REINIT_DELAY_MS);
    }
  }

  // ------------------------------------------------------------ requests

  function localRequest(command: string): Promise<AtEvent[]> {
    return enqueue(
      () =>
        new Promise<AtEvent[]>((resolve, reject) => {
          const collected: AtEvent[] = [];
          let timer: ReturnType<typeof setTimeout> | null = null;
          const finish = (error: Error | null) => {
            if (timer) clearTimeout(timer);
            if (pending === request) pending = null;
            if (error) reject(error);
            else resolve(collected);
          };
          const arm = () => {
            if (timer) clearTimeout(timer);
            timer = setTimeout(() => {
              const text = `local response timeout: ${command}`;
              lastError.value = text;
              finish(new Error(text));
            }, LOCAL_TIMEOUT_MS);
          };
          const request: PendingRequest = {
            context: () => null,
            onEvent(event) {
              arm();
              if (event.type === 'error') finish(new Error(`ERROR:${event.error}`));
              else if (event.type === 'ok') finish(null);
              else if (event.type === 'info' || event.type === 'status' || event.type === 'local') collected.push(event);
              else diag(`unexpected local event: ${event.raw}`);
            },
            fail: finish,
          };
          pending = request;
          arm();
          sendLine(command).catch((error) => {
            if (pending !== request) return;
            finish(error instanceof Error && error.message ? error : new Error('failed to send local command'));
          });
        }),
    );
  }

  function remoteRequest(kind: 'GET' | 'SEND', targetMask: string, command: string, item: AtItem | null): Promise<RemoteResult> {
    return enqueue(
      () =>
        new Promise<RemoteResult>((resolve, reject) => {
          let stage: Stage = 'accept';
          let requestId: number | null = null;
          let responded = 0;
          let txStatus = '';
          const target = parseInt(targetMask, 16);
          const configs: AtEventOf<'config'>[] = [];
          const data: AtEventOf<'data'>[] = [];
          const started = Date.now();
          let timer: ReturnType<typeof setTimeout> | null = null;
          activeTransaction.value = {
            kind,
            command,
            item,
            targetMask,
            requestId: '',
            phase: 'waiting_accept',
            respondedMask: '0000',
            missingMask: targetMask,
            txStatus: '',
            startedAt: clockText(),
            elapsedMs: null,
            retries: 0,
            error: '',
          };
          const idHex = () => (requestId === null ? '' : maskToHex(requestId).slice(2));
          const update = () => {
            if (!activeTransaction.value) return;
            activeTransaction.value = {
              ...activeTransaction.value,
              requestId: idHex(),
              respondedMask: maskToHex(responded),
              missingMask: maskToHex(target & ~responded),
              txStatus,
              phase: STAGE_PHASE[stage],
            };
          };
          const release = () => {
            if (timer) clearTimeout(timer);
            timer = null;
            if (pending === request) pending = null;
          };
          const failWith = (text: string, abort: boolean) => {
            const error = new Error(text);
            lastError.value = text;
            if (activeTransaction.value) {
              lastTransaction.value = {
                ...activeTransaction.value,
                phase: 'failed',
                elapsedMs: Date.now() - started,
                error: text,
              };
            }
            activeTransaction.value = null;
            if (abort) {
              release();
              abortQueue(error);
              reject(error);
              if (connected.value) {
                localRequest(buildProbe()).catch((e) => diag(`AT probe after timeout failed: ${asError(e).message}`));
              }
            } else {
              release();
              reject(error);
            }
          };
          const armTimer = (ms: number, text: () => string) => {
            if (timer) clearTimeout(timer);
            timer = setTimeout(() => failWith(text(), true), ms);
          };
          const complete = () => {
            release();
            const elapsedMs = Date.now() - started;
            const record = activeTransaction.value;
            const failed = txStatus.startsWith('ERROR');
            if (record) {
              lastTransaction.value = {
                ...record,
                requestId: idHex(),
                respondedMask: maskToHex(responded),
                missingMask: maskToHex(target & ~responded),
                txStatus,
                phase: failed ? 'failed' : 'complete',
                elapsedMs,
                error: failed ? txStatus : '',
              };
            }
            activeTransaction.value = null;
            if (!failed) lastError.value = '';
            resolve({
              kind,
              item,
              requestId: idHex(),
              targetMask,
              respondedMask: maskToHex(responded),
              missingMask: maskToHex(target & ~responded),
              txStatus,
              configs,
              data,
              elapsedMs,
            });
          };
          const request: PendingRequest = {
            context: () => ({
              kind,
              requestId,
              targetMask,
              item,
              expectAccept: stage === 'accept' ? kind : null,
            }),
            onEvent(event) {
              switch (event.type) {
                case 'error':
                  if (stage === 'accept') return failWith(`ERROR:${event.error}`, false);
                  return diag(`unexpected remote error after accept: ${event.raw}`);
                case 'accept':
                  if (stage !== 'accept') return diag(`duplicate accept: ${event.raw}`);
                  requestId = event.requestId;
                  stage = 'tx';
                  armTimer(COMPLETION_TIMEOUT_MS, () => `remote request timeout: ${idHex() || '--'}`);
                  break;
                case 'tx':
                  if (stage !== 'tx') return diag(`out-of-order TX: ${event.raw}`);
                  txStatus = event.status === 'OK' ? 'OK' : `ERROR:${event.error}`;
                  stage = event.status === 'OK' ? 'data' : 'done';
                  break;
                case 'config':
                case 'data':
                  if (stage !== 'data') return diag(`out-of-order payload: ${event.raw}`);
                  if (responded & event.sourceMask) return diag(`duplicate source ${event.sourceMaskHex}: ${event.raw}`);
                  responded |= event.sourceMask;
                  if (event.type === 'config') {
                    configs.push(event);
                    applyConfig(slaves.value, event);
                  } else {
                    data.push(event);
                    applyData(slaves.value, event);
                  }
                  break;
                case 'done':
                  if (stage !== 'data' && stage !== 'done') return diag(`out-of-order DONE: ${event.raw}`);
                  return complete();
                default:
                  return diag(`unexpected remote event: ${event.raw}`);
              }
              update();
            },
            fail(error) {
              release();
              reject(error);
            },
          };
          pending = request;
          armTimer(ACCEPT_TIMEOUT_MS, () => `remote accept timeout: ${command}`);
          sendLine(command).catch((error) => {
            if (pending !== request) return;
            failWith(error instanceof Error && error.message ? error.message : 'failed to send remote command', false);
          });
        }),
    );
  }

  // ------------------------------------------------------------ operations

  async function readLocalConfig(role: Identity['role']): Promise<void> {
    const next = freshLocal();
    const items: Exclude<AtItem, 'INFO'>[] = ['GROUP', 'RANGE', 'STATUS'];
    if (role === 'SLAVE') items.push('NODE', 'UART', 'RSPTO', 'GAP');
    for (const item of items) {
      const events = await localRequest(buildLocalRead(item));
      if (item === 'STATUS') {
        const status = events.find((e): e is AtEventOf<'status'> => e.type === 'status');
        if (!status) throw new Error('missing +STATUS response');
        next.status = status.status;
        continue;
      }
      const local = events.find((e): e is AtEventOf<'local'> => e.type === 'local');
      if (!local) throw new Error('missing +LOCAL response');
      if (local.field !== item) continue;
      if (item === 'UART') next.uart = local.value as UartValue;
      else if (item === 'RSPTO') next.responseTimeoutMs = local.value as number;
      else if (item === 'GAP') next.gapMs = local.value as number;
      else if (item === 'GROUP') next.group = local.value as number;
      else if (item === 'RANGE') next.range = local.value as number;
      else if (item === 'NODE') next.node = local.value as number;
    }
    localConfig.value = next;
  }

  async function runScan(): Promise<void> {
    if (identity.value?.role !== 'MASTER') return;
    scanning.value = true;
    try {
      slaves.value = slaves.value.map((rec) => freshNode(rec.node, rec));
      const info = await remoteRequest('GET', 'FFFF', buildGet('FFFF', 'INFO'), 'INFO');
      const found = [
        ...new Set(info.configs.filter((c) => c.status === 'OK' && c.item === 'INFO').map((c) => c.sourceNode)),
      ].sort((a, b) => a - b);
      if (info.txStatus.startsWith('ERROR')) {
        markUnanswered(slaves.value, info, 'INFO');
        diag(`INFO scan downlink failed: ${info.txStatus}`);
      }
      for (const rec of slaves.value) {
        if (!found.includes(rec.node) && rec.state !== 'error') rec.state = 'missing';
      }
      selectedNodes.value = found;
      if (found.length > 0) {
        const mask = maskToHex(nodesToMask(found));
        for (const item of ['UART', 'RSPTO', 'GAP', 'STATUS'] as const) {
          const result = await remoteRequest('GET', mask, buildGet(mask, item), item);
          markUnanswered(slaves.value, result, item);
          if (result.txStatus.startsWith('ERROR')) diag(`${item} scan downlink failed: ${result.txStatus}`);
        }
      }
      lastScanAt.value = clockText();
    } finally {
      scanning.value = false;
    }
  }

  async function initialize(): Promise<void> {
    if (initRun) return initRun;
    const run = (async () => {
      initializing.value = true;
      initialized.value = false;
      connectionPhase.value = 'initializing';
      lastError.value = '';
      try {
        let restarts = 0;
        for (;;) {
          try {
            await initAttempt();
            break;
          } catch (error) {
            if (!(error instanceof PrivateProtocolRestartError)) throw error;
            restarts++;
            if (restarts >= INIT_ATTEMPTS) throw new Error('device restarted repeatedly during initialization');
          }
        }
        initialized.value = true;
        connectionPhase.value = 'ready';
        log('system', 'private protocol initialized');
      } catch (error) {
        const e = asError(error);
        lastError.value = e.message;
        connectionPhase.value = 'error';
        throw e;
      } finally {
        initializing.value = false;
      }
    })();
    initRun = run;
    try {
      await run;
    } finally {
      initRun = null;
    }
  }

  async function initAttempt(): Promise<void> {
    await localRequest(buildProbe());
    const events = await localRequest(buildInfoQuery());
    const info = events.find((e): e is AtEventOf<'info'> => e.type === 'info');
    if (!info) throw new Error('missing +INFO response');
    if (info.model.toUpperCase() !== REQUIRED_MODEL) throw new Error(`unexpected device model: ${info.model}`);
    if (info.atVersion !== REQUIRED_AT_VERSION) throw new Error(`unsupported AT version: ${info.atVersion}`);
    identity.value = { role: info.role, model: info.model, firmwareVersion: info.firmwareVersion, atVersion: info.atVersion };
    await readLocalConfig(info.role);
    if (info.role === 'MASTER') {
      try {
        await runScan();
      } catch (error) {
        const text = asError(error).message;
        lastError.value = text;
        diag(`initial slave scan failed: ${text}`);
      }
    }
  }

  function requireMaster(): void {
    if (!initialized.value || identity.value?.role !== 'MASTER') throw new Error('private protocol master is not ready');
  }

  async function scanSlaves(): Promise<void> {
    requireMaster();
    const wasPolling = polling.value;
    stopPolling();
    await runScan();
    if (wasPolling && selectedNodes.value.length > 0) await startPolling();
  }

  function checkedPayload(): string {
    const data = normalizeDataHex(pollPayload.value.replace(/\s+/g, ''));
    pollPayload.value = data;
    return data;
  }

  async function collectOnce(): Promise<RemoteResult> {
    requireMaster();
    const mask = maskToHex(nodesToMask(selectedNodes.value));
    const data = checkedPayload();
    pollIntervalMs.value = boundPollInterval(pollIntervalMs.value);
    return remoteRequest('SEND', mask, buildSend(mask, data), null);
  }

  const poller = createPoller({
    polling,
    intervalMs: () => boundPollInterval(pollIntervalMs.value),
    cycle: collectOnce,
    onFailure(text) {
      lastError.value = text;
      diag(`poll failed: ${text}`);
    },
  });
  const stopPolling = poller.stop;

  async function startPolling(): Promise<void> {
    if (polling.value) return;
    checkedPayload();
    if (selectedNodes.value.length === 0) throw new Error('no slave node selected');
    pollIntervalMs.value = boundPollInterval(pollIntervalMs.value);
    poller.start();
  }

  function toggleNode(node: unknown): void {
    if (typeof node !== 'number' || !Number.isInteger(node) || node < 1 || node > 16) return;
    const set = new Set(selectedNodes.value);
    if (set.has(node)) set.delete(node);
    else set.add(node);
    selectedNodes.value = [...set].sort((a, b) => a - b);
  }

  function selectDiscoveredNodes(): void {
    selectedNodes.value = discoveredSlaves.value.map((s) => s.node);
  }

  function clearLogs(): void {
    logs.value = [];
  }

  // ------------------------------------------------------------ link

  function resetSession(): void {
    identity.value = null;
    localConfig.value = freshLocal();
    slaves.value = allNodes();
    selectedNodes.value = [];
    activeTransaction.value = null;
    lastTransaction.value = null;
    lastScanAt.value = '';
    lastError.value = '';
    initialized.value = false;
    assembler.reset();
  }

  function unsubscribe(): void {
    for (const off of unsubscribers) {
      try {
        off();
      } catch {
        // already gone
      }
    }
    unsubscribers = [];
  }

  function releaseExclusive(): void {
    if (!exclusiveHeld) return;
    exclusiveHeld = false;
    deps.releaseExclusiveSerialSession();
  }

  async function connect(next: PrivateProtocolCandidateLike): Promise<void> {
    if (connected.value || exclusiveHeld) await disconnect();
    candidate.value = next;
    resetSession();
    connecting.value = true;
    connectionPhase.value = 'connecting';
    try {
      // Held only once the serial store has granted it: a refused acquire
      // leaves nothing of ours to give back, and the port's transport is
      // still the serial page's own.
      await deps.acquireExclusiveSerialSession();
      exclusiveHeld = true;
      try {
        await deps.cancelSerialAutoDetect();
      } catch {
        // nothing was running
      }
      if (unsubscribers.length === 0) {
        unsubscribers.push(await deps.onTransportData(handleTransportData));
        unsubscribers.push(await deps.onTransportStatus(handleStatus));
      }
      await deps.connectTransport({
        source: SERIAL_SOURCE,
        serial: { port: next.port, baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 } as TransportConfig['serial'],
        bluetooth: null,
      });
      connected.value = true;
      log('system', `connected ${next.port} 115200 8N1`);
      await initialize();
    } catch (error) {
      const e = asError(error);
      lastError.value = e.message;
      connectionPhase.value = connected.value ? 'error' : 'disconnected';
      if (!connected.value) {
        if (exclusiveHeld) await deps.disconnectTransport(SERIAL_SOURCE).catch(() => undefined);
        unsubscribe();
        releaseExclusive();
      }
      throw e;
    } finally {
      connecting.value = false;
    }
  }

  async function disconnect(): Promise<void> {
    if (!connected.value && !exclusiveHeld && unsubscribers.length === 0 && !pending) {
      connectionPhase.value = 'disconnected';
      return;
    }
    stopPolling();
    scanning.value = false;
    ownDisconnect = true;
    try {
      abortQueue(new PrivateProtocolDisconnectedError());
      if (connected.value) {
        try {
          await deps.disconnectTransport(SERIAL_SOURCE);
        } catch (error) {
          diag(`disconnect failed: ${asError(error).message}`);
        }
      }
    } finally {
      connected.value = false;
      connecting.value = false;
      initializing.value = false;
      initialized.value = false;
      connectionPhase.value = 'disconnected';
      unsubscribe();
      assembler.reset();
      releaseExclusive();
      ownDisconnect = false;
      log('system', 'serial disconnected');
    }
  }

  async function reconnect(): Promise<void> {
    const stored = candidate.value;
    if (!stored) throw new Error('missing private protocol candidate');
    await disconnect();
    await connect(stored);
  }

  return {
    candidate,
    connectionPhase,
    connected,
    connecting,
    initializing,
    initialized,
    scanning,
    polling,
    lastError,
    identity,
    localConfig,
    slaves,
    selectedNodes,
    pollPayload,
    pollIntervalMs,
    logs,
    activeTransaction,
    lastTransaction,
    lastScanAt,
    discoveredSlaves,
    discoveredMask,
    selectedMask,
    currentTransaction,
    connect,
    reconnect,
    disconnect,
    dispose: disconnect,
    initialize,
    scanSlaves,
    collectOnce,
    startPolling,
    stopPolling,
    toggleNode,
    selectDiscoveredNodes,
    clearLogs,
  };
}

export type PrivateProtocolSession = ReturnType<typeof createPrivateProtocolSession>;
