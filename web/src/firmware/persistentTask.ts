// The firmware upgrade of a Bluetooth-connected device as a task that outlives
// the link and the application. The device restarts after every image and its
// link drops with it, so the task is stored (bound to the device it began on)
// and carried on image by image across reconnections; a stage whose result was
// not confirmed is verified against the device before anything else is sent.
import { OtaDeviceStatus, prepareOtaImage, type OtaTarget, type PreparedOtaImage } from './frames';
import type { OtaPackage } from './loader';
import { loadOtaPackage, INVALID_PACKAGE_KEY } from './packageLoader';
import {
  FOREGROUND_HINT_KEY,
  OtaTransferSession,
  checkOtaImages,
  type OtaBridge,
  type OtaCheckState,
} from './session';

import { OTA_TASK_STORAGE_KEY } from './taskStorageKey';
import { errorText } from '../utils/errors';

export { OTA_TASK_STORAGE_KEY };
const RECONNECT_WINDOW_MS = 30000;
const MAX_STORED_BYTES = 524288;

type OtaTaskCheck = OtaCheckState | 'completed';
type OtaTaskChecks = Partial<Record<OtaTarget, OtaTaskCheck>>;
type OtaTaskPhase = 'ready' | 'transferring' | 'reconnect' | 'unconfirmed' | 'failed' | 'restore_config' | 'done';
type OtaStatePhase = 'idle' | OtaTaskPhase;
const TASK_PHASES: readonly OtaTaskPhase[] = ['ready', 'transferring', 'reconnect', 'unconfirmed', 'failed', 'restore_config', 'done'];

export interface OtaDeviceIdentity {
  id: string;
  eui: string;
  model: string;
  type: number;
  software: string;
}

interface StoredOtaTask {
  format: 1;
  fileName: string;
  bytes: number[];
  identity: OtaDeviceIdentity;
  index: number;
  checks: OtaTaskChecks;
  phase: OtaTaskPhase;
  restoreConfig: boolean;
  configuration?: unknown;
  started?: boolean;
  verificationPending?: boolean;
}

export interface OtaTaskState {
  phase: OtaStatePhase;
  busy: boolean;
  fileName: string;
  index: number;
  total: number;
  target: OtaTarget | null;
  progress: number;
  message: string;
  detail: string;
  deviceId: string;
  restoreConfig: boolean;
  checks: OtaTaskChecks;
  awaitingVerification: boolean;
  /** What the chosen package says it is for, shown before the transfer. */
  packageDevice: string;
  packageRegion: string;
  versions: { target: OtaTarget; version: string }[];
  /** The model the device gave when the package was chosen. */
  deviceModel: string;
  /** The name of the file last refused, beside its reason. */
  refusedFile: string;
}

export interface OtaTaskAdapter {
  logReconnect: (text: string) => void;
  loadPackage?: (bytes: Uint8Array, fileName: string) => Promise<OtaPackage>;
  connected: () => boolean;
  bridge: () => OtaBridge;
  readIdentity: (fresh: boolean) => Promise<OtaDeviceIdentity>;
  captureConfiguration?: () => unknown;
  restoreConfiguration?: (configuration: unknown) => Promise<void>;
  randomKey: () => number;
  /** The transfer key prefix setting, handed to each transfer session. */
  keyPrefix?: () => Promise<Uint8Array> | Uint8Array;
  storage: { get: () => string | null; set: (text: string) => void; remove: () => void };
  now?: () => number;
}

export const initialOtaTaskState = (): OtaTaskState => ({
  phase: 'idle',
  busy: false,
  fileName: '',
  index: 0,
  total: 0,
  target: null,
  progress: 0,
  message: 'ota.mobile.select_hint',
  detail: '',
  deviceId: '',
  restoreConfig: false,
  checks: {},
  awaitingVerification: false,
  packageDevice: '',
  packageRegion: '',
  versions: [],
  deviceModel: '',
  refusedFile: '',
});

const packageFacts = (pkg: OtaPackage) => ({
  packageDevice: pkg.device,
  packageRegion: pkg.region,
  versions: pkg.images.map((image) => ({ target: image.target, version: image.version })),
});

const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

/** The model text bound to a task: the device's own text, else the model code its name carries. */
export function deviceModelText(deviceModel: unknown, deviceName: string, models: readonly { code: string }[]): string {
  const own = typeof deviceModel === 'string' ? deviceModel.replace(/\0/g, '').trim() : '';
  if (own) return own;
  const name = deviceName.trim().toUpperCase();
  const hit = models.find((m) => name.startsWith(`K-${m.code.toUpperCase()}-`));
  return hit ? hit.code.toUpperCase() : '';
}

function validStoredTask(value: unknown, boundedBytes: boolean): value is StoredOtaTask {
  if (!value || typeof value !== 'object') return false;
  const t = value as Partial<StoredOtaTask>;
  if (t.format !== 1) return false;
  if (!Array.isArray(t.bytes) || (boundedBytes && t.bytes.length > MAX_STORED_BYTES)) return false;
  if (!t.bytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) return false;
  if (t.phase === 'done' && !t.verificationPending) return false;
  if (!t.identity || typeof t.identity.id !== 'string' || !t.identity.id || typeof t.identity.model !== 'string') return false;
  if (!Number.isInteger(t.index)) return false;
  return TASK_PHASES.includes(t.phase as OtaTaskPhase);
}

export class OtaPackageTask {
  private state: OtaTaskState = initialOtaTaskState();
  private readonly listeners = new Set<(state: OtaTaskState) => void>();
  private pkg: OtaPackage | null = null;
  private task: StoredOtaTask | null = null;
  private session: OtaTransferSession | null = null;
  private interrupted = false;
  private completed: { task: StoredOtaTask; time: number } | null = null;
  private window: { id: string; until: number; openedAt: number; connectedAt: number | null } | null = null;

  constructor(private readonly adapter: OtaTaskAdapter) {}

  private now(): number {
    return this.adapter.now ? this.adapter.now() : Date.now();
  }

  getState(): OtaTaskState {
    return this.state;
  }

  subscribe(listener: (state: OtaTaskState) => void): () => void {
    this.listeners.add(listener);
    listener(this.state);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<OtaTaskState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l(this.state);
  }

  private load(bytes: Uint8Array, fileName: string): Promise<OtaPackage> {
    return (this.adapter.loadPackage ?? loadOtaPackage)(bytes, fileName);
  }

  private save(phase: OtaTaskPhase): void {
    if (!this.task) return;
    this.task.phase = phase;
    this.adapter.storage.set(JSON.stringify(this.task));
  }

  private saveQuietly(phase: OtaTaskPhase): void {
    try {
      this.save(phase);
    } catch {
      // The state below still tells the user; the next change tries the storage again.
    }
  }

  // The transfer key is a setting of this computer: a transfer cannot start
  // without it, so it is asked for before the device is read or checked.
  private async requireKey(): Promise<void> {
    if (this.adapter.keyPrefix) await this.adapter.keyPrefix();
  }

  private targetAt(index: number): OtaTarget | null {
    return this.pkg?.images[index]?.target ?? null;
  }

  async restore(): Promise<void> {
    const text = this.adapter.storage.get();
    if (!text) return;
    this.set({ busy: true });
    try {
      const stored: unknown = JSON.parse(text);
      if (!validStoredTask(stored, !this.adapter.loadPackage)) throw new Error(INVALID_PACKAGE_KEY);
      const pkg = await this.load(Uint8Array.from(stored.bytes), stored.fileName);
      const broken = pkg.images.find((image) => !image.inspection.valid);
      if (broken) throw new Error(broken.inspection.errorMessage || INVALID_PACKAGE_KEY);
      if (stored.index < 0 || stored.index >= pkg.images.length) throw new Error(INVALID_PACKAGE_KEY);
      this.task = stored;
      this.pkg = pkg;
      this.set({ ...packageFacts(pkg), deviceModel: stored.identity.model });
      const shown: OtaTaskPhase = stored.phase === 'transferring' ? 'unconfirmed' : stored.phase;
      const message =
        shown === 'done'
          ? 'ota.mobile.completed_pending_verify'
          : shown === 'restore_config'
            ? 'ota.dialog.restore_config_read_failed'
            : `ota.mobile.${shown}`;
      this.set({
        phase: shown,
        fileName: stored.fileName,
        index: stored.index,
        total: pkg.images.length,
        target: this.targetAt(stored.index),
        deviceId: stored.identity.id,
        restoreConfig: !!stored.restoreConfig,
        checks: { ...stored.checks },
        awaitingVerification: !!stored.verificationPending,
        message,
        detail: '',
        progress: shown === 'done' ? 100 : 0,
      });
    } catch (error) {
      this.task = null;
      this.pkg = null;
      this.set({ phase: 'failed', message: 'ota.mobile.restore_failed', detail: errorText(error) });
    } finally {
      this.set({ busy: false });
    }
  }

  private prepareAll(pkg: OtaPackage): PreparedOtaImage[] {
    return pkg.images.map((image) => prepareOtaImage(image.firmware, image.fileName, false, image.target, 0));
  }

  private async checkAll(pkg: OtaPackage): Promise<OtaTaskChecks> {
    return checkOtaImages(
      this.prepareAll(pkg),
      () => this.adapter.bridge(),
      (checks) => this.set({ checks: { ...checks } }),
      { cancelled: () => this.interrupted, sessionChanged: (s) => (this.session = s) },
    );
  }

  /**
   * A new package. `deviceAgreed` is asked once the package and the device are
   * known, before any frame of the package is sent; answered no, nothing is
   * sent and the state is as before the choice.
   */
  async select(
    bytes: Uint8Array,
    fileName: string,
    deviceAgreed?: (facts: { packageDevice: string; deviceModel: string }) => Promise<boolean>,
  ): Promise<void> {
    if (this.state.busy) return;
    const previous = this.state;
    this.interrupted = false;
    this.set({
      phase: 'idle',
      busy: true,
      fileName,
      index: 0,
      total: 0,
      target: null,
      message: 'ota.mobile.checking',
      progress: 0,
      detail: '',
      checks: {},
      awaitingVerification: false,
      packageDevice: '',
      packageRegion: '',
      versions: [],
      deviceModel: '',
      refusedFile: '',
    });
    try {
      const pkg = await this.load(bytes, fileName);
      const broken = pkg.images.find((image) => !image.inspection.valid);
      if (broken) throw new Error(broken.inspection.errorMessage || INVALID_PACKAGE_KEY);
      // Preparing refuses an image whose bytes do not give its CRC; better now than at the start frame.
      this.prepareAll(pkg);
      await this.requireKey();
      this.set({ total: pkg.images.length, ...packageFacts(pkg) });
      const identity = await this.adapter.readIdentity(true);
      this.set({ deviceModel: identity.model });
      if (this.interrupted) throw new Error(FOREGROUND_HINT_KEY);
      if (!identity.id) throw new Error('ota.mobile.identity_missing');
      if (deviceAgreed && !(await deviceAgreed({ packageDevice: pkg.device, deviceModel: identity.model }))) {
        this.backTo(previous);
        return;
      }
      if (this.interrupted) throw new Error(FOREGROUND_HINT_KEY);
      const checks = await this.checkAll(pkg);
      const first = pkg.images.findIndex((image) => checks[image.target] !== 'latest');
      this.window = null;
      this.completed = null;
      if (first < 0) {
        this.adapter.storage.remove();
        this.task = null;
        this.pkg = null;
        this.set({ phase: 'done', progress: 100, deviceId: identity.id, message: 'ota.mobile.no_update', checks });
        return;
      }
      this.pkg = pkg;
      this.task = {
        format: 1,
        fileName,
        bytes: Array.from(bytes),
        identity,
        index: first,
        checks,
        phase: 'ready',
        restoreConfig: this.state.restoreConfig,
      };
      this.save('ready');
      const unknown = Object.values(checks).includes('unknown');
      this.set({
        phase: 'ready',
        index: first,
        target: pkg.images[first].target,
        deviceId: identity.id,
        progress: 0,
        checks,
        message: unknown ? 'ota.mobile.ready_unknown' : 'ota.mobile.ready',
      });
    } catch (error) {
      this.showRefusal(previous, errorText(error), fileName);
      throw error;
    } finally {
      this.session = null;
      this.set({ busy: false });
    }
  }

  private showRefusal(previous: OtaTaskState, reason: string, file: string): void {
    this.backTo(previous);
    this.set({ detail: reason, refusedFile: file });
  }

  // Back from a new file that did not go ahead.
  private backTo(previous: OtaTaskState): void {
    if (this.hasPendingTask()) {
      // A task already under way stays as it was.
      this.state = { ...previous, busy: this.state.busy };
      this.set({});
    } else {
      // Nothing was sent for the previous choice: back to "choose a file",
      // rather than showing that file as still ready.
      if (this.task) this.adapter.storage.remove();
      this.task = null;
      this.pkg = null;
      this.state = { ...initialOtaTaskState(), busy: this.state.busy, restoreConfig: previous.restoreConfig };
      this.set({});
    }
  }

  /** A chosen file that could not even be read: refused like one that fails its checks. */
  refuseFile(reason: string, file = ''): void {
    if (this.state.busy) return;
    this.showRefusal(this.state, reason, file);
  }

  private async sameDevice(fresh: boolean): Promise<void> {
    const identity = await this.adapter.readIdentity(fresh);
    const bound = this.task!.identity;
    if (!identity.id || identity.id !== bound.id || (bound.eui && identity.eui !== bound.eui)) {
      throw new Error('ota.mobile.wrong_device');
    }
  }

  async run(): Promise<void> {
    const task = this.task;
    const pkg = this.pkg;
    if (this.state.busy || !task || !pkg) return;
    if (task.verificationPending) return this.verify(true);
    if (task.phase === 'done') return;
    if (!this.adapter.connected()) throw new Error('ota.mobile.reconnect');
    if (task.phase !== 'restore_config') {
      try {
        await this.requireKey();
      } catch (error) {
        this.set({ detail: errorText(error) });
        throw error;
      }
    }
    this.interrupted = false;
    this.set({ busy: true, detail: '' });
    let reachedFlash = false;
    try {
      await this.sameDevice(true);
      if (task.phase === 'restore_config') {
        if (task.restoreConfig) await this.restoreConfiguration();
        else this.finish('ota.mobile.done');
        return;
      }
      if (task.restoreConfig && task.configuration === undefined) {
        if (!this.adapter.captureConfiguration || !this.adapter.restoreConfiguration) {
          throw new Error('ota.dialog.restore_config_failed');
        }
        task.configuration = copy(this.adapter.captureConfiguration());
      }
      const image = pkg.images[task.index];
      const prepared = prepareOtaImage(image.firmware, image.fileName, true, image.target, this.adapter.randomKey());
      if (this.interrupted) throw new Error(FOREGROUND_HINT_KEY);
      task.started = true;
      this.save('transferring');
      this.set({ phase: 'transferring', message: 'ota.mobile.transferring', progress: 0 });
      const bridge = this.adapter.bridge();
      const send = bridge.sendRaw;
      const guarded: OtaBridge = {
        ...bridge,
        sendRaw: (bytes) => (this.interrupted ? Promise.reject(new Error(FOREGROUND_HINT_KEY)) : send(bytes)),
      };
      const session = new OtaTransferSession({
        bridge: guarded,
        image: prepared,
        keyPrefix: this.adapter.keyPrefix,
        wakeBeforeStart: true,
        restartOnSuccess: image.target === 'bootloader',
        onStateChange: (snapshot) => {
          if (snapshot.stage === 'waiting_flash') reachedFlash = true;
          this.set({
            progress: snapshot.progress,
            message: reachedFlash ? 'ota.mobile.writing' : 'ota.mobile.transferring',
            detail: snapshot.message,
          });
        },
      });
      this.session = session;
      const result = await session.run();
      if (result.outcome === 'success' || result.outcome === 'latest_version') {
        if (result.outcome === 'success') {
          this.completed = { task: copy(task), time: this.now() };
          if (result.status === OtaDeviceStatus.WaitingFlash || !this.adapter.connected()) {
            task.verificationPending = true;
            this.set({ awaitingVerification: true });
          }
        }
        await this.advance();
        return;
      }
      // A pause (the window hidden or closed) cut the stage short: the device
      // reported no failure and may hold part of the image, so it is verified
      // before anything more is sent, as after a lost answer.
      const phase: OtaTaskPhase =
        result.outcome === 'finished_without_status' || reachedFlash || this.interrupted ? 'unconfirmed' : 'failed';
      this.save(phase);
      // A pause ends the session from outside; say why rather than the session's abort text.
      this.set({ phase, message: `ota.mobile.${phase}`, detail: this.interrupted ? FOREGROUND_HINT_KEY : result.message });
    } catch (error) {
      if (this.state.phase === 'transferring') {
        this.saveQuietly('unconfirmed');
        this.set({ phase: 'unconfirmed', message: 'ota.mobile.unconfirmed' });
      } else if (this.state.phase === 'restore_config') {
        // A retried restore that fails again must not keep saying "restoring".
        this.set({ message: 'ota.dialog.restore_config_read_failed' });
      }
      this.set({ detail: errorText(error) });
      throw error;
    } finally {
      this.session?.dispose();
      this.session = null;
      this.set({ busy: false });
    }
  }

  private finish(message: string): void {
    if (this.task) {
      const done = copy(this.task);
      delete done.configuration;
      done.phase = 'done';
      this.completed = { task: done, time: this.completed?.time ?? this.now() };
    }
    this.adapter.storage.remove();
    this.task = null;
    this.set({ phase: 'done', message, progress: 100, detail: '' });
  }

  private async advance(): Promise<void> {
    const task = this.task!;
    const pkg = this.pkg!;
    const current = pkg.images[task.index].target;
    task.checks = { ...task.checks, [current]: 'completed' };
    this.set({ checks: { ...task.checks } });
    const next = pkg.images.findIndex((image, i) => i > task.index && task.checks[image.target] !== 'latest');
    if (next >= 0) {
      task.index = next;
      this.save('reconnect');
      this.set({ phase: 'reconnect', index: next, target: pkg.images[next].target, message: 'ota.mobile.reconnect', detail: '', progress: 0 });
      return;
    }
    if (task.verificationPending) {
      this.save('done');
      this.set({ phase: 'done', message: 'ota.mobile.completed_pending_verify', progress: 100 });
      return;
    }
    if (task.restoreConfig && task.configuration !== undefined) {
      this.save('restore_config');
      this.set({ phase: 'restore_config', message: 'ota.dialog.restoring_config', progress: 100 });
      if (!this.adapter.connected()) {
        this.set({ message: 'ota.dialog.restore_config_read_failed' });
        return;
      }
      try {
        await this.restoreConfiguration();
      } catch (error) {
        this.set({ message: 'ota.dialog.restore_config_read_failed', detail: errorText(error) });
      }
      return;
    }
    this.finish('ota.mobile.done');
  }

  private async restoreConfiguration(): Promise<void> {
    const task = this.task!;
    if (task.configuration === undefined || !this.adapter.restoreConfiguration) {
      throw new Error('ota.dialog.restore_config_failed');
    }
    this.set({ message: 'ota.dialog.restoring_config' });
    await this.adapter.restoreConfiguration(task.configuration);
    this.finish('ota.dialog.restore_config_success');
  }

  async verify(fresh: boolean): Promise<void> {
    const task = this.task;
    const pkg = this.pkg;
    if (this.state.busy || !task || !pkg) return;
    if (!this.adapter.connected()) throw new Error('ota.mobile.reconnect');
    this.interrupted = false;
    this.set({ busy: true, message: 'ota.mobile.verifying', detail: '' });
    try {
      await this.sameDevice(fresh);
      const checks = await this.checkAll(pkg);
      const u = pkg.images.findIndex((image) => checks[image.target] === 'unknown');
      const q = pkg.images.findIndex((image) => checks[image.target] === 'required');
      task.checks = checks;
      task.started = true;
      task.verificationPending = u >= 0;
      if (u >= 0 || q >= 0) {
        const index = u >= 0 ? u : q;
        const phase: OtaTaskPhase = u >= 0 ? 'unconfirmed' : 'reconnect';
        task.index = index;
        this.save(phase);
        this.set({
          phase,
          index,
          target: pkg.images[index].target,
          checks: { ...checks },
          progress: 0,
          awaitingVerification: u >= 0,
          message: u >= 0 ? 'ota.mobile.unconfirmed' : 'ota.mobile.verified_remaining',
        });
        return;
      }
      this.completed = null;
      task.index = pkg.images.length - 1;
      this.set({ checks: { ...checks }, awaitingVerification: false, index: task.index, target: this.targetAt(task.index) });
      await this.advance();
      if (this.state.phase === 'done') this.set({ message: 'ota.mobile.verified' });
    } catch (error) {
      task.verificationPending = true;
      this.saveQuietly('unconfirmed');
      this.set({
        phase: 'unconfirmed',
        awaitingVerification: true,
        message: 'ota.mobile.unconfirmed',
        detail: errorText(error),
      });
    } finally {
      this.session?.dispose();
      this.session = null;
      this.set({ busy: false });
    }
  }

  setRestoreConfig(on: boolean): void {
    if (this.state.busy) return;
    if (this.task) {
      this.task.restoreConfig = on;
      this.save(this.task.phase);
    }
    this.set({ restoreConfig: on });
  }

  open(fresh: boolean): void {
    if (this.state.busy) return;
    const finished = this.state.phase === 'done' && !this.state.awaitingVerification;
    if (!fresh || finished) this.clear();
  }

  hasPendingTask(): boolean {
    const t = this.task;
    return !!t && (!!t.verificationPending || !!t.started || (t.phase !== 'ready' && t.phase !== 'done'));
  }

  requestReconnect(now = this.now()): boolean {
    if (!this.task) {
      this.adapter.logReconnect('未开启自动返回：没有待核验任务');
      return false;
    }
    this.task.verificationPending = true;
    this.save(this.task.phase);
    this.set({ awaitingVerification: true });
    this.window = { id: this.task.identity.id, until: now + RECONNECT_WINDOW_MS, openedAt: now, connectedAt: null };
    this.adapter.logReconnect('已开启自动返回：等待 30 秒内重连原设备');
    return true;
  }

  noteConnection(deviceId: string, now = this.now()): void {
    const w = this.window;
    if (!w || w.id !== deviceId || now >= w.until || w.connectedAt !== null) return;
    w.connectedAt = now;
    this.adapter.logReconnect(`已在窗口内重连原设备：用时 ${now - w.openedAt}ms，等待初始化完成`);
  }

  noteDisconnection(now = this.now()): void {
    if (this.window) this.window.connectedAt = null;
    const done = this.completed;
    if (this.state.busy || !done || now - done.time >= RECONNECT_WINDOW_MS) return;
    if (this.task?.verificationPending) return;
    if (!this.task) {
      if (done.task.verificationPending) return;
      this.task = done.task;
    }
    this.task.verificationPending = true;
    this.saveQuietly(this.task.phase);
    this.set({
      awaitingVerification: true,
      ...(this.state.phase === 'done' ? { message: 'ota.mobile.completed_pending_verify' } : {}),
    });
  }

  handleReconnect(deviceId: string, show: () => void, now = this.now()): boolean {
    const w = this.window;
    if (!w) return false;
    if (!this.task || !this.pkg) {
      this.window = null;
      return false;
    }
    if (now >= w.until && w.connectedAt === null) {
      this.adapter.logReconnect(`未自动返回：连接原设备超时 ${now - w.until}ms，任务仍保留`);
      this.window = null;
      return false;
    }
    if (this.state.busy || !this.adapter.connected() || deviceId !== w.id) return false;
    this.window = null;
    this.adapter.logReconnect('原设备初始化完成：自动打开 OTA 面板并核验');
    show();
    void this.verify(true);
    return true;
  }

  pause(): void {
    if (!this.state.busy) return;
    this.interrupted = true;
    this.session?.dispose();
  }

  clear(): void {
    if (this.state.busy) return;
    this.adapter.storage.remove();
    this.task = null;
    this.pkg = null;
    this.window = null;
    this.completed = null;
    this.state = initialOtaTaskState();
    this.set({});
  }
}
