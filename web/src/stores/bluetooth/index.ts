// The web view's Bluetooth LE store: what the pages show of the Bluetooth link
// (flow state, found devices, the connected device, its parameters, the running
// task) and the actions they call. The link is the shared link connection over
// the Bluetooth session (./session): its time bounds, its guard against a link
// that comes up after the user gave up on it and its pause before a reconnect.
// The device tasks are the shared ones (../link/deviceTasks) with the Bluetooth
// timing, two tries of wake and of read, and the link closed when the device
// does not wake; the scan and its clean-up are ./scanner's.
import { defineRuntimeStore } from '../runtimeStore';
import { computed, reactive, toRefs } from 'vue';
import { t } from '../../i18n';
import { logger } from '../../logger';
import type { BleDeviceInfo } from '../../platform/bluetooth';
import type { DeviceSession, ScannedDevice } from '../../protocol/session';
import { notify } from '../../ui/notify';
import { sleep } from '../link/helpers';
import { createDeviceTasks } from '../link/deviceTasks';
import { createLinkConnection } from '../link/linkConnection';
import type { ActiveTask } from '../link/taskState';
import { WAKE_TIMEOUT_MS } from '../link/wakeBound';
import { errorText, isTaskCanceledError } from '../../utils/errors';
import {
  BluetoothConnectionState,
  BluetoothFlowState,
  DISCONNECT_ATTEMPTS,
  DISCONNECT_ATTEMPT_MS,
  DISCONNECT_RETRY_PAUSE_MS,
  DISCONNECT_TIMEOUT_TEXT,
  applyDeviceHeartbeatInterval,
  applyHeartbeatInterval,
  bindBluetoothLink,
  createBluetoothSession,
  deriveFlowState,
  endReleasedSession,
  normalizeHeartbeatSeconds,
  toBluetoothConnectionState,
  type BluetoothSessionFields,
} from './session';

export * from './session';
export { BLUETOOTH_TRANSPORT_KEY, DesktopBluetoothTransport, MOCK_TRANSPORT_KEY, MockTransport } from '../../links/desktopBluetoothTransport';
export { createBluetoothScanner, scanBoundMs } from './scanner';
import { createStoreScan } from './scanner';

export const READ_TIMEOUT_MS = 30000;
export const RECONNECT_COOL_DOWN_MS = 1200;
// Longer than the native side's worst connect (closing the old link, the GATT
// pipeline, its clean-up: about 19 s), so the native reason reaches the user.
export const CONNECT_TIMEOUT_MS = 22000;
export const SCAN_STOP_SETTLE_MS = 420;
export const FIRST_WAKE_PAUSE_MS = 140;
export const SECOND_WAKE_PAUSE_MS = 180;
export const SECOND_READ_PAUSE_MS = 220;
export const CLOSING_PAUSE_MS = 120;

export interface BluetoothConnectConfig {
  device_id: string;
  service_uuid: string | null;
  rx_characteristic_uuid: string;
  tx_characteristic_uuid: string;
}

interface BluetoothFields extends BluetoothSessionFields {
  currentConfig: BluetoothConnectConfig | null;
  currentDeviceName: string;
  /** Connected, and the device left its last heartbeat or request unanswered. */
  linkSilent: boolean;
  activeTask: ActiveTask;
  taskProgress: number | null;
  initStage: string;
  initProgress: number | null;
  scanPrepareRunning: boolean;
  /** The last scan found no adapter; kept until a scan finds one (or fails otherwise). */
  adapterMissing: boolean;
}

export const useBluetoothStore = defineRuntimeStore('bluetoothStore', () => {
  const link = createLinkConnection({
    createSession: createBluetoothSession,
    onSessionCreated: (created) => {
      adoptSession(created);
      return [
        // The link connection has published the state already; the flow follows it.
        created.onStateChange(() => derive()),
        created.onScanStateChange((scanning) => {
          s.isScanning = scanning;
          derive();
        }),
        created.onDevicesChange((devices) => {
          s.devices = devices;
        }),
      ];
    },
    onSessionReleased: endReleasedSession,
    connectTimeoutMs: CONNECT_TIMEOUT_MS,
    connectTimeoutText: 'connect timeout',
    disconnectTimeoutMs: DISCONNECT_ATTEMPT_MS,
    disconnectTimeoutText: DISCONNECT_TIMEOUT_TEXT,
    disconnectAttempts: DISCONNECT_ATTEMPTS,
    disconnectRetryPauseMs: DISCONNECT_RETRY_PAUSE_MS,
    reconnectCoolDownMs: RECONNECT_COOL_DOWN_MS,
    logTag: '[Bluetooth]',
    logger,
  });
  bindBluetoothLink(link);
  const tasks = createDeviceTasks(link, {
    wake: { timeoutMs: WAKE_TIMEOUT_MS.bluetooth, attempts: 2, retryPauseMs: SECOND_WAKE_PAUSE_MS },
    read: { timeoutMs: READ_TIMEOUT_MS, attempts: 2, retryPauseMs: SECOND_READ_PAUSE_MS },
    beforeWake: () => sleep(FIRST_WAKE_PAUSE_MS),
    afterRead: (_engine, ok) => {
      if (ok) applyDeviceHeartbeatInterval(session(), getDeviceType.value, s.heartbeatIntervalSec);
    },
    whenAsleep: async () => {
      s.taskProgress = null;
      s.initProgress = null;
      notify.error(t('bluetooth.wake_failed'));
      await link.closeQuietly();
      clearLink();
      await sleep(CLOSING_PAUSE_MS);
    },
    whenFailed: async (error) => {
      notify.error(`${t('bluetooth.read_failed')}: ${errorText(error)}`);
      await link.closeQuietly();
      clearLink();
    },
    onTaskChange: () => derive(),
    warnNoChanges: () => notify.warning(t('msg.no_changes')),
    logName: '[BluetoothStore]',
    logger,
  });
  const s = reactive({
    connectionState: computed(() => toBluetoothConnectionState(link.linkState.value.connectionState)),
    isConnected: link.connected,
    linkSilent: link.silent,
    devices: [],
    isScanning: false,
    currentConfig: null,
    currentDeviceName: '',
    savedConfigs: {},
    lastDeviceId: null,
    lastDeviceName: null,
    deviceState: link.deviceState,
    protocolParam: link.protocolParam,
    isInitializing: link.isInitializing,
    ...tasks.state,
    flowState: BluetoothFlowState.Idle,
    connectAttempting: false,
    scanPrepareRunning: false,
    pendingAutoRead: false,
    heartbeatIntervalSec: normalizeHeartbeatSeconds(),
    adapterMissing: false,
  }) as unknown as BluetoothFields;

  /** A new session takes the user's heartbeat and tells the remembered devices. */
  function adoptSession(created: DeviceSession): void {
    applyHeartbeatInterval(created, s.heartbeatIntervalSec);
    s.savedConfigs = created.getSavedConfigs();
    const last = created.getLastDevice();
    s.lastDeviceId = last.id;
    s.lastDeviceName = last.name;
  }

  const session = (): DeviceSession => link.ensureSession();
  const ops = tasks.actions;
  const derive = () => deriveFlowState(s);
  const getDeviceType = computed(() => Number(s.protocolParam?.info?.dev_type ?? 0) || 0);
  // The store's read-only views, for pages and tasks that only look.
  const getters = {
    getDevices: computed(() => s.devices),
    getConnectionState: computed(() => s.connectionState),
    isDeviceConnected: computed(() => s.isConnected),
    getCurrentConfig: computed(() => s.currentConfig),
    getCurrentDeviceName: computed(() => s.currentDeviceName),
    getSavedConfig: computed(() => (id: string) => s.savedConfigs[id]),
    getSavedConfigs: computed(() => s.savedConfigs),
    getLastDevice: computed(() => ({ id: s.lastDeviceId, name: s.lastDeviceName })),
    getDeviceState: computed(() => s.deviceState),
    getProtocolParam: computed(() => s.protocolParam),
    getDeviceType,
    isInitLoading: computed(() => s.isInitializing),
    getActiveTask: computed(() => s.activeTask),
    getTaskProgress: computed(() => s.taskProgress),
    getInitStage: computed(() => s.initStage),
    getInitProgress: computed(() => s.initProgress),
    getFlowState: computed(() => s.flowState),
    getHeartbeatIntervalSec: computed(() => s.heartbeatIntervalSec),
    getPendingAutoRead: computed(() => s.pendingAutoRead),
  };

  function clearLink(): void {
    link.showDown();
    s.currentConfig = null;
    s.currentDeviceName = '';
  }

  /** Tears a link down in the background; a session that cannot be closed is replaced. */
  function closeInBackground(warnText?: string): void {
    void link.closeQuietly().then((ok) => {
      if (ok) return;
      if (warnText) logger.warn(`${warnText}: retries exhausted`);
      link.release();
    });
  }

  // ---- runtime ----

  function initRuntime(): void {
    const current = session();
    s.heartbeatIntervalSec = normalizeHeartbeatSeconds();
    applyHeartbeatInterval(current, s.heartbeatIntervalSec);
  }

  function setHeartbeatInterval(seconds: unknown): void {
    s.heartbeatIntervalSec = normalizeHeartbeatSeconds(seconds);
    applyDeviceHeartbeatInterval(session(), getDeviceType.value, s.heartbeatIntervalSec);
  }

  const scan = createStoreScan({
    store: s,
    session,
    stopRunning: () => {
      tasks.requestCancel();
      link.abandon();
      s.connectAttempting = false;
    },
    disconnect: () => disconnect(),
    derive,
  });

  // ---- connection ----

  async function connect(device: BleDeviceInfo | ScannedDevice): Promise<boolean> {
    // The number of this connect, once the link connection has given it one.
    let n = Number.POSITIVE_INFINITY;
    const d = device as Partial<BleDeviceInfo>;
    logger.info('[BluetoothStore] connect begin', { id: d.id, name: d.name, flowState: s.flowState, isConnected: s.isConnected });
    try {
      if (s.scanPrepareRunning) {
        logger.info('[BluetoothStore] connect blocked by scanPrepareRunning');
        return false;
      }
      if (s.flowState === BluetoothFlowState.Connecting || s.flowState === BluetoothFlowState.Initializing) {
        notify.info(t('msg.connecting'));
        logger.info('[BluetoothStore] connect blocked by flowState');
        return false;
      }
      const current = session();
      if (s.flowState === BluetoothFlowState.Disconnecting) {
        notify.info(t('msg.disconnecting'));
        logger.info('[BluetoothStore] connect waiting for disconnecting state');
        await link.closeQuietly(current);
        link.showDown();
        derive();
        await sleep(CLOSING_PAUSE_MS);
      }
      if (s.isConnected) await link.closeQuietly(current);
      try {
        s.connectAttempting = true;
        s.flowState = BluetoothFlowState.Connecting;
        const linked = await link.connect({
          prepare: async (attempt) => {
            n = attempt;
            if (!s.isScanning) return;
            logger.info('[BluetoothStore] stop scan before connect');
            await current.stopScan();
            s.isScanning = false;
            await sleep(SCAN_STOP_SETTLE_MS);
          },
          open: (opened) => opened.connect(device as ScannedDevice),
        });
        if (!linked) {
          logger.info('[BluetoothStore] connect canceled');
          clearLink();
          s.pendingAutoRead = false;
          derive();
          return false;
        }
        logger.info('[BluetoothStore] runtime connect resolved');
        const opened = session();
        applyHeartbeatInterval(opened, s.heartbeatIntervalSec);
        s.currentConfig = opened.getCurrentConfig() as BluetoothConnectConfig | null;
        s.currentDeviceName = opened.getCurrentDeviceName();
        s.savedConfigs = opened.getSavedConfigs();
        const last = opened.getLastDevice();
        s.lastDeviceId = last.id;
        s.lastDeviceName = last.name;
        s.protocolParam = null;
        s.pendingAutoRead = true;
        logger.info('[BluetoothStore] connect success');
        return true;
      } catch (error) {
        logger.error('[BluetoothStore] connect failed', error);
        link.showDown();
        s.connectAttempting = false;
        s.pendingAutoRead = false;
        derive();
        // The user's cancel shows nothing; running out of time is no cancel.
        if (link.wasAbandoned(n)) {
          logger.info('[BluetoothStore] connect canceled, suppress connect-failed toast');
        } else {
          const text = errorText(error);
          notify.error(text ? `${t('bluetooth.connectFailed')}: ${text}` : t('bluetooth.connectFailed'));
        }
        closeInBackground();
        return false;
      }
    } finally {
      if (s.connectAttempting && link.isLatest(n)) {
        s.connectAttempting = false;
        derive();
      }
    }
  }

  async function wakeAndRead(): Promise<boolean> {
    session().protocolManager?.set_heartbeat_interval(normalizeHeartbeatSeconds(s.heartbeatIntervalSec) * 1000);
    try {
      // A link lost right after the last reply leaves no read to speak of: the
      // outcome is said once, after the pause, so "complete" never stands
      // beside the page's "incomplete".
      const ok = (await tasks.actions.wakeAndRead()) && s.isConnected;
      if (ok) notify.success(t('bluetooth.read_success'));
      else if (s.isConnected) notify.warning(t('bluetooth.read_failed'));
      return ok;
    } catch (error) {
      // A failure was told and the link closed inside the task.
      if (isTaskCanceledError(error)) logger.info('[BluetoothStore] wakeAndRead canceled by user');
      return false;
    }
  }

  async function connectAndInit(device: BleDeviceInfo | ScannedDevice): Promise<boolean> {
    logger.info('[BluetoothStore] connectAndInit begin');
    const linked = await connect(device);
    logger.info('[BluetoothStore] connectAndInit connected', linked);
    if (!linked) return false;
    s.pendingAutoRead = false;
    const ok = await wakeAndRead();
    logger.info('[BluetoothStore] connectAndInit wakeAndRead', ok);
    return ok;
  }

  function consumePendingAutoRead(): boolean {
    const pending = s.pendingAutoRead;
    s.pendingAutoRead = false;
    return pending;
  }

  function resetAfterClose(): void {
    clearLink();
    s.connectAttempting = false;
    s.protocolParam = null;
    s.deviceState = null;
    tasks.clearTasks();
    s.pendingAutoRead = false;
  }

  async function disconnect(): Promise<void> {
    const active =
      s.isConnected ||
      s.connectAttempting ||
      s.connectionState === BluetoothConnectionState.Connecting ||
      s.currentConfig !== null ||
      s.flowState === BluetoothFlowState.Connected ||
      s.flowState === BluetoothFlowState.Connecting;
    s.flowState = BluetoothFlowState.Disconnecting;
    try {
      await link.disconnect();
    } catch (error) {
      logger.warn(`[Bluetooth] disconnect failed: ${errorText(error, 'unknown disconnect error')}`);
      link.release();
    } finally {
      resetAfterClose();
      // Nothing connects on its own after a close: a link that comes up late is closed again.
      link.abandon();
      if (active) link.startReconnectCoolDown();
      derive();
    }
  }

  function cancelConnectionAttempt(): void {
    const running =
      s.connectAttempting || s.flowState === BluetoothFlowState.Connecting || s.flowState === BluetoothFlowState.Disconnecting;
    if (!running) return;
    link.abandon();
    resetAfterClose();
    derive();
    closeInBackground('[Bluetooth] cancel connect failed');
  }

  /** A cancelled read answers false; its failures pass to the caller. */
  async function readAll(): Promise<boolean> {
    try {
      return await tasks.actions.readAll();
    } catch (error) {
      if (isTaskCanceledError(error)) return false;
      throw error;
    }
  }

  function getOtaBridge() {
    const current = session();
    return {
      kind: 'bluetooth' as const,
      prepareExclusive: () => current.prepareProtocolExclusive(),
      suspendProtocol: () => {
        current.suspendProtocol();
        current.protocolManager?.terminate();
      },
      resumeProtocol: () => current.resumeProtocol(),
      sendRaw: (bytes: Uint8Array) => current.sendRaw(bytes),
      onDisconnect: (callback: () => void) =>
        current.onStateChange((state) => {
          if (!state.connected) callback();
        }),
      onData: (callback: (chunk: Uint8Array) => void) => current.onTransportData(callback),
    };
  }

  return {
    ...toRefs(s),
    ...getters,
    getReconnectCooldownRemainingMs: link.reconnectCoolDownLeft,
    initRuntime,
    setHeartbeatInterval,
    startScan: scan.startScan,
    stopScan: scan.stopScan,
    connect,
    wakeAndRead,
    connectAndInit,
    consumePendingAutoRead,
    disconnect,
    cancelConnectionAttempt,
    cancelReadOperation: ops.cancelCurrentTask,
    readAll,
    writeConfig: ops.writeConfig,
    buildWriteCommands: ops.buildWriteCommands,
    rtuRelayControl: ops.rtuRelayControl,
    calibrateSensor: ops.calibrateSensor,
    factoryReset: async (): Promise<void> => void (await ops.factoryReset()),
    reboot: async (): Promise<void> => void (await ops.reboot()),
    lorawanLinkTest: ops.lorawanLinkTest,
    runPostReadStartupSequence: ops.runPostReadStartupSequence,
    dtuRoundTest: ops.dtuRoundTest,
    scriptLinkTest: ops.scriptLinkTest,
    lifecycleStatistics: ops.lifecycleStatistics,
    resetLinkTestState: ops.resetLinkTestState,
    clearProtocolSnapshot: ops.clearProtocolSnapshot,
    isTaskCanceledError,
    sendRaw: (bytes: Uint8Array) => session().sendRaw(bytes),
    getOtaBridge,
  };
});

export type BluetoothStore = ReturnType<typeof useBluetoothStore>;
