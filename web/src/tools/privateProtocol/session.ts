// The one session with a point-to-point DTU: the port taken from every other
// serial user, lines cut from the byte stream, the request exchanges with their
// time-outs and retries, identification and local configuration, node scans and
// collection. The unit may restart or the adapter may be pulled at any moment:
// the request queue then fails every request queued before. Each of these
// concerns has its module beside this one; this file wires them to the state
// the page reads and holds the connect/disconnect sequence.
import { computed, ref, type Ref } from 'vue';
import type { TransportConfig, Unlisten } from '@/platform/transport';
import { buildProbe, buildSend, maskToHex, nodeToMask, nodesToMask, normalizeDataHex, type Identity } from './atProtocol';
import { createExchangeChannel } from './exchangeChannel';
import { createExclusiveLock } from './exclusiveLock';
import { createInitialization } from './initialization';
import { createInterruptions } from './interruptions';
import { createLineReceiver } from './lineReceiver';
import { createLocalExchange } from './localExchange';
import { createNodeScan } from './nodeScan';
import { createNodeSelection } from './nodeSelection';
import { createPoller } from './polling';
import { createRemoteExchange } from './remoteExchange';
import { createSessionLog } from './sessionLog';
import {
  allNodes,
  asError,
  boundPollInterval,
  freshLocal,
  DEFAULT_POLL_MS,
  DEFAULT_POLL_PAYLOAD,
  PrivateProtocolDisconnectedError,
  SERIAL_SOURCE,
  type ConnectionPhase,
  type LocalConfig,
  type LogEntry,
  type NodeRecord,
  type PrivateProtocolCandidateLike,
  type RemoteResult,
  type SessionDeps,
  type TransactionRecord,
} from './sessionRecords';

// The records, limits and errors stay importable from the session itself.
export * from './sessionRecords';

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

  let unsubscribers: Unlisten[] = [];
  let ownDisconnect = false;

  const { log, diag, clearLogs } = createSessionLog(logs);

  // ------------------------------------------------------------ exchanges

  const channel = createExchangeChannel({
    connected: () => connected.value,
    sendText: (text) => deps.sendTransportData(text, false, SERIAL_SOURCE),
    log,
  });

  function abortQueue(error: Error): void {
    activeTransaction.value = null;
    channel.abort(error);
  }

  const { localRequest } = createLocalExchange({
    channel,
    onTimeout: (text) => (lastError.value = text),
    diag,
  });

  const { remoteRequest } = createRemoteExchange({
    channel,
    slaves,
    activeTransaction,
    lastTransaction,
    lastError,
    abortQueue,
    probe() {
      if (!connected.value) return;
      localRequest(buildProbe()).catch((e) => diag(`AT probe after timeout failed: ${asError(e).message}`));
    },
    diag,
  });

  // ------------------------------------------------------------ operations

  const { runScan } = createNodeScan({ identity, scanning, slaves, selectedNodes, lastScanAt, remoteRequest, diag });

  const initialization = createInitialization({
    initializing,
    initialized,
    connectionPhase,
    lastError,
    identity,
    localConfig,
    localRequest,
    runScan,
    log,
    diag,
  });
  const initialize = initialization.initialize;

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

  const { toggleNode, selectDiscoveredNodes } = createNodeSelection(selectedNodes, discoveredSlaves);

  // ------------------------------------------------------------ receive path

  const { handleStatus, handleRestart } = createInterruptions({
    connected,
    initialized,
    connectionPhase,
    lastError,
    closingOwnLink: () => ownDisconnect,
    stopPolling,
    abortQueue,
    initialize,
    initRunning: initialization.running,
    log,
  });

  const receiver = createLineReceiver({ pending: channel.pending, onRestart: handleRestart, log, diag });

  // ------------------------------------------------------------ link

  const exclusive = createExclusiveLock({
    acquire: () => deps.acquireExclusiveSerialSession(),
    release: () => deps.releaseExclusiveSerialSession(),
  });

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
    receiver.reset();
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

  async function connect(next: PrivateProtocolCandidateLike): Promise<void> {
    if (connected.value || exclusive.held()) await disconnect();
    candidate.value = next;
    resetSession();
    connecting.value = true;
    connectionPhase.value = 'connecting';
    try {
      // A refused acquire leaves the port's transport the serial page's own.
      await exclusive.take();
      try {
        await deps.cancelSerialAutoDetect();
      } catch {
        // nothing was running
      }
      if (unsubscribers.length === 0) {
        unsubscribers.push(await deps.onTransportData(receiver.handleTransportData));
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
        if (exclusive.held()) await deps.disconnectTransport(SERIAL_SOURCE).catch(() => undefined);
        unsubscribe();
        exclusive.release();
      }
      throw e;
    } finally {
      connecting.value = false;
    }
  }

  async function disconnect(): Promise<void> {
    if (!connected.value && !exclusive.held() && unsubscribers.length === 0 && !channel.pending()) {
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
      receiver.reset();
      exclusive.release();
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

