// The Bluetooth store's hold on its one device session: the session made on
// first use and bound to the store once, its release, the flow state the pages
// show, the disconnect with one retry, and the engine's heartbeat period.
import type { ProtocolParam } from '../../devices/model/protocolParam';
import { t } from '../../i18n';
import { logger } from '../../logger';
import { DeviceSession, fanOutSessionLogger, type ScannedDevice, type SessionState, type SessionStorage } from '../../protocol/session';
import { TransportConnectionState } from '../../protocol/transport';
import type { DeviceState } from '../../protocol/types';
import { notify } from '../../ui/notify';
import { bindSessionListeners, sleep, withTimeout } from '../link/helpers';
import { useLogStore } from '../logStore';
import { usePlatformStore } from '../platform';
import { heartbeatIntervalForType, normalizeHeartbeatSeconds as clampHeartbeatSeconds } from '../serial/taskState';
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
  connectEpoch: number;
  connectCancelEpoch: number;
  pendingAutoRead: boolean;
  devices: ScannedDevice[];
  protocolParam: ProtocolParam | null;
  deviceState: DeviceState | null;
  heartbeatIntervalSec: number;
  savedConfigs: Record<string, unknown>;
  lastDeviceId: string | null;
  lastDeviceName: string | null;
}

let session: DeviceSession | null = null;
let unbind: (() => void) | null = null;

function browserStorage(): SessionStorage | null {
  try {
    const local = globalThis.localStorage;
    if (!local) return null;
    return {
      get: (key) => local.getItem(key),
      set: (key, text) => local.setItem(key, text),
      remove: (key) => local.removeItem(key),
    };
  } catch {
    return null;
  }
}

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
  for (let attempt = 1; attempt <= DISCONNECT_ATTEMPTS; attempt++) {
    try {
      await withTimeout(s.disconnect(), DISCONNECT_ATTEMPT_MS, DISCONNECT_TIMEOUT_TEXT);
      return true;
    } catch (error) {
      logger.warn(`[Bluetooth] disconnect attempt ${attempt} failed`, error);
      if (attempt < DISCONNECT_ATTEMPTS) await sleep(DISCONNECT_RETRY_PAUSE_MS);
    }
  }
  return false;
}

/**
 * Forgets the session so the next action builds a new one. The old session's
 * transport stops listening and its engine stops, so two transports never
 * handle the same link's chunks; nothing is sent to the native side here.
 */
export function releaseBluetoothSession(): void {
  const old = session;
  const stop = unbind;
  session = null;
  unbind = null;
  try {
    stop?.();
  } catch {
    // The store is rebound to the next session either way.
  }
  if (!old) return;
  try {
    old.protocolManager?.terminate();
  } catch (error) {
    logger.warn('[Bluetooth] ending the released session engine failed', error);
  }
  if (old.transport instanceof DesktopBluetoothTransport) old.transport.detach();
}

export function currentBluetoothSession(): DeviceSession | null {
  return session;
}

/** Tests only: starts from no session, with the given factory. */
export function resetBluetoothSessionForTests(factory: (() => DeviceSession) | null = null): void {
  releaseBluetoothSession();
  sessionFactory = factory ?? createBluetoothSession;
}

let sessionFactory: () => DeviceSession = createBluetoothSession;

export function ensureBluetoothSession(store: BluetoothSessionFields): DeviceSession {
  if (!session) session = sessionFactory();
  const s = session;
  if (unbind) return s;
  unbind = bindSessionListeners(s, {
    onStateChange: (state: SessionState) => {
      if (state.connected && !store.connectAttempting && store.connectCancelEpoch >= store.connectEpoch) {
        // A link that came up after the user gave up on it: it is closed again.
        store.connectionState = BluetoothConnectionState.Disconnected;
        store.isConnected = false;
        store.pendingAutoRead = false;
        deriveFlowState(store);
        void disconnectWithRetry(s).then((ok) => {
          if (!ok && session === s) releaseBluetoothSession();
        });
        return;
      }
      store.connectionState = toBluetoothConnectionState(state.connectionState);
      store.isConnected = state.connected;
      deriveFlowState(store);
    },
    onScanStateChange: (scanning) => {
      store.isScanning = scanning;
      deriveFlowState(store);
    },
    onDevicesChange: (devices) => {
      store.devices = devices;
    },
    onParamChange: (param) => {
      store.protocolParam = param;
    },
    onDeviceStateChange: (state) => {
      store.deviceState = state;
    },
  });
  applyHeartbeatInterval(s, store.heartbeatIntervalSec);
  store.savedConfigs = s.getSavedConfigs();
  const last = s.getLastDevice();
  store.lastDeviceId = last.id;
  store.lastDeviceName = last.name;
  return s;
}
