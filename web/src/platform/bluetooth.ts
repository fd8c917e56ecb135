// The native bridge of the Bluetooth LE scan: the streaming scan, its stop, and
// the two Bluetooth events. Connecting, sending and receiving go through the
// link-neutral transport commands (./transport) with source Bluetooth.
import { invokeCommand, listenEvent, type Unlisten } from './native';

export type { Unlisten };

/** One advertising device as the native scan reports it. */
export interface BleDeviceInfo {
  name: string;
  id: string;
  address: string;
  rssi: number;
  services: string[];
}

export const bluetoothIpc = {
  /** Resolves when the scan has ended; updates arrive through `onBluetoothScanUpdate` meanwhile. */
  scanBluetoothStream: (durationSecs: number) => invokeCommand<BleDeviceInfo[]>('scan_bluetooth_stream', { durationSecs }),
  stopScan: async (): Promise<void> => {
    await invokeCommand('stop_bluetooth_scan');
  },
  onBluetoothScanUpdate: (callback: (devices: BleDeviceInfo[]) => void): Promise<Unlisten> =>
    listenEvent<BleDeviceInfo[]>('bluetooth_scan_update', callback),
  onBluetoothDisconnect: (callback: () => void): Promise<Unlisten> => listenEvent('bluetooth_disconnect', () => callback()),
};

export type BluetoothIpc = typeof bluetoothIpc;
