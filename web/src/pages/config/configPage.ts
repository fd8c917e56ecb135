// The configuration page's state and operations, for a device on either link
// (serial or Bluetooth): the working and saved copies over the link's tree, the
// operation record, and read, connect, save, restart, factory reset and the
// entry hand-overs. The link is the one difference: what it can do (a serial
// link connects from the page, a Bluetooth one is connected on the home page),
// its texts, and the entry markers the home page leaves for it. Views render
// it and send it their events; it never sends a frame itself.
//
// A working copy belongs to one read of one device on one link session: every
// activation reads before any value is shown, a read that does not complete
// leaves the page marked incomplete, and a save from a copy that another read,
// another device or an earlier link session produced is refused before any frame.
import { computed, nextTick, reactive, ref, watch, type WatchStopHandle } from 'vue';
import { ConfigWorkingCopy, adjustmentText, deepCopy, prepareConfigForSave } from '@/devices/workingCopy';
import { ConfigValueError, collectChanges } from '@/devices/configChanges';
import { getByPath, setByPath } from '@/codec/treePath';
import { deviceTaskErrorText, errorText, isDeviceNotAnsweringError } from '@/utils/errors';
import { DeviceTaskTimeoutError, saveProgressOf } from '@/protocol/session';
import { changedValues } from '@/devices/savedValues';
import { outcomeNeedsNotice, saveOutcomeLines, unconfirmedEdits } from '@/pages/config/saveOutcome';
import { limitRefusalText } from '@/devices/deviceLimits';
import { importRefusalText, merge_imported_config } from '@/devices/configTransfer';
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
import { createOperationRecord } from '@/pages/config/operationRecord';

const SERIAL_CONFIG_READ_FAILED = 'SERIAL_CONFIG_READ_FAILED';
const CONFIG_WRITE_FAILED = 'CONFIG_WRITE_FAILED';
const SERIAL_RESTART_FAILED = 'SERIAL_RESTART_FAILED';
export const HOME_ENTRY_ID = 'serial-config-home-entry';
const SAFE_ENTRY_ID = 'korvanstep-safe-entry';
const ENTRY_READ_DEADLINE_MS = 18000;
const CONNECT_MIN_BUSY_MS = 150;
const ENTRY_FROM_HOME_KEY = 'serial_config_entry_from_home';
const CONNECT_FROM_HOME_KEY = 'serial_config_connect_from_home';
const DELAY_HOME_SCAN_KEY = 'serial_config_delay_home_scan';
export const BLUETOOTH_CONFIG_ROUTE = '/desktop/bluetooth-config';
export const BLUETOOTH_ENTRY_FROM_HOME_KEY = 'bluetooth_config_entry_from_home';
export const BLUETOOTH_FORCE_DIALOG_KEY = 'bluetooth_config_force_dialog';
/** The message of a save refused because its working copy is not the device's latest complete read. */
export const READ_AGAIN_KEY = 'config.read_again_required';
const WRITE_FAILED_TEXT = 'write config failed';

/**
 * A read's bound and, for a link that pauses before it reports the outcome,
 * `onValuesRead`: called once the whole configuration has been read and before
 * that pause, so the values can be shown while it runs.
 */
export interface LinkReadOptions {
  timeoutMs?: number;
  onValuesRead?: () => void;
}

/** What the page needs of a device session, whichever link carries it. */
export interface ConfigLink {
  readonly kind: 'serial' | 'bluetooth';
  readonly connected: boolean;
  /** Connected, and the device left its last heartbeat or request unanswered. */
  readonly silent?: boolean;
  readonly connecting: boolean;
  readonly initializing: boolean;
  readonly activeTask: string;
  readonly protocolParam: ProtocolParam | null;
  readonly deviceType: number;
  /** Reads with the wake first; a link without a separate read reads this way always. */
  wakeAndRead(options: LinkReadOptions): Promise<boolean>;
  readAll(options: LinkReadOptions): Promise<boolean>;
  writeConfig(param: ProtocolParam): Promise<unknown>;
  buildWriteCommands(param: ProtocolParam): string[];
  reboot(): Promise<unknown>;
  factoryReset(): Promise<unknown>;
  disconnect(): Promise<unknown>;
  clearProtocolSnapshot(): void;
  runPostReadStartupSequence(): Promise<unknown>;
  rtuRelayControl(channel: number, action: number): Promise<unknown>;
  cancel(): void;
  isCancelled(error: unknown): boolean;
  /** Serial only: the page's own connect. */
  connect?(translate: ((k: string) => string) | null, options: { silent?: boolean }): Promise<boolean>;
  /** Serial only: ends a running device search (waiting a while for it). */
  stopDetection?(): Promise<void>;
  /** Serial only: searches for the device and connects when exactly one answers; true once connected. */
  detectAndConnect?(): Promise<boolean>;
  /** Bluetooth only: start-up of the session's listeners, the one-shot read after a connect, the candidate list. */
  initRuntime?(): void;
  consumePendingAutoRead?(): boolean;
  clearCandidates?(): void;
  /** Texts that differ by link. The session may toast a read's outcome itself (then `readSuccess` is empty). */
  texts: { notConnected: string; readFailed: string; readSuccess: string };
  /** Restart and disconnect go on when the restart fails (the device is left either way). */
  lenientLeave: boolean;
}

export interface Notifier {
  success(message: string, timeout?: number): unknown;
  warning(message: string, timeout?: number): unknown;
  error(message: string, timeout?: number): unknown;
  errorDetail(message: string, detail: string, timeout?: number): unknown;
  warningDetail(message: string, detail: string, timeout?: number): unknown;
  /** A failure that stays on screen until the engineer closes it. */
  errorUntilClosed(message: string, detail?: string): unknown;
  /** How a save that did not finish ended: stays until closed, offering a re-read. */
  saveOutcome(notice: { kind: 'error' | 'warning'; title: string; detail: string; onRead: () => unknown }): unknown;
  dismissSaveOutcome(): void;
  restartRequired(options: { onRestart: () => unknown }): unknown;
  dismissRestartRequired(): void;
}

interface ConfigPageDeps {
  link: ConfigLink;
  t: (key: string, params?: Record<string, unknown>) => string;
  notify: Notifier;
  storage: EntryStorage;
  isClassic?: () => boolean;
  goHome: (replace?: boolean) => Promise<unknown>;
  /** The page's route is the current one. */
  onRoute: () => boolean;
  logger: { warn(...a: unknown[]): void; error(...a: unknown[]): void };
  /** Returns the layout to its first section. */
  resetLayout?: () => unknown;
  /**
   * The page stays after its own Disconnect: the test harness frees the port
   * with that button and takes it back with Connect on the same page.
   */
  stayAfterOwnDisconnect?: () => boolean;
  /** Resumes a pending firmware upgrade of the device just read; true when one was resumed. */
  resumePendingUpgrade?: () => Promise<boolean>;
  now?: () => number;
  wait?: (ms: number) => Promise<void>;
}

interface ReadOptions {
  silent?: boolean;
  throwOnCancel?: boolean;
  deadlineMs?: number;
  skipWake?: boolean;
}

/** The state of the values on screen: none read yet on this activation, complete, or a read that did not finish. */
type ReadState = 'none' | 'complete' | 'incomplete';

/** Who the tree says the device is: its type and LoRaWAN identifier. */
function deviceIdentity(tree: unknown): string {
  const t = (tree ?? {}) as { info?: { dev_type?: unknown }; lorawan?: { dev_eui?: unknown } };
  const type = Number(t.info?.dev_type ?? 0);
  return type > 0 ? `${type}:${String(t.lorawan?.dev_eui ?? '').toUpperCase()}` : '';
}

interface Origin {
  read: number;
  identity: string;
  session: number;
}

export function createConfigPage(deps: ConfigPageDeps) {
  const { link, t, notify } = deps;
  const isClassic = () => deps.isClassic?.() ?? false;
  const wait = deps.wait ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const wc = reactive(new ConfigWorkingCopy(() => link.deviceType, (e) => deps.logger.warn('Configuration comparison failed:', e)));
  const op = createOperationRecord(deps.now);
  const writing = ref(false);
  const active = ref(false);
  const entryFlag = ref(false);
  const started = ref(false);
  const readState = ref<ReadState>('none');
  const confirm = reactive({ show: false, type: '', title: '', message: '', icon: '', iconColor: 'primary', confirmColor: 'primary', confirmLabel: '' });
  const dialogs = reactive({
    linkTest: false,
    linkTestMode: 'lorawan' as 'lorawan' | 'script',
    channelScan: false,
    preview: false,
    terminal: false,
    decoder: false,
    transfer: false,
    logs: false,
    ota: false,
  });
  const previewCommands = ref<string[]>([]);
  let inflightRead: Promise<boolean> | null = null;
  let ownDisconnect = false;
  const stops: WatchStopHandle[] = [];

  // Where the working copy came from. Every read the link runs (the page's or
  // another's) counts; every time the link comes up starts a new session.
  let readsSeen = 0;
  let session = link.connected ? 1 : 0;
  let origin: Origin | null = null;
  // Set on each activation until a read of this activation succeeds: the copies
  // stay empty rather than show what an earlier visit or another device left.
  let awaitingRead = false;

  const resetLayout = () => void deps.resetLayout?.();

  // ---- derived ----
  const awaitingReadRef = ref(false);
  const setAwaiting = (on: boolean) => {
    awaitingRead = on;
    awaitingReadRef.value = on;
  };
  const hasSnapshot = computed(() => Number(link.protocolParam?.info?.dev_type ?? 0) > 0 && !awaitingReadRef.value);
  const deviceType = computed(() => wc.deviceType);
  const readIncomplete = computed(() => readState.value === 'incomplete');
  const operationReady = computed(
    () => link.connected && hasSnapshot.value && !readIncomplete.value && !link.initializing && link.activeTask === 'none',
  );
  const shownConnected = computed(() => link.connected || link.initializing);
  const linkSilent = computed(() => link.connected && link.silent === true);
  const shownConnecting = computed(() => link.connecting || link.initializing);
  const canDangerActions = computed(() => link.connected && !link.initializing);
  const taskRunning = computed(() => link.activeTask !== 'none');
  // The comparison reads both copies whole, so an edit anywhere in them recomputes it.
  const hasPendingChanges = computed(() => wc.hasPendingChanges());
  const pendingMarker = computed(() => {
    const ready =
      operationReady.value &&
      !link.connecting &&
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
  const busyShown = computed(() => op.record.state === 'busy' || link.activeTask !== 'none' || link.initializing);

  // A read brings a new engine tree with every reply; merging each into the
  // working copy would rebuild and compare the whole form a few dozen times
  // behind the busy overlay. The copies take the tree once the read has ended
  // (the read itself then takes its snapshot); every other update merges at once.
  // After a save the engine's tree holds what the device acknowledged, so it is
  // the one baseline of the comparison, the preview and the save.
  const reading = () => link.activeTask === 'read';
  const follow = (tree: unknown) => {
    if (awaitingRead) return;
    wc.merge_engine_update(tree as never);
  };
  stops.push(
    watch(
      () => link.protocolParam,
      (tree) => {
        if (tree && reading()) return;
        follow(tree);
      },
      { immediate: true, deep: link.kind === 'bluetooth' },
    ),
    watch(reading, (now) => {
      if (now) readsSeen += 1;
      else follow(link.protocolParam);
    }),
    watch(
      () => link.connected,
      (now, before) => {
        if (now && !before) session += 1;
      },
    ),
  );

  // ---- copies ----
  function applyChange(change: { path: string; value: unknown }): void {
    wc.applyChange(change);
  }
  function applyPartial(partial: object): void {
    wc.applyPartial(partial);
  }
  function restore(): void {
    wc.restore();
  }
  function takeSnapshot(): void {
    setAwaiting(false);
    wc.takeSnapshot(link.protocolParam);
    origin = { read: readsSeen, identity: deviceIdentity(link.protocolParam), session };
    readState.value = 'complete';
    // The device has been read: the outcome of the cut save has been answered.
    notify.dismissSaveOutcome();
    restoreCarried();
  }
  function clearSnapshot(): void {
    wc.rememberedType = 0;
    origin = null;
    link.clearProtocolSnapshot();
    wc.merge_engine_update(null);
    resetLayout();
  }
  /** Empties both copies until the next complete read. */
  function forgetValues(): void {
    setAwaiting(true);
    origin = null;
    readState.value = 'none';
    wc.merge_engine_update(null);
  }

  /** Why the working copy may not be saved now, as a catalog key; '' when it may. */
  function saveRefusal(): string {
    if (readState.value !== 'complete' || !origin) return READ_AGAIN_KEY;
    if (origin.session !== session || origin.read !== readsSeen) return READ_AGAIN_KEY;
    if (origin.identity !== deviceIdentity(link.protocolParam)) return READ_AGAIN_KEY;
    return '';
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

  function afterRead(): void {
    void (async () => {
      const resumed = (await deps.resumePendingUpgrade?.().catch(() => false)) ?? false;
      if (resumed) return;
      link.runPostReadStartupSequence().catch((e) => deps.logger.warn(`Post-read startup sequence failed: ${errorText(e)}`));
    })();
  }

  async function runRead({ silent = false, throwOnCancel = false, deadlineMs, skipWake = false }: ReadOptions): Promise<boolean> {
    const id = `${Date.now()}-${Math.random().toString(16).slice(2, 10)}`;
    Object.assign(configReadOperation, { id, state: 'busy' });
    if (!link.connected && !link.initializing) {
      configReadOperation.state = 'failed';
      if (!silent) notify.warning(t(link.texts.notConnected));
      return false;
    }
    // Until this read has completed, what is on screen is not the device's.
    if (readState.value === 'complete') readState.value = 'incomplete';
    // The engine starts each read from an empty model: what a read that did
    // not finish leaves there is partly defaults, never shown as the device's.
    const failed = (): false => {
      forgetValues();
      readState.value = 'incomplete';
      return false;
    };
    let shown = false;
    const showValues = () => {
      if (Number(link.protocolParam?.info?.dev_type ?? 0) <= 0) return;
      takeSnapshot();
      resetLayout();
      shown = true;
    };
    try {
      const options = { timeoutMs: deadlineMs, onValuesRead: showValues };
      const ok = skipWake ? await link.readAll(options) : await link.wakeAndRead(options);
      if (ok && Number(link.protocolParam?.info?.dev_type ?? 0) > 0) {
        if (!shown) showValues();
        configReadOperation.state = 'succeeded';
        if (!silent && link.texts.readSuccess) notify.success(t(link.texts.readSuccess));
        afterRead();
        return true;
      }
      if (!silent) {
        deps.logger.warn('Read config returned false without exception');
        notify.error(t(link.texts.readFailed));
      }
      configReadOperation.state = 'failed';
      return failed();
    } catch (error) {
      failed();
      if (link.isCancelled(error)) {
        configReadOperation.state = 'cancelled';
        if (throwOnCancel) throw error;
        return false;
      }
      configReadOperation.state = 'failed';
      deps.logger.error('Read config failed', error);
      if (!silent) notify.error(t(link.texts.readFailed));
      return false;
    }
  }

  async function readAfterEntry(skipWake: boolean, id = op.begin()): Promise<void> {
    try {
      const ok = await read({ silent: true, throwOnCancel: true, deadlineMs: ENTRY_READ_DEADLINE_MS, skipWake });
      if (!ok) throw new Error('read after entry failed');
      resetLayout();
      if (op.finish(id, 'succeeded') && link.texts.readSuccess) notify.success(t(link.texts.readSuccess), 1500);
    } catch (error) {
      if (link.isCancelled(error)) {
        op.finish(id, 'cancelled', OPERATION_CANCELLED);
        return;
      }
      if (!op.finish(id, 'failed', SERIAL_CONFIG_READ_FAILED) || link.kind !== 'serial') return;
      // "Still connected" only while it is: a link lost during the read is not a firmware question.
      notify.error(t(link.connected ? 'msg.read_failed_connected' : link.texts.readFailed));
    }
  }

  // ---- connect ----
  async function connect(): Promise<void> {
    if (!link.connect) {
      await deps.goHome();
      return;
    }
    if (link.connected || link.connecting || link.initializing) return;
    const id = op.begin();
    await nextTick();
    const left = CONNECT_MIN_BUSY_MS - op.sinceBegin();
    if (left > 0) await wait(left);
    if (!op.isCurrent(id)) return;
    let linked = false;
    try {
      linked = await link.connect(t, { silent: true });
      if (!linked) throw new Error('connect failed');
      const ok = await read({ silent: true, throwOnCancel: true });
      if (!ok) throw new Error('read failed');
      if (op.finish(id, 'succeeded')) notify.success(t('msg.read_success'), 1500);
    } catch (error) {
      if (link.isCancelled(error)) {
        op.finish(id, 'cancelled', OPERATION_CANCELLED);
        return;
      }
      if (linked || link.connected) {
        if (op.finish(id, 'failed', SERIAL_CONFIG_READ_FAILED)) notify.error(t('msg.read_failed_connected'));
      } else if (op.finish(id, 'failed', SERIAL_CONNECT_FAILED)) notify.error(t('bluetooth.connectFailed'));
    }
  }

  // The plan is checked against the capabilities the device reported.
  const dtuPlanValid = (config: Record<string, unknown>, plan: unknown): boolean =>
    validate_dtu_round_config(plan as never, (link.protocolParam as { dtu_round_capabilities?: never } | null)?.dtu_round_capabilities ?? (config.dtu_round_capabilities as never)).length === 0;

  // ---- import ----
  /**
   * Why the last import was refused, shown in the transfer dialog, which stays
   * open on it: the engineer may need the whole list of bad fields to mend the
   * file. A fresh object for each refusal, so the same text again is shown again.
   */
  const importRefusal = ref<{ text: string } | null>(null);
  const refuseImport = (text: string) => {
    importRefusal.value = { text };
  };

  // The chosen part of a configuration file goes into the working copy only
  // when every value fits this device; then the dialog closes and it is saved at
  // once. A bad value refuses the whole import, naming every bad field, before
  // anything is sent.
  async function importConfig(partial: Record<string, unknown>): Promise<void> {
    if (writing.value) {
      refuseImport(t('config.transfer_import_failed'));
      return;
    }
    const refusal = saveRefusal();
    if (refusal) {
      refuseImport(t(refusal));
      return;
    }
    let merged: Record<string, unknown>;
    try {
      merged = merge_imported_config(wc.config, partial, wc.deviceType, (plan) => dtuPlanValid(wc.config, plan));
    } catch (error) {
      deps.logger.warn(`Import config failed: ${errorText(error)}`);
      refuseImport(importRefusalText(error, t) ?? limitRefusalText(error, t) ?? errorText(error));
      return;
    }
    try {
      // The writes are built once first: the encoders know what only the device's
      // answers tell (the layout it answered in), and a value they could not
      // write as given refuses the file as the checks above do.
      link.buildWriteCommands(prepareConfigForSave(wc.deviceType, merged) as unknown as ProtocolParam);
    } catch (error) {
      // Any other failure of the build is the save's to report, as it always was.
      const text = limitRefusalText(error, t);
      if (text !== null) {
        deps.logger.warn(`Import config failed: ${errorText(error)}`);
        refuseImport(text);
        return;
      }
    }
    importRefusal.value = null;
    dialogs.transfer = false;
    wc.config = merged;
    await save();
  }

  // ---- save ----
  /** The writes a save would send now: the one comparison behind Save, its preview and "No changes to save". */
  const pendingWrites = () => collectChanges(link.protocolParam ?? {}, prepareConfigForSave(wc.deviceType, wc.config));

  /**
   * The device took the values at these paths: the saved copy follows the
   * engine's tree, and the working copy shows what was written there (the form
   * a save prepares, a committed plan with its revision). Other edits stay pending.
   */
  function takeWritten(paths: readonly string[]): void {
    const tree = link.protocolParam as unknown as Record<string, unknown> | null;
    if (!tree || !link.connected) return;
    wc.merge_engine_update(tree);
    for (const path of paths) setByPath(wc.config, path, deepCopy(getByPath(tree, path)));
  }

  // The edits of a save that the lost link cut short, which the device did not
  // confirm: they come back into the form after the next read of that device,
  // which then shows which of them it holds and which are still to be saved.
  function carryUnconfirmed(identity: string, edits: { path: string; value: unknown }[], written: readonly string[]): void {
    const values = edits.filter((e) => !written.some((w) => e.path === w || e.path.startsWith(`${w}.`) || e.path.startsWith(`${w}[`)));
    unconfirmedEdits.keep(link.kind, { identity, values });
  }

  function restoreCarried(): void {
    const values = unconfirmedEdits.take(link.kind, deviceIdentity(link.protocolParam));
    if (!values) return;
    for (const { path, value } of values) setByPath(wc.config, path, deepCopy(value));
    if (wc.hasPendingChanges()) notify.warning(t('config.save_edits_restored'), 6000);
  }

  /** The re-read a save outcome offers: on this page while its link is up. */
  function readAgainAfterSave(): void {
    if (!active.value || !link.connected) {
      notify.warning(t(link.texts.notConnected));
      return;
    }
    void read();
  }

  function tellOutcome(kind: 'error' | 'warning', title: string, lines: string[]): void {
    notify.saveOutcome({ kind, title, detail: lines.join('\n'), onRead: readAgainAfterSave });
  }

  async function save(): Promise<void> {
    if (writing.value) return;
    // A copy that is not the device's latest complete read would write values the device does not hold.
    const refusal = saveRefusal();
    if (refusal) {
      notify.error(t(refusal), 3000);
      return;
    }
    let nothing: boolean;
    try {
      nothing = pendingWrites().length === 0;
    } catch (error) {
      // The save itself names what cannot be compared.
      deps.logger.warn('Configuration comparison failed:', error);
      nothing = false;
    }
    if (nothing) {
      notify.warning(t('msg.no_changes'));
      return;
    }
    // A value the save would change on its own is put on screen first; the engineer saves again.
    const adjusted = wc.applyPageAdjustments();
    if (adjusted.length > 0) {
      notify.warning(`${t('config.limit.adjusted_title')}\n${adjustmentText(adjusted, t)}`, 8000);
      return;
    }
    const id = op.begin();
    writing.value = true;
    notify.dismissSaveOutcome();
    // What the engineer changed, kept aside in case the link goes down under the save.
    const identity = deviceIdentity(link.protocolParam);
    const edits = changedValues(wc.configOld as Record<string, unknown>, wc.config as Record<string, unknown>);
    try {
      // Refuses a changed key or identifier of the wrong length before any byte leaves.
      const edited = wc.configForSave();
      const result = (await link.writeConfig(edited as unknown as ProtocolParam)) as { changed?: boolean; written?: string[] } | undefined;
      takeWritten(result?.written ?? []);
      if (!op.finish(id, 'succeeded')) return;
      if (result?.changed !== false) notify.restartRequired({ onRestart: () => restartWithDisconnect() });
    } catch (error) {
      const progress = saveProgressOf(error);
      const linkLost = !link.connected;
      takeWritten(progress?.written ?? []);
      if (progress && linkLost) carryUnconfirmed(identity, edits, progress.written);
      const outcome = saveOutcomeLines(progress, linkLost, t);
      const lasting = outcomeNeedsNotice(progress);
      if (link.isCancelled(error)) {
        op.finish(id, 'cancelled', OPERATION_CANCELLED);
        if (lasting) tellOutcome('warning', t('config.save_cancelled'), outcome);
        else if (outcome.length > 0) notify.warningDetail(t('config.save_cancelled'), outcome.join('\n'), 8000);
        else notify.warning(t('config.save_cancelled'));
        return;
      }
      deps.logger.error('Save configuration failed', error);
      if (!op.finish(id, 'failed', CONFIG_WRITE_FAILED)) return;
      // Refused before its first frame: the device did not answer the wake.
      if (isDeviceNotAnsweringError(error)) {
        notify.errorUntilClosed(t('config.save_failed'), t('config.device_not_answering'));
        return;
      }
      // A failed save is said until the engineer closes it: a notice that fades
      // could leave the page's edits looking saved to one who looked away.
      const limit = limitRefusalText(error, t);
      if (limit) {
        notify.errorUntilClosed(t('config.save_failed'), limit);
        return;
      }
      if (error instanceof ConfigValueError) {
        const name = error.label ? t(error.label) : error.path;
        notify.errorUntilClosed(t('config.save_failed'), `${name} (${error.path}): ${error.message}`);
        return;
      }
      // The time bound's own text is the log's; the page says it in the chosen language.
      const reason = error instanceof DeviceTaskTimeoutError ? t('config.save_timed_out') : errorText(error);
      const lines = [
        ...(reason && reason !== WRITE_FAILED_TEXT ? [reason] : []),
        ...(progress && linkLost ? [t('config.save_link_lost')] : []),
        ...outcome,
      ].filter(Boolean);
      if (lasting) tellOutcome('error', t('config.save_failed'), lines);
      else notify.errorUntilClosed(t('config.save_failed'), lines.length > 0 ? lines.join('\n') : undefined);
    } finally {
      writing.value = false;
    }
  }

  // ---- restart, disconnect, reset ----
  const linkIdle = () => link.connected && !link.connecting && !link.initializing;

  /** A task that failed; one the silent device refused says so, and stays until it is closed. */
  function taskFailed(titleKey: string, error: unknown): void {
    if (isDeviceNotAnsweringError(error)) notify.errorUntilClosed(t(titleKey), t('config.device_not_answering'));
    else notify.error(t(titleKey));
  }

  async function restartWithDisconnect(lenient = link.lenientLeave): Promise<string | null> {
    notify.dismissRestartRequired();
    if (!linkIdle()) return null;
    const id = op.begin();
    // Why the restart did not go out, when the device is left without it.
    let notRestarted: unknown = null;
    try {
      try {
        await link.reboot();
      } catch (error) {
        if (!lenient || link.isCancelled(error)) throw error;
        deps.logger.warn('Reboot before disconnect failed:', error);
        notRestarted = error;
      }
      ownDisconnect = true;
      await link.disconnect();
      clearSnapshot();
      if (!op.finish(id, 'succeeded')) return id;
      // The device was left all the same; what it was not sent is never reported as done.
      if (notRestarted === null) notify.success(t('config.restart_success'));
      else notify.errorUntilClosed(t('config.restart_not_sent'), deviceTaskErrorText(notRestarted, t));
    } catch (error) {
      if (link.isCancelled(error)) op.finish(id, 'cancelled', OPERATION_CANCELLED);
      else {
        deps.logger.warn('Restart with disconnect failed:', error);
        if (op.finish(id, 'failed', SERIAL_RESTART_FAILED)) taskFailed('config.restart_failed', error);
      }
    } finally {
      ownDisconnect = false;
    }
    return id;
  }

  async function restart(): Promise<void> {
    if (!isClassic()) {
      await restartWithDisconnect(false);
      return;
    }
    notify.dismissRestartRequired();
    if (!linkIdle()) return;
    const id = op.begin();
    try {
      clearSnapshot();
      await link.reboot();
      if (op.finish(id, 'succeeded')) notify.success(t('config.restart_success'));
    } catch (error) {
      if (link.isCancelled(error)) op.finish(id, 'cancelled', OPERATION_CANCELLED);
      else if (op.finish(id, 'failed', SERIAL_RESTART_FAILED)) taskFailed('config.restart_failed', error);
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

  // After a reset the device holds its defaults; the page leaves for home
  // (replacing its own history entry, so Back does not return to a page about
  // settings that no longer exist) before the link closes.
  async function confirmFactoryReset(): Promise<void> {
    confirm.show = false;
    notify.dismissRestartRequired();
    const classic = isClassic();
    try {
      if (classic) clearSnapshot();
      await link.factoryReset();
      clearSnapshot();
      notify.success(t('config.reset_success'));
      if (classic) return;
      if (link.kind === 'serial') deps.storage.setItem(DELAY_HOME_SCAN_KEY, '1');
      await deps.goHome(true);
      try {
        await link.disconnect();
      } catch (error) {
        if (link.kind === 'serial') deps.storage.removeItem(DELAY_HOME_SCAN_KEY);
        deps.logger.warn('Disconnect after factory reset failed:', error);
      }
    } catch (error) {
      if (link.isCancelled(error)) return;
      deps.logger.error('Factory reset failed:', error);
      taskFailed('config.reset_failed', error);
    }
  }

  async function relayControl(request: { relayIndex: number; action: number; done?: () => void }): Promise<void> {
    try {
      await link.rtuRelayControl(request.relayIndex, request.action);
    } catch (error) {
      deps.logger.error(`RTU relay control failed: ${errorText(error)}`);
      notify.error(deviceTaskErrorText(error, t));
    } finally {
      request.done?.();
    }
  }

  function preview(): void {
    try {
      const list = link.buildWriteCommands(wc.configForSave() as unknown as ProtocolParam);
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
    link.cancel();
  }

  function closeDialogs(): void {
    confirm.show = false;
    dialogs.linkTest = false;
    dialogs.channelScan = false;
    dialogs.preview = false;
    dialogs.terminal = false;
    dialogs.decoder = false;
    dialogs.transfer = false;
    dialogs.logs = false;
    dialogs.ota = false;
  }

  // ---- entry ----
  function takeFlag(key: string): boolean {
    try {
      const on = deps.storage.getItem(key) === '1';
      deps.storage.removeItem(key);
      return on;
    } catch {
      return false;
    }
  }

  async function openFromHome(connectDirectly: boolean): Promise<void> {
    if (entryFlag.value) return;
    entryFlag.value = true;
    try {
      if (link.connected) {
        await readAfterEntry(false);
        return;
      }
      if (!connectDirectly && link.detectAndConnect) {
        await detectFromHome(link.detectAndConnect);
        return;
      }
      await link.stopDetection?.();
      let linked = false;
      try {
        linked = (await link.connect?.(t, { silent: true })) ?? false;
      } catch {
        linked = false;
      }
      if (!linked) {
        await link.disconnect().catch(() => undefined);
        notify.error(t('bluetooth.connectFailed'));
        return;
      }
      await readAfterEntry(false);
    } finally {
      entryFlag.value = false;
    }
  }

  // Nothing connected on arrival and no port to connect to directly: the
  // device is looked for, and a single one that answers is connected and read.
  async function detectFromHome(detectAndConnect: () => Promise<boolean>): Promise<void> {
    let linked = false;
    try {
      linked = await detectAndConnect();
    } catch (error) {
      deps.logger.error('Auto detect failed', error);
      notify.error(t('desktop.serialAssistantPage.connectFailed'));
      return;
    }
    // Read as after any entry: the same operation record, deadline and texts.
    if (linked && active.value) await readAfterEntry(false);
  }

  const canReadNow = () => link.connected && !link.initializing && link.activeTask === 'none';

  async function enterSerial(): Promise<void> {
    const fromHome = takeFlag(ENTRY_FROM_HOME_KEY);
    const connectDirectly = takeFlag(CONNECT_FROM_HOME_KEY);
    if (fromHome) entryFlag.value = false;
    const home = consumeHomeConfigEntry(deps.storage);
    const safe = consumeSafeBoundConfigEntry(deps.storage);
    if (safe) {
      if (safe.state !== 'ready') {
        op.set(SAFE_ENTRY_ID, safe.state, safe.state, safe.errorCode);
        return;
      }
      // The safe-bound start has just read the device itself.
      op.set(SAFE_ENTRY_ID, 'busy', 'none');
      await nextTick();
      if (Number(link.protocolParam?.info?.dev_type ?? 0) > 0) takeSnapshot();
      resetLayout();
      const s = safeEntryAutomationState(safe, operationReady.value);
      op.set(SAFE_ENTRY_ID, s.state as 'ready' | 'failed', s.result as 'none' | 'failed', s.errorCode);
      return;
    }
    if (home) {
      if (home.state === 'connected') {
        // The home page's connect is handed over under its own id; the read is an operation of its own.
        op.set(HOME_ENTRY_ID, 'busy', 'none');
        await readAfterEntry(true);
      } else op.set(HOME_ENTRY_ID, home.state, home.state, home.errorCode);
      return;
    }
    if (fromHome && deps.onRoute() && !link.initializing) {
      await openFromHome(connectDirectly);
      return;
    }
    if (deps.onRoute() && canReadNow()) await readAfterEntry(false);
  }

  async function enterBluetooth(): Promise<void> {
    const fromHome = takeFlag(BLUETOOTH_ENTRY_FROM_HOME_KEY);
    const forceDialog = takeFlag(BLUETOOTH_FORCE_DIALOG_KEY);
    if (!deps.onRoute()) return;
    if (fromHome && forceDialog) {
      if (!link.connected) link.clearCandidates?.();
      return;
    }
    if (!canReadNow()) return;
    // The session's one-shot read after a connect is this one.
    link.consumePendingAutoRead?.();
    await readAfterEntry(false);
  }

  /** Each activation of the page, the first one included. */
  async function enter(): Promise<void> {
    if (!started.value) {
      started.value = true;
      link.initRuntime?.();
    }
    active.value = true;
    // Nothing from an earlier visit is shown: the copies wait for this activation's read.
    forgetValues();
    if (link.kind === 'serial') await enterSerial();
    else await enterBluetooth();
  }

  function leave(): void {
    notify.dismissRestartRequired();
    active.value = false;
    entryFlag.value = false;
    closeDialogs();
  }

  // Link loss: the dialogs close; the modern layout returns home, the classic one stays.
  // A link that comes up while the page is shown is read (once: the session's pending read).
  stops.push(
    watch(
      () => link.connected,
      (now, before) => {
        if (!active.value || !deps.onRoute()) return;
        if (now && !before) {
          if (!link.consumePendingAutoRead) return;
          // On the next turn, so an entry that saw the same connect reads it, not both.
          setTimeout(() => {
            if (canReadNow() && link.consumePendingAutoRead?.()) void readAfterEntry(false);
          }, 0);
          return;
        }
        if (!before || now) return;
        if (link.kind === 'bluetooth' && link.initializing) return;
        closeDialogs();
        if (readState.value === 'complete') readState.value = 'none';
        // The modern layout leaves for home whenever its link goes down, its own
        // Disconnect included; the classic one stays and shows the closed link.
        if (isClassic() || (ownDisconnect && deps.stayAfterOwnDisconnect?.())) return;
        link.clearCandidates?.();
        if (link.kind === 'serial') {
          try {
            deps.storage.setItem(DELAY_HOME_SCAN_KEY, '1');
          } catch {
            // The home page then scans at once.
          }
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
  const configSnapshot = () => deepCopy(wc.config);

  return {
    link,
    importConfig,
    importRefusal,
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
    readState,
    readIncomplete,
    operationReady,
    shownConnected,
    linkSilent,
    shownConnecting,
    canDangerActions,
    taskRunning,
    hasPendingChanges,
    pendingMarker,
    busyShown,
    saveRefusal,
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

export type ConfigPage = ReturnType<typeof createConfigPage>;

/**
 * The DTU round test-result cache rule: a result stays valid only for the plan,
 * ports and device it ran against, and only while that device is still the one
 * on the link and no read runs.
 */
export function bindRoundTestCache(cache: { clear(): void }, page: ConfigPage): WatchStopHandle[] {
  return [
    watch(
      () => {
        const c = page.config.value as Record<string, unknown> | null;
        return JSON.stringify([c?.dtu_round, c?.uart, c?.script, c?.info]);
      },
      () => cache.clear(),
    ),
    watch(
      () => !page.link.connected || page.link.activeTask === 'read' || page.link.initializing,
      (stale) => {
        if (stale) cache.clear();
      },
    ),
  ];
}
