// The home page's manual connect: the dialog with its own serial line form,
// and the assistant panel's inline form with its connect button, which opens
// the serial assistant once the link is up.
import { ref, type ComputedRef, type Ref } from 'vue';
import type { Router } from 'vue-router';
import type { EntryStorage } from '../../modules/serialConfigHomeEntry';
import { portRefusalText, type SerialStore } from '../../stores/serial';
import { isTaskCanceledError } from '../../utils/errors';
import { notify } from '../../ui/notify';
import { DEFAULT_BAUD, defaultSerialLine, type SerialLine } from '../../utils/serialLine';
import { storageKeys } from '../../utils/storageKeys';

export const SERIAL_CONFIG_ROUTE = '/desktop/serial-config';
export const SERIAL_ASSISTANT_ROUTE = '/desktop/serial-assistant';
const ASSISTANT_NAV_GRACE_MS = 100;

export type HomePanel = 'serialConfig' | 'serialAssistant' | 'bluetoothConfig' | 'toolbox';

interface ManualConnectContext {
  serial: SerialStore;
  router: Router;
  storage: EntryStorage;
  translate: (key: string, params?: Record<string, unknown>) => string;
  production: ComputedRef<boolean>;
  activePanel: Ref<HomePanel>;
  busy: Ref<boolean>;
  linkPending: Ref<boolean>;
  loadSafeSerialStatus: () => Promise<void>;
  waitForDetectionEnd: () => Promise<void>;
  disconnectIfConnected: () => Promise<void>;
  disconnectCard: () => Promise<void>;
}

export function useManualConnect(ctx: ManualConnectContext) {
  const { serial, router, storage, translate, production, activePanel, busy, linkPending, loadSafeSerialStatus } = ctx;
  const { waitForDetectionEnd, disconnectIfConnected, disconnectCard } = ctx;
  const manualDialog = ref(false);
  const manualForm = ref<SerialLine>(defaultSerialLine());
  const assistantRefreshing = ref(false);
  // The assistant opens when a connect asked from its panel comes up.
  let pendingAssistantNav = false;

  /** The form starts from the configured line on the first entry. */
  function seedForm(): void {
    manualForm.value.port = serial.serialCfg.port || serial.ports[0] || '';
    manualForm.value.baud = serial.serialCfg.baud || DEFAULT_BAUD;
  }

  function forgetAssistantNav(): void {
    pendingAssistantNav = false;
  }

  function onConnectedChange(isConnected: boolean): void {
    if (!isConnected) {
      pendingAssistantNav = false;
      return;
    }
    if (serial.autoDetecting) return;
    if (pendingAssistantNav) void router.push(SERIAL_ASSISTANT_ROUTE);
    pendingAssistantNav = false;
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
    const port = manualForm.value.port;
    await waitForDetectionEnd();
    pendingAssistantNav = false;
    busy.value = true;
    // Until the device answers, the open port is no connected device.
    linkPending.value = true;
    try {
      if (!(await serial.connectSerial(translate, { silent: true }))) {
        notify.error(portRefusalText(translate, port, serial.lastConnectError));
        return;
      }
      if (!(await serial.wakeDevice())) {
        // The outcome is known: the box closes now, the port closes behind it.
        busy.value = false;
        notify.error(translate('desktop.serialConnectPanel.wakeFailedOnPort', { port }));
        await serial.disconnect();
        return;
      }
      linkPending.value = false;
      if (activePanel.value === 'serialAssistant') {
        await router.push(SERIAL_ASSISTANT_ROUTE);
      } else {
        storage.setItem(storageKeys.SERIAL_CONFIG_ENTRY_FROM_HOME, '1');
        storage.removeItem(storageKeys.SERIAL_CONFIG_CONNECT_FROM_HOME);
        await router.push(SERIAL_CONFIG_ROUTE);
      }
    } catch (error) {
      if (!isTaskCanceledError(error)) {
        busy.value = false;
        notify.error(translate('bluetooth.connect_wake_failed'));
        await disconnectIfConnected().catch(() => undefined);
      }
    } finally {
      if (!serial.connected) await serial.revokeSafeSerialConnect().catch(() => undefined);
      linkPending.value = false;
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
    manualDialog,
    manualForm,
    assistantRefreshing,
    seedForm,
    forgetAssistantNav,
    onConnectedChange,
    openManualDialog,
    manualConnect,
    refreshAssistantPorts,
    assistantConnectOrDisconnect,
  };
}
