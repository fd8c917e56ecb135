// The one session with a point-to-point DTU: the port taken from every other
// serial user, lines cut from the byte stream, one request at a time with its
// time-outs, identification and local configuration, node scans and collection.
// The unit may restart or the adapter may be pulled at any moment; a generation
// number makes every request queued before such an event fail instead of running
// against a unit whose state changed.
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
  maskToNodes,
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
  type StatusRecord,
  type UartValue,
} from './atProtocol';

export const LOCAL_TIMEOUT_MS = 500;
export const ACCEPT_TIMEOUT_MS = 500;
export const COMPLETION_TIMEOUT_MS = 150_000;
export const DEFAULT_POLL_MS = 3000;
export const MIN_POLL_MS = 500;
export const MAX_POLL_MS = 60_000;
export const LOG_LIMIT = 600;
export const REQUIRED_MODEL = 'QELT-DTU';
export const REQUIRED_AT_VERSION = 1;
export const INIT_ATTEMPTS = 3;
export const REINIT_DELAY_MS = 50;
export const DEFAULT_POLL_PAYLOAD = '0103000000044409';
const SERIAL_SOURCE = 0;

export class PrivateProtocolRestartError extends Error {
  constructor() {
    super('device restarted');
    this.name = 'PrivateProtocolRestartError';
  }
}

export class PrivateProtocolDisconnectedError extends Error {
  constructor() {
    super('serial disconnected');
    this.name = 'PrivateProtocolDisconnectedError';
  }
}

export interface PrivateProtocolCandidateLike {
  port: string;
  deviceModel?: string;
}

export type ConnectionPhase = 'disconnected' | 'connecting' | 'initializing' | 'ready' | 'error';
export type NodeState = 'unknown' | 'online' | 'missing' | 'error';
export type TransactionPhase = 'waiting_accept' | 'waiting_tx' | 'waiting_data' | 'waiting_done' | 'complete' | 'failed';
export type LogDirection = 'tx' | 'rx' | 'system' | 'diagnostic';

export interface NodeRecord {
  node: number;
  mask: string;
  state: NodeState;
  group: number | null;
  range: number | null;
  uart: UartValue | null;
  responseTimeoutMs: number | null;
  gapMs: number | null;
  status: StatusRecord | null;
  configErrors: Record<string, string>;
  lastDataHex: string;
  lastDataBytes: number;
  lastRequestId: string;
  lastSeenAt: string;
}

export interface LocalConfig {
  group: number | null;
  range: number | null;
  node: number | null;
  uart: UartValue | null;
  responseTimeoutMs: number | null;
  gapMs: number | null;
  status: StatusRecord | null;
}

export interface TransactionRecord {
  kind: 'GET' | 'SEND';
  command: string;
  item: AtItem | null;
  targetMask: string;
  requestId: string;
  phase: TransactionPhase;
  respondedMask: string;
  missingMask: string;
  txStatus: string;
  startedAt: string;
  elapsedMs: number | null;
  retries: number;
  error: string;
}

export interface RemoteResult {
  kind: 'GET' | 'SEND';
  item: AtItem | null;
  requestId: string;
  targetMask: string;
  respondedMask: string;
  missingMask: string;
  txStatus: string;
  configs: AtEventOf<'config'>[];
  data: AtEventOf<'data'>[];
  elapsedMs: number;
}

export interface LogEntry {
  id: number;
  time: string;
  direction: LogDirection;
  line: string;
}

/** What the session needs from the rest of the application. */
export interface SessionDeps {
  acquireExclusiveSerialSession(): Promise<void>;
  releaseExclusiveSerialSession(): void;
  cancelSerialAutoDetect(): Promise<void>;
  connectTransport(config: TransportConfig): Promise<void>;
  disconnectTransport(source: number): Promise<void>;
  sendTransportData(data: string, sendHex: boolean, source: number): Promise<void>;
  onTransportData(callback: (payload: TransportData) => void): Promise<Unlisten>;
  onTransportStatus(callback: (payload: ConnectionStatus) => void): Promise<Unlisten>;
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');
export function clockText(date = new Date()): string {
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`;
}

/** The poll interval as the field holds it: an empty field counts as 0, so as the least. */
export function boundPollInterval(value: unknown): number {
  const n = value === null || value === '' ? 0 : Number(value);
  if (!Number.isFinite(n)) return DEFAULT_POLL_MS;
  return Math.min(MAX_POLL_MS, Math.max(MIN_POLL_MS, Math.round(n)));
}

function asError(error: unknown): Error {
  if (error instanceof Error && error.message) return error;
  const message = (error as { message?: unknown } | null)?.message;
  return new Error(typeof message === 'string' && message ? message : 'private protocol error');
}

export function freshNode(node: number, keep?: NodeRecord): NodeRecord {
  return {
    node,
    mask: maskToHex(nodeToMask(node)),
    state: 'unknown',
    group: null,
    range: null,
    uart: null,
    responseTimeoutMs: null,
    gapMs: null,
    status: null,
    configErrors: {},
    lastDataHex: keep?.lastDataHex ?? '',
    lastDataBytes: keep?.lastDataBytes ?? 0,
    lastRequestId: keep?.lastRequestId ?? '',
    lastSeenAt: keep?.lastSeenAt ?? '',
  };
}

const freshLocal = (): LocalConfig => ({
  group: null,
  range: null,
  node: null,
  uart: null,
  responseTimeoutMs: null,
  gapMs: null,
  status: null,
});
const allNodes = () => Array.from({ length: 16 }, (_, i) => freshNode(i + 1));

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

  let logId = 0;
  let exclusiveHeld = false;
  let unsubscribers: Unlisten[] = [];
  let ownDisconnect = false;
  let pending: PendingRequest | null = null;
  let generation = 0;
  let queueTail: Promise<unknown> = Promise.resolve();
  let initRun: Promise<void> | null = null;
  let pollToken = 0;
  let pollTimer: ReturnType<typeof setTimeout> | null = null;

  function log(direction: LogDirection, line: string): void {
    const list = logs.value;
    list.push({ id: ++logId, time: clockText(), direction, line });
    if (list.length > LOG_LIMIT) list.splice(0, list.length - LOG_LIMIT);
  }
  const diag = (text: string) => log('diagnostic', text);

  const assembler = new AtLineAssembler(handleLine, diag);

  // ------------------------------------------------------------ queue

  function enqueue<T>(work: () => Promise<T>): Promise<T> {
    const queuedIn = generation;
    const run = queueTail.then(() => {
      if (queuedIn !== generation) throw new PrivateProtocolRestartError();
      if (!connected.value) throw new PrivateProtocolDisconnectedError();
      return work();
    });
    queueTail = run.catch(() => undefined);
    return run;
  }

  function abortQueue(error: Error): void {
    generation++;
    const current = pending;
    pending = null;
    queueTail = Promise.resolve();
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
                    applyConfig(event);
                  } else {
                    data.push(event);
                    applyData(event);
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

  // ------------------------------------------------------------ node records

  function nodeRecord(node: number): NodeRecord {
    return slaves.value[node - 1];
  }

  function applyConfig(event: AtEventOf<'config'>): void {
    const rec = nodeRecord(event.sourceNode);
    rec.lastRequestId = event.requestIdHex;
    rec.lastSeenAt = clockText();
    if (event.status !== 'OK' || !event.value) {
      rec.configErrors = { ...rec.configErrors, [event.item]: event.status };
      rec.state = 'error';
      return;
    }
    const errors = { ...rec.configErrors };
    delete errors[event.item];
    rec.configErrors = errors;
    rec.state = Object.keys(errors).length > 0 ? 'error' : 'online';
    const v = event.value;
    switch (v.item) {
      case 'INFO':
        rec.group = v.group;
        rec.range = v.range;
        break;
      case 'UART':
        rec.uart = { baud: v.baud, dataBits: v.dataBits, parity: v.parity, stopBits: v.stopBits };
        break;
      case 'GROUP':
        rec.group = v.value;
        break;
      case 'RANGE':
        rec.range = v.value;
        break;
      case 'RSPTO':
        rec.responseTimeoutMs = v.value;
        break;
      case 'GAP':
        rec.gapMs = v.value;
        break;
      case 'STATUS':
        rec.status = v.value;
        break;
      default:
        break;
    }
  }

  function applyData(event: AtEventOf<'data'>): void {
    const rec = nodeRecord(event.sourceNode);
    rec.state = Object.keys(rec.configErrors).length > 0 ? 'error' : 'online';
    rec.lastDataHex = event.dataHex;
    rec.lastDataBytes = event.byteLength;
    rec.lastRequestId = event.requestIdHex;
    rec.lastSeenAt = clockText();
  }

  function markUnanswered(result: RemoteResult, item: AtItem): void {
    const txFailed = result.txStatus.startsWith('ERROR');
    const nodes = maskToNodes(txFailed ? result.targetMask : result.missingMask);
    const reason = txFailed ? result.txStatus.replace('ERROR:', 'TX_ERROR:') : 'NO_RESPONSE';
    for (const node of nodes) {
      const rec = nodeRecord(node);
      rec.state = 'error';
      rec.lastRequestId = result.requestId;
      rec.configErrors = { ...rec.configErrors, [item]: reason };
    }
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
        markUnanswered(info, 'INFO');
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
          markUnanswered(result, item);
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

  function schedulePoll(token: number): void {
    if (!polling.value || token !== pollToken) return;
    pollTimer = setTimeout(() => {
      pollTimer = null;
      void pollCycle(token);
    }, boundPollInterval(pollIntervalMs.value));
  }

  async function pollCycle(token: number): Promise<void> {
    try {
      await collectOnce();
    } catch (error) {
      if (polling.value && token === pollToken) {
        const text = asError(error).message;
        lastError.value = text;
        diag(`poll failed: ${text}`);
        stopPolling();
      }
    }
    schedulePoll(token);
  }

  async function startPolling(): Promise<void> {
    if (polling.value) return;
    checkedPayload();
    if (selectedNodes.value.length === 0) throw new Error('no slave node selected');
    pollIntervalMs.value = boundPollInterval(pollIntervalMs.value);
    polling.value = true;
    const token = ++pollToken;
    void pollCycle(token);
  }

  function stopPolling(): void {
    polling.value = false;
    pollToken++;
    if (pollTimer) clearTimeout(pollTimer);
    pollTimer = null;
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
