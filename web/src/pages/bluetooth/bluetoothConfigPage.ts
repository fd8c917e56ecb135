// The Bluetooth configuration page's state and operations: the working and
// saved copies over the store's snapshot, the read after a connect from the
// home page (exactly once), write, restore, preview, reset, reboot and the
// disconnect that always restarts the device first, and the return home when
// the link drops. The view renders it; it never sends a frame itself.
import { computed, reactive, ref, watch, type WatchStopHandle } from 'vue';
import { ConfigValueError } from '@/devices/configChanges';
import { merge_config_patch, merge_imported_config, pick_config_paths, writable_config_paths } from '@/devices/configTransfer';
import { validate_dtu_round_config } from '@/devices/dtuRound';
import type { ProtocolParam } from '@/devices/model/protocolParam';
import { ConfigWorkingCopy } from '@/devices/workingCopy';

export const BLUETOOTH_CONFIG_ROUTE = '/desktop/bluetooth-config';
export const ENTRY_FROM_HOME_KEY = 'bluetooth_config_entry_from_home';
export const FORCE_DIALOG_KEY = 'bluetooth_config_force_dialog';
const WRITE_FAILED_TEXT = 'write config failed';

/** What the page needs of the Bluetooth store. */
export interface BluetoothPagePort {
  readonly isConnected: boolean;
  readonly isInitializing: boolean;
  readonly activeTask: string;
  readonly protocolParam: ProtocolParam | null;
  readonly getDeviceType: number;
  devices: unknown[];
  initRuntime(): void;
  consumePendingAutoRead(): boolean;
  wakeAndRead(): Promise<boolean>;
  writeConfig(config: ProtocolParam): Promise<void>;
  buildWriteCommands(config: ProtocolParam): string[];
  factoryReset(): Promise<void>;
  reboot(): Promise<void>;
  disconnect(): Promise<void>;
  clearProtocolSnapshot(): void;
  runPostReadStartupSequence(): Promise<unknown>;
  rtuRelayControl(index: number, action: number): Promise<unknown>;
  cancelReadOperation(): void;
  isTaskCanceledError(error: unknown): boolean;
}

export interface PageNotifier {
  success(message: string): unknown;
  warning(message: string): unknown;
  error(message: string): unknown;
  errorDetail(message: string, detail: string, timeout?: number): unknown;
  restartRequired(options: { onRestart: () => unknown }): unknown;
  dismissRestartRequired(): void;
}

export interface EntryStorage {
  getItem(key: string): string | null;
  removeItem(key: string): void;
}

export interface BluetoothPageDeps {
  store: BluetoothPagePort;
  t: (key: string) => string;
  notify: PageNotifier;
  storage: EntryStorage;
  /** The page's route is the current one. */
  onRoute: () => boolean;
  goHome: (replace?: boolean) => Promise<unknown>;
  logger: { warn(...a: unknown[]): void; error(...a: unknown[]): void };
  resetLayout?: () => unknown;
  /** Resumes a pending firmware upgrade of this device; true when one was resumed. */
  resumePendingUpgrade?: () => Promise<boolean>;
}

const errorText = (e: unknown): string =>
  typeof e === 'string' ? e : e && typeof e === 'object' && 'message' in e ? String((e as { message: unknown }).message) : '';

export function createBluetoothConfigPage(deps: BluetoothPageDeps) {
  const { store, t, notify } = deps;
  const wc = reactive(new ConfigWorkingCopy(() => store.getDeviceType, (e) => deps.logger.warn('Configuration comparison failed:', e)));
  const writing = ref(false);
  const active = ref(false);
  const started = ref(false);
  const confirm = reactive({ show: false, type: '', title: '', message: '', icon: '', iconColor: 'primary', confirmColor: 'primary', confirmLabel: '' });
  const dialogs = reactive({
    logs: false,
    preview: false,
    linkTest: false,
    linkTestMode: 'lorawan' as 'lorawan' | 'script',
    terminal: false,
    transfer: false,
  });
  const previewCommands = ref<string[]>([]);
  const stops: WatchStopHandle[] = [];
  const resetLayout = () => void deps.resetLayout?.();

  const taskRunning = computed(() => store.activeTask !== 'none');
  const hasSnapshot = computed(() => !!store.protocolParam && Object.keys(store.protocolParam).length > 0);
  const shownConnected = computed(() => store.isConnected || store.isInitializing);
  const canDangerActions = computed(() => store.isConnected && !store.isInitializing);
  const hasPendingChanges = computed(() => {
    void JSON.stringify(wc.config);
    try {
      return wc.hasPendingChanges();
    } catch {
      return false;
    }
  });

  // The store's tree keeps the values it last read; after a write the device
  // holds the written settings, so those stand in for the tree's until the next
  // read. Without this the next routine reply would put the old values back
  // into the form (and into an export).
  let written: Record<string, unknown> | null = null;
  const theirs = (tree: ProtocolParam | null) => (tree && written ? (merge_config_patch(tree, written) as never) : tree);
  stops.push(
    watch(
      () => store.protocolParam,
      (tree) => {
        if (!tree) written = null;
        wc.merge_engine_update(theirs(tree));
      },
      { immediate: true, deep: true },
    ),
  );

  // ---- reads ----
  async function readDevice(failureLog: string): Promise<boolean> {
    written = null;
    try {
      const ok = await store.wakeAndRead();
      if (!ok) return false;
      wc.take_snapshot(store.protocolParam);
      resetLayout();
      const resumed = (await deps.resumePendingUpgrade?.().catch(() => false)) ?? false;
      if (!resumed) {
        store.runPostReadStartupSequence().catch((e) => deps.logger.warn(`Post-read startup sequence failed: ${errorText(e)}`));
      }
      return true;
    } catch (error) {
      if (store.isTaskCanceledError(error)) return false;
      deps.logger.error(failureLog, error);
      notify.error(t('bluetooth.read_failed'));
      return false;
    }
  }

  function autoRead(): Promise<boolean> {
    return readDevice('Auto read bluetooth config failed');
  }

  async function read(): Promise<boolean> {
    notify.dismissRestartRequired();
    if (!store.isConnected && !store.isInitializing) {
      notify.warning(t('lifecycleStats.notConnected'));
      return false;
    }
    return readDevice('Read bluetooth config failed');
  }

  // ---- edits ----
  function applyChange(change: { path: string; value: unknown }): void {
    wc.apply_change(change);
  }

  function restore(): void {
    wc.restore();
  }

  async function write(): Promise<void> {
    if (writing.value) return;
    if (!hasPendingChanges.value) {
      notify.warning(t('msg.no_changes'));
      return;
    }
    writing.value = true;
    try {
      await store.writeConfig(wc.configForSave() as unknown as ProtocolParam);
      written = pick_config_paths(wc.config, writable_config_paths(wc.config, wc.deviceType));
      wc.mark_saved();
      notify.restartRequired({ onRestart: () => disconnect() });
    } catch (error) {
      if (store.isTaskCanceledError(error)) return;
      deps.logger.error('Write bluetooth config failed', error);
      if (error instanceof ConfigValueError) {
        notify.errorDetail(t('config.save_failed'), `${error.label ? t(error.label) : error.path} (${error.path}): ${error.message}`, 3000);
        return;
      }
      const detail = errorText(error);
      if (detail && detail !== WRITE_FAILED_TEXT) notify.errorDetail(t('config.save_failed'), detail, 3000);
      else notify.error(t('config.save_failed'));
    } finally {
      writing.value = false;
    }
  }

  // The chosen groups of a configuration file go into the working copy only when
  // every value fits this device, and are then written at once; a bad value
  // refuses the whole import, naming its path, before anything is sent.
  const planFits = (plan: unknown): boolean =>
    validate_dtu_round_config(
      plan as never,
      ((store.protocolParam as { dtu_round_capabilities?: never } | null)?.dtu_round_capabilities ??
        (wc.config as { dtu_round_capabilities?: never }).dtu_round_capabilities) as never,
    ).length === 0;

  async function importConfig(partial: Record<string, unknown>): Promise<void> {
    if (writing.value) {
      notify.warning(t('config.transfer_import_failed'));
      return;
    }
    try {
      wc.config = merge_imported_config(wc.config, partial, wc.deviceType, planFits);
    } catch (error) {
      deps.logger.warn(`Import config failed: ${errorText(error)}`);
      notify.errorDetail(t('config.transfer_import_failed'), errorText(error), 3000);
      return;
    }
    await write();
  }

  function preview(): void {
    try {
      const list = store.buildWriteCommands(wc.configForSave() as unknown as ProtocolParam);
      if (list.length === 0) {
        notify.warning(t('config.no_pending_changes'));
        return;
      }
      previewCommands.value = list;
      dialogs.preview = true;
    } catch (error) {
      deps.logger.error('Generate bluetooth save commands failed', error);
      notify.error(t('config.generate_commands_failed'));
    }
  }

  // ---- device actions ----
  function forgetDevice(): void {
    written = null;
    wc.rememberedType = 0;
    store.clearProtocolSnapshot();
    resetLayout();
  }

  function askFactoryReset(): void {
    Object.assign(confirm, {
      show: true,
      type: 'reset',
      title: t('common.confirm'),
      message: t('config.confirm_reset'),
      icon: 'warning',
      iconColor: 'negative',
      confirmColor: 'negative',
      confirmLabel: t('ui.button.reset'),
    });
  }

  async function confirmFactoryReset(): Promise<void> {
    confirm.show = false;
    notify.dismissRestartRequired();
    try {
      await store.factoryReset();
      forgetDevice();
      notify.success(t('config.reset_success'));
      await deps.goHome(true);
      await store.disconnect();
    } catch (error) {
      if (store.isTaskCanceledError(error)) return;
      deps.logger.error('Bluetooth reset failed', error);
      notify.error(t('config.reset_failed'));
    }
  }

  async function reboot(): Promise<void> {
    notify.dismissRestartRequired();
    try {
      await store.reboot();
      forgetDevice();
      notify.success(t('config.restart_success'));
      await store.disconnect();
    } catch (error) {
      if (store.isTaskCanceledError(error)) return;
      deps.logger.error('Bluetooth reboot failed', error);
      notify.error(t('config.restart_failed'));
    }
  }

  /** Leaving the device from this page restarts it first, which applies what was written. */
  async function disconnect(): Promise<void> {
    notify.dismissRestartRequired();
    if (!store.isConnected) return;
    try {
      await store.reboot();
    } catch (error) {
      deps.logger.warn('Reboot before disconnect failed:', error);
    }
    try {
      await store.disconnect();
    } catch (error) {
      deps.logger.warn('Disconnect failed:', error);
    }
  }

  async function relayControl(request: { relayIndex: number; action: number; done?: () => void }): Promise<void> {
    try {
      await store.rtuRelayControl(request.relayIndex, request.action);
    } catch (error) {
      deps.logger.error(`RTU relay control failed: ${errorText(error)}`);
      notify.error(errorText(error));
    } finally {
      request.done?.();
    }
  }

  function closeOverlays(): void {
    dialogs.logs = false;
    dialogs.preview = false;
    dialogs.linkTest = false;
    dialogs.terminal = false;
    dialogs.transfer = false;
  }

  // ---- entry and link watch ----
  function takeFlag(key: string): string | null {
    try {
      const value = deps.storage.getItem(key);
      deps.storage.removeItem(key);
      return value;
    } catch {
      return null;
    }
  }

  async function enter(): Promise<void> {
    if (!started.value) {
      started.value = true;
      store.initRuntime();
    }
    active.value = true;
    const fromHome = takeFlag(ENTRY_FROM_HOME_KEY) === '1';
    const forceDialog = takeFlag(FORCE_DIALOG_KEY) === '1';
    if (!deps.onRoute() || !fromHome) return;
    if (forceDialog) {
      if (!store.isConnected) store.devices = [];
      return;
    }
    if (store.isConnected && !taskRunning.value && store.consumePendingAutoRead()) await autoRead();
  }

  function leave(): void {
    notify.dismissRestartRequired();
    active.value = false;
    closeOverlays();
  }

  stops.push(
    watch(
      () => store.isConnected,
      (up, before) => {
        if (!active.value || !deps.onRoute()) return;
        if (!up && before) {
          if (store.isInitializing) return;
          closeOverlays();
          store.devices = [];
          void deps.goHome();
          return;
        }
        if (up && !before && !taskRunning.value) {
          // On the next turn, so an entry that saw the same connect reads it, not both.
          setTimeout(() => {
            if (store.isConnected && !taskRunning.value && store.consumePendingAutoRead()) void autoRead();
          }, 0);
        }
      },
    ),
  );

  function dispose(): void {
    for (const stop of stops) stop();
  }

  return {
    wc,
    config: computed(() => wc.config),
    configOld: computed(() => wc.configOld),
    deviceType: computed(() => wc.deviceType),
    writing,
    active,
    confirm,
    dialogs,
    previewCommands,
    taskRunning,
    hasSnapshot,
    shownConnected,
    canDangerActions,
    hasPendingChanges,
    applyChange,
    restore,
    read,
    autoRead,
    write,
    importConfig,
    preview,
    askFactoryReset,
    confirmFactoryReset,
    reboot,
    disconnect,
    relayControl,
    closeOverlays,
    enter,
    leave,
    dispose,
  };
}

export type BluetoothConfigPage = ReturnType<typeof createBluetoothConfigPage>;
