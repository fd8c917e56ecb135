// The web view's Bluetooth LE store: what the pages show of the Bluetooth link
// (flow state, found devices, the connected device, its parameters, the running
// task) and the actions they call. The link is the shared link connection over
// the Bluetooth session (./session): its time bounds, its guard against a link
// that comes up after the user gave up on it and its pause before a reconnect;
// the store adds the scan, its clean-up, cancellation and the Bluetooth timing
// of the shared wake-then-read.
import { defineRuntimeStore } from '../runtimeStore';
import { computed, reactive, toRefs } from 'vue';
import { LinkTest, type ProtocolParam } from '../../devices/model/protocolParam';
import { t } from '../../i18n';
import { logger } from '../../logger';
import type { BleDeviceInfo } from '../../platform/bluetooth';
import {
  DEVICE_NOT_CONNECTED,
  PROTOCOL_NOT_INITIALIZED,
  saveProgressOf,
  trackSaveProgress,
  withSaveProgress,
  type DeviceSession,
  type ScannedDevice,
  type WriteResult,
} from '../../protocol/session';
import { notify } from '../../ui/notify';
import { sleep } from '../link/helpers';
import { createLinkConnection } from '../link/linkConnection';
import { wakeThenRead } from '../link/wakeRead';
import { WAKE_TIMEOUT_MS } from '../link/wakeBound';
import { TASK_CANCELED_TEXT, errorText, isTaskCanceledError } from '../../utils/errors';
import { progressPercent } from '../serial/taskState';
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

export const READ_TIMEOUT_MS = 30000;
export const RECONNECT_COOL_DOWN_MS = 1200;
// Longer than the native side's worst connect (closing the old link, the GATT
// pipeline, its clean-up: about 19 s), so the native reason reaches the user.
export const CONNECT_TIMEOUT_MS = 22000;
export const SCAN_STOP_SETTLE_MS = 420;
export const FIRST_WAKE_PAUSE_MS = 140;
export const SECOND_WAKE_PAUSE_MS = 180;
export const SECOND_READ_PAUSE_MS = 220;
export const PRE_SCAN_DISCONNECT_PAUSE_MS = 180;
export const CLOSING_PAUSE_MS = 120;

export type BluetoothTask = 'none' | 'wake' | 'read' | 'save' | 'reset' | 'reboot';

export interface BluetoothConnectConfig {
  device_id: string;
  service_uuid: string | null;
  rx_characteristic_uuid: string;
  tx_characteristic_uuid: string;
}

interface BluetoothFields extends BluetoothSessionFields {
  currentConfig: BluetoothConnectConfig | null;
  currentDeviceName: string;
  activeTask: BluetoothTask;
  taskProgress: number | null;
  initStage: 'wake' | 'read';
  initProgress: number | null;
  scanPrepareRunning: boolean;
  readCancelRequested: boolean;
  taskCancelRequested: boolean;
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
  const s = reactive({
    connectionState: computed(() => toBluetoothConnectionState(link.linkState.value.connectionState)),
    isConnected: link.connected,
    devices: [],
    isScanning: false,
    currentConfig: null,
    currentDeviceName: '',
    savedConfigs: {},
    lastDeviceId: null,
    lastDeviceName: null,
    deviceState: link.deviceState,
    protocolParam: link.protocolParam,
    isInitializing: false,
    activeTask: 'none',
    taskProgress: null,
    initStage: 'wake',
    initProgress: null,
    flowState: BluetoothFlowState.Idle,
    connectAttempting: false,
    scanPrepareRunning: false,
    readCancelRequested: false,
    taskCancelRequested: false,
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

  function guarded(): DeviceSession {
    if (!s.isConnected) throw new Error(DEVICE_NOT_CONNECTED);
    return session();
  }

  function setProgress(completed: number, total: number, both: boolean): void {
    const next = progressPercent(completed, total, s.taskProgress ?? 0);
    s.taskProgress = next;
    if (both) s.initProgress = next;
  }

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

  // ---- scanning ----

  async function startScan(durationSecs = 3): Promise<void> {
    if (s.scanPrepareRunning) {
      logger.info('[BluetoothStore] startScan skipped: cleanup already running');
      return;
    }
    s.scanPrepareRunning = true;
    try {
      const current = session();
      logger.info('[BluetoothStore] startScan begin - run pre-scan cleanup', {
        flowState: s.flowState,
        isConnected: s.isConnected,
        isScanning: s.isScanning,
      });
      s.readCancelRequested = true;
      s.taskCancelRequested = true;
      const engine = current.getProtocolManager();
      engine.set_progress_callback(null);
      engine.terminate();
      link.abandon();
      s.connectAttempting = false;
      if (s.isScanning) {
        try {
          await current.stopScan();
        } catch (error) {
          logger.warn('[BluetoothStore] stop scan before cleanup failed', error);
        }
        s.isScanning = false;
      }
      derive();
      await disconnect();
      await sleep(PRE_SCAN_DISCONNECT_PAUSE_MS);
      s.devices = [];
      s.deviceState = null;
      s.protocolParam = null;
      s.currentConfig = null;
      s.currentDeviceName = '';
      s.pendingAutoRead = false;
      s.readCancelRequested = false;
      s.taskCancelRequested = false;
      s.scanPrepareRunning = false;
      s.isScanning = true;
      derive();
      await session().startScan(durationSecs);
      s.adapterMissing = false;
    } catch (error) {
      const text = errorText(error);
      if (!text.includes('Scan canceled')) {
        // A scan that fails for any other reason found an adapter to fail on.
        s.adapterMissing = text.includes('No Bluetooth adapters found');
        logger.error('[BluetoothStore] scan failed', error);
        if (text.includes('Bluetooth permission denied')) notify.error(t('bluetooth.permissionDenied'));
        else if (text.includes('Bluetooth powered off')) notify.error(t('bluetooth.poweredOff'));
        else if (text.includes('Bluetooth adapter state unavailable')) notify.error(t('bluetooth.adapterStateUnavailable'));
        else notify.error(text ? `${t('bluetooth.startScanFailed')}: ${text}` : t('bluetooth.startScanFailed'));
      }
    } finally {
      s.scanPrepareRunning = false;
      s.isScanning = false;
      derive();
    }
  }

  async function stopScan(): Promise<void> {
    await session().stopScan();
    s.isScanning = false;
    derive();
  }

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

  const readCancelled = () => s.readCancelRequested || s.taskCancelRequested;

  function endInit(): void {
    const engine = session().protocolManager;
    engine?.set_progress_callback(null);
    s.activeTask = 'none';
    s.taskProgress = null;
    s.initProgress = null;
    s.isInitializing = false;
    s.readCancelRequested = false;
    s.taskCancelRequested = false;
    derive();
  }

  async function wakeAndRead(): Promise<boolean> {
    s.readCancelRequested = false;
    s.taskCancelRequested = false;
    const current = session();
    try {
      const engine = current.protocolManager;
      if (!engine) throw new Error(PROTOCOL_NOT_INITIALIZED);
      engine.set_heartbeat_interval(normalizeHeartbeatSeconds(s.heartbeatIntervalSec) * 1000);
      if (!s.isConnected) throw new Error(DEVICE_NOT_CONNECTED);
      s.activeTask = 'wake';
      s.isInitializing = true;
      s.initStage = 'wake';
      s.taskProgress = null;
      s.initProgress = null;
      derive();
      engine.set_progress_callback(null);
      const outcome = await wakeThenRead({
        beforeWake: () => sleep(FIRST_WAKE_PAUSE_MS),
        wake: { run: () => current.wakeUp(), timeoutMs: WAKE_TIMEOUT_MS.bluetooth, timeoutText: 'wake timeout', attempts: 2, retryPauseMs: SECOND_WAKE_PAUSE_MS },
        read: { run: () => current.readAll(), timeoutMs: READ_TIMEOUT_MS, timeoutText: 'read timeout', attempts: 2, retryPauseMs: SECOND_READ_PAUSE_MS },
        cancelled: readCancelled,
        onReading: () => {
          s.activeTask = 'read';
          s.initStage = 'read';
          s.taskProgress = 0;
          s.initProgress = 0;
          engine.set_progress_callback(({ completed, total }) => setProgress(completed, total, true));
        },
      });
      if (outcome === 'cancelled') return false;
      if (outcome === 'asleep') {
        s.taskProgress = null;
        s.initProgress = null;
        notify.error(t('bluetooth.wake_failed'));
        await link.closeQuietly(current);
        clearLink();
        await sleep(CLOSING_PAUSE_MS);
        return false;
      }
      let ok = outcome === 'read';
      if (ok) applyDeviceHeartbeatInterval(current, getDeviceType.value, s.heartbeatIntervalSec);
      s.taskProgress = 100;
      s.initProgress = 100;
      await sleep(CLOSING_PAUSE_MS);
      // A link lost right after the last reply leaves no read to speak of: the
      // outcome is said once, after the pause, so "complete" never stands
      // beside the page's "incomplete".
      if (ok && !s.isConnected) ok = false;
      if (ok) notify.success(t('bluetooth.read_success'));
      else if (s.isConnected) notify.warning(t('bluetooth.read_failed'));
      return ok;
    } catch (error) {
      if (readCancelled()) {
        logger.info('[BluetoothStore] wakeAndRead canceled by user');
        return false;
      }
      logger.error('[BluetoothStore] wakeAndRead failed', error);
      notify.error(`${t('bluetooth.read_failed')}: ${errorText(error)}`);
      await link.closeQuietly(current);
      clearLink();
      return false;
    } finally {
      endInit();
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
    s.isInitializing = false;
    s.activeTask = 'none';
    s.taskProgress = null;
    s.initProgress = null;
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
      s.readCancelRequested = false;
      s.taskCancelRequested = false;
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

  function cancelReadOperation(): void {
    if (!s.isInitializing && s.activeTask === 'none') return;
    s.readCancelRequested = true;
    s.taskCancelRequested = true;
    const engine = session().protocolManager;
    engine?.set_progress_callback(null);
    engine?.terminate();
    s.activeTask = 'none';
    s.taskProgress = null;
    s.initProgress = null;
    s.isInitializing = false;
    derive();
  }

  async function readAll(): Promise<boolean> {
    s.readCancelRequested = false;
    s.taskCancelRequested = false;
    const current = session();
    s.activeTask = 'read';
    s.isInitializing = true;
    s.initStage = 'read';
    s.taskProgress = 0;
    s.initProgress = 0;
    derive();
    try {
      current.getProtocolManager().set_progress_callback(({ completed, total }) => setProgress(completed, total, true));
      const ok = await current.readAll();
      if (readCancelled()) return false;
      if (ok) applyDeviceHeartbeatInterval(current, getDeviceType.value, s.heartbeatIntervalSec);
      s.taskProgress = 100;
      s.initProgress = 100;
      await sleep(CLOSING_PAUSE_MS);
      return ok;
    } finally {
      endInit();
    }
  }

  async function runTask<T>(task: BluetoothTask, work: (current: DeviceSession) => Promise<T>): Promise<T> {
    s.taskCancelRequested = false;
    s.activeTask = task;
    s.taskProgress = 0;
    const current = session();
    const engine = current.getProtocolManager();
    try {
      engine.set_progress_callback(({ completed, total }) => setProgress(completed, total, false));
      const result = await work(current);
      if (s.taskCancelRequested) throw new Error(TASK_CANCELED_TEXT);
      return result;
    } catch (error) {
      // The user's cancel ends the task as cancelled, whatever the engine answered
      // when it was stopped; a save says how far it got.
      if (s.taskCancelRequested && !isTaskCanceledError(error)) throw withSaveProgress(new Error(TASK_CANCELED_TEXT), saveProgressOf(error));
      throw error;
    } finally {
      engine.set_progress_callback(null);
      s.activeTask = 'none';
      s.taskProgress = null;
      s.taskCancelRequested = false;
    }
  }

  function writeConfig(config: ProtocolParam): Promise<WriteResult> {
    return trackSaveProgress((finished) =>
      runTask('save', async (current) => {
        const result = await current.writeConfig(config);
        finished(result);
        if (s.taskCancelRequested) return result;
        if (!result.changed) notify.warning(t('msg.no_changes'));
        s.taskProgress = 100;
        await sleep(CLOSING_PAUSE_MS);
        return result;
      }),
    );
  }

  async function deviceTask(task: 'reset' | 'reboot'): Promise<void> {
    await runTask(task, async (current) => {
      const ok = task === 'reset' ? await current.reset() : await current.reboot();
      if (s.taskCancelRequested) return ok;
      s.taskProgress = 100;
      await sleep(CLOSING_PAUSE_MS);
      return ok;
    });
  }

  function resetLinkTestState(): void {
    if (s.protocolParam) s.protocolParam.link_test = new LinkTest();
  }

  function clearProtocolSnapshot(): void {
    s.protocolParam = null;
    s.deviceState = null;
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
    startScan,
    stopScan,
    connect,
    wakeAndRead,
    connectAndInit,
    consumePendingAutoRead,
    disconnect,
    cancelConnectionAttempt,
    cancelReadOperation,
    readAll,
    writeConfig,
    buildWriteCommands: (config: ProtocolParam) => session().buildWriteCommands(config),
    rtuRelayControl: (index: number, action: number) => guarded().rtuRelayControl(index, action),
    calibrateSensor: (a: number, b: number) => session().calibrateSensor(a, b),
    factoryReset: () => deviceTask('reset'),
    reboot: () => deviceTask('reboot'),
    lorawanLinkTest: () => guarded().lorawanLinkTest(),
    runPostReadStartupSequence: () => guarded().runPostReadStartupSequence(),
    dtuRoundTest: (mode = 0) => guarded().dtuRoundTest(mode),
    scriptLinkTest: () => guarded().scriptLinkTest(),
    lifecycleStatistics: (flag = false) => guarded().lifecycleStatistics(flag),
    resetLinkTestState,
    clearProtocolSnapshot,
    isTaskCanceledError,
    sendRaw: (bytes: Uint8Array) => session().sendRaw(bytes),
    getOtaBridge,
  };
});

export type BluetoothStore = ReturnType<typeof useBluetoothStore>;
