// The serial configuration page's state and operations: the working and saved
// copies over the device session's tree, the operation record, and read,
// connect, save, restart, factory reset and the entry hand-overs. Views render
// it and send it their events; it never sends a frame itself.
import { computed, nextTick, reactive, ref, watch, type WatchStopHandle } from 'vue';
import { ConfigWorkingCopy, adjustment_text, deep_copy } from '@/devices/workingCopy';
import { ConfigValueError } from '@/devices/configChanges';
import { refusal_text } from '@/devices/deviceLimits';
import { merge_config_patch, merge_imported_config, pick_config_paths, writable_config_paths } from '@/devices/configTransfer';
import { validate_dtu_round_config } from '@/devices/dtuRound';
import type { ProtocolParam } from '@/devices/model/protocolParam';
import { configDisconnectOperation, configReadOperation } from '@/stores/configOperations';
import {
  OPERATION_CANCELLED,
  SERIAL_CONNECT_FAILED,
  consumeHomeConfigEntry,
  consumeSafeBoundConfigEntry,
  safeEntryAutomationState,
  type EntryStorage,
} from '@/modules/serialConfigHomeEntry';
import { createOperationRecord } from './operationRecord';

export const SERIAL_CONFIG_READ_FAILED = 'SERIAL_CONFIG_READ_FAILED';
export const CONFIG_WRITE_FAILED = 'CONFIG_WRITE_FAILED';
export const SERIAL_RESTART_FAILED = 'SERIAL_RESTART_FAILED';
export const HOME_ENTRY_ID = 'serial-config-home-entry';
export const SAFE_ENTRY_ID = 'korvanstep-safe-entry';
export const ENTRY_READ_DEADLINE_MS = 18000;
export const CONNECT_MIN_BUSY_MS = 150;
export const ENTRY_FROM_HOME_KEY = 'serial_config_entry_from_home';
export const CONNECT_FROM_HOME_KEY = 'serial_config_connect_from_home';
export const DELAY_HOME_SCAN_KEY = 'serial_config_delay_home_scan';
const WRITE_FAILED_TEXT = 'write config failed';

/** What the page needs of the serial session store. */
export interface SerialSessionPort {
  readonly connected: boolean;
  readonly connecting: boolean;
  readonly isInitializing: boolean;
  readonly activeTask: string;
  readonly protocolParam: ProtocolParam | null;
  readonly getDeviceType: number;
  connectSerial(translate: ((k: string) => string) | null, options: { silent?: boolean }): Promise<boolean>;
  disconnect(): Promise<unknown>;
  wakeAndRead(options: { timeoutMs?: number }): Promise<boolean>;
  readAll(options: { timeoutMs?: number }): Promise<boolean>;
  writeConfig(param: ProtocolParam): Promise<{ changed: boolean; count: number }>;
  reboot(): Promise<boolean>;
  factoryReset(): Promise<boolean>;
  clearProtocolSnapshot(): void;
  runPostReadStartupSequence(): Promise<unknown>;
  rtuRelayControl(channel: number, action: number): Promise<unknown>;
  buildWriteCommands(param: ProtocolParam): string[];
  cancelCurrentTask(): void;
}

export interface Notifier {
  success(message: string, timeout?: number): unknown;
  warning(message: string, timeout?: number): unknown;
  error(message: string, timeout?: number): unknown;
  errorDetail(message: string, detail: string, timeout?: number): unknown;
  restartRequired(options: { onRestart: () => unknown }): unknown;
  dismissRestartRequired(): void;
}

export interface PageDeps {
  serial: SerialSessionPort;
  t: (key: string, params?: Record<string, unknown>) => string;
  notify: Notifier;
  storage: EntryStorage;
  isClassic: () => boolean;
  goHome: () => Promise<unknown>;
  /** The page's route is the current one. */
  onRoute: () => boolean;
  isCancelled: (error: unknown) => boolean;
  logger: { warn(...a: unknown[]): void; error(...a: unknown[]): void };
  /** Returns the layout to its first section. */
  resetLayout?: () => unknown;
  now?: () => number;
  wait?: (ms: number) => Promise<void>;
}

export interface ReadOptions {
  silent?: boolean;
  throwOnCancel?: boolean;
  deadlineMs?: number;
  skipWake?: boolean;
}

const errorText = (e: unknown, fallback = ''): string =>
  typeof e === 'string' ? e : e instanceof Error ? e.message : e && typeof e === 'object' && 'message' in e ? String((e as { message: unknown }).message) : fallback;

export function createSerialConfigPage(deps: PageDeps) {
  const { serial, t, notify } = deps;
  const wait = deps.wait ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const wc = reactive(new ConfigWorkingCopy(() => serial.getDeviceType, (e) => deps.logger.warn('Configuration comparison failed:', e)));
  const op = createOperationRecord(deps.now);
  const writing = ref(false);
  const active = ref(false);
  const entryFlag = ref(false);
  const confirm = reactive({ show: false, type: '', title: '', message: '', icon: '', iconColor: 'primary', confirmColor: 'primary', confirmLabel: '' });
  const dialogs = reactive({
    linkTest: false,
    linkTestMode: 'lorawan' as 'lorawan' | 'script',
    channelScan: false,
    preview: false,
    terminal: false,
    decoder: false,
    transfer: false,
  });
  const previewCommands = ref<string[]>([]);
  let inflightRead: Promise<boolean> | null = null;
  let ownDisconnect = false;
  const stops: WatchStopHandle[] = [];

  const resetLayout = () => void deps.resetLayout?.();

  // ---- derived ----
  const hasSnapshot = computed(() => Number(serial.protocolParam?.info?.dev_type ?? 0) > 0);
  const deviceType = computed(() => wc.deviceType);
  const operationReady = computed(() => serial.connected && hasSnapshot.value && !serial.isInitializing && serial.activeTask === 'none');
  const shownConnected = computed(() => serial.connected || serial.isInitializing);
  const shownConnecting = computed(() => serial.connecting || serial.isInitializing);
  const canDangerActions = computed(() => serial.connected && !serial.isInitializing);
  const hasPendingChanges = computed(() => {
    void JSON.stringify(wc.config);
    return wc.hasPendingChanges();
  });
  const pendingMarker = computed(() => {
    const ready =
      operationReady.value &&
      !serial.connecting &&
      !writing.value &&
      op.record.state !== 'busy' &&
      configReadOperation.state !== 'busy' &&
      Number((wc.config.info as { dev_type?: unknown } | undefined)?.dev_type ?? 0) > 0 &&
      Number((wc.configOld.info as { dev_type?: unknown } | undefined)?.dev_type ?? 0) > 0;
    if (!ready) return 'unknown';
    try {
      return hasPendingChanges.value ? 'dirty' : 'clean';
    } catch {
      return 'unknown';
    }
  });
  const busyShown = computed(() => op.record.state === 'busy' || serial.activeTask !== 'none' || serial.isInitializing);

  // A read brings a new engine tree with every reply; merging each into the
  // working copy would rebuild and compare the whole form a few dozen times
  // behind the busy overlay. The copies take the tree once the read has ended
  // (the read itself then takes its snapshot); every other update merges at once.
  const reading = () => serial.activeTask === 'read';
  // The engine's tree keeps the values it last read; after a save the device
  // holds the written settings, so those stand in for the tree's until the
  // next read. Without this, the next tree (a routine status reply) would
  // put the old values back into the form.
  let written: Record<string, unknown> | null = null;
  const theirs = (tree: unknown) => (tree && written ? (merge_config_patch(tree, written) as never) : (tree as never));
  stops.push(
    watch(
      () => serial.protocolParam,
      (tree) => {
        if (tree && reading()) return;
        if (!tree) written = null;
        wc.merge_engine_update(theirs(tree));
      },
      { immediate: true },
    ),
    watch(reading, (now) => {
      if (now) written = null;
      else wc.merge_engine_update(theirs(serial.protocolParam));
    }),
  );

  // ---- copies ----
  function applyChange(change: { path: string; value: unknown }): void {
    wc.apply_change(change);
  }
  function applyPartial(partial: object): void {
    wc.apply_partial(partial);
  }
  function restore(): void {
    wc.restore();
  }
  function takeSnapshot(): void {
    written = null;
    wc.take_snapshot(serial.protocolParam);
  }
  function clearSnapshot(): void {
    wc.rememberedType = 0;
    serial.clearProtocolSnapshot();
    wc.merge_engine_update(null);
    resetLayout();
  }

  // ---- read ----
  function read(options: ReadOptions = {}): Promise<boolean> {
    notify.dismissRestartRequired();
    if (inflightRead) return inflightRead;
    inflightRead = runRead(options).finally(() => {
      inflightRead = null;
    });
    return inflightRead;
  }

  async function runRead({ silent = false, throwOnCancel = false, deadlineMs, skipWake = false }: ReadOptions): Promise<boolean> {
    const id = `${Date.now()}-${Math.random().toString(16).slice(2, 10)}`;
    Object.assign(configReadOperation, { id, state: 'busy' });
    if (!serial.connected && !serial.isInitializing) {
      configReadOperation.state = 'failed';
      if (!silent) notify.warning(t('desktop.serialAssistantPage.notConnected'));
      return false;
    }
    try {
      const ok = skipWake ? await serial.readAll({ timeoutMs: deadlineMs }) : await serial.wakeAndRead({ timeoutMs: deadlineMs });
      if (ok) {
        takeSnapshot();
        resetLayout();
        configReadOperation.state = hasSnapshot.value ? 'succeeded' : 'failed';
        if (!silent) notify.success(t('msg.read_success'));
        serial.runPostReadStartupSequence().catch((e) => deps.logger.warn(`Post-read startup sequence failed: ${errorText(e)}`));
        return true;
      }
      if (!silent) {
        deps.logger.warn('Read config returned false without exception');
        notify.error(t('msg.read_failed'));
      }
      configReadOperation.state = 'failed';
      return false;
    } catch (error) {
      if (deps.isCancelled(error)) {
        configReadOperation.state = 'cancelled';
        if (throwOnCancel) throw error;
        return false;
      }
      configReadOperation.state = 'failed';
      deps.logger.error('Read config failed', error);
      if (!silent) notify.error(t('msg.read_failed'));
      return false;
    }
  }

  async function readAfterEntry(skipWake: boolean, id = op.begin()): Promise<void> {
    try {
      const ok = await read({ silent: true, throwOnCancel: true, deadlineMs: ENTRY_READ_DEADLINE_MS, skipWake });
      if (!ok) throw new Error('read after entry failed');
      resetLayout();
      if (op.finish(id, 'succeeded')) notify.success(t('msg.read_success'), 1500);
    } catch (error) {
      if (deps.isCancelled(error)) {
        op.finish(id, 'cancelled', OPERATION_CANCELLED);
        return;
      }
      if (op.finish(id, 'failed', SERIAL_CONFIG_READ_FAILED)) notify.error(t('msg.read_failed_connected'));
    }
  }

  // ---- connect ----
  async function connect(): Promise<void> {
    if (serial.connected || serial.connecting || serial.isInitializing) return;
    const id = op.begin();
    await nextTick();
    const left = CONNECT_MIN_BUSY_MS - op.sinceBegin();
    if (left > 0) await wait(left);
    if (!op.isCurrent(id)) return;
    let linked = false;
    try {
      linked = await serial.connectSerial(t, { silent: true });
      if (!linked) throw new Error('connect failed');
      const ok = await read({ silent: true, throwOnCancel: true });
      if (!ok) throw new Error('read failed');
      if (op.finish(id, 'succeeded')) notify.success(t('msg.read_success'), 1500);
    } catch (error) {
      if (deps.isCancelled(error)) {
        op.finish(id, 'cancelled', OPERATION_CANCELLED);
        return;
      }
      if (linked || serial.connected) {
        if (op.finish(id, 'failed', SERIAL_CONFIG_READ_FAILED)) notify.error(t('msg.read_failed_connected'));
      } else if (op.finish(id, 'failed', SERIAL_CONNECT_FAILED)) notify.error(t('bluetooth.connectFailed'));
    }
  }

  // The plan is checked against the capabilities the device reported.
  const dtu_plan_valid = (config: Record<string, unknown>, plan: unknown): boolean =>
    validate_dtu_round_config(plan as never, (serial.protocolParam as { dtu_round_capabilities?: never } | null)?.dtu_round_capabilities ?? (config.dtu_round_capabilities as never)).length === 0;

  // ---- import ----
  // The chosen part of a configuration file goes into the working copy only
  // when every value fits this device; then it is saved at once. A bad value
  // refuses the whole import, naming its path, before anything is sent.
  async function importConfig(partial: Record<string, unknown>): Promise<void> {
    if (writing.value) {
      notify.warning(t('config.transfer_import_failed'));
      return;
    }
    let merged: Record<string, unknown>;
    try {
      merged = merge_imported_config(wc.config, partial, wc.deviceType, (plan) => dtu_plan_valid(wc.config, plan));
    } catch (error) {
      deps.logger.warn(`Import config failed: ${errorText(error)}`);
      notify.errorDetail(t('config.transfer_import_failed'), refusal_text(error, t) ?? errorText(error), 3000);
      return;
    }
    wc.config = merged;
    await save();
  }

  // ---- save ----
  async function save(): Promise<void> {
    if (writing.value) return;
    if (!hasPendingChanges.value) {
      notify.warning(t('msg.no_changes'));
      return;
    }
    // A value the save would change on its own is put on screen first; the engineer saves again.
    const adjusted = wc.apply_page_adjustments();
    if (adjusted.length > 0) {
      notify.warning(`${t('config.limit.adjusted_title')}\n${adjustment_text(adjusted, t)}`, 8000);
      return;
    }
    const id = op.begin();
    writing.value = true;
    try {
      // Refuses a changed key or identifier of the wrong length before any byte leaves.
      const edited = wc.configForSave();
      await serial.writeConfig(edited as unknown as ProtocolParam);
      written = pick_config_paths(wc.config, writable_config_paths(wc.config, wc.deviceType));
      wc.mark_saved();
      if (op.finish(id, 'succeeded')) notify.restartRequired({ onRestart: () => restartWithDisconnect() });
    } catch (error) {
      if (deps.isCancelled(error)) {
        op.finish(id, 'cancelled', OPERATION_CANCELLED);
        return;
      }
      deps.logger.error('Save configuration failed', error);
      if (!op.finish(id, 'failed', CONFIG_WRITE_FAILED)) return;
      const refusal = refusal_text(error, t);
      if (refusal) {
        notify.errorDetail(t('config.save_failed'), refusal, 3000);
        return;
      }
      if (error instanceof ConfigValueError) {
        const name = error.label ? t(error.label) : error.path;
        notify.errorDetail(t('config.save_failed'), `${name} (${error.path}): ${error.message}`, 3000);
        return;
      }
      const detail = errorText(error);
      if (detail && detail !== WRITE_FAILED_TEXT) notify.errorDetail(t('config.save_failed'), detail, 3000);
      else notify.error(t('config.save_failed'));
    } finally {
      writing.value = false;
    }
  }

  // ---- restart, disconnect, reset ----
  const linkIdle = () => serial.connected && !serial.connecting && !serial.isInitializing;

  async function restartWithDisconnect(): Promise<string | null> {
    notify.dismissRestartRequired();
    if (!linkIdle()) return null;
    const id = op.begin();
    try {
      await serial.reboot();
      ownDisconnect = true;
      await serial.disconnect();
      clearSnapshot();
      if (op.finish(id, 'succeeded')) notify.success(t('config.restart_success'));
    } catch (error) {
      if (deps.isCancelled(error)) op.finish(id, 'cancelled', OPERATION_CANCELLED);
      else {
        deps.logger.warn('Restart with disconnect failed:', error);
        if (op.finish(id, 'failed', SERIAL_RESTART_FAILED)) notify.error(t('config.restart_failed'));
      }
    } finally {
      ownDisconnect = false;
    }
    return id;
  }

  async function restart(): Promise<void> {
    if (!deps.isClassic()) {
      await restartWithDisconnect();
      return;
    }
    notify.dismissRestartRequired();
    if (!linkIdle()) return;
    const id = op.begin();
    try {
      clearSnapshot();
      await serial.reboot();
      if (op.finish(id, 'succeeded')) notify.success(t('config.restart_success'));
    } catch (error) {
      if (deps.isCancelled(error)) op.finish(id, 'cancelled', OPERATION_CANCELLED);
      else if (op.finish(id, 'failed', SERIAL_RESTART_FAILED)) notify.error(t('config.restart_failed'));
    }
  }

  async function disconnect(): Promise<void> {
    const tracked = linkIdle();
    const run = restartWithDisconnect();
    if (tracked) Object.assign(configDisconnectOperation, { id: op.record.id, state: 'busy' });
    const id = await run;
    if (!tracked) return;
    configDisconnectOperation.state = id !== null && op.record.id === id && op.record.result !== 'none' ? op.record.result : 'failed';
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
    const classic = deps.isClassic();
    try {
      if (classic) clearSnapshot();
      await serial.factoryReset();
      clearSnapshot();
      if (!classic) {
        deps.storage.setItem(DELAY_HOME_SCAN_KEY, '1');
        ownDisconnect = true;
        try {
          await serial.disconnect();
        } catch (error) {
          deps.storage.removeItem(DELAY_HOME_SCAN_KEY);
          deps.logger.warn('Disconnect after factory reset failed:', error);
        }
      }
      notify.success(t('config.reset_success'));
      if (!classic) await deps.goHome();
    } catch (error) {
      if (deps.isCancelled(error)) return;
      deps.logger.error('Factory reset failed:', error);
      notify.error(t('config.reset_failed'));
    } finally {
      ownDisconnect = false;
    }
  }

  async function relayControl(request: { relayIndex: number; action: number; done?: () => void }): Promise<void> {
    try {
      await serial.rtuRelayControl(request.relayIndex, request.action);
    } catch (error) {
      deps.logger.error(`RTU relay control failed: ${errorText(error)}`);
      notify.error(errorText(error));
    } finally {
      request.done?.();
    }
  }

  function preview(): void {
    try {
      const list = serial.buildWriteCommands(wc.configForSave() as unknown as ProtocolParam);
      if (list.length === 0) {
        notify.warning(t('config.no_pending_changes'));
        return;
      }
      previewCommands.value = list;
      dialogs.preview = true;
    } catch (error) {
      deps.logger.error('Generating commands failed', error);
      notify.error(t('config.generate_commands_failed'));
    }
  }

  function cancelTask(): void {
    serial.cancelCurrentTask();
  }

  function closeDialogs(): void {
    confirm.show = false;
    dialogs.linkTest = false;
    dialogs.channelScan = false;
    dialogs.preview = false;
    dialogs.terminal = false;
    dialogs.decoder = false;
    dialogs.transfer = false;
  }

  // ---- entry ----
  function readFlag(key: string): boolean {
    try {
      const on = deps.storage.getItem(key) === '1';
      deps.storage.removeItem(key);
      return on;
    } catch {
      return false;
    }
  }

  async function openFromHome(): Promise<void> {
    if (entryFlag.value) return;
    entryFlag.value = true;
    try {
      if (serial.connected) {
        await readAfterEntry(false);
        return;
      }
      let linked = false;
      try {
        linked = await serial.connectSerial(t, { silent: true });
      } catch {
        linked = false;
      }
      if (!linked) {
        await serial.disconnect().catch(() => undefined);
        notify.error(t('bluetooth.connectFailed'));
        return;
      }
      await readAfterEntry(false);
    } finally {
      entryFlag.value = false;
    }
  }

  async function enter(): Promise<void> {
    active.value = true;
    const fromHome = readFlag(ENTRY_FROM_HOME_KEY);
    readFlag(CONNECT_FROM_HOME_KEY);
    const home = consumeHomeConfigEntry(deps.storage);
    const safe = consumeSafeBoundConfigEntry(deps.storage);
    if (safe) {
      if (safe.state !== 'ready') {
        op.set(SAFE_ENTRY_ID, safe.state, safe.state, safe.errorCode);
        return;
      }
      op.set(SAFE_ENTRY_ID, 'busy', 'none');
      await nextTick();
      takeSnapshot();
      resetLayout();
      const s = safeEntryAutomationState(safe, operationReady.value);
      op.set(SAFE_ENTRY_ID, s.state as 'ready' | 'failed', s.result as 'none' | 'failed', s.errorCode);
      return;
    }
    if (home) {
      if (home.state === 'connected') {
        op.set(HOME_ENTRY_ID, 'busy', 'none');
        await readAfterEntry(true, HOME_ENTRY_ID);
      } else op.set(HOME_ENTRY_ID, home.state, home.state, home.errorCode);
      return;
    }
    if (fromHome && deps.onRoute() && !serial.isInitializing) {
      await openFromHome();
      return;
    }
    if (deps.onRoute() && serial.connected && !hasSnapshot.value && !serial.isInitializing && serial.activeTask === 'none') {
      await readAfterEntry(false);
    }
  }

  function leave(): void {
    notify.dismissRestartRequired();
    active.value = false;
    entryFlag.value = false;
    closeDialogs();
  }

  // Link loss: the dialogs close; the modern layout returns home, the classic one stays.
  stops.push(
    watch(
      () => serial.connected,
      (now, before) => {
        if (!before || now || !active.value || !deps.onRoute()) return;
        closeDialogs();
        if (deps.isClassic() || ownDisconnect) return;
        try {
          deps.storage.setItem(DELAY_HOME_SCAN_KEY, '1');
        } catch {
          // The home page then scans at once.
        }
        void deps.goHome();
      },
    ),
  );

  function dispose(): void {
    op.dispose();
    for (const stop of stops) stop();
  }

  const config = computed(() => wc.config);
  const configOld = computed(() => wc.configOld);
  const configSnapshot = () => deep_copy(wc.config);

  return {
    importConfig,
    wc,
    config,
    configOld,
    configSnapshot,
    operation: op.record,
    readRecord: configReadOperation,
    disconnectRecord: configDisconnectOperation,
    writing,
    active,
    confirm,
    dialogs,
    previewCommands,
    hasSnapshot,
    deviceType,
    operationReady,
    shownConnected,
    shownConnecting,
    canDangerActions,
    hasPendingChanges,
    pendingMarker,
    busyShown,
    applyChange,
    applyPartial,
    restore,
    read,
    readAfterEntry,
    connect,
    save,
    restart,
    restartWithDisconnect,
    disconnect,
    askFactoryReset,
    confirmFactoryReset,
    relayControl,
    preview,
    cancelTask,
    closeDialogs,
    enter,
    leave,
    dispose,
  };
}

export type SerialConfigPage = ReturnType<typeof createSerialConfigPage>;
