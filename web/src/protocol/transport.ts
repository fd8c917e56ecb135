// The only thing the engine needs of a link. Serial and Bluetooth LE transports,
// and the emulator's fake transport in tests, all satisfy it. A link carries
// bytes only: the engine tells its session about model changes itself
// (`ProtocolManager.events`).

/** Numeric link states reported through `on_state_change`. */
export enum TransportConnectionState {
  DISCONNECTED = 0,
  CONNECTING = 1,
  CONNECTED = 2,
  DISCONNECTING = 3,
}

type TransportKind = 'serial' | 'bluetooth';

export interface DeviceTransport {
  /** Takes one complete frame; settles when the link has taken the bytes, rejects with the error text. */
  send(bytes: Uint8Array): Promise<void>;
  /** Every received chunk, once, in arrival order, cut wherever the link cut it. */
  on_data_received(callback: (chunk: Uint8Array) => void): void;
  on_state_change?(callback: (state: number) => void): void;
  transportKind?: TransportKind | string;
  currentBaudRate?: number | null;
  linkBaudRate?: number | null;
  device_id?: string | null;
}
