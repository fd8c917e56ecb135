// The main window's single bridge instance, wired to the desktop's own stores,
// commands, dialogs and files.
import { t } from '../../i18n';
import { desktop, invokeCommand, listenEvent } from '../../platform/native';
import router from '../../router';
import { useBluetoothStore } from '../../stores/bluetooth';
import { useLogStore } from '../../stores/logStore';
import { useSerialStore } from '../../stores/serial';
import { loadTransferKeyPrefix } from '../../firmware/transferKey';
import { createBrowserBridge, type BridgeDeps } from './bridge';

const deps: BridgeDeps = {
  invoke: (command, args) => invokeCommand(command, args),
  listen: (event, handler) => listenEvent(event, handler),
  stores: () => ({
    serial: useSerialStore() as unknown as Record<string, unknown>,
    bluetoothStore: useBluetoothStore() as unknown as Record<string, unknown>,
    logEntries: useLogStore().entries,
  }),
  translator: t as never,
  appName: () => desktop.getAppName(),
  appVersion: () => desktop.getAppVersion(),
  configDir: () => desktop.resolveConfigDir(),
  joinPath: (...parts) => desktop.joinPathParts(...parts),
  openDialog: (options) => desktop.pickFileToOpen((options ?? {}) as never),
  saveDialog: (options) => desktop.pickFileToSave((options ?? {}) as never),
  readDir: (path) => desktop.listDirectory(path),
  readTextFile: (path, options) => desktop.loadTextFile(path, options ?? {}),
  writeTextFile: (path, data) => desktop.saveTextFile(path, data),
  writeFile: (path, data) => desktop.saveBinaryFile(path, data),
  setting: (key) => localStorage.getItem(key),
  currentRoute: () => router.currentRoute.value.path,
  transferKeyPrefix: () => loadTransferKeyPrefix(),
};

const bridge = createBrowserBridge(deps);

export const browserStatus = bridge.browserStatus;
export const startBrowserAccess = bridge.startBrowserAccess;
export const stopBrowserAccess = bridge.stopBrowserAccess;
export const handleBrowserRequest = bridge.handleBrowserRequest;
