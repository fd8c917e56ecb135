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

/** What `send` may be asked besides the frame. */
export interface SendOptions {
  /**
   * Only for a link that `holds_quiet`: the frame leaves once the link has received nothing for
   * this many milliseconds. The pause after a reply is then kept where the bytes come in, and the
   * page's timers and the hops to the line do not add to it.
   */
  quietMs?: number;
}

export interface DeviceTransport {
  /** Takes one complete frame; settles when the link has taken the bytes, rejects with the error text. */
  send(bytes: Uint8Array, options?: SendOptions): Promise<void>;
  /** `send` honours `quietMs`, and `drop_held` drops a frame it still holds back (that send rejects). */
  holds_quiet?: boolean;
  drop_held?(): void;
  /** Every received chunk, once, in arrival order, cut wherever the link cut it. */
  on_data_received(callback: (chunk: Uint8Array) => void): void;
  on_state_change?(callback: (state: number) => void): void;
  transportKind?: TransportKind | string;
  currentBaudRate?: number | null;
  linkBaudRate?: number | null;
  device_id?: string | null;
}
