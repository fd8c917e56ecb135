// The main window's half of browser access: switches the local service on and
// off, carries out every relayed browser call with the desktop's own stores,
// commands and files, and keeps the event ring the browser pages read from.
import { reactive } from 'vue';
import { decodeWire, encodeWire, type Translator } from '../wire/wire';
import {
  allowedNativeCommands,
  fileCheckedNativeCommands,
  firmwareTransferActions,
  mirroredEvents,
  patchableStoreFields,
  remoteStoreActions,
} from '../wire/runtimeStoreLists';
import { browserAccessCommands, type BrowserServiceStatus } from '../../platform/browserAccess';
import { checkFilePath, mergeBrowserWrite } from './guards';
import { errorText } from '../../utils/errors';

const EVENT_RING_SIZE = 256;
const SNAPSHOT_SERIAL_LOGS = 2000;
const SNAPSHOT_LOG_ENTRIES = 200;

const SESSION_EXPIRED = 'Browser session expired';
const UNSUPPORTED_OPERATION = 'Unsupported browser operation';
const UNSUPPORTED_DEVICE_OPERATION = 'Unsupported device operation';
const INVALID_DEVICE_ARGUMENTS = 'Invalid device arguments';
const DEVICE_CHANGED_SAVE = 'Device changed. Read again before saving.';
const DEVICE_CHANGED_COLLECT = 'Device changed. Read again before collection.';
const UNSUPPORTED_OTA = 'Unsupported OTA operation';
const UNSUPPORTED_OTA_TRANSPORT = 'Unsupported OTA transport operation';
const UNSUPPORTED_COMMAND = 'Unsupported browser command';
const INVALID_PATH = 'Invalid path';
const UNSUPPORTED_FILE_OPERATION = 'Unsupported file operation';

// No store action, transfer step or path join takes more than a few arguments;
// a longer list from the page is refused rather than spread into one call.
const MAX_CALL_ARGUMENTS = 16;

interface BrowserRequest {
  id: number | string;
  session: string;
  method: string;
  args?: unknown;
}

interface RingEvent {
  id: number;
  name: string;
  payload: unknown;
}

type AnyStore = Record<string, unknown>;
type Unlisten = () => void;

/** Everything the bridge reaches on the desktop; the real set is wired in `desktopBridgeDeps`. */
export interface BridgeDeps {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  stores(): { serial: AnyStore; bluetoothStore: AnyStore; logEntries: unknown[] };
  translator: Translator;
  appName(): Promise<string>;
  appVersion(): Promise<string>;
  configDir(): Promise<string>;
  joinPath(...parts: string[]): Promise<string>;
  openDialog(options: unknown): Promise<string | string[] | null>;
  saveDialog(options: unknown): Promise<string | null>;
  readDir(path: string): Promise<unknown>;
  readTextFile(path: string, options?: { maxBytes?: number; keepByteOrderMark?: boolean }): Promise<string>;
  writeTextFile(path: string, data: string): Promise<void>;
  writeFile(path: string, data: Uint8Array): Promise<void>;
  setting(key: string): string | null;
  currentRoute(): string;
  /** The firmware transfer key prefix, read on the desktop from its configuration folder. */
  transferKeyPrefix?(): Promise<Uint8Array>;
}

const isObj = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

function storeIdentity(id: string, store: AnyStore): string {
  if (id === 'serial') {
    if (!store.connected) return '';
    const cfg = store.serialCfg as { port?: string } | undefined;
    const param = store.protocolParam as { lorawan?: { dev_eui?: string } } | null | undefined;
    return `${cfg?.port ?? ''}:${param?.lorawan?.dev_eui ?? ''}`;
  }
  if (!store.isConnected) return '';
  return String((store.currentConfig as { device_id?: string } | null | undefined)?.device_id ?? '');
}

function snapshotStore(id: string, store: AnyStore): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(store)) {
    if (key.startsWith('$') || key.startsWith('_')) continue;
    const value = store[key];
    if (typeof value === 'function') continue;
    out[key] = value;
  }
  if (id === 'serial' && Array.isArray(out.logs) && out.logs.length > SNAPSHOT_SERIAL_LOGS) {
    out.logs = out.logs.slice(-SNAPSHOT_SERIAL_LOGS);
  }
  out.__identity = storeIdentity(id, store);
  return out;
}

export function createBrowserBridge(deps: BridgeDeps) {
  const service = browserAccessCommands((...call: Parameters<BridgeDeps['invoke']>) => deps.invoke(...call));
  const browserStatus = reactive<BrowserServiceStatus>({ running: false, url: null });
  let requestUnlisten: Unlisten | null = null;
  let mirrorUnlistens: Unlisten[] = [];
  let eventCounter = 0;
  let revision = 0;
  const browserEventRing: RingEvent[] = [];
  const chosenPaths = new Set<string>();

  function pushEvent(name: string, payload: unknown) {
    browserEventRing.push({ id: ++eventCounter, name, payload });
    if (browserEventRing.length > EVENT_RING_SIZE) browserEventRing.shift();
  }

  function dropListeners() {
    requestUnlisten?.();
    requestUnlisten = null;
    for (const u of mirrorUnlistens) u();
    mirrorUnlistens = [];
  }

  function storeById(id: string): AnyStore {
    const s = deps.stores();
    return id === 'serial' ? s.serial : s.bluetoothStore;
  }

  function buildStateSnapshot(cursor: number) {
    const s = deps.stores();
    revision += 1;
    return {
      stores: {
        serial: snapshotStore('serial', s.serial),
        bluetoothStore: snapshotStore('bluetoothStore', s.bluetoothStore),
        logStore: { entries: s.logEntries.slice(0, SNAPSHOT_LOG_ENTRIES) },
      },
      events: browserEventRing.filter((e) => e.id > cursor),
      eventCursor: eventCounter,
      revision,
    };
  }

  async function respond(payload: BrowserRequest) {
    let reply: Record<string, unknown>;
    try {
      reply = { ok: true, value: encodeWire(await handleBrowserRequest(payload)) };
    } catch (err) {
      reply = { ok: false, error: errorText(err) };
    }
    try {
      await service.completeRequest(payload?.id, reply);
    } catch (err) {
      console.error('complete_browser_request failed', err);
    }
  }

  async function startBrowserAccess(): Promise<void> {
    if (browserStatus.running) return;
    if (!requestUnlisten) requestUnlisten = await deps.listen('browser-request', (p) => void respond(p as BrowserRequest));
    try {
      for (const name of mirroredEvents) mirrorUnlistens.push(await deps.listen(name, (p) => pushEvent(name, p)));
      Object.assign(browserStatus, await service.startService());
    } catch (err) {
      dropListeners();
      throw err;
    }
  }

  async function stopBrowserAccess(): Promise<void> {
    Object.assign(browserStatus, await service.stopService());
    dropListeners();
    browserEventRing.length = 0;
    eventCounter = 0;
    chosenPaths.clear();
  }

  async function fileCheck(path: unknown, forWriting: boolean): Promise<string> {
    const resources = await deps.joinPath(await deps.configDir(), 'resources');
    return checkFilePath(path, forWriting, chosenPaths, resources);
  }

  const cursorOf = (v: unknown) => (typeof v === 'number' && !Number.isNaN(v) ? v : 0);

  async function storeCall(args: Record<string, unknown>) {
    const id = String(args.store);
    const action = String(args.action);
    const allowed = own(remoteStoreActions, id) ? remoteStoreActions[id] : undefined;
    if (!allowed || !allowed.includes(action)) throw new Error(UNSUPPORTED_DEVICE_OPERATION);
    if (!Array.isArray(args.params) || args.params.length > MAX_CALL_ARGUMENTS) throw new Error(INVALID_DEVICE_ARGUMENTS);
    const params = [...args.params];
    const store = storeById(id);
    if (isObj(args.patch)) {
      for (const field of patchableStoreFields[id] ?? []) {
        if (own(args.patch, field)) store[field] = args.patch[field];
      }
    }
    if (action === 'writeConfig') {
      if (
        params.length < 1 || params[0] === undefined || args.baseline === undefined ||
        args.identity !== storeIdentity(id, store) || !store.protocolParam
      ) {
        throw new Error(DEVICE_CHANGED_SAVE);
      }
      params[0] = mergeBrowserWrite(params[0], args.baseline, store.protocolParam);
    }
    if (action === 'dtuRoundTest' && (args.identity !== storeIdentity(id, store) || !store.protocolParam)) {
      throw new Error(DEVICE_CHANGED_COLLECT);
    }
    const result = await (store[action] as (...a: unknown[]) => unknown)(...params);
    return { result, state: buildStateSnapshot(cursorOf(args.cursor)) };
  }

  async function otaCall(args: Record<string, unknown>) {
    const id = args.store;
    const action = String(args.action);
    // The key lives in the desktop's configuration folder, which the browser's
    // file checks rightly keep closed: the desktop reads it and hands over the
    // prefix (the browser is on this computer and holds the session token).
    if (action === 'transferKeyPrefix') {
      if (!deps.transferKeyPrefix) throw new Error(UNSUPPORTED_OTA);
      return Array.from(await deps.transferKeyPrefix());
    }
    if ((id !== 'serial' && id !== 'bluetoothStore') || !firmwareTransferActions.includes(action)) {
      throw new Error(UNSUPPORTED_OTA);
    }
    const params = Array.isArray(args.params) ? args.params : [];
    if (params.length > MAX_CALL_ARGUMENTS) throw new Error(UNSUPPORTED_OTA_TRANSPORT);
    const bridge = (storeById(id).getOtaBridge as () => Record<string, unknown>)();
    const fn = bridge[action];
    if (typeof fn !== 'function') throw new Error(UNSUPPORTED_OTA_TRANSPORT);
    return fn(...params);
  }

  async function nativeCall(args: Record<string, unknown>) {
    const command = String(args.command);
    const params = isObj(args.params) ? args.params : {};
    if (fileCheckedNativeCommands.includes(command)) await fileCheck(params.path, false);
    else if (!allowedNativeCommands.includes(command)) throw new Error(UNSUPPORTED_COMMAND);
    return deps.invoke(command, params);
  }

  async function fileCall(args: Record<string, unknown>) {
    const action = args.action;
    if (action === 'open' || action === 'save') {
      const answer = action === 'open' ? await deps.openDialog(args.options) : await deps.saveDialog(args.options);
      for (const p of Array.isArray(answer) ? answer : answer ? [answer] : []) chosenPaths.add(p);
      return answer;
    }
    const path = await fileCheck(args.path, action === 'writeTextFile' || action === 'writeFile');
    switch (action) {
      case 'readDir':
        return deps.readDir(path);
      case 'readTextFile': {
        // The page reads as the desktop would: the same size bound, and a byte-order mark left for it to judge.
        const options = isObj(args.options) ? args.options : {};
        const max = Number(options.maxBytes);
        return deps.readTextFile(path, {
          ...(Number.isFinite(max) && max >= 0 ? { maxBytes: max } : {}),
          ...(options.keepByteOrderMark === true ? { keepByteOrderMark: true } : {}),
        });
      }
      case 'writeTextFile':
        return deps.writeTextFile(path, String(args.data));
      case 'writeFile': {
        const data = args.data;
        const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : (data as Uint8Array);
        return deps.writeFile(path, bytes);
      }
      default:
        throw new Error(UNSUPPORTED_FILE_OPERATION);
    }
  }

  async function handleBrowserRequest(payload: BrowserRequest): Promise<unknown> {
    const url = browserStatus.url ?? '';
    const token = url.includes('#') ? url.slice(url.indexOf('#') + 1) : '';
    if (!browserStatus.running || payload?.session !== token) throw new Error(SESSION_EXPIRED);
    const decoded = decodeWire(payload.args ?? {}, deps.translator);
    const args = isObj(decoded) ? decoded : {};
    switch (payload.method) {
      case 'bootstrap': {
        const [name, version, platform, configDir] = await Promise.all([
          deps.appName(),
          deps.appVersion(),
          service.hostPlatform(),
          deps.configDir(),
        ]);
        return {
          ...buildStateSnapshot(eventCounter),
          name,
          version,
          platform,
          configDir,
          language: deps.setting('app_lang') ?? 'zh',
          theme: deps.setting('app_theme') ?? 'light',
          classic: deps.setting('desktop_classic_config_ui') === '1',
          route: deps.currentRoute(),
        };
      }
      case 'state':
        return buildStateSnapshot(cursorOf(args.cursor));
      case 'store':
        return storeCall(args);
      case 'ota':
        return otaCall(args);
      case 'native':
        return nativeCall(args);
      case 'path':
        if (!Array.isArray(args.paths) || args.paths.length > MAX_CALL_ARGUMENTS || !args.paths.every((p) => typeof p === 'string')) {
          throw new Error(INVALID_PATH);
        }
        return deps.joinPath(...(args.paths as string[]));
      case 'file':
        return fileCall(args);
      default:
        throw new Error(UNSUPPORTED_OPERATION);
    }
  }

  return {
    browserStatus,
    browserEventRing,
    chosenPaths,
    startBrowserAccess,
    stopBrowserAccess,
    handleBrowserRequest,
    buildStateSnapshot,
    /** Ring position, for tests and the status line. */
    eventCounter: () => eventCounter,
  };
}

