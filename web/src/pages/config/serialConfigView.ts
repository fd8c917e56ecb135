// The serial link of the configuration page shell: the serial store and page
// controller, the classic layout, the port list, the channel scan, the firmware
// upgrade dialog and the harness's readiness observation.
import { computed, defineAsyncComponent, h, ref } from 'vue';
import { useI18n } from 'vue-i18n';
import { useRouter } from 'vue-router';
import { register_observation, shownFlag } from '@/automation/hooks';
import { merge_restored_config } from '@/devices/configTransfer';
import { DeviceType, getDeviceModels, reportedDeviceModel } from '@/devices/deviceTypes';
import { logger } from '@/logger';
import { channelScanBindings, createChannelScanHandlers, type ChannelScanStore } from '@/pages/config/dialogs/channelScanActions';
import type { LinkTestStore } from '@/pages/config/dialogs/linkTestActions';
import SensorDataPanel from '@/pages/config/sensor/SensorDataPanel.vue';
import { stillSameDevice } from '@/pages/home/homeCandidates';
import { useSerialStore } from '@/stores/serial';
import { isTaskCanceledError } from '@/utils/errors';
import { notify } from '@/ui/notify';
import { isClassicConfigMode } from '@/utils/configMode';
import type { ConfigPageView, ConfigTaskStore, ConfigViewContext } from './configPageView';
import { createSerialConfigPage, type SerialSessionPort } from './serialConfigPage';

const ROUTE = '/desktop/serial-config';
const TARGET_ID = 'desktop-serial-config-page-id';

const ChannelScanDialog = defineAsyncComponent(() => import('@/pages/config/dialogs/ChannelScanDialog.vue'));
const DesktopOtaUpgradeDialog = defineAsyncComponent(() => import('@/firmware/dialogs/DesktopOtaUpgradeDialog.vue'));

export function useSerialConfigView(ctx: ConfigViewContext): ConfigPageView {
  const { t } = useI18n();
  const router = useRouter();
  const serial = useSerialStore();
  const classic = computed(() => isClassicConfigMode.value);

  const page = createSerialConfigPage({
    serial: serial as unknown as SerialSessionPort,
    t: (key, params) => t(key, params ?? {}),
    notify,
    storage: window.sessionStorage,
    isClassic: () => classic.value,
    goHome: (replace) => (replace ? router.replace('/desktop/home') : router.push('/desktop/home')),
    onRoute: () => router.currentRoute.value.path === ROUTE,
    isCancelled: isTaskCanceledError,
    logger,
    resetLayout: () => ctx.layout.value?.resetToFirstSection(),
  });

  const otaOpen = ref(false);
  // After an upgrade the device starts from its defaults: read it afresh, lay the
  // settings captured before the upgrade over what it now reports, and write them.
  async function restoreAfterUpgrade(captured: unknown): Promise<void> {
    if (!(await serial.wakeAndRead()) || !serial.protocolParam) throw new Error(t('ota.dialog.restore_config_read_failed'));
    const fresh = JSON.parse(JSON.stringify(serial.protocolParam)) as Record<string, unknown>;
    const merged = merge_restored_config(fresh, captured);
    await serial.writeConfig(merged as unknown as Parameters<typeof serial.writeConfig>[0]);
  }
  // What the device says it is, for the upgrade's check of a package made for another device.
  function connectedModel(): { model: string; codes: string[] } {
    const p = serial.protocolParam as { device_model?: unknown; info?: { dev_type?: unknown } } | null;
    const model = reportedDeviceModel(p?.device_model);
    return { model, codes: getDeviceModels(p?.info?.dev_type as number | undefined).map((m) => m.code) };
  }

  const scanHandlers = createChannelScanHandlers(serial as unknown as ChannelScanStore, notify, (key) => t(key));

  // The device's values only from a complete read of this visit: before it, and
  // after a read that did not finish, the engine's model is partly defaults.
  const tree = computed(() => (page.hasSnapshot.value ? serial.protocolParam : null));
  // The model the device reported; else the one found on this port, while that can still be this device.
  const deviceModel = computed(() => {
    if (tree.value?.device_model !== undefined && tree.value?.device_model !== null) return String(tree.value.device_model);
    const found = serial.autoDetectCandidates.find((c) => c.port === serial.serialCfg.port);
    return stillSameDevice(found, Number(serial.getDeviceType) || 0)?.deviceModel ?? '';
  });
  const calibrate = (operation: number, value: number) => serial.calibrateSensor(operation, value);
  const lastHeartbeatTs = () => Number(tree.value?.heartbeat_ts ?? 0) || 0;

  // The classic layout's compact probe panel: the device's own values first, the working copy's while it has none.
  const sensorPanelProps = computed(() => {
    const copy = page.config.value as { sensor?: Record<string, unknown>; any_buffer?: number[] } | null;
    const notice = serial.lorawanTxNotifyLast;
    return {
      deviceType: page.deviceType.value,
      sensor: (tree.value?.sensor as Record<string, unknown> | undefined) ?? copy?.sensor ?? {},
      liveBuffer: (tree.value?.any_buffer as number[] | undefined) ?? copy?.any_buffer ?? [],
      lastHeartbeatTs: lastHeartbeatTs(),
      nextHeartbeatAt: notice?.nextHeartbeatAt ?? null,
      nextHeartbeatStatus: notice?.nextHeartbeatStatus ?? null,
      lorawanTxNotifyActive: serial.lorawanTxNotifyActive,
      isConnected: page.shownConnected.value,
      calibrateSensor: calibrate,
    };
  });

  // The harness opens sections and dialogs only once the page says it is ready
  // and shown; the access observations of the application root read this.
  const shown = shownFlag();
  register_observation(
    () => (shown.value ? 'terminal.config' : ''),
    () => ({
      ready: serial.connected && Number(serial.getDeviceType) > 0 && !serial.isInitializing && serial.activeTask === 'none',
      active: page.active.value && !classic.value && router.currentRoute.value.path === ROUTE,
    }),
  );

  let portTimer: ReturnType<typeof setTimeout> | null = null;
  // A browser page's proxy of the store has no such action: the desktop's own pages hold its port.
  const holdPort = (held: boolean) => (serial as { holdPortChoice?: (h: boolean) => void }).holdPortChoice?.(held);

  return {
    page,
    store: serial as unknown as ConfigTaskStore,
    titleKey: 'desktop.modules.serialConfig.title',
    targetId: TARGET_ID,
    hostClass: 'serial-config-host',
    tree,
    deviceModel,
    lorawanNotice: () => serial.lorawanTxNotifyLast,
    linkTestStore: serial as unknown as LinkTestStore,
    cancellable: computed(() => serial.activeTask !== 'none' || serial.isInitializing),
    layoutProps: computed(() => ({
      isConnecting: page.shownConnecting.value,
      showChannelScanAction: page.hasSnapshot.value,
      showOtaAction: page.shownConnected.value,
      showTerminalBtn: true,
      configLayout: 'tabs',
      lorawanTxNotifyActive: serial.lorawanTxNotifyActive,
      operationReady: page.operationReady.value,
      operationState: page.operation.state,
      operationId: page.operation.id,
      operationResult: page.operation.result,
      operationErrorCode: page.operation.errorCode,
    })),
    layoutEvents: {
      connect: () => page.connect(),
      'channel-scan': () => (page.dialogs.channelScan = true),
      ota: () => (otaOpen.value = true),
    },
    overlays: () => [
      otaOpen.value
        ? h(DesktopOtaUpgradeDialog, {
            modelValue: otaOpen.value,
            bridge: () => serial.getOtaBridge(),
            connected: page.shownConnected.value,
            protocolVersion: serial.protocolParam?.info?.version?.protocol ?? null,
            // What the device holds (its last read), not the edits on screen.
            config: tree.value ?? page.config.value,
            restoreConfiguration: restoreAfterUpgrade,
            deviceModel: connectedModel(),
            linkName: String(serial.serialCfg?.port ?? ''),
            'onUpdate:modelValue': (v: boolean) => (otaOpen.value = v),
            onDisconnect: () => void page.restart(),
          })
        : null,
      page.dialogs.channelScan
        ? h(ChannelScanDialog, {
            modelValue: page.dialogs.channelScan,
            ...channelScanBindings(serial as unknown as ChannelScanStore, page.config.value),
            'onUpdate:modelValue': (v: boolean) => (page.dialogs.channelScan = v),
            onStart: scanHandlers.start,
            onStop: scanHandlers.stop,
            onClear: scanHandlers.clear,
          })
        : null,
    ],
    classic: {
      shown: classic,
      props: computed(() => ({
        title: t('desktop.modules.serialConfig.title'),
        connected: page.shownConnected.value,
        connecting: page.shownConnecting.value,
        deviceType: page.deviceType.value,
        config: page.config.value,
        configOld: page.configOld.value,
        pendingChanges: page.hasPendingChanges.value,
        writing: page.writing.value,
        hasSnapshot: page.hasSnapshot.value,
        canDangerActions: page.canDangerActions.value,
        serialCfg: serial.serialCfg,
        ports: serial.ports,
        loadingPorts: serial.loadingPorts,
      })),
      events: {
        change: page.applyChange,
        'serial-change': (partial: Record<string, unknown>) => Object.assign(serial.serialCfg, partial),
        'reload-ports': () => serial.loadPorts(t),
        read: () => page.read(),
        write: () => page.save(),
        reboot: () => page.restart(),
        reset: () => page.askFactoryReset(),
        connect: () => page.connect(),
        disconnect: () => page.disconnect(),
        'lorawan-link-test': () => ctx.openLinkTest('lorawan'),
        'script-link-test': () => ctx.openLinkTest('script'),
        ota: () => (otaOpen.value = true),
      },
      dataDisplay: () =>
        page.deviceType.value === DeviceType.ResidualChlorine ? h(SensorDataPanel, { compact: true, ...sensorPanelProps.value }) : null,
    },
    onMounted: () => {
      holdPort(true);
      serial.bindTransportListeners();
      portTimer = setTimeout(() => void serial.loadPorts(t), 100);
    },
    onActivated: () => holdPort(true),
    onDeactivated: () => {
      holdPort(false);
      otaOpen.value = false;
    },
    onUnmounted: () => {
      holdPort(false);
      if (portTimer) clearTimeout(portTimer);
    },
  };
}
