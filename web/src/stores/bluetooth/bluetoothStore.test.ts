// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { t } from '../../i18n';
import { notify } from '../../ui/notify';
import { TransportConnectionState as S } from '../../protocol/transport';
import { BLUETOOTH_STORAGE_KEYS } from '../../protocol/session';
import { ProtocolParam } from '../../devices/model/protocolParam';
import { FakeIpc } from '../../../tests/support/serial/fakeIpc';
import { BleLink, type BleLinkOptions } from '../../../tests/support/bluetooth/bleLink';
import {
  BluetoothConnectionState as C,
  BluetoothFlowState as F,
  currentBluetoothSession,
  deriveFlowState,
  disconnectWithRetry,
  normalizeHeartbeatSeconds,
  releaseBluetoothSession,
  toBluetoothConnectionState,
  useBluetoothStore,
  type BluetoothStore,
} from './index';

vi.mock('../../ui/notify', () => ({
  notify: { success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() },
}));

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
// An expected toast: the catalog text of its key, then what follows the key.
const tr = (text: string) => text.replace(/^[a-zA-Z_]+\.[a-zA-Z_]+/, (key) => t(key));
const K_VAK = { name: 'K-VAK-00112233AABBCCDD', id: 'C8:47:8C:01:2A:F0', rssi: -60 };
const OTHER = { name: 'K-HAQ-PA-1A2B3C4D', id: 'C8:47:8C:01:2A:F1', rssi: -80 };

let ipc: FakeIpc;
let link: BleLink;
let store: BluetoothStore;

function makeStore(options: BleLinkOptions = {}, profile: string | number = 'sht3x') {
  ipc = new FakeIpc().install();
  link = new BleLink(ipc, profile, options);
  store = useBluetoothStore();
  return store;
}

const toasts = (kind: 'success' | 'warning' | 'error' | 'info') => vi.mocked(notify[kind]).mock.calls.map((c) => c[0]);

async function settle<T>(promise: Promise<T>, ms = 60000): Promise<T> {
  await advance(ms);
  return promise;
}

beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  localStorage.clear();
  for (const kind of ['success', 'warning', 'error', 'info'] as const) vi.mocked(notify[kind]).mockClear();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  releaseBluetoothSession();
  link?.device.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__BELVARIN_IPC__;
});

describe('flow state and settings', () => {
  const base = { connectAttempting: false, isInitializing: false, flowState: F.Idle, isConnected: false, isScanning: false, connectionState: C.Disconnected };
  it.each([
    ['connecting wins over initializing', { connectAttempting: true, isInitializing: true }, F.Connecting],
    ['initializing', { isInitializing: true, connectionState: C.Connected, isConnected: true }, F.Initializing],
    ['a finished disconnect while scanning', { flowState: F.Disconnecting, isScanning: true }, F.Scanning],
    ['a disconnect still running', { flowState: F.Disconnecting, isConnected: true, connectionState: C.Connected }, F.Connected],
    ['the link coming up', { connectionState: C.Connecting }, F.Connecting],
    ['the link up', { connectionState: C.Connected, isConnected: true }, F.Connected],
    ['a scan', { isScanning: true }, F.Scanning],
    ['nothing', {}, F.Idle],
  ])('%s', (_name, fields, expected) => {
    const store = { ...base, ...fields };
    deriveFlowState(store);
    expect(store.flowState).toBe(expected);
  });

  it('maps link states and clamps heartbeat settings', () => {
    expect([S.DISCONNECTED, S.CONNECTING, S.CONNECTED, S.DISCONNECTING, 9].map(toBluetoothConnectionState)).toEqual([
      C.Disconnected,
      C.Connecting,
      C.Connected,
      C.Disconnected,
      C.Disconnected,
    ]);
    expect([0.4, 100, '', undefined, 'x', 7.6].map((v) => normalizeHeartbeatSeconds(v))).toEqual([1, 40, 5, 5, 5, 8]);
  });

  it('a disconnect that never answers is given up after two bounded attempts', async () => {
    const never = { disconnect: vi.fn(() => new Promise<void>(() => undefined)) };
    let result: boolean | null = null;
    void disconnectWithRetry(never).then((r) => (result = r));
    await advance(12079);
    expect([result, never.disconnect.mock.calls.length]).toEqual([null, 2]);
    await advance(1);
    expect(result).toBe(false);
  });
});

describe('scan and connect', () => {
  it('scans, connects, reads the device once woken, and tunes the heartbeat to its type', async () => {
    makeStore({ devices: [K_VAK, OTHER] });
    store.initRuntime();
    const engine = currentBluetoothSession()!.getProtocolManager();
    const period = vi.spyOn(engine, 'set_heartbeat_interval');
    await settle(store.startScan(10), 1000);
    expect([store.devices.map((d) => d.id), store.flowState]).toEqual([[K_VAK.id, OTHER.id], F.Idle]);
    expect(await settle(store.connect(K_VAK), 2000)).toBe(true);
    expect([store.isConnected, store.flowState, store.pendingAutoRead, store.currentDeviceName]).toEqual([true, F.Connected, true, K_VAK.name]);
    expect(store.currentConfig).toEqual({ device_id: K_VAK.id, service_uuid: null, rx_characteristic_uuid: '', tx_characteristic_uuid: '' });
    // The read-only views follow the state.
    expect([store.getDevices.length, store.isDeviceConnected, store.getConnectionState, store.getFlowState, store.getPendingAutoRead, store.getCurrentDeviceName])
      .toEqual([2, true, store.connectionState, F.Connected, true, K_VAK.name]);
    expect(store.getCurrentConfig).toEqual(store.currentConfig);
    expect([store.consumePendingAutoRead(), store.consumePendingAutoRead()]).toEqual([true, false]);
    expect(store.getPendingAutoRead).toBe(false);
    expect(await settle(store.wakeAndRead(), 10000)).toBe(true);
    expect([store.getDeviceType, store.flowState, store.activeTask, store.isInitializing]).toEqual([1, F.Connected, 'none', false]);
    expect([store.getActiveTask, store.isInitLoading, store.getInitStage, store.getInitProgress, store.getTaskProgress])
      .toEqual([store.activeTask, false, store.initStage, store.initProgress, store.taskProgress]);
    expect(store.getProtocolParam).toEqual(store.protocolParam);
    expect(store.getDeviceState).toEqual(store.deviceState);
    expect(store.getHeartbeatIntervalSec).toBe(store.heartbeatIntervalSec);
    expect(toasts('success')).toEqual([tr('bluetooth.read_success')]);
    // The sensor type's own period after the read, the user's 5 s before.
    expect(period.mock.calls.map((c) => c[0])).toContain(5000);
    expect(period.mock.calls.at(-1)![0]).toBe(1000);
  });

  it('remembers the options of each device and the last one connected', async () => {
    makeStore({ devices: [K_VAK, OTHER] });
    await settle(store.connect(K_VAK), 2000);
    await settle(store.disconnect(), 2000);
    await settle(store.connect(OTHER), 4000);
    const saved = JSON.parse(localStorage.getItem(BLUETOOTH_STORAGE_KEYS.configs)!);
    expect(Object.keys(saved)).toEqual([K_VAK.id, OTHER.id]);
    expect([localStorage.getItem(BLUETOOTH_STORAGE_KEYS.lastDeviceId), localStorage.getItem(BLUETOOTH_STORAGE_KEYS.lastDeviceName)]).toEqual([OTHER.id, OTHER.name]);
    expect([store.lastDeviceId, store.lastDeviceName]).toEqual([OTHER.id, OTHER.name]);
    expect(store.getLastDevice).toEqual({ id: OTHER.id, name: OTHER.name });
    expect(Object.keys(store.getSavedConfigs)).toEqual([K_VAK.id, OTHER.id]);
    expect(store.getSavedConfig(K_VAK.id)).toEqual(saved[K_VAK.id]);
    expect(store.getSavedConfig('nobody')).toBeUndefined();
  });

  it('a cancel during the connect shows nothing, and the link that comes up later is closed again', async () => {
    makeStore({ connectDelayMs: 5000 });
    const done = store.connect(K_VAK);
    await advance(1000);
    expect(store.flowState).toBe(F.Connecting);
    store.cancelConnectionAttempt();
    expect([store.flowState, store.isConnected]).toEqual([F.Idle, false]);
    expect(await settle(done, 10000)).toBe(false);
    expect([store.isConnected, link.open, toasts('error')]).toEqual([false, false, []]);
  });

  it('a connect past its bound shows the time-out, and a link that comes up later is closed again', async () => {
    makeStore({ connectDelayMs: 30000 });
    const done = store.connect(K_VAK);
    await advance(22000);
    expect(await done).toBe(false);
    expect(toasts('error')).toEqual([tr('bluetooth.connectFailed: connect timeout')]);
    await advance(20000);
    expect([store.isConnected, store.flowState, link.open]).toEqual([false, F.Idle, false]);
  });

  it('a refused connect shows the native reason', async () => {
    makeStore();
    link.connectFailure = 'No Bluetooth adapters found';
    expect(await settle(store.connect(K_VAK), 20000)).toBe(false);
    expect(toasts('error')).toEqual([tr('bluetooth.connectFailed: No Bluetooth adapters found')]);
    expect([store.flowState, store.connectAttempting, store.isConnected]).toEqual([F.Idle, false, false]);
  });

  it('waits out the cool-down after closing an active link, and not after closing nothing', async () => {
    makeStore();
    await settle(store.disconnect(), 100);
    expect(store.getReconnectCooldownRemainingMs()).toBe(0);
    await settle(store.connect(K_VAK), 100);
    await settle(store.disconnect(), 100);
    expect(store.getReconnectCooldownRemainingMs()).toBeGreaterThan(1000);
    const start = Date.now();
    const again = store.connect(K_VAK);
    await advance(1000);
    expect(link.open).toBe(false);
    expect(await settle(again, 300)).toBe(true);
    expect(Date.now() - start).toBeGreaterThanOrEqual(1100);
    await advance(5000);
    expect(store.getReconnectCooldownRemainingMs()).toBe(0);
  });

  it('a second scan during the clean-up returns at once, and a connect then answers false without touching the link', async () => {
    makeStore({ scanMs: 3000 });
    const first = store.startScan(3);
    const second = store.startScan(3);
    expect(store.scanPrepareRunning).toBe(true);
    expect(await store.connect(K_VAK)).toBe(false);
    await second;
    await settle(first, 4000);
    expect([ipc.callsOf('scan_bluetooth_stream').length, ipc.callsOf('transport_connect').length]).toEqual([1, 0]);
  });

  it.each([
    ['Bluetooth powered off', 'bluetooth.poweredOff'],
    ['Bluetooth adapter state unavailable', 'bluetooth.adapterStateUnavailable'],
    ['No Bluetooth adapters found', 'bluetooth.startScanFailed: No Bluetooth adapters found'],
  ])('a scan failing with "%s" shows %s', async (reason, toast) => {
    makeStore();
    ipc.fail('scan_bluetooth_stream', reason);
    await settle(store.startScan(3), 1000);
    expect([toasts('error'), store.isScanning, store.flowState]).toEqual([[tr(toast)], false, F.Idle]);
  });

  it('a missing adapter stays noted until a scan finds one or fails on one', async () => {
    makeStore({ devices: [K_VAK] });
    ipc.fail('scan_bluetooth_stream', 'No Bluetooth adapters found');
    await settle(store.startScan(3), 1000);
    expect(store.adapterMissing).toBe(true);
    await settle(store.connect(K_VAK), 2000);  // nothing else the store does clears it
    expect(store.adapterMissing).toBe(true);
    ipc.fail('scan_bluetooth_stream', 'Bluetooth powered off');
    await settle(store.startScan(3), 1000);
    expect(store.adapterMissing).toBe(false);
    ipc.fail('scan_bluetooth_stream', 'No Bluetooth adapters found');
    await settle(store.startScan(3), 1000);
    expect(store.adapterMissing).toBe(true);
    link = new BleLink(ipc, 'sht3x', { devices: [K_VAK] });  // an adapter again: the scan answers
    await settle(store.startScan(3), 5000);
    expect(store.adapterMissing).toBe(false);
  });
});

describe('wake and read', () => {
  async function connected(options: BleLinkOptions = {}) {
    makeStore(options);
    await settle(store.connect(K_VAK), 2000);
    return currentBluetoothSession()!.getProtocolManager();
  }

  it('an unanswered wake is tried twice, 180 ms apart, then the link is closed', async () => {
    const engine = await connected();
    const times: number[] = [];
    const start = Date.now();
    vi.spyOn(engine, 'wake_up').mockImplementation(async () => {
      times.push(Date.now() - start);
      return false;
    });
    expect(await settle(store.wakeAndRead(), 2000)).toBe(false);
    expect(times).toEqual([140, 320]);
    expect([toasts('error'), store.isConnected, link.open, store.flowState]).toEqual([[tr('bluetooth.wake_failed')], false, false, F.Idle]);
  });

  it('a wake answered the second time goes on to read', async () => {
    const engine = await connected();
    vi.spyOn(engine, 'wake_up').mockResolvedValueOnce(false);
    expect(await settle(store.wakeAndRead(), 10000)).toBe(true);
    expect(store.protocolParam?.info.dev_type).toBe(1);
  });

  it('a read that fails twice keeps the link and warns', async () => {
    const engine = await connected();
    const read = vi.spyOn(engine, 'read_data').mockResolvedValue(false);
    expect(await settle(store.wakeAndRead(), 5000)).toBe(false);
    expect([read.mock.calls.length, toasts('warning'), store.isConnected, store.flowState]).toEqual([2, [tr('bluetooth.read_failed')], true, F.Connected]);
  });

  it('a link lost right after the last reply ends the read without "complete"', async () => {
    const engine = await connected();
    const real = engine.read_data.bind(engine);
    vi.spyOn(engine, 'read_data').mockImplementation(async () => {
      const ok = await real();
      link.lose();
      return ok;
    });
    expect(await settle(store.wakeAndRead(), 10000)).toBe(false);
    expect([toasts('success'), store.isConnected]).toEqual([[], false]);
  });

  it('a cancelled read answers false without a toast and leaves the link up', async () => {
    const engine = await connected();
    vi.spyOn(engine, 'read_data').mockImplementation(() => new Promise(() => undefined));
    const done = store.wakeAndRead();
    await advance(2000);
    expect([store.activeTask, store.flowState]).toEqual(['read', F.Initializing]);
    store.cancelReadOperation();
    expect(await settle(done, 31000)).toBe(false);
    expect([toasts('error'), toasts('warning'), store.isConnected, store.activeTask]).toEqual([[], [], true, 'none']);
  });

  it('a read of all values that never answers is given up after its bound; a cancelled one answers false', async () => {
    const engine = await connected();
    const silent = vi.spyOn(engine, 'read_data').mockImplementation(() => new Promise(() => undefined));
    const late = store.readAll().catch((e: Error) => e.message);
    await advance(29999);
    expect([store.activeTask, store.flowState]).toEqual(['read', F.Initializing]);
    await advance(1);
    await expect(late).resolves.toBe('read timeout');
    silent.mockRestore();
    const cancelled = store.readAll();
    await advance(50);
    store.cancelReadOperation();
    expect(await settle(cancelled, 1000)).toBe(false);
    expect([store.activeTask, store.flowState, store.isConnected]).toEqual(['none', F.Connected, true]);
  });

  it('guarded actions and device tasks refuse while nothing is connected', async () => {
    makeStore();
    const refusals = await Promise.all(
      [() => store.lorawanLinkTest(), () => store.readAll(), () => store.writeConfig(new ProtocolParam()), () => store.factoryReset(), () => store.reboot()].map(
        (action) => action().then(() => 'ran', (e: Error) => e.message),
      ),
    );
    expect(new Set(refusals)).toEqual(new Set(['Device not connected']));
    expect(await settle(store.wakeAndRead(), 100)).toBe(false);
    expect(toasts('error')).toEqual([tr('bluetooth.read_failed: Device not connected')]);
  });
});

describe('write and link loss', () => {
  async function read() {
    makeStore();
    await settle(store.connect(K_VAK), 2000);
    await settle(store.wakeAndRead(), 10000);
  }

  it('writes only a changed value, and warns when nothing changed', async () => {
    await read();
    const before = ipc.callsOf('transport_send').length;
    await settle(store.writeConfig(store.protocolParam!), 150);
    // Only a heartbeat may have gone out meanwhile.
    expect([toasts('warning'), ipc.callsOf('transport_send').length - before <= 1]).toEqual([[tr('msg.no_changes')], true]);
    const edited = JSON.parse(JSON.stringify(store.protocolParam));
    edited.lorawan.join_number = 7;
    await settle(store.writeConfig(edited), 3000);
    expect(link.device.model.read(0x1e, 0)).toEqual([[7]]);
    expect([store.activeTask, store.taskProgress]).toEqual(['none', null]);
  });

  it('a device walking away takes the store back to idle', async () => {
    await read();
    link.lose();
    await advance(0);
    expect([store.isConnected, store.flowState, store.protocolParam]).toEqual([false, F.Idle, null]);
  });

  it('a released session stops listening and its engine stops; the next action builds a new one', async () => {
    await read();
    const old = currentBluetoothSession()!;
    const terminate = vi.spyOn(old.getProtocolManager(), 'terminate');
    releaseBluetoothSession();
    expect([ipc.listenerCount('transport_rx'), ipc.listenerCount('transport_status'), terminate.mock.calls.length > 0]).toEqual([0, 0, true]);
    store.initRuntime();
    expect(currentBluetoothSession()).not.toBe(old);
  });
});
