// The serial side of the home page, composed of the safe start-up gate
// (useSafeSerialGate), the listed devices (useHomeCandidates), when to look
// for them (useHomeDetection) and the manual connect (useManualConnect), with
// the flows of a listed device's buttons: configure it, open the assistant on
// it, open the private-protocol page, disconnect it.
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
import {
  portRefusalText,
  sleep,
  useSerialStore,
  type AutoDetectCandidate,
} from '../../stores/serial';
import { notify } from '../../ui/notify';
import { isTaskCanceledError } from '../../utils/errors';
import { candidateKey, sameCandidatePort, type HomeDevice } from './homeCandidates';
import { useHomeCandidates } from './useHomeCandidates';
import { useHomeDetection } from './useHomeDetection';
import { SERIAL_ASSISTANT_ROUTE, SERIAL_CONFIG_ROUTE, useManualConnect, type HomePanel } from './useManualConnect';
import { useSafeSerialGate } from './useSafeSerialGate';

export type { HomePanel } from './useManualConnect';

const DETECTION_END_WAIT_MS = 1800;
const RESCAN_AFTER_DISCONNECT_MS = 600;
const DETECTION_POLL_MS = 60;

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
  // A link is open but its device has not answered yet (or is being closed
  // again after it did not): the page shows it as connecting, not connected.
  const linkPending = ref(false);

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
  const cards = useHomeCandidates(serial, linkPending, () => detection.inFront());
  const { selectedKey, lastConnectedDevice, copyIntoConfig, connectedElsewhere, selectCandidate } = cards;

  const manual = useManualConnect({
    serial,
    router,
    storage,
    translate,
    production,
    activePanel,
    busy,
    linkPending,
    loadSafeSerialStatus,
    waitForDetectionEnd,
    disconnectIfConnected,
    disconnectCard,
  });
  const { manualDialog, manualForm, assistantRefreshing } = manual;

  watch(
    () => serial.connected,
    (isConnected) => {
      manual.onConnectedChange(isConnected);
      if (isConnected) return;
      cards.reselect();
      // After a disconnect (asked for or not) the device may still be attached:
      // look again so that it shows up without a manual refresh.
      if (homeReady.value && production.value && !serial.autoDetecting) {
        detection.scheduleHomeScan(serial.ports, RESCAN_AFTER_DISCONNECT_MS, true);
      }
    },
  );

  const detection = useHomeDetection({
    serial,
    storage,
    production,
    loadSafeSerialStatus,
    onFirstEntry: () => manual.seedForm(),
    onLeave: (deactivated) => {
      if (!deactivated) return;
      manual.forgetAssistantNav();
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
    let refused = false;
    try {
      const result = await runHomeConfigEntry({
        connect: async () => {
          if (serial.effectiveConnected) return sameCandidatePort(serial.serialCfg.port, c.port);
          const ok = await serial.connectSerialCandidate(c as AutoDetectCandidate, translate, { silent: true });
          if (!ok && serial.lastConnectError) {
            refused = true;
            notify.error(portRefusalText(translate, c.port, serial.lastConnectError));
          }
          return ok;
        },
        wake: () => serial.wakeDevice(),
        disconnect: disconnectIfConnected,
        isCancelled: isTaskCanceledError,
        storage,
        navigate: () => router.push(SERIAL_CONFIG_ROUTE),
      });
      if (result.state === 'failed' && !refused) notify.error(translate('bluetooth.connect_wake_failed'));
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
      if (!ok) notify.error(portRefusalText(translate, c.port, serial.lastConnectError));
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
    manual.forgetAssistantNav();
    selectedKey.value = '';
    const list = await detection.reloadOrderedPorts();
    await serial.startAutoDetect({ ports: list, silent: false });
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
    linkPending,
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
    openManualDialog: manual.openManualDialog,
    manualConnect: manual.manualConnect,
    refreshAssistantPorts: manual.refreshAssistantPorts,
    assistantConnectOrDisconnect: manual.assistantConnectOrDisconnect,
    safeOpenConfig: gate.safeOpenConfig,
    safeDisconnect: gate.safeDisconnect,
  };
}
