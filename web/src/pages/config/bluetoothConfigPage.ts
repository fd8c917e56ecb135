// The configuration page over a Bluetooth LE session: the shared page
// controller with the Bluetooth link. The session reads with a wake every time,
// toasts a read's outcome itself, is connected on the home page (the page's
// connect goes there), and leaving the device restarts it even when the
// restart request fails.
import type { ProtocolParam } from '@/devices/model/protocolParam';
import {
  BLUETOOTH_CONFIG_ROUTE,
  BLUETOOTH_ENTRY_FROM_HOME_KEY,
  BLUETOOTH_FORCE_DIALOG_KEY,
  createConfigPage,
  type ConfigLink,
  type Notifier,
} from '@/pages/config/configPage';

export { BLUETOOTH_CONFIG_ROUTE };
export const ENTRY_FROM_HOME_KEY = BLUETOOTH_ENTRY_FROM_HOME_KEY;
export const FORCE_DIALOG_KEY = BLUETOOTH_FORCE_DIALOG_KEY;

/** What the page needs of the Bluetooth store. */
export interface BluetoothPagePort {
  readonly isConnected: boolean;
  readonly linkSilent?: boolean;
  readonly isInitializing: boolean;
  readonly activeTask: string;
  readonly protocolParam: ProtocolParam | null;
  readonly getDeviceType: number;
  devices: unknown[];
  initRuntime(): void;
  consumePendingAutoRead(): boolean;
  wakeAndRead(): Promise<boolean>;
  writeConfig(config: ProtocolParam): Promise<unknown>;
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

interface EntryStorage {
  getItem(key: string): string | null;
  setItem?(key: string, value: string): void;
  removeItem(key: string): void;
}

interface BluetoothPageDeps {
  store: BluetoothPagePort;
  t: (key: string, params?: Record<string, unknown>) => string;
  notify: Notifier;
  storage: EntryStorage;
  /** The page's route is the current one. */
  onRoute: () => boolean;
  goHome: (replace?: boolean) => Promise<unknown>;
  logger: { warn(...a: unknown[]): void; error(...a: unknown[]): void };
  resetLayout?: () => unknown;
  /** Resumes a pending firmware upgrade of this device; true when one was resumed. */
  resumePendingUpgrade?: () => Promise<boolean>;
}

/** The Bluetooth store seen as a configuration link. */
function bluetoothLink(store: BluetoothPagePort): ConfigLink {
  return {
    kind: 'bluetooth',
    get connected() {
      return store.isConnected;
    },
    connecting: false,
    get silent() {
      return store.linkSilent === true;
    },
    get initializing() {
      return store.isInitializing;
    },
    get activeTask() {
      return store.activeTask;
    },
    get protocolParam() {
      return store.protocolParam;
    },
    get deviceType() {
      return store.getDeviceType;
    },
    wakeAndRead: () => store.wakeAndRead(),
    readAll: () => store.wakeAndRead(),
    writeConfig: (p) => store.writeConfig(p),
    buildWriteCommands: (p) => store.buildWriteCommands(p),
    reboot: () => store.reboot(),
    factoryReset: () => store.factoryReset(),
    disconnect: () => store.disconnect(),
    clearProtocolSnapshot: () => store.clearProtocolSnapshot(),
    runPostReadStartupSequence: () => store.runPostReadStartupSequence(),
    rtuRelayControl: (i, a) => store.rtuRelayControl(i, a),
    cancel: () => store.cancelReadOperation(),
    isCancelled: (e) => store.isTaskCanceledError(e),
    initRuntime: () => store.initRuntime(),
    consumePendingAutoRead: () => store.consumePendingAutoRead(),
    clearCandidates: () => {
      store.devices = [];
    },
    texts: { notConnected: 'lifecycleStats.notConnected', readFailed: 'bluetooth.read_failed', readSuccess: '' },
    lenientLeave: true,
  };
}

export function createBluetoothConfigPage(deps: BluetoothPageDeps) {
  const { store, storage, ...rest } = deps;
  return createConfigPage({
    ...rest,
    storage: { getItem: (k) => storage.getItem(k), setItem: (k, v) => storage.setItem?.(k, v), removeItem: (k) => storage.removeItem(k) },
    link: bluetoothLink(store),
  });
}

