// The web view's single owner of the serial link: settings of the next connect,
// the port list and its watcher, auto-detection, the connection and its device
// session, the device operations and the terminal log.
import { defineStore } from 'pinia';
import { computed, ref, shallowRef, triggerRef } from 'vue';
import type { ProtocolParam } from '../../devices/model/protocolParam';
import { t } from '../../i18n';
import { logger } from '../../logger';
import type { ChannelScanReport, LorawanTxNotify } from '../../protocol/operations/channelScan';
import {
  DEVICE_NOT_CONNECTED,
  DeviceSession,
  PROTOCOL_NOT_INITIALIZED,
  SERIAL_STORAGE_KEYS,
  fanOutSessionLogger,
  type SessionStorage,
} from '../../protocol/session';
import { TransportConnectionState } from '../../protocol/transport';
import {
  DataSource,
  transportApi,
  type ConnectionStatus,
  type SerialAutoDetectCandidatePayload,
  type SerialAutoDetectCompletePayload,
  type SerialAutoDetectPortsPayload,
  type TransportData,
  type Unlisten,
} from '../../protocol/transportApi';
import type { DeviceState } from '../../protocol/types';
import { BASE_DIR_APP_LOCAL_DATA, pickFileToSave, saveTextFile } from '../../platform/native';
import { notify } from '../../utils/notify';
import { useLogStore } from '../logStore';
import { ChannelScanViewBuffer, type ChannelScanResult, type ChannelScanViews } from './channelScanViews';
import { createDeviceOperations, type ChannelScanOptions } from './deviceOperations';
import { SERIAL_TRANSPORT_KEY } from './desktopSerialTransport';
import {
  SerialFlowState,
  TimeoutError,
  errorText,
  failureText,
  findListedPort,
  sleep,
  withTimeout,
} from './helpers';
import { normalizeHexInput, utf8ToUpperHex } from './hex';
import { TerminalLog, defaultLogFileName, formatLogLine, withLogExtension, type TerminalEntry } from './terminalLog';
import type { ActiveTask } from './taskState';
import { createTransport } from './transportRegistry';

export * from './helpers';
export * from './taskState';
export { isTaskCanceledError } from './deviceOperations';
export { runWithExclusiveSerialSession, useExclusiveSerialSession } from './exclusiveSession';
export { DesktopSerialTransport, SERIAL_TRANSPORT_KEY } from './desktopSerialTransport';
export { createTransport, hasTransport, registerTransport } from './transportRegistry';
export { displayTime, formatLogLine, handleLogCopy, type TerminalEntry } from './terminalLog';

export type Translate = ((key: string, params?: Record<string, unknown>) => string) | null;

export interface SerialCfg {
  port: string;
  baud: number;
  data_bits: number;
  stop_bits: number;
  parity_bits: number;
}

/** A device found by the auto-detection: the candidate event without its session. */
export type AutoDetectCandidate = Omit<SerialAutoDetectCandidatePayload, 'sessionId'>;

export interface OtaBridge {
  kind: 'serial';
  wake: () => Promise<boolean>;
  prepareExclusive: () => Promise<void>;
  suspendProtocol: () => void;
  resumeProtocol: () => void;
  sendRaw: (buffer: Uint8Array) => Promise<void>;
  onData: (callback: (chunk: Uint8Array) => void) => () => void;
}

export const SERIAL_CONNECT_TIMEOUT_MS = 10000;
export const SERIAL_DISCONNECT_TIMEOUT_MS = 7000;
export const AUTO_DETECT_STOP_WAIT_MS = 3000;
export const AUTO_DETECT_POLL_MS = 60;
export const PORT_WATCH_INTERVAL_MS = 1000;
export const TX_NOTIFY_ACTIVE_MS = 500;
const AUTO_DETECT_SETTLE_MS = 100;
const PORTS_AFTER_BIND_MS = 100;

const SCANNING_FALLBACK = '串口扫描正在清理，请稍后重试。';
const NO_DEVICE_FALLBACK = '未探测到匹配设备，请检查连接或端口占用。';

/** The catalogue text, or the given text when the catalogue has none for the key. */
function textOr(translate: (key: string) => string, key: string, fallback: string): string {
  const text = translate(key);
  return text && text !== key ? text : fallback;
}

function browserStorage(): SessionStorage | null {
  try {
    const local = globalThis.localStorage;
    if (!local) return null;
    return {
      get: (key) => local.getItem(key),
      set: (key, text) => local.setItem(key, text),
      remove: (key) => local.removeItem(key),
    };
  } catch {
    return null;
  }
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export const useSerialStore = defineStore('serial', () => {
  // ---- state ----
  const serialCfg = ref<SerialCfg>({ port: '', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 });
  const connecting = ref(false);
  const sending = ref(false);
  const connected = ref(false);
  const loadingPorts = ref(false);
  const rxShowHex = ref(false);
  const rxShowTime = ref(true);
  const rxShowYear = ref(false);
  const txSendHex = ref(true);
  const txAddCrlf = ref(false);
  const inputValue = ref('');
  const classicMode = ref(false);
  const ports = ref<string[]>([]);
  const logs = shallowRef<TerminalEntry[]>([]);
  const flowState = ref<SerialFlowState>(SerialFlowState.Idle);
  const protocolParam = shallowRef<ProtocolParam | null>(null);
  const deviceState = shallowRef<DeviceState | null>(null);
  const isInitializing = ref(false);
  const activeTask = ref<ActiveTask>('none');
  const taskProgress = ref<number | null>(null);
  const initStage = ref('wake');
  const initProgress = ref<number | null>(null);
  const autoDetecting = ref(false);
  const korvanstepSafeSerialBound = ref(false);
  const autoDetectCanceling = ref(false);
  const exclusiveSessionActive = ref(false);
  const effectiveConnected = computed(() => (autoDetecting.value ? false : connected.value));
  const autoDetectCandidates = ref<AutoDetectCandidate[]>([]);
  const channelScanRunning = ref(false);
  const channelScanStatus = shallowRef<ChannelScanReport | null>(null);
  const channelScanRound = shallowRef<ChannelScanReport | null>(null);
  const channelScanResults = shallowRef<ChannelScanResult[]>([]);
  const channelScanLatest = shallowRef<Record<string, ChannelScanResult>>({});
  const channelScanHistory = shallowRef<Record<string, ChannelScanResult>>({});
  const channelScanError = ref<number | null>(null);
  const lorawanTxNotifyActive = ref(false);
  const lorawanTxNotifyLast = shallowRef<LorawanTxNotify | null>(null);
  const getDeviceType = computed(() => Number(protocolParam.value?.info?.dev_type ?? 0) || 0);

  // ---- internal ----
  let session: DeviceSession | null = null;
  let unbindSession: (() => void) | null = null;
  let unlistenData: Unlisten | null = null;
  let unlistenStatus: Unlisten | null = null;
  let listenersBound: Promise<void> | null = null;
  let autoDetectCancelRequested = false;
  let portWatcher: ReturnType<typeof setInterval> | null = null;
  let lastConnectAt: number | null = null;
  // The link as this store last saw it come up or go down (drives the disconnect line).
  let linkUp = false;
  let connectGeneration = 0;
  // A timed-out connect whose native side may still open the port; its state
  // changes are ignored until it has been closed again.
  let abandonedConnect: number | null = null;
  let txNotifyTimer: ReturnType<typeof setTimeout> | null = null;
  let engineSubscriptions: (() => void)[] = [];

  const terminal = new TerminalLog((entries) => {
    logs.value = entries;
    triggerRef(logs);
  });
  const channelScanViews = new ChannelScanViewBuffer((views: ChannelScanViews) => {
    channelScanLatest.value = views.latest;
    channelScanHistory.value = views.history;
    channelScanResults.value = views.results;
  });

  function updateFlowState(): void {
    if (isInitializing.value) flowState.value = SerialFlowState.Initializing;
    else if (connecting.value && connected.value) flowState.value = SerialFlowState.Disconnecting;
    else if (connecting.value) flowState.value = SerialFlowState.Connecting;
    else if (connected.value) flowState.value = SerialFlowState.Connected;
    else flowState.value = SerialFlowState.Idle;
  }

  function resetConnectionFlags(): void {
    connected.value = false;
    connecting.value = false;
    protocolParam.value = null;
    deviceState.value = null;
    updateFlowState();
  }

  // ---- session ----

  function ensureSession(): DeviceSession {
    if (session) return session;
    const logStore = useLogStore();
    const created = new DeviceSession({
      transport: createTransport(SERIAL_TRANSPORT_KEY),
      logger: fanOutSessionLogger(logger, logStore),
      translate: t,
      notify,
      storage: browserStorage(),
      storageKeys: SERIAL_STORAGE_KEYS,
      resolveDeviceId: (device) => (typeof device.id === 'string' ? device.id : null),
      resolveDeviceName: (device) => (typeof device.name === 'string' ? device.name : ''),
      buildConnectOptions: (id) => ({ ...serialCfg.value, port: id }),
    });
    session = created;
    unbindSession = bindSessionListenersOnce(created);
    const engine = created.getProtocolManager();
    engineSubscriptions = [
      engine.on_channel_scan_report((report) => handleChannelScanReport(report)),
      engine.on_lorawan_tx_notify((notice) => handleTxNotify(notice)),
    ];
    return created;
  }

  function bindSessionListenersOnce(s: DeviceSession): () => void {
    const removers = [
      s.onStateChange((state) => {
        if (autoDetecting.value) return;
        if (abandonedConnect !== null && abandonedConnect === connectGeneration) return;
        connected.value = state.connected;
        connecting.value =
          state.connectionState === TransportConnectionState.CONNECTING ||
          state.connectionState === TransportConnectionState.DISCONNECTING;
        updateFlowState();
      }),
      s.onParamChange((param) => {
        protocolParam.value = param;
      }),
      s.onDeviceStateChange((state) => {
        deviceState.value = state;
      }),
    ];
    return () => removers.forEach((remove) => remove());
  }

  function initRuntime(): void {
    ensureSession();
  }

  // ---- terminal ----

  function addLog(
    direction: TerminalEntry['direction'],
    hexRaw: string,
    time?: string | null,
    segments?: TransportData['segments'] | null,
    timeDiff?: string | null,
  ): void {
    terminal.add(direction, hexRaw, time, segments, timeDiff);
  }

  function addSystemLine(text: string): void {
    addLog('sys', utf8ToUpperHex(text));
  }

  function clearLogs(): void {
    terminal.clear();
  }

  async function saveLogs(translate: Translate, entries?: readonly TerminalEntry[] | null): Promise<void> {
    terminal.flush();
    const list = entries ?? logs.value;
    const withHex = rxShowHex.value;
    if (list.length === 0) {
      if (translate) notify.warning(translate('desktop.serialAssistantPage.noDataToSave'));
      return;
    }
    try {
      const chosen = await pickFileToSave({
        filters: [{ name: 'Log Files', extensions: ['log'] }],
        defaultPath: defaultLogFileName(),
      });
      if (!chosen) return;
      const text = list.map((entry) => formatLogLine(entry, withHex)).join('');
      await saveTextFile(withLogExtension(chosen), text, { baseDir: BASE_DIR_APP_LOCAL_DATA });
      if (translate) notify.success(translate('desktop.serialAssistantPage.saveSuccess'));
    } catch (error) {
      if (translate) notify.error(failureText(translate, 'desktop.serialAssistantPage.saveFailed', error));
    }
  }

  async function sendData(
    translate: Translate,
    options: { data?: string; isHex?: boolean; addCrlf?: boolean } = {},
  ): Promise<void> {
    if (!connected.value || sending.value) {
      if (translate && !connected.value) notify.warning(translate('desktop.serialAssistantPage.notConnected'));
      return;
    }
    const text = (options.data ?? inputValue.value).trim();
    if (!text) return;
    const isHex = options.isHex ?? txSendHex.value;
    const addCrlf = options.addCrlf ?? txAddCrlf.value;
    sending.value = true;
    try {
      if (isHex) {
        const digits = normalizeHexInput(text);
        if (digits === null) {
          if (translate) notify.warning(translate('desktop.serialAssistantPage.invalidHex'));
          return;
        }
        await transportApi.sendTransportData(addCrlf ? `${digits}0D0A` : digits, true, DataSource.Serial);
      } else {
        await transportApi.sendTransportData(addCrlf ? `${text}\r\n` : text, false, DataSource.Serial);
      }
    } catch (error) {
      if (translate) notify.error(failureText(translate, 'desktop.serialAssistantPage.sendFailed', error));
    } finally {
      sending.value = false;
    }
  }

  // ---- transport events ----

  function handleTransportData(payload: TransportData): void {
    if (!payload || payload.source !== DataSource.Serial || exclusiveSessionActive.value) return;
    const direction = payload.direction === 'tx' ? 'tx' : 'rx';
    if (!connected.value) return;
    if (direction === 'rx' && channelScanRunning.value) return;
    addLog(direction, payload.hex, payload.datatime, payload.segments, payload.time_diff);
  }

  function handleTransportStatus(payload: ConnectionStatus): void {
    if (!payload || payload.source !== DataSource.Serial) return;
    if (exclusiveSessionActive.value || autoDetecting.value) return;
    const wentDown = linkUp && !payload.connected;
    connected.value = !!payload.connected;
    linkUp = !!payload.connected;
    if (wentDown) {
      addSystemLine('[serial disconnected]');
      resetChannelScanData();
      clearTxIndicator();
      channelScanRunning.value = false;
      void loadPorts(null);
    }
    updateFlowState();
  }

  function bindTransportListeners(): Promise<void> {
    ensureSession();
    if (listenersBound) return listenersBound;
    const binding = (async () => {
      setTimeout(() => void loadPorts(null), PORTS_AFTER_BIND_MS);
      try {
        unlistenData = await transportApi.onTransportData(handleTransportData);
        unlistenStatus = await transportApi.onTransportStatus(handleTransportStatus);
      } catch (error) {
        unbindTransportListeners();
        throw error;
      }
    })();
    listenersBound = binding;
    return binding;
  }

  function unbindTransportListeners(): void {
    for (const unlisten of [unlistenData, unlistenStatus]) {
      try {
        unlisten?.();
      } catch {
        // Already gone.
      }
    }
    unlistenData = null;
    unlistenStatus = null;
    listenersBound = null;
  }

  // ---- ports ----

  function pruneCandidates(list: readonly string[]): void {
    const kept = autoDetectCandidates.value.filter((c) => findListedPort(c.port, list) !== null);
    if (kept.length !== autoDetectCandidates.value.length) autoDetectCandidates.value = kept;
  }

  function selectConfiguredPort(list: readonly string[]): string {
    const configured = serialCfg.value.port;
    const listed = findListedPort(configured, list);
    if (listed) {
      serialCfg.value.port = listed;
      return listed;
    }
    if ((!configured.trim() && list.length > 0) || list.length === 1) {
      serialCfg.value.port = list[0];
      return list[0];
    }
    if (configured) serialCfg.value.port = '';
    return '';
  }

  function applyPortList(list: readonly string[]): void {
    if (!sameList(ports.value, list)) ports.value = [...list];
    pruneCandidates(list);
    selectConfiguredPort(list);
  }

  async function loadPorts(translate: Translate = null): Promise<void> {
    if (korvanstepSafeSerialBound.value) return;
    loadingPorts.value = true;
    try {
      const list = await transportApi.getSerialPorts();
      applyPortList(Array.isArray(list) ? list : []);
    } catch (error) {
      if (translate) notify.error(failureText(translate, 'desktop.serialAssistantPage.loadPortsFailed', error));
      else console.error('Failed to load ports:', error);
    } finally {
      loadingPorts.value = false;
    }
  }

  async function refreshPortsQuietly(): Promise<void> {
    try {
      const list = await transportApi.getSerialPorts();
      applyPortList(Array.isArray(list) ? list : []);
    } catch {
      // The next tick tries again.
    }
  }

  function startPortWatcher(): void {
    if (korvanstepSafeSerialBound.value) return;
    stopPortWatcher();
    void refreshPortsQuietly();
    portWatcher = setInterval(() => void refreshPortsQuietly(), PORT_WATCH_INTERVAL_MS);
  }

  function stopPortWatcher(): void {
    if (portWatcher !== null) clearInterval(portWatcher);
    portWatcher = null;
  }

  async function fetchPorts(): Promise<string[]> {
    try {
      const list = await transportApi.getSerialPorts();
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  }

  async function resolveConnectPort(): Promise<string> {
    const configured = serialCfg.value.port.trim();
    if (korvanstepSafeSerialBound.value) return configured;
    if (!configured) {
      const list = ports.value.length === 0 ? await fetchPorts() : ports.value;
      return selectConfiguredPort(list);
    }
    let found = findListedPort(configured, ports.value);
    if (!found) {
      const list = await fetchPorts();
      found = findListedPort(configured, list);
      if (!found && list.length === 1) found = list[0];
    }
    if (found) {
      serialCfg.value.port = found;
      return found;
    }
    return '';
  }

  // ---- connection ----

  /**
   * A connect reported as timed out must not come up later on its own: when it
   * does, the link is closed again.
   */
  function closeWhenLate(attempt: Promise<void>, generation: number): void {
    abandonedConnect = generation;
    const finish = () => {
      if (abandonedConnect === generation) abandonedConnect = null;
    };
    attempt.then(
      async () => {
        if (generation !== connectGeneration) return finish();
        try {
          await session?.disconnect();
        } catch (error) {
          logger.warn('[SerialStore] closing a connect that finished after its timeout failed', error);
        }
        finish();
      },
      finish,
    );
  }

  async function connectSerial(translate: Translate = null, options: { silent?: boolean } = {}): Promise<boolean> {
    const silent = options.silent ?? false;
    if (exclusiveSessionActive.value) {
      logger.warn('[SerialStore] connect skipped: serial is owned by an exclusive session');
      return false;
    }
    const port = await resolveConnectPort();
    if (!port) {
      if (translate && !silent) notify.warning(translate('desktop.serialAssistantPage.pleaseSelectPort'));
      return false;
    }
    if (autoDetecting.value) {
      await stopAutoDetect();
      if (autoDetecting.value) {
        logger.warn('[SerialStore] connect skipped: auto-detect backend cleanup is still pending');
        if (translate && !silent) {
          notify.warning(textOr(translate, 'desktop.serialConnectPanel.scanning', SCANNING_FALLBACK));
        }
        return false;
      }
    }
    connecting.value = true;
    updateFlowState();
    const generation = ++connectGeneration;
    try {
      await bindTransportListeners();
      const s = ensureSession();
      const attempt = s.connectWithOptions({ ...serialCfg.value, port }, port, port);
      try {
        await withTimeout(attempt, SERIAL_CONNECT_TIMEOUT_MS, 'serial connect timeout');
      } catch (error) {
        if (error instanceof TimeoutError) closeWhenLate(attempt, generation);
        throw error;
      }
      connected.value = true;
      linkUp = true;
      lastConnectAt = Date.now();
      updateFlowState();
      addSystemLine('[connected]');
      if (translate && !silent) notify.success(translate('desktop.serialAssistantPage.connectSuccess'));
      return true;
    } catch (error) {
      connected.value = false;
      updateFlowState();
      logger.warn('[SerialStore] connect failed', errorText(error));
      if (translate && !silent) {
        notify.error(failureText(translate, 'desktop.serialAssistantPage.connectFailed', error));
      }
      return false;
    } finally {
      connecting.value = false;
      updateFlowState();
    }
  }

  async function connectSerialCandidate(
    candidate: AutoDetectCandidate,
    translate: Translate = null,
    options: { silent?: boolean } = {},
  ): Promise<boolean> {
    serialCfg.value = {
      ...serialCfg.value,
      port: candidate.port,
      baud: candidate.baud,
      data_bits: candidate.dataBits ?? serialCfg.value.data_bits,
      stop_bits: candidate.stopBits ?? serialCfg.value.stop_bits,
      parity_bits: candidate.parityBits ?? serialCfg.value.parity_bits,
    };
    return connectSerial(translate, options);
  }

  async function disconnectSerial(translate: Translate = null): Promise<void> {
    const wasConnected = connected.value;
    connecting.value = true;
    updateFlowState();
    try {
      if (session) {
        // After a reload the native link may be up while this page's transport
        // never opened it; the session alone would then send nothing.
        const nativeOnly = session.transport.state === TransportConnectionState.DISCONNECTED && linkUp;
        await withTimeout(session.disconnect(), SERIAL_DISCONNECT_TIMEOUT_MS, 'serial disconnect timeout');
        if (nativeOnly) {
          await withTimeout(
            transportApi.disconnectTransport(DataSource.Serial),
            SERIAL_DISCONNECT_TIMEOUT_MS,
            'serial disconnect timeout',
          );
        }
      } else {
        await withTimeout(
          transportApi.disconnectTransport(DataSource.Serial),
          SERIAL_DISCONNECT_TIMEOUT_MS,
          'serial disconnect timeout',
        );
      }
      ops.resetLinkTestState();
      resetChannelScanData();
      clearTxIndicator();
      channelScanRunning.value = false;
      ops.cancelCurrentTask();
      connected.value = false;
      linkUp = false;
      protocolParam.value = null;
      deviceState.value = null;
    } catch (error) {
      // The session reports DISCONNECTING while it tries; a failed or timed-out
      // attempt leaves the link as it was.
      connected.value = wasConnected;
      if (translate) notify.error(failureText(translate, 'desktop.serialAssistantPage.disconnectFailed', error));
      throw error;
    } finally {
      connecting.value = false;
      ops.clearCancelRequest();
      activeTask.value = 'none';
      taskProgress.value = null;
      isInitializing.value = false;
      initProgress.value = null;
      updateFlowState();
    }
  }

  const disconnect = (translate: Translate = null) => disconnectSerial(translate);

  async function toggleConnection(translate: Translate): Promise<void> {
    if (connecting.value) return;
    if (connected.value) await disconnectSerial(translate);
    else await connectSerial(translate);
  }

  // ---- auto-detection ----

  function toCandidate(p: SerialAutoDetectCandidatePayload): AutoDetectCandidate {
    const candidate: AutoDetectCandidate = {
      port: p.port,
      baud: p.baud,
      dataBits: p.dataBits,
      stopBits: p.stopBits,
      parityBits: p.parityBits,
      devEui: p.devEui,
    };
    if (p.deviceType !== undefined && p.deviceType !== null) candidate.deviceType = p.deviceType;
    if (p.deviceModel !== undefined && p.deviceModel !== null) candidate.deviceModel = p.deviceModel;
    return candidate;
  }

  async function startAutoDetect(
    options: { ports?: string[] | null; bauds?: number[] | null; silent?: boolean } = {},
  ): Promise<void> {
    if (korvanstepSafeSerialBound.value || autoDetecting.value || connected.value || exclusiveSessionActive.value) return;
    const silent = options.silent ?? false;
    autoDetecting.value = true;
    autoDetectCancelRequested = false;
    autoDetectCandidates.value = [];
    protocolParam.value = null;
    deviceState.value = null;
    updateFlowState();
    const unlisteners: Unlisten[] = [];
    try {
      await transportApi.cancelSerialAutoDetect().catch(() => undefined);
      await transportApi.disconnectTransport(DataSource.Serial).catch(() => undefined);
      await sleep(AUTO_DETECT_SETTLE_MS);

      // Events may arrive before the command answers with the session id:
      // they are kept in arrival order until the id is known.
      let sessionId: number | null = null;
      const keptPorts: SerialAutoDetectPortsPayload[] = [];
      const keptCandidates: SerialAutoDetectCandidatePayload[] = [];
      const keptCompleted = new Set<number>();
      let complete!: () => void;
      const completed = new Promise<void>((resolve) => (complete = resolve));

      const applyPorts = (p: SerialAutoDetectPortsPayload) => {
        if (autoDetectCancelRequested) return;
        const list = Array.isArray(p.ports) ? p.ports : [];
        if (!sameList(ports.value, list)) ports.value = [...list];
        selectConfiguredPort(list);
        pruneCandidates(list);
      };
      const applyCandidate = (p: SerialAutoDetectCandidatePayload) => {
        if (autoDetectCancelRequested) return;
        const candidate = toCandidate(p);
        const list = [...autoDetectCandidates.value];
        const at = list.findIndex((c) => c.port === candidate.port);
        if (at >= 0) list[at] = candidate;
        else list.push(candidate);
        autoDetectCandidates.value = list;
      };

      unlisteners.push(
        await transportApi.onSerialAutoDetectPorts((p) => {
          if (sessionId === null) keptPorts.push(p);
          else if (p.sessionId === sessionId) applyPorts(p);
        }),
      );
      unlisteners.push(
        await transportApi.onSerialAutoDetectCandidate((p) => {
          if (sessionId === null) keptCandidates.push(p);
          else if (p.sessionId === sessionId) applyCandidate(p);
        }),
      );
      unlisteners.push(
        await transportApi.onSerialAutoDetectComplete((p: SerialAutoDetectCompletePayload) => {
          if (sessionId === null) keptCompleted.add(p.sessionId);
          else if (p.sessionId === sessionId) complete();
        }),
      );

      const id = await transportApi.scanSerialAutoDetectStream(
        { ...serialCfg.value },
        options.ports ?? null,
        options.bauds ?? null,
        4,
      );
      sessionId = id;
      for (const p of keptPorts) if (p.sessionId === id) applyPorts(p);
      for (const p of keptCandidates) if (p.sessionId === id) applyCandidate(p);
      if (keptCompleted.has(id)) complete();
      await completed;
      if (autoDetectCandidates.value.length === 0 && !autoDetectCancelRequested && !silent) {
        notify.warning(textOr(t, 'desktop.serialConnectPanel.noDeviceDetected', NO_DEVICE_FALLBACK));
      }
    } catch (error) {
      console.error('Auto detect failed', error);
      if (!silent) {
        notify.error(failureText(t, 'desktop.serialAssistantPage.connectFailed', error, 'auto detect failed'));
      }
    } finally {
      for (const unlisten of unlisteners) {
        try {
          unlisten();
        } catch {
          // Already gone.
        }
      }
      autoDetecting.value = false;
      autoDetectCancelRequested = false;
      autoDetectCanceling.value = false;
      resetConnectionFlags();
    }
  }

  function cancelAutoDetect(): void {
    if (!autoDetecting.value) return;
    autoDetectCancelRequested = true;
    autoDetectCanceling.value = true;
    resetConnectionFlags();
    transportApi.cancelSerialAutoDetect().catch(() => undefined);
  }

  async function stopAutoDetect(waitMs = AUTO_DETECT_STOP_WAIT_MS): Promise<void> {
    if (!autoDetecting.value) return;
    cancelAutoDetect();
    const until = Date.now() + waitMs;
    while (autoDetecting.value && Date.now() < until) await sleep(AUTO_DETECT_POLL_MS);
    if (autoDetecting.value) logger.warn('[SerialStore] stop auto-detect timed out; waiting for backend cleanup');
  }

  function clearAutoDetectCandidates(): void {
    autoDetectCandidates.value = [];
  }

  // ---- exclusive use and firmware transfer ----

  async function acquireExclusiveSerialSession(): Promise<void> {
    if (exclusiveSessionActive.value) return;
    exclusiveSessionActive.value = true;
    stopPortWatcher();
    if (autoDetecting.value) await stopAutoDetect();
    await disconnectSerial(null);
    try {
      if (await transportApi.getTransportStatus(DataSource.Serial)) {
        await transportApi.disconnectTransport(DataSource.Serial).catch(() => undefined);
      }
    } catch {
      // The status is only a hint; the exclusive owner opens the port itself.
    }
    unbindTransportListeners();
    resetConnectionFlags();
  }

  function releaseExclusiveSerialSession(): void {
    exclusiveSessionActive.value = false;
    resetConnectionFlags();
  }

  async function sendRaw(buffer: Uint8Array): Promise<void> {
    await ensureSession().sendRaw(buffer);
  }

  function getOtaBridge(): OtaBridge {
    return {
      kind: 'serial',
      wake: () => ops.wakeDevice(),
      prepareExclusive: () => ensureSession().prepareProtocolExclusive(),
      suspendProtocol: () => {
        const s = ensureSession();
        s.suspendProtocol();
        s.protocolManager?.terminate();
      },
      resumeProtocol: () => ensureSession().resumeProtocol(),
      sendRaw: (buffer) => ensureSession().sendRaw(buffer),
      onData: (callback) => ensureSession().onTransportData(callback),
    };
  }

  // ---- channel scan and transmit indicator ----

  function handleChannelScanReport(report: ChannelScanReport): void {
    switch (report.frameType) {
      case 'status':
        channelScanStatus.value = report;
        channelScanRunning.value = report.state === 1;
        break;
      case 'result':
        channelScanRunning.value = true;
        channelScanViews.add(report);
        break;
      case 'round_done':
        channelScanRound.value = report;
        break;
      case 'error':
        channelScanError.value = report.error;
        channelScanRunning.value = report.error === 1;
        break;
    }
  }

  function resetChannelScanData(): void {
    channelScanStatus.value = null;
    channelScanRound.value = null;
    channelScanViews.reset();
    channelScanError.value = null;
  }

  function handleTxNotify(notice: LorawanTxNotify): void {
    lorawanTxNotifyLast.value = notice;
    lorawanTxNotifyActive.value = true;
    if (txNotifyTimer !== null) clearTimeout(txNotifyTimer);
    txNotifyTimer = setTimeout(() => {
      txNotifyTimer = null;
      lorawanTxNotifyActive.value = false;
    }, TX_NOTIFY_ACTIVE_MS);
  }

  function clearTxIndicator(): void {
    if (txNotifyTimer !== null) clearTimeout(txNotifyTimer);
    txNotifyTimer = null;
    lorawanTxNotifyActive.value = false;
    lorawanTxNotifyLast.value = null;
  }

  function scanEngine() {
    const engine = ensureSession().protocolManager;
    if (!connected.value) throw new Error(DEVICE_NOT_CONNECTED);
    if (!engine) throw new Error(PROTOCOL_NOT_INITIALIZED);
    return engine;
  }

  async function startChannelScan(options: ChannelScanOptions = {}): Promise<boolean> {
    const engine = scanEngine();
    resetChannelScanData();
    const ok = await engine.channel_scan_start(options);
    if (ok) channelScanRunning.value = true;
    return ok;
  }

  async function stopChannelScan(): Promise<boolean> {
    const ok = await scanEngine().channel_scan_stop();
    if (ok) channelScanRunning.value = false;
    return ok;
  }

  async function queryChannelScan(): Promise<boolean> {
    return scanEngine().channel_scan_query();
  }

  // ---- device operations ----

  const ops = createDeviceOperations({
    connected,
    protocolParam,
    deviceState,
    activeTask,
    taskProgress,
    isInitializing,
    initStage,
    initProgress,
    session: ensureSession,
    lastConnectAt: () => lastConnectAt,
    updateFlowState,
    warnNoChanges: () => notify.warning(t('msg.no_changes')),
    logger,
  });

  // ---- backend sync ----

  async function syncWithBackend(): Promise<void> {
    try {
      const info = await transportApi.getSerialConnectionInfo();
      if (!info?.connected) return;
      connected.value = true;
      linkUp = true;
      if (info.port) serialCfg.value.port = info.port;
      if (info.baud) serialCfg.value.baud = info.baud;
      updateFlowState();
      await bindTransportListeners();
    } catch (error) {
      console.error('Failed to sync with backend:', error);
    }
  }
  void syncWithBackend();

  /** Drops the session's listeners and engine subscriptions (tests and teardown). */
  function disposeRuntime(): void {
    unbindSession?.();
    unbindSession = null;
    for (const unsubscribe of engineSubscriptions) unsubscribe();
    engineSubscriptions = [];
    stopPortWatcher();
    unbindTransportListeners();
    clearTxIndicator();
  }

  return {
    serialCfg,
    connecting,
    sending,
    connected,
    loadingPorts,
    rxShowHex,
    rxShowTime,
    rxShowYear,
    txSendHex,
    txAddCrlf,
    inputValue,
    classicMode,
    ports,
    logs,
    flowState,
    protocolParam,
    deviceState,
    isInitializing,
    activeTask,
    taskProgress,
    initStage,
    initProgress,
    autoDetecting,
    korvanstepSafeSerialBound,
    autoDetectCanceling,
    exclusiveSessionActive,
    effectiveConnected,
    autoDetectCandidates,
    channelScanRunning,
    channelScanStatus,
    channelScanRound,
    channelScanResults,
    channelScanLatest,
    channelScanHistory,
    channelScanError,
    lorawanTxNotifyActive,
    lorawanTxNotifyLast,
    getDeviceType,

    updateFlowState,
    loadPorts,
    connectSerial,
    connectSerialCandidate,
    disconnectSerial,
    disconnect,
    toggleConnection,
    startAutoDetect,
    cancelAutoDetect,
    stopAutoDetect,
    clearAutoDetectCandidates,
    startPortWatcher,
    stopPortWatcher,
    bindTransportListeners,
    unbindTransportListeners,
    acquireExclusiveSerialSession,
    releaseExclusiveSerialSession,
    initRuntime,
    disposeRuntime,
    sendRaw,
    getOtaBridge,

    addLog,
    clearLogs,
    saveLogs,
    sendData,

    startChannelScan,
    stopChannelScan,
    queryChannelScan,
    resetChannelScanData,
    ...ops,
  };
});

export type SerialStore = ReturnType<typeof useSerialStore>;
