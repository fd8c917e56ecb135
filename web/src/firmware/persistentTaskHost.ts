// The one upgrade task of the application, wired to the Bluetooth store: its
// identity reads, bridges, configuration capture and restore, local storage and
// the reconnect log; plus the dialog's visibility, so any page can show it.
import { shallowRef, watch } from 'vue';
import { otaDialogOpen, otaTaskStored } from './otaDialogState';
import { getDeviceModels } from '@/devices/deviceTypes';
import { merge_restored_config } from '@/devices/configTransfer';
import { logger } from '@/logger';
import { useBluetoothStore } from '@/stores/bluetooth';
import type { ProtocolParam } from '@/devices/model/protocolParam';
import { parseOtaBytes } from './loader';
import { loadTransferKeyPrefix } from './transferKey';
import { transferEnded, transferStarted } from './transferGuard';
import {
  OTA_TASK_STORAGE_KEY,
  OtaPackageTask,
  deviceModelText,
  initialOtaTaskState,
  type OtaDeviceIdentity,
  type OtaTaskAdapter,
  type OtaTaskState,
} from './persistentTask';
import type { OtaBridge } from './session';

/** The controller's state, for the dialog. */
export const otaTaskState = shallowRef<OtaTaskState>(initialOtaTaskState());
/** Whether the mobile upgrade dialog is shown. */
export { otaDialogOpen };

let controller: OtaPackageTask | null = null;
let restored: Promise<void> = Promise.resolve();

interface ParamTree {
  device_model?: unknown;
  info?: { dev_type?: unknown; version?: { software?: unknown } };
  lorawan?: { dev_eui?: unknown };
}

function storeAdapter(desktop: boolean): OtaTaskAdapter {
  const ble = useBluetoothStore();
  const params = () => ble.protocolParam as unknown as ParamTree | null;
  return {
    logReconnect: (text) => logger.info(`[OTA 重连] ${text}`),
    loadPackage: desktop ? parseOtaBytes : undefined,
    connected: () => ble.isConnected,
    bridge: () => ble.getOtaBridge() as OtaBridge,
    async readIdentity(fresh) {
      const fail = () => new Error('ota.mobile.read_failed');
      if (!ble.isConnected) throw fail();
      if ((fresh || !params()) && !(await ble.wakeAndRead())) throw fail();
      const p = params();
      if (!p) throw fail();
      const type = Number(p.info?.dev_type ?? 0) || 0;
      const identity: OtaDeviceIdentity = {
        id: String(ble.currentConfig?.device_id ?? ''),
        eui: String(p.lorawan?.dev_eui ?? ''),
        model: deviceModelText(p.device_model, String(ble.currentDeviceName ?? ''), getDeviceModels(type)),
        type,
        software: String(p.info?.version?.software ?? ''),
      };
      return identity;
    },
    captureConfiguration: () => JSON.parse(JSON.stringify(ble.protocolParam)),
    async restoreConfiguration(configuration) {
      if (!(await ble.wakeAndRead()) || !ble.protocolParam) throw new Error('ota.dialog.restore_config_read_failed');
      const fresh = JSON.parse(JSON.stringify(ble.protocolParam));
      const merged = merge_restored_config(fresh, configuration);
      await ble.writeConfig(merged as unknown as ProtocolParam);
    },
    randomKey: () => globalThis.crypto.getRandomValues(new Uint32Array(1))[0] >>> 0,
    keyPrefix: () => loadTransferKeyPrefix(),
    storage: {
      get: () => window.localStorage.getItem(OTA_TASK_STORAGE_KEY),
      set: (text) => window.localStorage.setItem(OTA_TASK_STORAGE_KEY, text),
      remove: () => window.localStorage.removeItem(OTA_TASK_STORAGE_KEY),
    },
  };
}

/** The application's one controller, made on the first call (which decides the package loader). */
export function otaPackageTask(desktop = true): OtaPackageTask {
  if (controller) return controller;
  const made = new OtaPackageTask(storeAdapter(desktop));
  controller = made;
  made.subscribe((state) => {
    otaTaskState.value = state;
    // Only the sending itself leaves the device mid-upgrade; a check or a restore can be cut safely.
    if (state.busy && state.phase === 'transferring') transferStarted('bluetooth', state.fileName);
    else transferEnded('bluetooth');
  });
  restored = made.restore();
  const ble = useBluetoothStore();
  watch(
    () => [ble.isConnected, ble.currentConfig?.device_id ?? ''] as const,
    ([up, id], before) => {
      if (!up && before?.[0]) made.noteDisconnection();
      else if (up && id && (!before?.[0] || before[1] !== id)) made.noteConnection(id);
    },
  );
  return made;
}

/** Settles once the stored task (if any) has been read back. */
export function otaTaskRestored(): Promise<void> {
  return restored;
}

/**
 * At start: a task stored by an earlier run (under way, or unreadable) is
 * offered again at once, whatever page is shown. Nothing is made when no task
 * is stored, so a start without one touches neither the task nor its store.
 */
export async function offerStoredOtaTask(storage: Pick<Storage, 'getItem'> = window.localStorage): Promise<boolean> {
  if (!otaTaskStored(storage)) return false;
  const task = otaPackageTask(true);
  await restored;
  if (!task.hasPendingTask() && task.getState().message !== 'ota.mobile.restore_failed') return false;
  openOtaUpgrade(true);
  return true;
}

/** The Bluetooth page's menu entry: keeps a pending task, clears a finished one, shows the dialog. */
export function openOtaUpgrade(fresh?: boolean): void {
  const task = otaPackageTask();
  task.open(fresh ?? task.hasPendingTask());
  otaDialogOpen.value = true;
}

/** After a completed read: whether this reconnection belongs to the task (then the page skips its own start-up). */
export function resumeOtaAfterReconnect(): boolean {
  if (!controller) return false;
  const ble = useBluetoothStore();
  const id = String(ble.currentConfig?.device_id ?? '');
  if (!ble.isConnected || !ble.protocolParam || !id) return false;
  return controller.handleReconnect(id, () => (otaDialogOpen.value = true));
}
