// The native bridge of the transport layer: every transport command,
// auto-detection command and safe start-up gate command, and every transport
// event, by the names and argument keys the native side answers to. Stores and
// sessions call these; pages reach them through the stores.
import type { NativeSerialConfig, SerialParity } from '../utils/serialLine';
import { invokeCommand, listenEvent, type Unlisten } from './native';

export type { Unlisten };

/** Link kinds, numbered as the native side numbers them. */
export enum DataSource {
  Serial = 0,
  Bluetooth = 1,
  WiFi = 2,
  Http = 3,
}

/** Serial settings by the native keys; `toNativeSerialConfig` makes one from a `SerialLine`. */
export type SerialConfig = NativeSerialConfig;

export interface TransportConfig {
  source: DataSource;
  serial: SerialConfig | null;
  bluetooth: Record<string, unknown> | null;
}

/** A styled run of a record; [start, end) is its byte range within the record's `hex`. */
export interface TextSegment {
  text: string;
  start: number;
  end: number;
  fg: number;
  bg: number;
  bold: boolean;
  dim: boolean;
  underline: boolean;
}

/**
 * One received chunk or transmit echo. The bytes come once (`hex`); the time
 * is epoch milliseconds and the gap to the previous record of the same link
 * kind and direction (null for the first); the viewers format both.
 */
export interface TransportData {
  source: number;
  time_ms: number;
  segments: TextSegment[];
  hex: string;
  id: number;
  time_diff_ms: number | null;
  direction?: string;
}

/**
 * Received bytes of one link kind as they arrived, ahead of the records the
 * terminal gets from them: the device protocol frames these itself, so it
 * never waits for a record's quiet-time cut.
 */
export interface TransportReceived {
  source: number;
  hex: string;
}

/**
 * A link's receive mark: every record the link had received when the mark was
 * asked for came as `transport_data` ahead of this event. `records` and
 * `bytes` count what the link has handed over since it opened.
 */
interface TransportMark {
  source: number;
  mark: string;
  records: number;
  bytes: number;
}

export interface ConnectionStatus {
  connected: boolean;
  source: number;
}

interface SerialConnectionInfo {
  connected: boolean;
  port: string | null;
  baud: number | null;
}

export interface SerialAutoDetectPortsPayload {
  sessionId: number;
  ports: string[];
}

export interface SerialAutoDetectCandidatePayload {
  sessionId: number;
  port: string;
  baud: number;
  dataBits: number;
  stopBits: number;
  parityBits: SerialParity;
  devEui: string;
  deviceType?: number;
  deviceModel?: string;
}

export interface SerialAutoDetectCompletePayload {
  sessionId: number;
  canceled: boolean;
}

type SafeSerialMode = 'production' | 'safe-bound' | 'invalid';

export interface SafeSerialStatus {
  apiVersion: string;
  mode: SafeSerialMode | string;
  autoDetect: string;
  connection: string;
  scanAllowed: boolean;
  serialIoAllowed: boolean;
  bindingDigest: string | null;
  baud: number | null;
  dataBits: number | null;
  stopBits: number | null;
  parity: string | null;
  flowControl: string | null;
}

export interface SafeSerialBinding {
  port: string;
  baud: number;
  dataBits: number;
  stopBits: number;
  parity: string;
  flowControl: string;
}

export const transportApi = {
  getKorvanstepSafeSerialStatus: () => invokeCommand<SafeSerialStatus>('get_korvanstep_safe_serial_status'),
  authorizeKorvanstepSafeSerialConnect: () =>
    invokeCommand<SafeSerialBinding>('authorize_korvanstep_safe_serial_connect'),
  revokeKorvanstepSafeSerialConnect: async (): Promise<void> => {
    await invokeCommand('revoke_korvanstep_safe_serial_connect');
  },
  getLogDir: () => invokeCommand<string>('get_log_dir'),
  getSerialPorts: () => invokeCommand<string[]>('get_serial_ports'),
  scanSerialAutoDetectStream: (
    config: SerialConfig,
    preferredPorts?: string[] | null,
    preferredBauds?: number[] | null,
    maxConcurrency = 4,
    onlyPreferredPorts = false,
  ) =>
    invokeCommand<number>('scan_serial_auto_detect_stream', {
      config,
      ...(preferredPorts ? { preferredPorts } : {}),
      ...(preferredBauds ? { preferredBauds } : {}),
      maxConcurrency,
      ...(onlyPreferredPorts ? { onlyPreferredPorts } : {}),
    }),
  cancelSerialAutoDetect: async (): Promise<void> => {
    await invokeCommand('cancel_serial_auto_detect');
  },
  connectTransport: async (config: TransportConfig): Promise<void> => {
    await invokeCommand('transport_connect', { config });
  },
  disconnectTransport: async (source?: DataSource | null): Promise<void> => {
    await invokeCommand('transport_disconnect', { source: source ?? null });
  },
  getTransportStatus: (source?: DataSource | null) =>
    invokeCommand<boolean>('transport_status', { source: source ?? null }),
  /**
   * `hold`: the frame leaves once the link has received nothing for `quietMs` (counted from its
   * last received bytes when the native side takes the frame up); `transport_drop_held` with the
   * same `holdId` drops it before it leaves, and the send rejects with "held frame dropped".
   */
  sendTransportData: async (
    data: string,
    sendHex = false,
    source?: DataSource | null,
    hold?: { quietMs: number; holdId: string },
  ): Promise<void> => {
    await invokeCommand('transport_send', { data, sendHex, source: source ?? null, ...(hold ?? {}) });
  },
  dropHeldTransportData: (holdId: string) => invokeCommand<void>('transport_drop_held', { holdId }),
  /** Asks for `transport_mark` with `mark` behind everything the link has received so far. */
  requestReceiveMark: async (mark: string, source: DataSource): Promise<void> => {
    await invokeCommand('transport_receive_mark', { mark, source });
  },
  onTransportMark: (callback: (payload: TransportMark) => void): Promise<Unlisten> =>
    listenEvent<TransportMark>('transport_mark', callback),
  onTransportData: (callback: (payload: TransportData) => void): Promise<Unlisten> =>
    listenEvent<TransportData>('transport_data', callback),
  onTransportReceived: (callback: (payload: TransportReceived) => void): Promise<Unlisten> =>
    listenEvent<TransportReceived>('transport_rx', callback),
  onTransportStatus: (callback: (payload: ConnectionStatus) => void): Promise<Unlisten> =>
    listenEvent<ConnectionStatus>('transport_status', callback),
  onSerialAutoDetectPorts: (callback: (payload: SerialAutoDetectPortsPayload) => void): Promise<Unlisten> =>
    listenEvent<SerialAutoDetectPortsPayload>('serial_auto_detect_ports', callback),
  onSerialAutoDetectCandidate: (callback: (payload: SerialAutoDetectCandidatePayload) => void): Promise<Unlisten> =>
    listenEvent<SerialAutoDetectCandidatePayload>('serial_auto_detect_candidate', callback),
  onSerialAutoDetectComplete: (callback: (payload: SerialAutoDetectCompletePayload) => void): Promise<Unlisten> =>
    listenEvent<SerialAutoDetectCompletePayload>('serial_auto_detect_complete', callback),
  onSerialPortsChanged: (callback: (ports: string[]) => void): Promise<Unlisten> =>
    listenEvent<string[]>('serial_ports_changed', callback),
  getSerialConnectionInfo: () => invokeCommand<SerialConnectionInfo>('get_serial_connection_info'),
};

export type TransportApi = typeof transportApi;
