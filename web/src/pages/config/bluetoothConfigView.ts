// The Bluetooth link of the configuration page shell: the Bluetooth store and
// page controller, the device's presence by its heartbeats, the session's log
// and the firmware upgrade of the persistent task host. The page reads the
// device on every entry and returns home when the link drops.
import { computed, h, ref, watch } from 'vue';
import { useI18n } from 'vue-i18n';
import { useRouter } from 'vue-router';
import { DevicePresence } from '@/devices/workingCopy';
import { openOtaUpgrade, resumeOtaAfterReconnect } from '@/firmware/persistentTaskHost';
import { logger } from '@/logger';
import type { LinkTestStore } from '@/pages/config/dialogs/linkTestActions';
import { useBluetoothStore } from '@/stores/bluetooth';
import { heartbeatIntervalForType } from '@/stores/link/taskState';
import { notify } from '@/ui/notify';
import DesktopBluetoothLogs from '../bluetooth/DesktopBluetoothLogs.vue';
import { BLUETOOTH_CONFIG_ROUTE, createBluetoothConfigPage, type BluetoothPagePort } from './bluetoothConfigPage';
import type { ConfigPageView, ConfigTaskStore, ConfigViewContext } from './configPageView';

const TARGET_ID = 'desktop-bluetooth-config-page-id';

export function useBluetoothConfigView(ctx: ConfigViewContext): ConfigPageView {
  const { t } = useI18n();
  const router = useRouter();
  const ble = useBluetoothStore();

  function goHome(replace = false) {
    return replace ? router.replace('/desktop/home') : router.push('/desktop/home');
  }

  const page = createBluetoothConfigPage({
    store: ble as unknown as BluetoothPagePort,
    t: (key, params) => t(key, params ?? {}),
    notify,
    storage: window.sessionStorage,
    onRoute: () => router.currentRoute.value.path === BLUETOOTH_CONFIG_ROUTE,
    goHome,
    logger,
    resetLayout: () => ctx.layout.value?.resetToFirstSection(),
    resumePendingUpgrade: async () => resumeOtaAfterReconnect(),
  });

  const linkTestStore = {
    get connected() {
      return ble.isConnected;
    },
    get protocolParam() {
      return ble.protocolParam;
    },
    lorawanLinkTest: () => ble.lorawanLinkTest(),
    scriptLinkTest: () => ble.scriptLinkTest(),
    resetLinkTestState: () => ble.resetLinkTestState(),
    dtuRoundTest: (mode?: number) => ble.dtuRoundTest(mode),
  } as unknown as LinkTestStore;

  const tree = computed(() => ble.protocolParam);

  // Online while the device keeps answering within its heartbeat window.
  const deviceOnline = ref(false);
  const presence = new DevicePresence((present) => (deviceOnline.value = present));
  watch(
    () => heartbeatIntervalForType(page.deviceType.value, Math.max(1000, (ble.heartbeatIntervalSec || 5) * 1000)),
    (ms) => presence.setHeartbeat(ms),
    { immediate: true },
  );
  watch(
    () => [ble.isConnected, ble.protocolParam] as const,
    ([up, snapshot]) => (up && snapshot ? presence.touch() : up ? undefined : presence.disconnected()),
    { immediate: true },
  );
  watch(
    () => ble.isInitializing || page.taskRunning.value,
    (busy) => presence.setBusy(busy),
  );

  return {
    page,
    store: ble as unknown as ConfigTaskStore,
    titleKey: 'desktop.modules.bluetoothConfig.title',
    targetId: TARGET_ID,
    hostClass: 'bluetooth-config-host',
    hostAttrs: { 'data-testid': 'bluetooth-config-page' },
    markers: computed(() => [{ 'data-ks-id': 'terminal.bluetooth.flow', 'data-testid': 'bluetooth-flow-state', 'data-state': ble.flowState }]),
    tree,
    deviceModel: computed(() => String(tree.value?.device_model ?? '')),
    // A Bluetooth link carries no LoRaWAN transmit notices.
    lorawanNotice: () => null,
    linkTestStore,
    cancellable: computed(() => page.taskRunning.value),
    layoutProps: computed(() => ({
      deviceConnected: deviceOnline.value,
      displayDeviceType: ble.getDeviceType,
      showOtaAction: true,
      showTerminalBtn: true,
      showBluetoothLogBtn: true,
    })),
    layoutEvents: {
      connect: () => goHome(),
      'bluetooth-log': () => (page.dialogs.logs = true),
      ota: () => openOtaUpgrade(),
    },
    overlays: () => [
      page.dialogs.logs
        ? h('div', { class: 'ble-log-overlay', 'data-testid': 'bluetooth-log-overlay' }, [
            h(DesktopBluetoothLogs),
            h(
              'button',
              {
                type: 'button',
                class: 'ble-log-close',
                'aria-label': 'close',
                'data-testid': 'bluetooth-log-close',
                onClick: () => (page.dialogs.logs = false),
              },
              '×',
            ),
          ])
        : null,
    ],
    onUnmounted: () => presence.disconnected(),
  };
}
