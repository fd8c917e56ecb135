// The Bluetooth scan. The session's scanner: one streaming scan at a time, its
// updates handed on as they come, and a bound on the whole scan so a native
// scan that never answers is stopped instead of leaving the page scanning. The
// store's scan: what runs is stopped and the link closed before each scan, and
// a failed scan is told in the user's terms.
import { t } from '../../i18n';
import { logger } from '../../logger';
import { bluetoothIpc, type BleDeviceInfo, type BluetoothIpc, type Unlisten } from '../../platform/bluetooth';
import type { DeviceScanner, DeviceSession, ScannedDevice } from '../../protocol/session';
import { notify } from '../../ui/notify';
import { errorText } from '../../utils/errors';
import { sleep, withTimeout } from '../link/helpers';
import type { BluetoothSessionFields } from './session';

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

const PRE_SCAN_DISCONNECT_PAUSE_MS = 180;

/** The store fields a scan reads and writes. */
interface ScanFields extends BluetoothSessionFields {
  scanPrepareRunning: boolean;
  currentConfig: unknown;
  currentDeviceName: string;
  /** The last scan found no adapter; kept until a scan finds one (or fails otherwise). */
  adapterMissing: boolean;
}

interface StoreScanContext {
  store: ScanFields;
  session: () => DeviceSession;
  /** Stops the running task and gives up a running connect. */
  stopRunning: () => void;
  disconnect: () => Promise<void>;
  derive: () => void;
}

/** Which toast a failed scan shows, by the failure's text; none for a cancelled scan. */
function scanFailureText(text: string): string | null {
  if (text.includes('Scan canceled')) return null;
  if (text.includes('Bluetooth permission denied')) return t('bluetooth.permissionDenied');
  if (text.includes('Bluetooth powered off')) return t('bluetooth.poweredOff');
  if (text.includes('Bluetooth adapter state unavailable')) return t('bluetooth.adapterStateUnavailable');
  return text ? `${t('bluetooth.startScanFailed')}: ${text}` : t('bluetooth.startScanFailed');
}

export function createStoreScan(ctx: StoreScanContext) {
  const s = ctx.store;

  async function startScan(durationSecs = 3): Promise<void> {
    if (s.scanPrepareRunning) {
      logger.info('[BluetoothStore] startScan skipped: cleanup already running');
      return;
    }
    s.scanPrepareRunning = true;
    try {
      const current = ctx.session();
      logger.info('[BluetoothStore] startScan begin - run pre-scan cleanup', {
        flowState: s.flowState,
        isConnected: s.isConnected,
        isScanning: s.isScanning,
      });
      ctx.stopRunning();
      if (s.isScanning) {
        try {
          await current.stopScan();
        } catch (error) {
          logger.warn('[BluetoothStore] stop scan before cleanup failed', error);
        }
        s.isScanning = false;
      }
      ctx.derive();
      await ctx.disconnect();
      await sleep(PRE_SCAN_DISCONNECT_PAUSE_MS);
      s.devices = [];
      s.deviceState = null;
      s.protocolParam = null;
      s.currentConfig = null;
      s.currentDeviceName = '';
      s.pendingAutoRead = false;
      s.scanPrepareRunning = false;
      s.isScanning = true;
      ctx.derive();
      await ctx.session().startScan(durationSecs);
      s.adapterMissing = false;
    } catch (error) {
      const text = errorText(error);
      const toast = scanFailureText(text);
      if (toast !== null) {
        // A scan that fails for any other reason found an adapter to fail on.
        s.adapterMissing = text.includes('No Bluetooth adapters found');
        logger.error('[BluetoothStore] scan failed', error);
        notify.error(toast);
      }
    } finally {
      s.scanPrepareRunning = false;
      s.isScanning = false;
      ctx.derive();
    }
  }

  async function stopScan(): Promise<void> {
    await ctx.session().stopScan();
    s.isScanning = false;
    ctx.derive();
  }

  return { startScan, stopScan };
}
