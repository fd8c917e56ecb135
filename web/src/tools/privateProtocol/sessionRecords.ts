// The records of a private-protocol session and its limits: what the page
// shows (connection, nodes, transactions, log lines), the errors a request ends
// with when the unit restarts or the link goes, and what the session needs from
// the rest of the application.
import type { ConnectionStatus, TransportConfig, TransportData, Unlisten } from '@/platform/transport';
import { maskToHex, nodeToMask, type AtEventOf, type AtItem, type StatusRecord, type UartValue } from './atProtocol';

export const LOCAL_TIMEOUT_MS = 500;
export const ACCEPT_TIMEOUT_MS = 500;
export const COMPLETION_TIMEOUT_MS = 150_000;
export const DEFAULT_POLL_MS = 3000;
const MIN_POLL_MS = 500;
const MAX_POLL_MS = 60_000;
export const LOG_LIMIT = 600;
export const REQUIRED_MODEL = 'QELT-DTU';
export const REQUIRED_AT_VERSION = 1;
export const INIT_ATTEMPTS = 3;
export const REINIT_DELAY_MS = 50;
export const DEFAULT_POLL_PAYLOAD = '0103000000044409';
/** The serial link's source number on the transport. */
export const SERIAL_SOURCE = 0;

export class PrivateProtocolRestartError extends Error {
  constructor() {
    super('device restarted');
    this.name = 'PrivateProtocolRestartError';
  }
}

export class PrivateProtocolDisconnectedError extends Error {
  constructor() {
    super('serial disconnected');
    this.name = 'PrivateProtocolDisconnectedError';
  }
}

export interface PrivateProtocolCandidateLike {
  port: string;
  deviceModel?: string;
}

export type ConnectionPhase = 'disconnected' | 'connecting' | 'initializing' | 'ready' | 'error';
export type NodeState = 'unknown' | 'online' | 'missing' | 'error';
export type TransactionPhase = 'waiting_accept' | 'waiting_tx' | 'waiting_data' | 'waiting_done' | 'complete' | 'failed';
export type LogDirection = 'tx' | 'rx' | 'system' | 'diagnostic';

export interface NodeRecord {
  node: number;
  mask: string;
  state: NodeState;
  group: number | null;
  range: number | null;
  uart: UartValue | null;
  responseTimeoutMs: number | null;
  gapMs: number | null;
  status: StatusRecord | null;
  configErrors: Record<string, string>;
  lastDataHex: string;
  lastDataBytes: number;
  lastRequestId: string;
  lastSeenAt: string;
}

export interface LocalConfig {
  group: number | null;
  range: number | null;
  node: number | null;
  uart: UartValue | null;
  responseTimeoutMs: number | null;
  gapMs: number | null;
  status: StatusRecord | null;
}

export interface TransactionRecord {
  kind: 'GET' | 'SEND';
  command: string;
  item: AtItem | null;
  targetMask: string;
  requestId: string;
  phase: TransactionPhase;
  respondedMask: string;
  missingMask: string;
  txStatus: string;
  startedAt: string;
  elapsedMs: number | null;
  retries: number;
  error: string;
}

export interface RemoteResult {
  kind: 'GET' | 'SEND';
  item: AtItem | null;
  requestId: string;
  targetMask: string;
  respondedMask: string;
  missingMask: string;
  txStatus: string;
  configs: AtEventOf<'config'>[];
  data: AtEventOf<'data'>[];
  elapsedMs: number;
}

export interface LogEntry {
  id: number;
  time: string;
  direction: LogDirection;
  line: string;
}

/** What the session needs from the rest of the application. */
export interface SessionDeps {
  acquireExclusiveSerialSession(): Promise<void>;
  releaseExclusiveSerialSession(): void;
  cancelSerialAutoDetect(): Promise<void>;
  connectTransport(config: TransportConfig): Promise<void>;
  disconnectTransport(source: number): Promise<void>;
  sendTransportData(data: string, sendHex: boolean, source: number): Promise<void>;
  onTransportData(callback: (payload: TransportData) => void): Promise<Unlisten>;
  onTransportStatus(callback: (payload: ConnectionStatus) => void): Promise<Unlisten>;
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');
export function clockText(date = new Date()): string {
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`;
}

/** The poll interval as the field holds it: an empty field counts as 0, so as the least. */
export function boundPollInterval(value: unknown): number {
  const n = value === null || value === '' ? 0 : Number(value);
  if (!Number.isFinite(n)) return DEFAULT_POLL_MS;
  return Math.min(MAX_POLL_MS, Math.max(MIN_POLL_MS, Math.round(n)));
}

export function asError(error: unknown): Error {
  if (error instanceof Error && error.message) return error;
  const message = (error as { message?: unknown } | null)?.message;
  return new Error(typeof message === 'string' && message ? message : 'private protocol error');
}

export function freshNode(node: number, keep?: NodeRecord): NodeRecord {
  return {
    node,
    mask: maskToHex(nodeToMask(node)),
    state: 'unknown',
    group: null,
    range: null,
    uart: null,
    responseTimeoutMs: null,
    gapMs: null,
    status: null,
    configErrors: {},
    lastDataHex: keep?.lastDataHex ?? '',
    lastDataBytes: keep?.lastDataBytes ?? 0,
    lastRequestId: keep?.lastRequestId ?? '',
    lastSeenAt: keep?.lastSeenAt ?? '',
  };
}

export const freshLocal = (): LocalConfig => ({
  group: null,
  range: null,
  node: null,
  uart: null,
  responseTimeoutMs: null,
  gapMs: null,
  status: null,
});
export const allNodes = () => Array.from({ length: 16 }, (_, i) => freshNode(i + 1));
