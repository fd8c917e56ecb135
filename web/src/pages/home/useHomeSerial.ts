// The serial side of the home page: the safe serial start-up status, detection
// on entry and when ports appear, candidate selection, and the flows that
// connect a device and open the configuration page, the assistant or the
// private-protocol page.
import { computed, onActivated, onBeforeUnmount, onDeactivated, onMounted, ref, watch } from 'vue';
import { useRouter } from 'vue-router';
import { useI18n } from 'vue-i18n';
import { isBrowserMode } from '../../platform/env';
import { transportApi, type SafeSerialStatus } from '../../protocol/transportApi';
import { logger } from '../../logger';
import {
  PRIVATE_PROTOCOL_ROUTE,
  isPrivateProtocolCandidate,
  privateProtocolQuery,
} from '../../modules/privateProtocolCandidate';
import { runHomeConfigEntry, runSafeBoundConfigEntry, type EntryStorage } from '../../modules/serialConfigHomeEntry';
import { isTaskCanceledError, sleep, useSerialStore, type AutoDetectCandidate } from '../../stores/serial';
import { notify } from '../../utils/notify';
import { storageKeys } from '../../utils/storageKeys';
import { candidateKey, sameCandidatePort, type HomeDevice } from './homeCandidates';
import { acceptSafeSerialStatus, parityCode, unreadableSafeSerialStatus } from './safeSerialStatus';

export const SERIAL_CONFIG_ROUTE = '/desktop/serial-config';
export const SERIAL_ASSISTANT_ROUTE = '/desktop/serial-assistant';
export const ENTRY_SCAN_DELAY_MS = 350;
export const DELAYED_ENTRY_SCAN_DELAY_MS = 1000;
export const RETRY_SCAN_DELAY_MS = 1500;
export const NEW_PORT_SCAN_DELAY_MS = 800;
export const DETECTION_END_WAIT_MS = 1800;
const DETECTION_POLL_MS = 60;
const ASSISTANT_NAV_GRACE_MS = 100;

export type HomePanel = 'serialConfig' | 'serialAssistant' | 'bluetoothConfig' | 'toolbox';

export interface SerialForm {
  port: string;
  baud: number;
  data_bits: number;
  stop_bits: number;
  parity_bits: number;
}

function sessionStore(): EntryStorage {
  const fallback = new Map<string, string>();
  try {
    if (globalThis.sessionStorage) return globalThis.sessionStorage;
  } catch {
    // Storage refused: hand-over records then live only as long as the page.
  }
  return {
    getItem: (k) => fallback.get(k) ?? null,
    setItem: (k, v) => void fallback.set(k, v),
    removeItem: (k) => void fallback.delete(k),
  };
}

export function useHomeSerial() {
  const serial = useSerialStore();
  const router = useRouter();
  const { t } = useI18n();
  const translate = (key: string, params?: Record<string, unknown>) => (params ? t(key, params) : t(key));
  const storage = sessionStore();

  const status = ref<SafeSerialStatus | null>(null);
  const gateReady = ref(false);
  const mode = computed(() => (gateReady.value ? (status.value?.mode ?? 'invalid') : null));
  const production = computed(() => mode.value === 'production');
  const safeBound = computed(() => mode.value === 'safe-bound');
  const safeEntryRunning = ref(false);
  const activePanel = ref<HomePanel>('serialConfig');
  const homeReady = ref(false);
  const selectedKey = ref('');
  const lastConnectedDevice = ref<AutoDetectCandidate | null>(null);
  const busy = ref(false);
  const scanScheduled = ref(false);
  const manualDialog = ref(false);
  const manualForm = ref<SerialForm>({ port: '', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 });
  const assistantRefreshing = ref(false);

  let statusRead: Promise<void> | null = null;
  let pendingAssistantNav = false;
  let knownPorts: string[] = [];
  let pageActive = false;
  let scanGeneration = 0;
  let scanTimer: ReturnType<typeof setTimeout> | null = null;
  let firstEntryDone = false;
  let entryFromMount = false;

  // ---- derived ----

  const serialReleased = computed(
    () =>
      homeReady.value &&
      !serial.connected &&
      !serial.connecting &&
      !serial.autoDetecting &&
      !serial.autoDetectCanceling,
  );
  const scanPending = computed(() => serial.autoDetecting || serial.autoDetectCanceling);
  const candidates = computed(() => serial.autoDetectCandidates);
  const selectedCandidate = computed(() => candidates.value.find((c) => candidateKey(c) === selectedKey.value) ?? null);

  const connectedDevice = computed<HomeDevice | null>(() => {
    if (!serial.effectiveConnected) return null;
    const cfg = serial.serialCfg;
    const last = lastConnectedDevice.value;
    const reference = selectedCandidate.value ?? (last && last.port === cfg.port ? last : null);
    const typeFromDevice = serial.getDeviceType;
    const referenceType = reference?.deviceType;
    return {
      port: cfg.port,
      baud: cfg.baud,
      dataBits: cfg.data_bits,
      stopBits: cfg.stop_bits,
      parityBits: cfg.parity_bits,
      devEui: serial.protocolParam?.lorawan?.dev_eui || reference?.devEui || '',
      deviceType: typeFromDevice || (referenceType !== undefined && referenceType !== null ? Number(referenceType) : undefined),
      deviceModel: reference?.deviceModel,
    };
  });

  const shownDevice = computed<HomeDevice | null>(() => connectedDevice.value ?? selectedCandidate.value);

  const listedCards = computed<{ device: HomeDevice; connected: boolean }[]>(() => {
    const connectedOne = connectedDevice.value;
    if (connectedOne) {
      return [
        { device: connectedOne, connected: true },
        ...candidates.value.filter((c) => c.port !== connectedOne.port).map((c) => ({ device: c, connected: false })),
      ];
    }
    return candidates.value.map((c) => ({ device: c, connected: false }));
  });

  const panelStatus = computed<'success' | 'scanning' | 'found' | 'idle'>(() => {
    if (serial.effectiveConnected) return 'success';
    if (serial.autoDetecting) return 'scanning';
    if (candidates.value.length > 0) return 'found';
    return 'idle';
  });

  // ---- safe serial status ----

  function loadSafeSerialStatus(): Promise<void> {
    statusRead ??= (async () => {
      try {
        status.value = acceptSafeSerialStatus(await transportApi.getKorvanstepSafeSerialStatus());
      } catch (error) {
        logger.warn('Safe serial status unavailable:', error);
        status.value = unreadableSafeSerialStatus();
      }
      const s = status.value;
      if (s.mode === 'safe-bound') {
        serial.korvanstepSafeSerialBound = true;
        if (s.baud !== null && s.baud !== undefined) serial.serialCfg.baud = s.baud;
        if (s.dataBits !== null && s.dataBits !== undefined) serial.serialCfg.data_bits = s.dataBits;
        if (s.stopBits !== null && s.stopBits !== undefined) serial.serialCfg.stop_bits = s.stopBits;
        serial.serialCfg.parity_bits = parityCode(s.parity);
      }
      gateReady.value = true;
    })();
    return statusRead;
  }

  // ---- scheduled detection ----

  function cancelScheduledScan(): void {
    scanGeneration++;
    if (scanTimer !== null) clearTimeout(scanTimer);
    scanTimer = null;
    scanScheduled.value = false;
  }

  /** The ports without empty names, the configured port first when it is listed. */
  function orderPorts(list: readonly string[]): string[] {
    const names = list.filter((p) => typeof p === 'string' && p.trim() !== '');
    const configured = serial.serialCfg.port;
    if (!configured || !names.includes(configured)) return names;
    return [configured, ...names.filter((p) => p !== configured)];
  }

  async function reloadOrderedPorts(): Promise<string[]> {
    await serial.loadPorts(null);
    return orderPorts(serial.ports);
  }

  async function runSilentDetection(portsToScan?: readonly string[] | null): Promise<void> {
    if (!production.value) return;
    const list = orderPorts(portsToScan && portsToScan.length ? portsToScan : serial.ports);
    if (list.length === 0) return;
    if (serial.connected || serial.connecting || serial.autoDetecting) return;
    await serial.startAutoDetect({ ports: list, silent: true });
  }

  function scheduleHomeScan(portsToScan: readonly string[], delayMs = ENTRY_SCAN_DELAY_MS, retryOnEmpty = false): void {
    if (isBrowserMode) return;
    cancelScheduledScan();
    const generation = scanGeneration;
    scanScheduled.value = true;
    scanTimer = setTimeout(async () => {
      scanTimer = null;
      scanScheduled.value = false;
      if (generation !== scanGeneration || !homeReady.value) return;
      await runSilentDetection(portsToScan);
      if (!retryOnEmpty || generation !== scanGeneration) return;
      if (serial.connected || serial.autoDetecting || serial.autoDetectCandidates.length > 0) return;
      const list = await reloadOrderedPorts();
      if (list.length > 0 && generation === scanGeneration) scheduleHomeScan(list, RETRY_SCAN_DELAY_MS, false);
    }, delayMs);
  }

  // ---- entry and leaving ----

  async function enterHomeSerial(): Promise<void> {
    await loadSafeSerialStatus();
    if (!pageActive) return;
    const delayed = storage.getItem(storageKeys.SERIAL_CONFIG_DELAY_HOME_SCAN) === '1';
    storage.removeItem(storageKeys.SERIAL_CONFIG_DELAY_HOME_SCAN);
    cancelScheduledScan();
    homeReady.value = false;
    if (!production.value) {
      knownPorts = [];
      homeReady.value = true;
      return;
    }
    await serial.loadPorts(null);
    if (!pageActive) return;
    knownPorts = [...serial.ports];
    homeReady.value = true;
    if (delayed) scheduleHomeScan(serial.ports, DELAYED_ENTRY_SCAN_DELAY_MS, true);
    else scheduleHomeScan(serial.ports, ENTRY_SCAN_DELAY_MS, false);
    serial.startPortWatcher();
    if (!firstEntryDone) {
      firstEntryDone = true;
      manualForm.value.port = serial.serialCfg.port || serial.ports[0] || '';
      manualForm.value.baud = serial.serialCfg.baud || 115200;
    }
  }

  function leave(deactivated: boolean): void {
    pageActive = false;
    homeReady.value = false;
    knownPorts = [];
    cancelScheduledScan();
    serial.stopPortWatcher();
    serial.cancelAutoDetect();
    if (deactivated) {
      pendingAssistantNav = false;
      if (serial.connected) serial.clearAutoDetectCandidates();
    }
  }

  // A kept-alive page gets mounted and then activated in the same flush on its
  // first display; the entry step runs once per display, so that activation is
  // not a second entry.
  onMounted(() => {
    pageActive = true;
    entryFromMount = true;
    setTimeout(() => (entryFromMount = false), 0);
    void enterHomeSerial();
  });
  onActivated(() => {
    if (entryFromMount) {
      entryFromMount = false;
      return;
    }
    pageActive = true;
    void enterHomeSerial();
  });
  onDeactivated(() => leave(true));
  onBeforeUnmount(() => leave(false));

  // ---- candidates, selection and navigation ----

  function copyIntoConfig(c: HomeDevice): void {
    const cfg = serial.serialCfg;
    cfg.port = c.port;
    cfg.baud = c.baud;
    if (c.dataBits !== undefined) cfg.data_bits = c.dataBits;
    if (c.stopBits !== undefined) cfg.stop_bits = c.stopBits;
    if (c.parityBits !== undefined) cfg.parity_bits = c.parityBits;
  }

  const connectedElsewhere = (c: HomeDevice) => serial.effectiveConnected && !sameCandidatePort(serial.serialCfg.port, c.port);

  function selectCandidate(c: HomeDevice): void {
    if (!isPrivateProtocolCandidate(c) && connectedElsewhere(c)) return;
    selectedKey.value = candidateKey(c);
    copyIntoConfig(c);
  }

  function reselect(): void {
    if (candidates.value.some((c) => candidateKey(c) === selectedKey.value)) return;
    const last = lastConnectedDevice.value;
    const lastKey = last ? candidateKey(last) : '';
    const next = candidates.value.find((c) => candidateKey(c) === lastKey) ?? candidates.value[0] ?? null;
    selectedKey.value = next ? candidateKey(next) : '';
  }

  watch(
    () => candidates.value.map((c) => `${candidateKey(c)}|${c.deviceType ?? ''}`).join('\n'),
    () => {
      const list = candidates.value;
      if (list.length === 1) {
        const only = list[0];
        const cfg = serial.serialCfg;
        const currentKey = connectedDevice.value
          ? candidateKey(connectedDevice.value)
          : candidateKey({
              port: cfg.port,
              baud: cfg.baud,
              dataBits: cfg.data_bits,
              stopBits: cfg.stop_bits,
              parityBits: cfg.parity_bits,
              devEui: selectedCandidate.value?.devEui ?? '',
            });
        if (candidateKey(only) !== currentKey) copyIntoConfig(only);
      }
      reselect();
    },
  );

  watch(
    () => serial.connected,
    (isConnected) => {
      if (!isConnected) {
        pendingAssistantNav = false;
        reselect();
        return;
      }
      if (serial.autoDetecting) return;
      if (pendingAssistantNav) void router.push(SERIAL_ASSISTANT_ROUTE);
      pendingAssistantNav = false;
    },
  );

  watch(
    () => (connectedDevice.value ? `${candidateKey(connectedDevice.value)}|${connectedDevice.value.deviceModel ?? ''}` : ''),
    (key) => {
      const device = connectedDevice.value;
      if (!key || !device) return;
      lastConnectedDevice.value = {
        port: device.port,
        baud: device.baud,
        dataBits: device.dataBits ?? 8,
        stopBits: device.stopBits ?? 1,
        parityBits: device.parityBits ?? 0,
        devEui: device.devEui ?? '',
        ...(device.deviceType !== undefined && device.deviceType !== null ? { deviceType: device.deviceType } : {}),
        ...(device.deviceModel !== undefined ? { deviceModel: device.deviceModel } : {}),
      };
    },
  );

  watch(
    () => serial.ports.join('\n'),
    () => {
      const list = [...serial.ports];
      if (!homeReady.value) {
        knownPorts = list;
        return;
      }
      const fresh = list.filter((p) => !knownPorts.includes(p));
      knownPorts = list;
      if (fresh.length > 0) scheduleHomeScan(fresh, NEW_PORT_SCAN_DELAY_MS, true);
    },
  );

  // ---- flows ----

  async function waitForDetectionEnd(): Promise<void> {
    if (!serial.autoDetecting) return;
    serial.cancelAutoDetect();
    const until = Date.now() + DETECTION_END_WAIT_MS;
    while (serial.autoDetecting && Date.now() < until) await sleep(DETECTION_POLL_MS);
  }

  async function disconnectIfConnected(): Promise<void> {
    if (serial.connected) await serial.disconnect();
  }

  async function configureCandidate(c: HomeDevice): Promise<void> {
    if (isPrivateProtocolCandidate(c)) {
      cancelScheduledScan();
      await serial.stopAutoDetect();
      try {
        await serial.disconnect();
      } catch (error) {
        logger.warn('Disconnect before the private-protocol page failed:', error);
      }
      await router.push({ path: PRIVATE_PROTOCOL_ROUTE, query: privateProtocolQuery(c) });
      return;
    }
    lastConnectedDevice.value = { ...(c as AutoDetectCandidate) };
    selectedKey.value = candidateKey(c);
    if (connectedElsewhere(c)) {
      try {
        await serial.disconnect();
      } catch (error) {
        logger.warn('Disconnect before configuring another device failed:', error);
        notify.error(translate('bluetooth.connect_wake_failed'));
        return;
      }
    }
    copyIntoConfig(c);
    await waitForDetectionEnd();
    busy.value = true;
    try {
      const result = await runHomeConfigEntry({
        connect: async () =>
          serial.effectiveConnected
            ? sameCandidatePort(serial.serialCfg.port, c.port)
            : serial.connectSerialCandidate(c as AutoDetectCandidate, translate, { silent: true }),
        wake: () => serial.wakeDevice(),
        disconnect: disconnectIfConnected,
        isCancelled: isTaskCanceledError,
        storage,
        navigate: () => router.push(SERIAL_CONFIG_ROUTE),
      });
      if (result.state === 'failed') notify.error(translate('bluetooth.connect_wake_failed'));
    } finally {
      busy.value = false;
    }
  }

  async function openAssistantFor(c: HomeDevice): Promise<void> {
    await loadSafeSerialStatus();
    if (!production.value || isPrivateProtocolCandidate(c)) return;
    selectCandidate(c);
    if (serial.effectiveConnected) {
      if (sameCandidatePort(serial.serialCfg.port, c.port)) await router.push(SERIAL_ASSISTANT_ROUTE);
      return;
    }
    copyIntoConfig(c);
    await waitForDetectionEnd();
    busy.value = true;
    try {
      const ok = await serial.connectSerialCandidate(c as AutoDetectCandidate, translate, { silent: true });
      if (!ok) notify.error(translate('bluetooth.connectFailed'));
      else await router.push(SERIAL_ASSISTANT_ROUTE);
    } catch (error) {
      if (!isTaskCanceledError(error)) {
        notify.error(translate('desktop.serialAssistantPage.connectFailed'));
        await disconnectIfConnected().catch(() => undefined);
      }
    } finally {
      busy.value = false;
    }
  }

  async function disconnectCard(): Promise<void> {
    try {
      await serial.disconnect(translate);
    } catch (error) {
      logger.warn('Disconnect from the home page failed:', error);
    }
  }

  async function refreshOrStop(): Promise<void> {
    if (!production.value) return;
    cancelScheduledScan();
    if (serial.connected) return;
    if (serial.autoDetecting) {
      await serial.stopAutoDetect();
      return;
    }
    pendingAssistantNav = false;
    selectedKey.value = '';
    const list = await reloadOrderedPorts();
    await serial.startAutoDetect({ ports: list, silent: false });
  }

  async function openManualDialog(): Promise<void> {
    await loadSafeSerialStatus();
    if (!production.value) return;
    await serial.loadPorts(null);
    const cfg = serial.serialCfg;
    manualForm.value = {
      port: cfg.port || serial.ports[0] || '',
      baud: cfg.baud || 115200,
      data_bits: cfg.data_bits || 8,
      stop_bits: cfg.stop_bits || 1,
      parity_bits: cfg.parity_bits || 0,
    };
    manualDialog.value = true;
  }

  function applyForm(): void {
    serial.serialCfg.port = manualForm.value.port;
    serial.serialCfg.baud = manualForm.value.baud;
    serial.serialCfg.data_bits = manualForm.value.data_bits;
    serial.serialCfg.stop_bits = manualForm.value.stop_bits;
    serial.serialCfg.parity_bits = manualForm.value.parity_bits;
  }

  async function manualConnect(): Promise<void> {
    if (!manualForm.value.port) {
      notify.warning(translate('desktop.serialConnectPanel.noPortAvailable'));
      return;
    }
    manualDialog.value = false;
    applyForm();
    await waitForDetectionEnd();
    pendingAssistantNav = false;
    busy.value = true;
    try {
      if (!(await serial.connectSerial(translate, { silent: true }))) {
        notify.error(translate('bluetooth.connectFailed'));
        return;
      }
      if (!(await serial.wakeDevice())) {
        notify.error(translate('bluetooth.wake_failed'));
        await serial.disconnect();
        return;
      }
      if (activePanel.value === 'serialAssistant') {
        await router.push(SERIAL_ASSISTANT_ROUTE);
      } else {
        storage.setItem(storageKeys.SERIAL_CONFIG_ENTRY_FROM_HOME, '1');
        storage.removeItem(storageKeys.SERIAL_CONFIG_CONNECT_FROM_HOME);
        await router.push(SERIAL_CONFIG_ROUTE);
      }
    } catch (error) {
      if (!isTaskCanceledError(error)) {
        notify.error(translate('bluetooth.connect_wake_failed'));
        await disconnectIfConnected().catch(() => undefined);
      }
    } finally {
      if (!serial.connected) await transportApi.revokeKorvanstepSafeSerialConnect().catch(() => undefined);
      busy.value = false;
    }
  }

  async function refreshAssistantPorts(): Promise<void> {
    if (assistantRefreshing.value) return;
    await loadSafeSerialStatus();
    if (!production.value) return;
    assistantRefreshing.value = true;
    try {
      await serial.loadPorts(null);
      if (serial.ports.length > 0 && !manualForm.value.port) manualForm.value.port = serial.ports[0];
    } finally {
      assistantRefreshing.value = false;
    }
  }

  async function assistantConnectOrDisconnect(): Promise<void> {
    await loadSafeSerialStatus();
    if (!production.value) return;
    if (serial.connected) {
      await disconnectCard();
      return;
    }
    if (!manualForm.value.port) {
      notify.warning(translate('desktop.serialConnectPanel.noPortAvailable'));
      return;
    }
    applyForm();
    pendingAssistantNav = true;
    await serial.toggleConnection(translate);
    setTimeout(() => {
      if (!serial.connected) pendingAssistantNav = false;
    }, ASSISTANT_NAV_GRACE_MS);
  }

  async function safeOpenConfig(): Promise<void> {
    if (safeEntryRunning.value || !safeBound.value) return;
    safeEntryRunning.value = true;
    busy.value = true;
    try {
      const result = await runSafeBoundConfigEntry({
        authorize: () => transportApi.authorizeKorvanstepSafeSerialConnect(),
        applyBinding: (binding) => {
          serial.serialCfg.port = binding.port;
          serial.serialCfg.baud = binding.baud;
          serial.serialCfg.data_bits = binding.dataBits;
          serial.serialCfg.stop_bits = binding.stopBits;
          serial.serialCfg.parity_bits = parityCode(binding.parity);
        },
        connect: () => serial.connectSerial(translate, { silent: true }),
        initialize: () => serial.wakeAndRead({}),
        disconnect: disconnectIfConnected,
        revoke: () => transportApi.revokeKorvanstepSafeSerialConnect(),
        isCancelled: isTaskCanceledError,
        storage,
        navigate: () => router.push(SERIAL_CONFIG_ROUTE),
      });
      if (result.state === 'failed') notify.error(translate('bluetooth.connect_wake_failed'));
    } finally {
      safeEntryRunning.value = false;
      busy.value = false;
    }
  }

  /** Closes the link and withdraws the authorisation; the first failure is reported after both ran. */
  async function safeDisconnect(): Promise<void> {
    let failure: unknown = null;
    try {
      await disconnectIfConnected();
    } catch (error) {
      failure = error;
    }
    try {
      await transportApi.revokeKorvanstepSafeSerialConnect();
    } catch (error) {
      failure ??= error;
    }
    if (failure !== null) throw failure;
  }

  return {
    serial,
    status,
    gateReady,
    mode,
    production,
    safeBound,
    safeEntryRunning,
    activePanel,
    homeReady,
    selectedKey,
    selectedCandidate,
    busy,
    scanScheduled,
    scanPending,
    serialReleased,
    manualDialog,
    manualForm,
    assistantRefreshing,
    connectedDevice,
    shownDevice,
    listedCards,
    panelStatus,
    connectedElsewhere,
    loadSafeSerialStatus,
    enterHomeSerial,
    scheduleHomeScan,
    cancelScheduledScan,
    selectCandidate,
    configureCandidate,
    openAssistantFor,
    disconnectCard,
    refreshOrStop,
    openManualDialog,
    manualConnect,
    refreshAssistantPorts,
    assistantConnectOrDisconnect,
    safeOpenConfig,
    safeDisconnect,
  };
}
