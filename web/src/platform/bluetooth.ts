// The native bridge of the Bluetooth LE link's own commands: scans, their
// stop, connect, disconnect, status, send, receive, and the three Bluetooth
// events. The page's own link goes through the link-neutral transport
// commands (./transport) with source Bluetooth; these remain the Bluetooth
// commands of the native surface.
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

/** What `connectBluetooth` sends; absent, null or blank UUIDs take the defaults. */
interface BluetoothConfigDto {
  device_id: string;
  service_uuid?: string | null;
  rx_characteristic_uuid?: string | null;
  tx_characteristic_uuid?: string | null;
}

export const bluetoothIpc = {
  /** Resolves with the devices found once the scan has ended. */
  scanBluetooth: (durationSecs: number) => invokeCommand<BleDeviceInfo[]>('scan_bluetooth', { durationSecs }),
  /** Resolves when the scan has ended; updates arrive through `onBluetoothScanUpdate` meanwhile. */
  scanBluetoothStream: (durationSecs: number) => invokeCommand<BleDeviceInfo[]>('scan_bluetooth_stream', { durationSecs }),
  stopScan: async (): Promise<void> => {
    await invokeCommand('stop_bluetooth_scan');
  },
  connectBluetooth: async (config: BluetoothConfigDto): Promise<void> => {
    await invokeCommand('connect_bluetooth', { config });
  },
  disconnectBluetooth: async (): Promise<void> => {
    await invokeCommand('disconnect_bluetooth');
  },
  getBluetoothStatus: () => invokeCommand<boolean>('get_bluetooth_status'),
  sendBluetoothData: async (data: string, sendHex = false): Promise<void> => {
    await invokeCommand('send_bluetooth_data', { data, sendHex });
  },
  /** A queued chunk as upper-case hexadecimal text, or null when nothing waits. */
  receiveBluetoothData: () => invokeCommand<string | null>('receive_bluetooth_data'),
  /** Every received chunk, as upper-case hexadecimal text. */
  onBluetoothDataReceived: (callback: (hex: string) => void): Promise<Unlisten> =>
    listenEvent<string>('bluetooth_data', callback),
  onBluetoothScanUpdate: (callback: (devices: BleDeviceInfo[]) => void): Promise<Unlisten> =>
    listenEvent<BleDeviceInfo[]>('bluetooth_scan_update', callback),
  onBluetoothDisconnect: (callback: () => void): Promise<Unlisten> => listenEvent('bluetooth_disconnect', () => callback()),
};

export type BluetoothIpc = typeof bluetoothIpc;
