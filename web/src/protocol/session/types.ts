// What a device session needs of its link, its storage and its scanner.
import type { DeviceTransport } from '../transport';
import type { ProtocolLogger, ProtocolNotify, TranslateFn } from '../types';

/** A DeviceTransport that can also be connected, observed and closed by its session. */
export interface SessionTransport extends DeviceTransport {
  readonly state: number;
  connect(options: unknown): Promise<void>;
  disconnect(): Promise<void>;
  on_state_change(callback: (state: number) => void): void;
  /**
   * Closes the native link of this kind that this transport did not open itself
   * (one found open after a page reload); optional for kinds that have none.
   */
  closeUnopened?(): Promise<void>;
}

/** The web view's local storage, or a fake of it in tests. */
export interface SessionStorage {
  get(key: string): string | null | undefined;
  set(key: string, text: string): void;
  remove(key: string): void;
}

export interface SessionStorageKeys {
  configs: string;
  lastDeviceId: string;
  lastDeviceName: string;
}

export const BLUETOOTH_STORAGE_KEYS: Readonly<SessionStorageKeys> = Object.freeze({
  configs: 'bluetooth_configs',
  lastDeviceId: 'bluetooth_last_device',
  lastDeviceName: 'bluetooth_last_device_name',
});

export const SERIAL_STORAGE_KEYS: Readonly<SessionStorageKeys> = Object.freeze({
  configs: 'serial_configs',
  lastDeviceId: 'serial_last_device',
  lastDeviceName: 'serial_last_device_name',
});

export type ScannedDevice = Record<string, unknown>;

export interface DeviceScanner {
  startScan(durationSecs: number, onDevices: (devices: ScannedDevice[]) => void): Promise<unknown>;
  stopScan?(): Promise<unknown> | void;
}

export interface SessionState {
  connectionState: number;
  connected: boolean;
  isScanning: boolean;
  deviceId?: string | null;
  /** The link is up but the device left its last heartbeat or request unanswered. */
  silent?: boolean;
}

export interface DeviceSessionOptions {
  transport: SessionTransport;
  scanner?: DeviceScanner | null;
  storage?: SessionStorage | null;
  storageKeys?: SessionStorageKeys | null;
  logger?: ProtocolLogger | null;
  translate?: TranslateFn | null;
  notify?: ProtocolNotify | null;
  protocolManager?: import('../engine').ProtocolManager | null;
  resolveDeviceId?: (device: ScannedDevice) => string | null | undefined;
  resolveDeviceName?: (device: ScannedDevice) => string | null | undefined;
  buildConnectOptions?: (id: string, device: ScannedDevice) => unknown;
}
