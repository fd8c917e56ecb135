// The serial side of the home page, composed of the safe start-up gate
// (useSafeSerialGate), the listed devices (useHomeCandidates) and when to look
// for them (useHomeDetection), with the flows that connect a device and open
// the configuration page, the assistant or the private-protocol page.
import { computed, ref, watch } from 'vue';
import { useRouter } from 'vue-router';
import { useI18n } from 'vue-i18n';
import { logger } from '../../logger';
import {
  PRIVATE_PROTOCOL_ROUTE,
  isPrivateProtocolCandidate,
  privateProtocolQuery,
} from '../../modules/privateProtocolCandidate';
import { runHomeConfigEntry, type EntryStorage } from '../../modules/serialConfigHomeEntry';
import { isTaskCanceledError, sleep, useSerialStore, type AutoDetectCandidate } from '../../stores/serial';
import { notify } from '../../utils/notify';
import { DEFAULT_BAUD, defaultSerialLine, type SerialLine } from '../../utils/serialLine';
import { storageKeys } from '../../utils/storageKeys';
import { candidateKey, sameCandidatePort, type HomeDevice } from './homeCandidates';
import { useHomeCandidates } from './useHomeCandidates';
import { useHomeDetection } from './useHomeDetection';
import { useSafeSerialGate } from './useSafeSerialGate';

export {
  DELAYED_ENTRY_SCAN_DELAY_MS,
  ENTRY_SCAN_DELAY_MS,
  NEW_PORT_SCAN_DELAY_MS,
  RETRY_SCAN_DELAY_MS,
} from './useHomeDetection';

export const SERIAL_CONFIG_ROUTE = '/desktop/serial-config';
export const SERIAL_ASSISTANT_ROUTE = '/desktop/serial-assistant';
export const DETECTION_END_WAIT_MS = 1800;
const DETECTION_POLL_MS = 60;
const ASSISTANT_NAV_GRACE_MS = 100;

export type HomePanel = 'serialConfig' | 'serialAssistant' | 'bluetoothConfig' | 'toolbox';

/** The manual connect form: one serial line. */
export type SerialForm = SerialLine;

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

  const activePanel = ref<HomePanel>('serialConfig');
  const busy = ref(false);
  const manualDialog = ref(false);
  const manualForm = ref<SerialForm>(defaultSerialLine());
  const assistantRefreshing = ref(false);
  let pendingAssistantNav = false;

  async function disconnectIfConnected(): Promise<void> {
    if (serial.connected) await serial.disconnect();
  }

  const gate = useSafeSerialGate({
    serial,
    storage,
    busy,
    translate,
    disconnectIfConnected,
    openConfig: () => router.push(SERIAL_CONFIG_ROUTE),
  });
  const { production, loadSafeSerialStatus } = gate;
  const cards = useHomeCandidates(serial);
  const { selectedKey, lastConnectedDevice, copyIntoConfig, connectedElsewhere, selectCandidate } = cards;

  watch(
    () => serial.connected,
    (isConnected) => {
      if (!isConnected) {
        pendingAssistantNav = false;
        cards.reselect();
        return;
      }
      if (serial.autoDetecting) return;
      if (pendingAssistantNav) void router.push(SERIAL_ASSISTANT_ROUTE);
      pendingAssistantNav = false;
    },
  );

  const detection = useHomeDetection({
    serial,
    storage,
    production,
    loadSafeSerialStatus,
    onFirstEntry: () => {
      manualForm.value.port = serial.serialCfg.port || serial.ports[0] || '';
      manualForm.value.baud = serial.serialCfg.baud || DEFAULT_BAUD;
    },
    onLeave: (deactivated) => {
      if (!deactivated) return;
      pendingAssistantNav = false;
      if (serial.connected) serial.clearAutoDetectCandidates();
    },
  });
  const { homeReady, cancelScheduledScan } = detection;

  const serialReleased = computed(
    () =>
      homeReady.value &&
      !serial.connected &&
      !serial.connecting &&
      !serial.autoDetecting &&
      !serial.autoDetectCanceling,
  );
  const scanPending = computed(() => serial.autoDetecting || serial.autoDetectCanceling);

  // ---- flows ----

  async function waitForDetectionEnd(): Promise<void> {
    if (!serial.autoDetecting) return;
    serial.cancelAutoDetect();
    const until = Date.now() + DETECTION_END_WAIT_MS;
    while (serial.autoDetecting && Date.now() < until) await sleep(DETECTION_POLL_MS);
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
    const list = await detection.reloadOrderedPorts();
    await serial.startAutoDetect({ ports: list, silent: false });
  }

  async function openManualDialog(): Promise<void> {
    await loadSafeSerialStatus();
    if (!production.value) return;
    await serial.loadPorts(null);
    const cfg = serial.serialCfg;
    manualForm.value = {
      port: cfg.port || serial.ports[0] || '',
      baud: cfg.baud || DEFAULT_BAUD,
      dataBits: cfg.dataBits || 8,
      stopBits: cfg.stopBits || 1,
      parityBits: cfg.parityBits || 0,
    };
    manualDialog.value = true;
  }

  function applyForm(): void {
    serial.serialCfg = { ...manualForm.value };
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
      if (!serial.connected) await serial.revokeSafeSerialConnect().catch(() => undefined);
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

  return {
    serial,
    status: gate.status,
    gateReady: gate.gateReady,
    mode: gate.mode,
    production,
    safeBound: gate.safeBound,
    safeEntryRunning: gate.safeEntryRunning,
    activePanel,
    homeReady,
    selectedKey,
    selectedCandidate: cards.selectedCandidate,
    busy,
    scanScheduled: detection.scanScheduled,
    scanPending,
    serialReleased,
    manualDialog,
    manualForm,
    assistantRefreshing,
    connectedDevice: cards.connectedDevice,
    shownDevice: cards.shownDevice,
    listedCards: cards.listedCards,
    panelStatus: cards.panelStatus,
    connectedElsewhere,
    loadSafeSerialStatus,
    enterHomeSerial: detection.enterHomeSerial,
    scheduleHomeScan: detection.scheduleHomeScan,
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
    safeOpenConfig: gate.safeOpenConfig,
    safeDisconnect: gate.safeDisconnect,
  };
}
