// The one object through which the serial and the Bluetooth stores reach a device:
// it owns the link's transport and the one record of the link's state (stores and
// pages derive theirs from it), builds and keeps the protocol engine on the link,
// keeps snapshots of the engine's state and model for the pages, remembers the
// options of the devices it connected to, and forwards the device operations.
import { collectChanges, type ConfigChange } from '../../devices/configChanges';
import type { DtuRoundResult } from '../../devices/dtuRound';
import { ProtocolParam } from '../../devices/model/protocolParam';
import { ProtocolManager } from '../engine';
import type { LifecycleStats } from '../operations/lifecycle';
import { outcomeLabelOf } from '../operations/saveSequence';
import type { PostReadStartupResult } from '../operations/readSequence';
import { delay } from '../requestQueue';
import { DEVICE_NOT_ANSWERING_TEXT, errorText } from '../../utils/errors';
import { TransportConnectionState } from '../transport';
import { DeviceState, type ProtocolLogger, type ProtocolNotify, type TranslateFn } from '../types';
import { activeTransportHub } from './activeTransportHub';
import { loadStoredDevices, persistStoredDevices } from './storage';
import {
  DeviceTaskTimeoutError,
  LONG_TASK_TIMEOUT_TEXT,
  defaultLongTaskTimeoutMs,
  type LongTaskKind,
} from './timeBounds';
import {
  BLUETOOTH_STORAGE_KEYS,
  type DeviceScanner,
  type DeviceSessionOptions,
  type ScannedDevice,
  type SessionState,
  type SessionStorage,
  type SessionStorageKeys,
  type SessionTransport,
} from './types';

export const PROTOCOL_NOT_INITIALIZED = 'Protocol not initialized';
export const DEVICE_NOT_CONNECTED = 'Device not connected';
const MISSING_DEVICE_ID = 'Missing device id';
const WRITE_CONFIG_FAILED = 'write config failed';
const WAKE_SETTLE_MS = 100;
const DEFAULT_SCAN_SECONDS = 3;

interface InitResult {
  wakeOk: boolean;
  readOk: boolean;
}

export interface WriteResult {
  changed: boolean;
  count: number;
  /** Paths of the model that now hold the written values. */
  written: string[];
  /** The labels of the written items. */
  acknowledged: string[];
}

/** How far a save got, by label: what the device acknowledged, and what it did not. */
export interface SaveProgress {
  acknowledged: string[];
  /** Every item the device did not acknowledge: refused, sent without an answer, or never sent. */
  pending: string[];
  /** Of the pending, those sent without an answer: the device may hold them. */
  unconfirmed: string[];
  /** Of the pending, those never sent. */
  unsent: string[];
  /** Paths of the model that now hold the written values. */
  written: string[];
}

const SAVE_PROGRESS = Symbol('saveProgress');
// How long a save stopped by its time bound is given to hand back its progress.
const STOPPED_SAVE_SETTLE_MS = 1000;

/** The error of a save that did not finish, carrying how far it got. */
export function withSaveProgress<E>(error: E, progress: SaveProgress | null | undefined): E {
  if (progress && error && typeof error === 'object') (error as Record<symbol, unknown>)[SAVE_PROGRESS] = progress;
  return error;
}

/** How far the failed or cancelled save behind `error` got; null when nothing is known. */
export function saveProgressOf(error: unknown): SaveProgress | null {
  return error && typeof error === 'object' ? (((error as Record<symbol, unknown>)[SAVE_PROGRESS] as SaveProgress | undefined) ?? null) : null;
}

/**
 * Runs a save task that hands the session's result to `finished` once the
 * device has answered: an error after that (a cancel when the device had
 * already taken everything) carries the whole save as acknowledged.
 */
export async function trackSaveProgress<T>(task: (finished: (result: WriteResult) => void) => Promise<T>): Promise<T> {
  let done: WriteResult | null = null;
  try {
    return await task((result) => {
      done = result;
    });
  } catch (error) {
    const result = done as WriteResult | null;
    if (result && !saveProgressOf(error)) withSaveProgress(error, { acknowledged: result.acknowledged, pending: [], unconfirmed: [], unsent: [], written: result.written });
    throw error;
  }
}

type Listener<T> = (value: T) => void;

const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

const defaultResolveId = (device: ScannedDevice) => text(device.id) || text(device.deviceId) || text(device.address) || null;
const defaultResolveName = (device: ScannedDevice) => text(device.name) || text(device.localName) || '';

export function snapshotProtocolParam(param: ProtocolParam | null | undefined): ProtocolParam | null {
  if (!param) return null;
  const copy = JSON.parse(JSON.stringify(param)) as Record<string, unknown>;
  const snapshot = new ProtocolParam(copy);
  // The class keeps only its declared members; the model text, the time of the
  // latest live data and the alarm state travel beside them.
  const extra = snapshot as unknown as Record<string, unknown>;
  for (const key of ['device_model', 'heartbeat_ts', 'sound_light_alarm']) {
    if (copy[key] !== undefined) extra[key] = copy[key];
  }
  return snapshot;
}

export function snapshotDeviceState(state: DeviceState | null | undefined): DeviceState | null {
  return state ? new DeviceState(JSON.parse(JSON.stringify(state))) : null;
}

export class DeviceSession {
  readonly transport: SessionTransport;
  readonly scanner: DeviceScanner | null;
  readonly storage: SessionStorage | null;
  readonly storageKeys: SessionStorageKeys;
  readonly logger: ProtocolLogger | null;
  readonly translate: TranslateFn | null;
  readonly notify: ProtocolNotify | null;
  private readonly resolveDeviceId: (device: ScannedDevice) => string | null | undefined;
  private readonly resolveDeviceName: (device: ScannedDevice) => string | null | undefined;
  private readonly buildConnectOptions: (id: string, device: ScannedDevice) => unknown;

  protocolManager: ProtocolManager | null;
  devices: ScannedDevice[] = [];
  isScanning = false;
  state: SessionState = { connectionState: TransportConnectionState.DISCONNECTED, connected: false, isScanning: false };
  currentConfig: unknown = null;
  currentDeviceName = '';
  savedConfigs: Record<string, unknown> = {};
  lastDeviceId: string | null = null;
  lastDeviceName: string | null = null;
  protocolParam: ProtocolParam | null = null;
  deviceState: DeviceState | null = null;

  private readonly stateListeners = new Set<Listener<SessionState>>();
  private readonly deviceListeners = new Set<Listener<ScannedDevice[]>>();
  private readonly paramListeners = new Set<Listener<ProtocolParam | null>>();
  private readonly deviceStateListeners = new Set<Listener<DeviceState | null>>();
  private readonly scanListeners = new Set<Listener<boolean>>();
  /** A timed-out call the engine is still winding down; the next long task waits for it. */
  private abandonedTask: Promise<unknown> | null = null;
  private connectAttempts = 0;
  /** The connect attempt its caller gave up on; its transport's reports are not published. */
  private abandonedAttempt: number | null = null;
  /** The native link is up but this session's transport never opened it (a page reload). */
  private unopenedLink = false;

  constructor(options: DeviceSessionOptions) {
    this.transport = options.transport;
    this.scanner = options.scanner ?? null;
    this.storage = options.storage ?? null;
    this.storageKeys = options.storageKeys ?? BLUETOOTH_STORAGE_KEYS;
    this.logger = options.logger ?? null;
    this.translate = options.translate ?? null;
    this.notify = options.notify ?? null;
    this.protocolManager = options.protocolManager ?? null;
    this.resolveDeviceId = options.resolveDeviceId ?? defaultResolveId;
    this.resolveDeviceName = options.resolveDeviceName ?? defaultResolveName;
    this.buildConnectOptions = options.buildConnectOptions ?? ((id) => ({ device_id: id }));

    if (this.protocolManager) this.bindEngine(this.protocolManager);
    activeTransportHub.setTransport(this.transport);
    this.transport.on_state_change((state) => {
      if (!this.ignoringTransport()) this.updateState(state);
      if (state === TransportConnectionState.DISCONNECTED) this.handleDisconnect();
    });
    this.loadStorage();
  }

  // ---- readers and subscriptions ----

  getState(): SessionState {
    return { ...this.state };
  }

  getDevices(): ScannedDevice[] {
    return [...this.devices];
  }

  getProtocolParam(): ProtocolParam | null {
    return this.protocolParam;
  }

  getDeviceState(): DeviceState | null {
    return this.deviceState;
  }

  getCurrentConfig(): unknown {
    return this.currentConfig;
  }

  getCurrentDeviceName(): string {
    return this.currentDeviceName;
  }

  getSavedConfigs(): Record<string, unknown> {
    return { ...this.savedConfigs };
  }

  getLastDevice(): { id: string | null; name: string | null } {
    return { id: this.lastDeviceId, name: this.lastDeviceName };
  }

  getProtocolManager(): ProtocolManager {
    return this.ensureProtocolManager();
  }

  private subscribe<T>(set: Set<Listener<T>>, listener: Listener<T>, current: T): () => void {
    set.add(listener);
    listener(current);
    return () => {
      set.delete(listener);
    };
  }

  onStateChange(listener: Listener<SessionState>): () => void {
    return this.subscribe(this.stateListeners, listener, this.getState());
  }

  onDevicesChange(listener: Listener<ScannedDevice[]>): () => void {
    return this.subscribe(this.deviceListeners, listener, this.getDevices());
  }

  onParamChange(listener: Listener<ProtocolParam | null>): () => void {
    return this.subscribe(this.paramListeners, listener, this.protocolParam);
  }

  onDeviceStateChange(listener: Listener<DeviceState | null>): () => void {
    return this.subscribe(this.deviceStateListeners, listener, this.deviceState);
  }

  onScanStateChange(listener: Listener<boolean>): () => void {
    return this.subscribe(this.scanListeners, listener, this.isScanning);
  }

  // ---- engine ----

  private ensureProtocolManager(): ProtocolManager {
    if (!this.protocolManager) {
      this.protocolManager = new ProtocolManager(this.transport, this.logger, this.translate, this.notify);
      this.bindEngine(this.protocolManager);
    }
    return this.protocolManager;
  }

  /** The engine reports its model changes and fatal errors to this session. */
  private bindEngine(engine: ProtocolManager): void {
    engine.set_fatal_error_handler((reason) => void this.handleFatalError(reason));
    engine.events.onDeviceStateChange((state) => {
      this.deviceState = snapshotDeviceState(state);
      for (const listener of [...this.deviceStateListeners]) listener(this.deviceState);
    });
    engine.events.onParamChange((param) => {
      this.protocolParam = snapshotProtocolParam(param);
      for (const listener of [...this.paramListeners]) listener(this.protocolParam);
    });
    engine.events.onSilenceChange(() => this.updateState(this.state.connectionState));
  }

  private async handleFatalError(reason: string): Promise<void> {
    const s = this.state.connectionState;
    if (s !== TransportConnectionState.CONNECTED && s !== TransportConnectionState.CONNECTING) return;
    try {
      await this.disconnect();
    } catch (error) {
      this.logger?.error(`协议严重错误后断开连接失败: ${reason}; ${errorText(error)}`);
      this.updateState(TransportConnectionState.DISCONNECTED);
      this.handleDisconnect();
    }
  }

  private engine(): ProtocolManager {
    if (!this.protocolManager) throw new Error(PROTOCOL_NOT_INITIALIZED);
    return this.protocolManager;
  }

  /**
   * The engine for a device task on the link that is up. A cancel or a time-out
   * left it stopped, or the device stopped answering: it is woken first, and
   * the task is refused before its first frame when the device does not answer.
   */
  private async liveEngine(): Promise<ProtocolManager> {
    const engine = this.engine();
    if (!this.isLinkUp()) return engine;
    if (!(await engine.ensure_awake())) throw new Error(DEVICE_NOT_ANSWERING_TEXT);
    return engine;
  }

  /**
   * A cancel or a time-out stopped the engine and the link stays up: the
   * device is woken in the background, so that the heartbeat polls it again
   * and the pages can tell whether it still answers.
   */
  resumeAfterStop(): void {
    const engine = this.protocolManager;
    if (!engine?.protocol_terminated || !this.state.connected) return;
    engine.ensure_awake().catch((error) => this.logger?.warn(`任务停止后唤醒设备失败: ${errorText(error)}`));
  }

  // ---- state ----

  private updateState(connectionState: number): void {
    const connected = connectionState === TransportConnectionState.CONNECTED;
    this.state = {
      connectionState,
      connected,
      isScanning: this.isScanning,
      deviceId: this.transport.device_id,
      silent: connected && (this.protocolManager?.device_silent ?? false),
    };
    const published = this.getState();
    for (const listener of [...this.stateListeners]) listener(published);
  }

  private ignoringTransport(): boolean {
    return this.abandonedAttempt !== null && this.abandonedAttempt === this.connectAttempts;
  }

  /**
   * What the native side reports of its link of this kind. A link found up that
   * this session did not open counts as connected (closing it closes the native
   * link); a link reported down is down, whoever opened it.
   */
  noteNativeLink(up: boolean): void {
    const current = this.state.connectionState;
    if (up) {
      if (current !== TransportConnectionState.DISCONNECTED) return;
      this.unopenedLink = this.transport.state === TransportConnectionState.DISCONNECTED;
      this.updateState(TransportConnectionState.CONNECTED);
      return;
    }
    this.unopenedLink = false;
    if (current === TransportConnectionState.DISCONNECTED) return;
    this.updateState(TransportConnectionState.DISCONNECTED);
    this.handleDisconnect();
  }

  /** Up, or still up while a disconnect runs. */
  isLinkUp(): boolean {
    const s = this.state.connectionState;
    return s === TransportConnectionState.CONNECTED || s === TransportConnectionState.DISCONNECTING;
  }

  private handleDisconnect(): void {
    this.protocolManager?.terminate();
    this.protocolManager?.forgetSilence();
    this.deviceState = null;
    this.protocolParam = null;
    for (const listener of [...this.paramListeners]) listener(null);
    for (const listener of [...this.deviceStateListeners]) listener(null);
  }

  // ---- storage ----

  private loadStorage(): void {
    const stored = loadStoredDevices(this.storage, this.storageKeys);
    this.savedConfigs = stored.savedConfigs;
    this.lastDeviceId = stored.lastDeviceId;
    this.lastDeviceName = stored.lastDeviceName;
  }

  private saveConfig(id: string, options: unknown, name: string): void {
    this.savedConfigs[id] = options;
    this.lastDeviceId = id;
    if (name) this.lastDeviceName = name;
    persistStoredDevices(this.storage, this.storageKeys, {
      savedConfigs: this.savedConfigs,
      lastDeviceId: this.lastDeviceId,
      lastDeviceName: this.lastDeviceName,
    });
  }

  // ---- scanning ----

  private announceScanState(): void {
    for (const listener of [...this.scanListeners]) listener(this.isScanning);
    this.updateState(this.state.connectionState);
  }

  private announceDevices(): void {
    const devices = this.getDevices();
    for (const listener of [...this.deviceListeners]) listener(devices);
  }

  async startScan(durationSecs = DEFAULT_SCAN_SECONDS): Promise<void> {
    if (!this.scanner || this.isScanning) return;
    this.isScanning = true;
    this.devices = [];
    this.announceScanState();
    this.announceDevices();
    try {
      await this.scanner.startScan(durationSecs, (list) => {
        this.devices = [...list];
        this.announceDevices();
      });
    } finally {
      this.isScanning = false;
      this.announceScanState();
    }
  }

  async stopScan(): Promise<void> {
    if (!this.isScanning) return;
    await this.scanner?.stopScan?.();
    this.isScanning = false;
    this.announceScanState();
  }

  // ---- connection ----

  async connect(device: ScannedDevice): Promise<void> {
    const id = this.resolveDeviceId(device);
    if (!id) throw new Error(MISSING_DEVICE_ID);
    const name = this.resolveDeviceName(device) || '';
    await this.connectWithOptions(this.buildConnectOptions(id, device), id, name);
  }

  async connectWithOptions(options: unknown, deviceId?: string | null, deviceName?: string | null): Promise<void> {
    this.ensureProtocolManager();
    if (this.isScanning) await this.stopScan();
    const attempt = ++this.connectAttempts;
    this.unopenedLink = false;
    this.updateState(TransportConnectionState.CONNECTING);
    try {
      await this.transport.connect(options);
    } catch (error) {
      if (this.abandonedAttempt === attempt) this.abandonedAttempt = null;
      throw error;
    }
    this.currentConfig = options;
    if (deviceName) this.currentDeviceName = deviceName;
    if (deviceId) this.saveConfig(deviceId, options, deviceName ?? '');
    // A late link of a given-up attempt stays unpublished until its caller closes it.
    if (this.abandonedAttempt === attempt) return;
    if (this.transport.state === TransportConnectionState.CONNECTED) this.updateState(TransportConnectionState.CONNECTED);
  }

  /**
   * The caller gave up on the running connect (it ran out of time): the link is
   * down for everyone, and what the transport reports of that attempt is not
   * published until a new connect starts or a disconnect has ended it.
   */
  abandonConnect(): void {
    this.abandonedAttempt = this.connectAttempts;
    this.updateState(TransportConnectionState.DISCONNECTED);
  }

  /**
   * The caller gave up on the running disconnect (it failed or ran out of time):
   * the link is as it was before, unless it has gone down meanwhile.
   */
  abandonDisconnect(previous: number): void {
    if (this.state.connectionState === TransportConnectionState.DISCONNECTING) this.updateState(previous);
  }

  async connectAndInit(device: ScannedDevice): Promise<InitResult> {
    await this.connect(device);
    this.engine();
    await delay(WAKE_SETTLE_MS);
    return this.wakeThenRead();
  }

  async wakeAndRead(): Promise<InitResult> {
    this.engine();
    await delay(WAKE_SETTLE_MS);
    // The link may have dropped during the pause; nothing is sent then.
    if (this.transport.state !== TransportConnectionState.CONNECTED) return { wakeOk: false, readOk: false };
    return this.wakeThenRead();
  }

  private async wakeThenRead(): Promise<InitResult> {
    if (!(await this.wakeUp())) return { wakeOk: false, readOk: false };
    return { wakeOk: true, readOk: await this.readAll() };
  }

  async disconnect(): Promise<void> {
    const unopened = this.unopenedLink && this.transport.state === TransportConnectionState.DISCONNECTED;
    this.protocolManager?.terminate();
    try {
      await this.transport.disconnect();
      if (unopened) await this.transport.closeUnopened?.();
    } finally {
      this.abandonedAttempt = null;
    }
    this.unopenedLink = false;
    this.updateState(TransportConnectionState.DISCONNECTED);
    this.handleDisconnect();
  }

  // ---- device operations ----

  /** The wake step alone, for a store that times the wake and the read of its wake-and-read on its own. */
  async wakeUp(): Promise<boolean> {
    return this.engine().wake_up();
  }

  async readAll(): Promise<boolean> {
    return (await this.liveEngine()).read_data();
  }

  async refreshRealtimeDataOnce(): Promise<boolean> {
    return (await this.liveEngine()).refresh_realtime_data_once();
  }

  async runPostReadStartupSequence(): Promise<PostReadStartupResult> {
    return (await this.liveEngine()).run_post_read_startup_sequence();
  }

  async reset(): Promise<boolean> {
    return (await this.liveEngine()).reset();
  }

  async reboot(): Promise<boolean> {
    return (await this.liveEngine()).restart();
  }

  async lifecycleStatistics(clear = false): Promise<LifecycleStats | null> {
    return (await this.liveEngine()).lifecycle_statistics(clear);
  }

  async lorawanLinkTest(): Promise<boolean> {
    return (await this.liveEngine()).lorawan_link_test();
  }

  async scriptLinkTest(): Promise<boolean> {
    return (await this.liveEngine()).script_link_test();
  }

  async rtuRelayControl(channel: number, action: number): Promise<boolean> {
    return (await this.liveEngine()).rtu_relay_control(channel, action);
  }

  async dtuRoundTest(mode = 0): Promise<DtuRoundResult> {
    return (await this.liveEngine()).dtu_round_test(mode);
  }

  async calibrateSensor(operation: number, value: number): Promise<boolean> {
    if (!this.protocolManager || !this.state.connected) throw new Error(DEVICE_NOT_CONNECTED);
    return (await this.liveEngine()).calibrate_sensor(operation, value);
  }

  collectChanges(current: object | null | undefined, edited: object | null | undefined): ConfigChange[] {
    return collectChanges(current, edited);
  }

  async writeConfig(edited: ProtocolParam): Promise<WriteResult> {
    const engine = this.engine();
    const changes = collectChanges(this.protocolParam ?? {}, edited);
    if (changes.length === 0) return { changed: false, count: 0, written: [], acknowledged: [] };
    await this.liveEngine();
    let ok: boolean;
    try {
      ok = await engine.save_data(changes, edited);
    } catch (error) {
      throw withSaveProgress(error, this.settleSave(engine));
    }
    const progress = this.settleSave(engine);
    if (!ok) throw withSaveProgress(new Error(engine.get_last_save_error_message() || WRITE_CONFIG_FAILED), progress);
    return { changed: true, count: changes.length, written: progress?.written ?? [], acknowledged: progress?.acknowledged ?? [] };
  }

  /**
   * The engine's model took the acknowledged values; the pages see them while
   * the link is up (after a lost link there is no device to show).
   */
  private settleSave(engine: ProtocolManager): SaveProgress | null {
    const outcome = engine.last_save_outcome;
    if (!outcome) return null;
    if (this.state.connected && outcome.written.length > 0) engine.notifyParamChange();
    const labels = (list: typeof outcome.acknowledged) => [...new Set(list.map((c) => outcomeLabelOf(engine, c)))];
    return {
      acknowledged: labels(outcome.acknowledged),
      pending: labels(outcome.pending),
      unconfirmed: labels(outcome.unconfirmed),
      unsent: labels(outcome.unsent),
      written: [...outcome.written],
    };
  }

  buildWriteCommands(edited: ProtocolParam): string[] {
    const engine = this.ensureProtocolManager();
    const changes = collectChanges(this.protocolParam ?? {}, edited);
    return changes.length === 0 ? [] : engine.build_save_data_commands(changes, edited);
  }

  /**
   * Runs a long device task within its time bound. A write, reset or reboot that
   * runs out of time is stopped in the engine rather than left to finish behind
   * the user's back, and the device must be read again before it is trusted.
   */
  async runWithTimeBound<T>(kind: LongTaskKind, task: () => Promise<T>, timeoutMs = defaultLongTaskTimeoutMs(kind)): Promise<T> {
    if (this.abandonedTask) await this.abandonedTask;
    const call = task();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const expired = new Promise<'expired'>((resolve) => {
      timer = setTimeout(() => resolve('expired'), timeoutMs);
    });
    try {
      const first = await Promise.race([call.then((value) => ({ value })), expired]);
      if (first !== 'expired') return first.value;
    } finally {
      if (timer !== null) clearTimeout(timer);
    }
    this.protocolManager?.terminate();
    const settled = call.then(
      () => undefined,
      () => undefined,
    );
    this.abandonedTask = settled;
    void settled.then(() => {
      if (this.abandonedTask === settled) this.abandonedTask = null;
      this.resumeAfterStop();
    });
    const rereadRequired = kind === 'write' || kind === 'reset' || kind === 'reboot';
    const timedOut = new DeviceTaskTimeoutError(LONG_TASK_TIMEOUT_TEXT[kind], kind, rereadRequired);
    if (kind === 'write') {
      // The stopped save ends at once with what it had sent and what the device
      // confirmed: the time-out then names each item, as a cut save does.
      let wait: ReturnType<typeof setTimeout> | null = null;
      const progress = await Promise.race([
        call.then(
          () => null,
          (error: unknown) => saveProgressOf(error),
        ),
        new Promise<null>((resolve) => {
          wait = setTimeout(() => resolve(null), STOPPED_SAVE_SETTLE_MS);
        }),
      ]);
      if (wait !== null) clearTimeout(wait);
      if (progress) throw withSaveProgress(timedOut, progress);
    }
    throw timedOut;
  }

  // ---- raw data for firmware transfers ----

  private activateTransport(): void {
    activeTransportHub.setTransport(this.transport);
  }

  onTransportData(listener: (chunk: Uint8Array) => void): () => void {
    this.activateTransport();
    return activeTransportHub.onData(listener);
  }

  async sendRaw(bytes: Uint8Array): Promise<void> {
    this.activateTransport();
    await activeTransportHub.send(bytes);
  }

  async prepareProtocolExclusive(): Promise<void> {
    await this.protocolManager?.prepareExclusiveTransfer();
  }

  suspendProtocol(): void {
    this.protocolManager?.suspendIncomingFrames();
  }

  resumeProtocol(): void {
    this.protocolManager?.resumeIncomingFrames();
  }
}
