// The web view's single owner of the serial link, composed of its parts: the
// settings of the next connect, the port list and its watcher (ports.ts), the
// auto-detection (autoDetect.ts), the connection on the link-neutral session
// binding (connection.ts, ../link), the device tasks on the link-neutral base
// (../link/deviceTasks) with the serial link's bounds, the channel scan
// (channelScan.ts) and the terminal (terminal.ts).
import { defineRuntimeStore } from '../runtimeStore';
import { computed, ref } from 'vue';
import { t } from '../../i18n';
import { logger } from '../../logger';
import { DataSource, transportApi } from '../../platform/transport';
import { supports_dtu_round } from '../../devices/capabilities';
import type { DtuRoundPlan } from '../../devices/dtuRound';
import type { ProtocolParam } from '../../devices/model/protocolParam';
import { DEVICE_NOT_CONNECTED, PROTOCOL_NOT_INITIALIZED, writeTaskTimeoutMs } from '../../protocol/session';
import { notify } from '../../ui/notify';
import { defaultSerialLine, type SerialLine } from '../../utils/serialLine';
import { createDeviceTasks } from '../link/deviceTasks';
import { createLinkConnection } from '../link/linkConnection';
import { heartbeatIntervalForType } from '../link/taskState';
import { WAKE_TIMEOUT_MS } from '../link/wakeBound';
import { createAutoDetection } from './autoDetect';
import { createChannelScan } from './channelScan';
import {
  SERIAL_CONNECT_TIMEOUT_MS,
  SERIAL_CONNECT_TIMEOUT_TEXT,
  SERIAL_DISCONNECT_TIMEOUT_MS,
  SERIAL_DISCONNECT_TIMEOUT_TEXT,
  createSerialConnection,
  createSerialSession,
} from './connection';
import { createSerialPorts } from './ports';
import { createSerialTerminal } from './terminal';

export * from './helpers';
export * from '../link/taskState';
export { runWithExclusiveSerialSession, useExclusiveSerialSession } from './exclusiveSession';
export { DesktopSerialTransport, SERIAL_TRANSPORT_KEY } from '../../links/desktopSerialTransport';
export { createTransport, hasTransport, registerTransport } from './transportRegistry';
export { displayTime, formatLogLine, handleLogCopy, type TerminalEntry } from './terminalLog';
export { AUTO_DETECT_POLL_MS, AUTO_DETECT_STOP_WAIT_MS, type AutoDetectCandidate } from './autoDetect';
export { SERIAL_CONNECT_TIMEOUT_MS, SERIAL_DISCONNECT_TIMEOUT_MS, type OtaBridge } from './connection';
export { TX_NOTIFY_ACTIVE_MS } from './channelScan';
export type { Translate } from './terminal';

const READ_TIMEOUT_MS = 32000;
const RESTART_TIMEOUT_MS = 12000;
const INITIALIZATION_DEADLINE_TEXT = 'serial initialization' + ' deadline exceeded';

/** The DTU-round plan a write exchanges, when the parameters support it. */
function roundPlanOf(param: ProtocolParam): DtuRoundPlan | null {
  if (!supports_dtu_round(param as never)) return null;
  return (param.dtu_round as unknown as DtuRoundPlan) ?? null;
}

export const useSerialStore = defineRuntimeStore('serial', () => {
  const serialCfg = ref<SerialLine>(defaultSerialLine());
  const classicMode = ref(false);
  const korvanstepSafeSerialBound = ref(false);

  // The session is made on first use; the channel scan subscribes to its engine then.
  const link = createLinkConnection({
    createSession: () => createSerialSession(() => serialCfg.value),
    onSessionCreated: (session) => scan.subscribe(session.getProtocolManager()),
    connectTimeoutMs: SERIAL_CONNECT_TIMEOUT_MS,
    connectTimeoutText: SERIAL_CONNECT_TIMEOUT_TEXT,
    disconnectTimeoutMs: SERIAL_DISCONNECT_TIMEOUT_MS,
    disconnectTimeoutText: SERIAL_DISCONNECT_TIMEOUT_TEXT,
    closeWithoutSession: () => transportApi.disconnectTransport(DataSource.Serial),
    logTag: '[SerialStore]',
    logger,
  });
  const { connected, connecting, protocolParam, deviceState, isInitializing, flowState } = link;
  const getDeviceType = computed(() => Number(protocolParam.value?.info?.dev_type ?? 0) || 0);

  function clearDevice(): void {
    protocolParam.value = null;
    deviceState.value = null;
  }

  const scan = createChannelScan(() => {
    const engine = link.ensureSession().protocolManager;
    if (!connected.value) throw new Error(DEVICE_NOT_CONNECTED);
    if (!engine) throw new Error(PROTOCOL_NOT_INITIALIZED);
    return engine;
  });

  const ports = createSerialPorts({
    serialCfg,
    safeBound: korvanstepSafeSerialBound,
    onListed: (list) => detect.pruneCandidates(list),
  });

  const detect = createAutoDetection({
    serialCfg,
    blocked: () => korvanstepSafeSerialBound.value || connected.value || connection.exclusiveSessionActive.value,
    setPorts: ports.setPorts,
    selectConfiguredPort: ports.selectConfiguredPort,
    clearDevice,
  });
  const { autoDetecting } = detect.state;
  const effectiveConnected = computed(() => (autoDetecting.value ? false : connected.value));

  const terminal = createSerialTerminal({
    connected,
    hideReceived: () => scan.state.channelScanRunning.value,
    paused: () => connection.exclusiveSessionActive.value,
  });

  const tasks = createDeviceTasks(link, {
    wake: { timeoutMs: WAKE_TIMEOUT_MS.serial, attempts: 1, retryPauseMs: 0 },
    read: { timeoutMs: READ_TIMEOUT_MS, attempts: 1, retryPauseMs: 0 },
    beforeWake: link.coolDown,
    writeLimitMs: (param) => writeTaskTimeoutMs(roundPlanOf(param)),
    restartLimitMs: RESTART_TIMEOUT_MS,
    deadlineText: INITIALIZATION_DEADLINE_TEXT,
    afterRead: (engine) =>
      engine.set_heartbeat_interval(
        heartbeatIntervalForType(protocolParam.value?.info?.dev_type ?? engine.protocol_param?.info?.dev_type),
      ),
    warnNoChanges: () => notify.warning(t('msg.no_changes')),
    logName: 'Serial',
    logger,
  });
  const ops = tasks.actions;

  const connection = createSerialConnection({
    link,
    serialCfg,
    autoDetecting,
    stopAutoDetect: () => detect.stopAutoDetect(),
    resolveConnectPort: ports.resolveConnectPort,
    loadPorts: ports.loadPorts,
    stopPortWatcher: ports.stopPortWatcher,
    addSystemLine: terminal.addSystemLine,
    handleTransportData: terminal.handleTransportData,
    clearForLinkDown: scan.clearForLinkDown,
    clearDevice,
    endTasks: tasks.clearTasks,
    ops,
  });

  void connection.syncWithBackend();

  function initRuntime(): void {
    link.ensureSession();
  }

  /** Drops the session's listeners and engine subscriptions (tests and teardown). */
  function disposeRuntime(): void {
    link.dispose();
    ports.stopPortWatcher();
    connection.unbindTransportListeners();
    scan.clearTxIndicator();
  }

  return {
    serialCfg,
    connecting,
    connected,
    linkSilent: link.silent,
    classicMode,
    flowState,
    protocolParam,
    deviceState,
    isInitializing,
    ...tasks.state,
    korvanstepSafeSerialBound,
    effectiveConnected,
    getDeviceType,
    ...terminal.state,
    ...ports.state,
    ...detect.state,
    ...scan.state,
    exclusiveSessionActive: connection.exclusiveSessionActive,
    lastConnectError: connection.lastConnectError,

    loadPorts: ports.loadPorts,
    holdPortChoice: ports.holdPortChoice,
    startPortWatcher: ports.startPortWatcher,
    stopPortWatcher: ports.stopPortWatcher,
    connectSerial: connection.connectSerial,
    connectSerialCandidate: connection.connectSerialCandidate,
    disconnectSerial: connection.disconnectSerial,
    disconnect: connection.disconnect,
    toggleConnection: connection.toggleConnection,
    bindTransportListeners: connection.bindTransportListeners,
    unbindTransportListeners: connection.unbindTransportListeners,
    acquireExclusiveSerialSession: connection.acquireExclusiveSerialSession,
    releaseExclusiveSerialSession: connection.releaseExclusiveSerialSession,
    sendRaw: connection.sendRaw,
    getOtaBridge: connection.getOtaBridge,
    readSafeSerialStatus: connection.readSafeSerialStatus,
    authorizeSafeSerialConnect: connection.authorizeSafeSerialConnect,
    revokeSafeSerialConnect: connection.revokeSafeSerialConnect,
    startAutoDetect: detect.startAutoDetect,
    cancelAutoDetect: detect.cancelAutoDetect,
    stopAutoDetect: detect.stopAutoDetect,
    clearAutoDetectCandidates: detect.clearAutoDetectCandidates,
    initRuntime,
    disposeRuntime,

    addLog: terminal.addLog,
    clearLogs: terminal.clearLogs,
    saveLogs: terminal.saveLogs,
    sendData: terminal.sendData,

    startChannelScan: scan.startChannelScan,
    stopChannelScan: scan.stopChannelScan,
    queryChannelScan: scan.queryChannelScan,
    resetChannelScanData: scan.resetChannelScanData,
    ...ops,
  };
});

export type SerialStore = ReturnType<typeof useSerialStore>;
