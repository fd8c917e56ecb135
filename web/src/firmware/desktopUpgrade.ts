// The flow behind the desktop upgrade dialog, apart from its looks: read the
// chosen file through the package command, ask the device which images it
// needs, transfer those one after the other (application before bootloader),
// optionally write the captured configuration back, and say how it ended.
// Nothing is kept between openings.
import { reactive } from 'vue';
import { prepareOtaImage, type OtaImageInspection, type OtaTarget, type PreparedOtaImage } from './frames';
import type { OtaPackage } from './loader';
import { refusalText } from './refusal';
import { errorText } from '../utils/errors';
import {
  OtaTransferSession,
  checkOtaImages,
  type OtaBridge,
  type OtaCheckState,
  type OtaLogLevel,
  type OtaRunResult,
  type OtaSessionSnapshot,
} from './session';

type TargetState = 'pending' | 'checking' | 'upgrading' | 'completed' | 'latest' | 'failed' | 'unconfirmed';

/** Why the dialog is back at "choose a file": the file was refused, or the transfer key is missing. */
export interface UpgradeRefusal {
  kind: 'file' | 'key';
  text: string;
  /** The refused file's name (empty for a key refusal). */
  file: string;
}

/** What the connected device says it is: its own model text, else the model codes of its type. */
export interface ConnectedModel {
  model: string;
  codes: readonly string[];
}

/** The package's device and the connected one, while the chosen file waits for the engineer to confirm. */
interface DeviceMismatch {
  packageDevice: string;
  connected: string;
}

const normalModel = (text: string) => text.replace(/\0/g, '').trim().toUpperCase();

/**
 * Whether a package made for `packageDevice` is meant for the connected device; an unnamed device fits any.
 * A device that states its model ("K-VAK-01") is judged by it; one that does not, by its type's model codes.
 */
export function packageFitsDevice(packageDevice: string, connected: ConnectedModel): boolean {
  const wanted = normalModel(packageDevice);
  if (!wanted) return true;
  const fitsCode = (code: string) => !!code && (wanted === code || wanted.startsWith(`K-${code}-`));
  const model = normalModel(connected.model);
  if (model) return wanted === model || fitsCode(/^K-([A-Z0-9]+)-/.exec(model)?.[1] ?? '');
  return connected.codes.map(normalModel).some(fitsCode);
}

export interface UpgradeDeps {
  parse: (path: string, protocolVersion: number | null) => Promise<OtaPackage>;
  bridge: () => OtaBridge;
  keyPrefix: () => Promise<Uint8Array>;
  connected: () => boolean;
  protocolVersion: () => unknown;
  config: () => unknown;
  restore?: (captured: unknown) => Promise<void>;
  t: (key: string, params?: Record<string, unknown>) => string;
  toast: (kind: 'success' | 'warning' | 'error' | 'info', text: string, timeoutMs?: number) => void;
  log: (level: OtaLogLevel, line: string) => void;
  completed?: (result: OtaRunResult) => void;
  /** The connected device's model, for the package's device check when the file is chosen. */
  deviceModel?: () => ConnectedModel;
  /** Told when a transfer begins and when it has ended, whatever its outcome. */
  transferStarted?: (file: string) => void;
  transferEnded?: () => void;
}

const TOAST_MS = 1500;
const TERMINAL = new Set(['success', 'failed', 'latest_version', 'finished_without_status']);

function idleSnapshot(): OtaSessionSnapshot {
  return { stage: 'idle', busy: false, progress: 0, currentBlock: 0, totalBlocks: 0, message: '', remoteStatus: null };
}

/** The protocol version as the package command wants it: a number's integer part, a text's leading digits. */
export function protocolVersionHint(value: unknown): number | null {
  if (typeof value === 'number' && Number.isFinite(value) && value >= 0) return Math.trunc(value);
  if (typeof value === 'string') {
    const digits = /^\s*(\d+)/.exec(value);
    if (digits) return Number(digits[1]);
  }
  return null;
}

export function baseName(path: string): string {
  return path.split(/[\\/]/).pop() || 'firmware.bin';
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(2)} MB`;
}

export function createDesktopUpgrade(deps: UpgradeDeps) {
  const state = reactive({
    restoreConfig: false,
    filePath: '',
    inspection: null as OtaImageInspection | null,
    packageKind: '' as '' | 'single' | 'otapack',
    order: [] as OtaTarget[],
    checks: {} as Partial<Record<OtaTarget, OtaCheckState>>,
    targets: { app: 'pending', bootloader: 'pending' } as Record<OtaTarget, TargetState>,
    prepared: [] as PreparedOtaImage[],
    currentIndex: 0,
    runTotal: 0,
    current: null as PreparedOtaImage | null,
    snapshot: idleSnapshot(),
    running: false,
    refusal: null as UpgradeRefusal | null,
    checking: false,
    packageDevice: '',
    packageRegion: '',
    versions: [] as { target: OtaTarget; version: string; file: string }[],
    mismatch: null as DeviceMismatch | null,
  });
  let session: OtaTransferSession | null = null;
  // Set when the user closes the dialog during the file check: the check stops
  // and its answers are no longer shown.
  let checkCancelled = false;
  // The engineer's answer to the device question, while it is asked.
  let answerDevice: ((yes: boolean) => void) | null = null;

  /**
   * Whether a package made for `packageDevice` may go on to the device: at
   * once when it fits the connected one, else once the engineer says yes.
   * Nothing of the package has reached the device while this waits.
   */
  function deviceAgreed(packageDevice: string): Promise<boolean> {
    if (!packageDevice || !deps.deviceModel) return Promise.resolve(true);
    const connected = deps.deviceModel();
    if (packageFitsDevice(packageDevice, connected)) return Promise.resolve(true);
    state.mismatch = { packageDevice, connected: connected.model || connected.codes.join('/') };
    // The progress line says what waits, not "choose a file".
    state.snapshot = { ...idleSnapshot(), message: deps.t('ota.dialog.device_mismatch_title') };
    return new Promise<boolean>((resolve) => {
      answerDevice = (yes) => {
        answerDevice = null;
        state.mismatch = null;
        resolve(yes);
      };
    });
  }

  // What a chosen file brought: dropped by a refusal and by a reset alike.
  function clearChosenFile(): void {
    Object.assign(state, {
      filePath: '',
      inspection: null,
      packageKind: '',
      order: [],
      checks: {},
      targets: { app: 'pending', bootloader: 'pending' },
      prepared: [],
      currentIndex: 0,
      runTotal: 0,
      current: null,
      snapshot: idleSnapshot(),
      packageDevice: '',
      packageRegion: '',
      versions: [],
      mismatch: null,
    });
  }

  /** Back to "choose a file", with the reason on screen (and in a toast). */
  // The file is named in the panel and in the toast alike: a toast goes, the
  // panel keeps what was refused and why.
  function refuse(kind: UpgradeRefusal['kind'], text: string, file = ''): void {
    clearChosenFile();
    state.refusal = { kind, text, file };
    deps.toast('error', file ? deps.t('ota.refusal.with_file', { file, reason: refusalText(deps.t, text) }) : text);
  }

  // The key is a setting of this computer: without it no transfer can start,
  // so it is asked for before the device is touched at all.
  async function keyReady(): Promise<boolean> {
    try {
      await deps.keyPrefix();
      return true;
    } catch (error) {
      refuse('key', errorText(error, deps.t('common.failed')));
      return false;
    }
  }

  const setSnapshot = (patch: Partial<OtaSessionSnapshot>) => {
    state.snapshot = { ...state.snapshot, ...patch };
  };

  function reset(): void {
    answerDevice?.(false);
    session?.dispose();
    session = null;
    clearChosenFile();
    Object.assign(state, { restoreConfig: false, running: false, refusal: null, checking: false });
    checkCancelled = false;
  }

  async function chooseFile(path: string): Promise<void> {
    state.checking = true;
    try {
      await readAndCheck(path);
    } finally {
      state.checking = false;
    }
  }

  async function readAndCheck(path: string): Promise<void> {
    checkCancelled = false;
    state.refusal = null;
    state.snapshot = { ...idleSnapshot(), stage: 'preparing', busy: true, message: deps.t('ota.mobile.checking') };
    state.prepared = [];
    state.order = [];
    state.checks = {};
    state.targets = { app: 'pending', bootloader: 'pending' };
    state.currentIndex = 0;
    state.runTotal = 0;
    state.current = null;
    state.inspection = null;
    const name = baseName(path);
    if (!(await keyReady())) return;
    let pkg: OtaPackage;
    try {
      pkg = await deps.parse(path, protocolVersionHint(deps.protocolVersion()));
      if (pkg.images.length === 0) throw new Error('升级包中没有可用镜像');
    } catch (error) {
      refuse('file', errorText(error, deps.t('common.failed')), name);
      return;
    }
    const invalid = pkg.images.find((i) => !i.inspection.valid);
    if (invalid) {
      refuse('file', invalid.inspection.errorMessage || deps.t('ota.mobile.invalid_package'), name);
      return;
    }
    try {
      state.filePath = path;
      state.packageKind = pkg.packageKind;
      state.order = pkg.upgradeOrder.filter((t) => pkg.images.some((i) => i.target === t));
      state.inspection = pkg.images[0].inspection;
      state.packageDevice = pkg.device;
      state.packageRegion = pkg.region;
      state.versions = pkg.images.map((i) => ({ target: i.target, version: i.version, file: i.fileName }));
      // A package for another device is asked about before any frame of it (check or transfer) is sent.
      if (!(await deviceAgreed(pkg.device)) || checkCancelled) {
        clearChosenFile();
        return;
      }
      const rank = (t: OtaTarget) => {
        const at = pkg.upgradeOrder.indexOf(t);
        return at < 0 ? pkg.upgradeOrder.length : at;
      };
      const images = [...pkg.images].sort((a, b) => rank(a.target) - rank(b.target));
      try {
        state.prepared = images.map((i) => prepareOtaImage(i.firmware, i.fileName || name, true, i.target));
      } catch (error) {
        refuse('file', errorText(error, deps.t('common.failed')), name);
        return;
      }
      setSnapshot({ stage: 'preparing', busy: true, message: deps.t('ota.mobile.checking') });
      const checks = await checkOtaImages(
        state.prepared,
        deps.bridge,
        (map) => {
          if (!checkCancelled) state.checks = map;
        },
        { cancelled: () => checkCancelled, sessionChanged: (s) => (session = s) },
      );
      if (checkCancelled) return;
      state.checks = checks;
      for (const target of state.order) if (checks[target] === 'latest') state.targets[target] = 'latest';
      state.prepared = state.prepared.filter((p) => checks[p.target] !== 'latest');
      if (state.prepared.length === 0) {
        state.snapshot = { ...idleSnapshot(), stage: 'latest_version', progress: 100, message: deps.t('ota.mobile.no_update') };
        return;
      }
      state.current = state.prepared[0];
      const anyUnknown = Object.values(checks).includes('unknown');
      state.snapshot = {
        ...idleSnapshot(),
        totalBlocks: state.current.totalBlocks,
        message: deps.t(anyUnknown ? 'ota.mobile.ready_unknown' : 'ota.mobile.ready'),
      };
    } catch (error) {
      if (checkCancelled) return;
      setSnapshot({ busy: false });
      deps.toast('error', errorText(error, deps.t('common.failed')));
    }
  }

  /** Stops a running file check (the dialog is being closed); a transfer is never stopped this way. */
  function cancelCheck(): void {
    if (state.running) return;
    checkCancelled = true;
    answerDevice?.(false);
    session?.dispose();
    session = null;
    state.snapshot = idleSnapshot();
  }

  /** Start: the images the check left, one after the other. */
  async function start(): Promise<void> {
    if (!deps.connected()) {
      deps.toast('warning', deps.t('ota.dialog.connect_first'));
      return;
    }
    if (!state.current || state.running) {
      if (!state.current) deps.toast('warning', deps.t('ota.dialog.select_file_first'));
      return;
    }
    // Captured at the click, before anything is awaited: what the user saw is what comes back.
    const config = deps.config();
    const captured = state.restoreConfig && config ? structuredClone(toRaw(config)) : null;
    if (!(await keyReady())) return;
    const twoImages = state.order.length > 1;
    const bridge = deps.bridge();
    state.running = true;
    state.runTotal = state.prepared.length;
    let last: OtaRunResult | null = null;
    deps.transferStarted?.(baseName(state.filePath));
    try {
      const list = [...state.prepared];
      for (let i = 0; i < list.length; i++) {
        const image = list[i];
        state.current = image;
        state.currentIndex = i + 1;
        state.targets[image.target] = 'checking';
        const bootloaderOfTwo = twoImages && image.target === 'bootloader';
        let finalOfImage: typeof state.snapshot | null = null;
        session = new OtaTransferSession({
          bridge,
          image,
          keyPrefix: deps.keyPrefix,
          wakeBeforeStart: bootloaderOfTwo,
          restartOnSuccess: bootloaderOfTwo,
          onLog: (level, line) => deps.log(level, line),
          onStateChange: (s) => {
            finalOfImage = s;
            // An image that ends while another is still to go must not show a
            // finished dialog (and its disconnect) for the moment between them.
            state.snapshot = TERMINAL.has(s.stage) && i < list.length - 1 ? { ...s, stage: 'preparing', busy: true } : s;
            if (s.stage === 'sending' || s.stage === 'waiting_flash') state.targets[image.target] = 'upgrading';
          },
        });
        last = await session.run();
        session = null;
        deps.completed?.(last);
        state.targets[image.target] =
          last.outcome === 'latest_version'
            ? 'latest'
            : last.outcome === 'failed'
              ? 'failed'
              : last.outcome === 'finished_without_status'
                ? 'unconfirmed'
                : 'completed';
        const appOfTwoOverSerial = twoImages && image.target === 'app' && bridge.kind === 'serial';
        if (last.outcome === 'failed' || (last.outcome === 'finished_without_status' && !appOfTwoOverSerial)) {
          if (finalOfImage) state.snapshot = finalOfImage;
          break;
        }
      }
    } finally {
      state.running = false;
      deps.transferEnded?.();
    }
    if (!last) return;
    const anyUnconfirmed = Object.values(state.targets).includes('unconfirmed');
    if (captured && deps.restore && (last.outcome === 'success' || last.outcome === 'finished_without_status')) {
      setSnapshot({ stage: 'preparing', busy: true, message: deps.t('ota.dialog.restoring_config') });
      try {
        await deps.restore(captured);
        const message = anyUnconfirmed
          ? `${deps.t('ota.dialog.restore_config_success')} ${deps.t('ota.dialog.finished_hint')}`
          : deps.t('ota.dialog.restore_config_success');
        setSnapshot({ stage: anyUnconfirmed ? 'finished_without_status' : 'success', busy: false, progress: 100, message });
        deps.toast(anyUnconfirmed ? 'warning' : 'success', message, TOAST_MS);
      } catch (error) {
        setSnapshot({
          stage: 'failed',
          busy: false,
          message: (error instanceof Error && error.message) || deps.t('ota.dialog.restore_config_failed'),
        });
        deps.toast('error', deps.t('ota.dialog.restore_config_failed'));
      }
      return;
    }
    if (anyUnconfirmed && last.outcome !== 'failed') {
      setSnapshot({ stage: 'finished_without_status', busy: false, message: deps.t('ota.dialog.finished_hint') });
      deps.toast('warning', deps.t('ota.dialog.finished_hint'), TOAST_MS);
      return;
    }
    if (last.outcome === 'success') deps.toast('success', deps.t('ota.dialog.success_hint'), TOAST_MS);
    else if (last.outcome === 'finished_without_status') deps.toast('warning', deps.t('ota.dialog.finished_hint'), TOAST_MS);
    else if (last.outcome === 'latest_version') deps.toast('info', deps.t('ota.dialog.latest_hint'), TOAST_MS);
    else deps.toast('error', last.message);
  }

  /** The engineer's answer to "this package is for another device": only yes sends anything of it. */
  function confirmDevice(yes: boolean): void {
    answerDevice?.(yes);
  }

  return {
    state,
    reset,
    chooseFile,
    cancelCheck,
    start,
    confirmDevice,
    dispose: () => {
      session?.dispose();
      session = null;
    },
    isTerminal: () => TERMINAL.has(state.snapshot.stage),
  };
}

function toRaw<T>(value: T): T {
  // Reactive proxies cannot be cloned; a JSON round trip keeps the plain tree.
  return JSON.parse(JSON.stringify(value)) as T;
}

