// The Bluetooth link as the store's link connection needs it: how its session
// is made and released, the flow state the pages show, its disconnect bounds
// (two attempts), and the engine's heartbeat period.
import type { ProtocolParam } from '../../devices/model/protocolParam';
import { t } from '../../i18n';
import { logger } from '../../logger';
import { DeviceSession, fanOutSessionLogger, type ScannedDevice } from '../../protocol/session';
import { TransportConnectionState } from '../../protocol/transport';
import type { DeviceState } from '../../protocol/types';
import { notify } from '../../ui/notify';
import { browserStorage, closeWithRetry, type CloseBound } from '../link/helpers';
import type { LinkConnection } from '../link/linkConnection';
import { useLogStore } from '../logStore';
import { usePlatformStore } from '../platform';
import { heartbeatIntervalForType, normalizeHeartbeatSeconds as clampHeartbeatSeconds } from '../link/taskState';
import { BLUETOOTH_TRANSPORT_KEY, DesktopBluetoothTransport } from '../../links/desktopBluetoothTransport';
import { createTransport } from '../serial/transportRegistry';
import { createBluetoothScanner } from './scanner';

export enum BluetoothConnectionState {
  Disconnected = 0,
  Scanning = 1,
  Connecting = 2,
  Connected = 3,
}

export enum BluetoothFlowState {
  Idle = 'idle',
  Scanning = 'scanning',
  Connecting = 'connecting',
  Connected = 'connected',
  Initializing = 'initializing',
  Disconnecting = 'disconnecting',
}

export const DISCONNECT_ATTEMPT_MS = 6000;
export const DISCONNECT_ATTEMPTS = 2;
export const DISCONNECT_RETRY_PAUSE_MS = 80;
export const DISCONNECT_TIMEOUT_TEXT = 'disconnect timeout';
export const DEFAULT_HEARTBEAT_SECONDS = 5;

/** The store fields the binding reads and writes. */
export interface BluetoothSessionFields {
  connectAttempting: boolean;
  isInitializing: boolean;
  flowState: BluetoothFlowState;
  isConnected: boolean;
  isScanning: boolean;
  connectionState: BluetoothConnectionState;
  pendingAutoRead: boolean;
  devices: ScannedDevice[];
  protocolParam: ProtocolParam | null;
  deviceState: DeviceState | null;
  heartbeatIntervalSec: number;
  savedConfigs: Record<string, unknown>;
  lastDeviceId: string | null;
  lastDeviceName: string | null;
}

const DISCONNECT_BOUND: CloseBound = {
  attemptMs: DISCONNECT_ATTEMPT_MS,
  attempts: DISCONNECT_ATTEMPTS,
  pauseMs: DISCONNECT_RETRY_PAUSE_MS,
  text: DISCONNECT_TIMEOUT_TEXT,
};

function isAndroid(): boolean {
  try {
    return usePlatformStore().isAndroid;
  } catch {
    return false;
  }
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The Bluetooth session as the store uses it: its transport, its scanner, the saved options per device. */
export function createBluetoothSession(): DeviceSession {
  return new DeviceSession({
    transport: createTransport(BLUETOOTH_TRANSPORT_KEY),
    scanner: createBluetoothScanner(undefined, isAndroid),
    storage: browserStorage(),
    logger: fanOutSessionLogger(logger, useLogStore()),
    translate: t,
    notify,
    resolveDeviceId: (device) => text(device.id) || text(device.address) || null,
    resolveDeviceName: (device) => text(device.name),
    buildConnectOptions: (id) => ({ device_id: id, service_uuid: null, rx_characteristic_uuid: '', tx_characteristic_uuid: '' }),
  });
}

export function normalizeHeartbeatSeconds(value?: unknown): number {
  return clampHeartbeatSeconds(value, DEFAULT_HEARTBEAT_SECONDS * 1000);
}

export function applyHeartbeatInterval(s: DeviceSession, seconds: unknown): void {
  s.getProtocolManager().set_heartbeat_interval(normalizeHeartbeatSeconds(seconds) * 1000);
}

export function applyDeviceHeartbeatInterval(s: DeviceSession, deviceType: unknown, seconds: unknown): void {
  s.getProtocolManager().set_heartbeat_interval(heartbeatIntervalForType(deviceType, normalizeHeartbeatSeconds(seconds) * 1000));
}

export function toBluetoothConnectionState(state: number): BluetoothConnectionState {
  if (state === TransportConnectionState.CONNECTING) return BluetoothConnectionState.Connecting;
  if (state === TransportConnectionState.CONNECTED) return BluetoothConnectionState.Connected;
  return BluetoothConnectionState.Disconnected;
}

type FlowFields = Pick<
  BluetoothSessionFields,
  'connectAttempting' | 'isInitializing' | 'flowState' | 'isConnected' | 'isScanning' | 'connectionState'
>;

export function deriveFlowState(store: FlowFields): void {
  const idle = store.isScanning ? BluetoothFlowState.Scanning : BluetoothFlowState.Idle;
  if (store.connectAttempting) store.flowState = BluetoothFlowState.Connecting;
  else if (store.isInitializing) store.flowState = BluetoothFlowState.Initializing;
  else if (store.flowState === BluetoothFlowState.Disconnecting && !store.isConnected) store.flowState = idle;
  else if (store.connectionState === BluetoothConnectionState.Connecting) store.flowState = BluetoothFlowState.Connecting;
  else if (store.connectionState === BluetoothConnectionState.Connected) store.flowState = BluetoothFlowState.Connected;
  else store.flowState = idle;
}

/** True when the session's disconnect succeeded within one of two bounded attempts. */
export async function disconnectWithRetry(s: Pick<DeviceSession, 'disconnect'>): Promise<boolean> {
  const failure = await closeWithRetry(() => s.disconnect(), DISCONNECT_BOUND, (attempt, error) =>
    logger.warn(`[Bluetooth] disconnect attempt ${attempt} failed`, error),
  );
  return failure === null;
}

/**
 * A released session's last rites: its transport stops listening and its
 * engine stops, so two transports never handle the same link's chunks; nothing
 * is sent to the native side here.
 */
export function endReleasedSession(old: DeviceSession): void {
  try {
    old.protocolManager?.terminate();
  } catch (error) {
    logger.warn('[Bluetooth] ending the released session engine failed', error);
  }
  if (old.transport instanceof DesktopBluetoothTransport) old.transport.detach();
}

// The store's link, for the release from outside the store (tests, teardown).
let activeLink: LinkConnection | null = null;

export function bindBluetoothLink(link: LinkConnection): void {
  activeLink = link;
}

/** Forgets the session so the next action builds a new one. */
export function releaseBluetoothSession(): void {
  activeLink?.release();
}

export function currentBluetoothSession(): DeviceSession | null {
  return activeLink?.currentSession() ?? null;
}
