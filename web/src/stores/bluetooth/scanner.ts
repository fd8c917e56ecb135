// The scan helper of the Bluetooth session: one streaming scan at a time, its
// updates handed on as they come, and a bound on the whole scan so a native
// scan that never answers is stopped instead of leaving the page scanning.
import { logger } from '../../logger';
import { bluetoothIpc, type BleDeviceInfo, type BluetoothIpc, type Unlisten } from '../../platform/bluetooth';
import type { DeviceScanner, ScannedDevice } from '../../protocol/session';
import { withTimeout } from '../link/helpers';

const SCAN_TIMEOUT_TEXT = 'scan timeout';
/** Slack over the asked duration before a scan counts as hung. */
const SCAN_GRACE_MS = 1200;

export function scanBoundMs(durationSecs: number): number {
  return Math.max(1, Number(durationSecs) || 0) * 1000 + SCAN_GRACE_MS;
}

interface BluetoothScanner extends DeviceScanner {
  startScan(durationSecs: number, onDevices: (devices: ScannedDevice[]) => void): Promise<void>;
  stopScan(): Promise<void>;
}

export function createBluetoothScanner(
  ipc: BluetoothIpc = bluetoothIpc,
  isAndroid: () => boolean = () => false,
): BluetoothScanner {
  let unlisten: Unlisten | null = null;
  const stopListening = () => {
    const stop = unlisten;
    unlisten = null;
    stop?.();
  };

  return {
    async startScan(durationSecs, onDevices) {
      stopListening();
      unlisten = await ipc.onBluetoothScanUpdate((devices: BleDeviceInfo[]) => onDevices(devices as unknown as ScannedDevice[]));
      const bound = scanBoundMs(durationSecs);
      try {
        const scan = ipc.scanBluetoothStream(durationSecs);
        await (isAndroid() ? scan : withTimeout(scan, bound, SCAN_TIMEOUT_TEXT));
      } catch (error) {
        if ((error as { message?: unknown } | null)?.message !== SCAN_TIMEOUT_TEXT) throw error;
        logger.warn(`[Bluetooth] scan timeout after ${bound}ms, forcing stop`);
        await ipc.stopScan().catch(() => undefined);
      } finally {
        stopListening();
      }
    },
    async stopScan() {
      await ipc.stopScan();
      stopListening();
    },
  };
}
