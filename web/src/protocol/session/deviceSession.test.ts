import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EmulatedDevice } from '../../../emulator/device';
import { FakeDeviceTransport } from '../../../emulator/fakeTransport';
import { LiveFeed } from '../../../emulator/livePushes';
import { ProtocolParam } from '../../devices/model/protocolParam';
import { Command } from '../../codec/commands';
import { ProtocolManager } from '../engine';
import { TransportConnectionState } from '../transport';
import { finish, outcome } from '../../../tests/support/protocol/operationFixture';
import { ActiveTransportHub } from './activeTransportHub';
import { DeviceSession, saveProgressOf } from './deviceSession';
import { fanOutSessionLogger } from './logger';
import { DeviceTaskTimeoutError } from './timeBounds';
import { SERIAL_STORAGE_KEYS, type SessionStorage } from './types';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const quiet = { info() {}, warn() {}, error: vi.fn(), rx() {}, tx() {} };

class MemoryStorage implements SessionStorage {
  readonly items = new Map<string, string>();
  get(key: string) {
    return this.items.get(key) ?? null;
  }
  set(key: string, text: string) {
    this.items.set(key, text);
  }
  remove(key: string) {
    this.items.delete(key);
  }
}

function makeSession(profile: string | number = 'sht3x', options: Partial<ConstructorParameters<typeof DeviceSession>[0]> = {}) {
  const device = new EmulatedDevice(profile);
  const transport = new FakeDeviceTransport(device);
  transport.state = TransportConnectionState.DISCONNECTED;
  const storage = new MemoryStorage();
  const session = new DeviceSession({ transport, storage, logger: quiet, ...options });
  return { device, transport, storage, session };
}

/** A session connected to the emulated device and read once. */
async function connectedSession(profile: string | number = 'sht3x') {
  const s = makeSession(profile);
  const init = await finish(s.session.connectAndInit({ id: 'dev-1', name: 'Room sensor' }));
  expect(init).toEqual({ wakeOk: true, readOk: true });
  s.transport.sent.length = 0;
  return s;
}

/** The page edits its own copy of the snapshot. */
const editedCopy = (session: DeviceSession) => new ProtocolParam(JSON.parse(JSON.stringify(session.getProtocolParam())));

describe('DeviceSession: connection, snapshots and storage', () => {
  it('connects, wakes and reads, and hands the pages snapshots rather than the live model', async () => {
    const s = makeSession();
    const params: (ProtocolParam | null)[] = [];
    s.session.onParamChange((p) => params.push(p));
    expect(params).toEqual([null]);
    expect(await finish(s.session.connectAndInit({ id: 'dev-1', name: 'Room sensor' }))).toEqual({ wakeOk: true, readOk: true });
    const snapshot = s.session.getProtocolParam()!;
    expect(snapshot.lorawan.dev_eui).toBe('0102030405060a0b');
    expect(snapshot.device_model).toBe('K-VAK-01');
    // The time of the last live value survives the copy: the data views count the heartbeat's age from it.
    new LiveFeed(s.device).pushSensorValues([26.5]);
    await vi.advanceTimersByTimeAsync(50);
    const live = s.session.getProtocolParam()!;
    expect(live.heartbeat_ts).toBeGreaterThan(0);
    expect(live.heartbeat_ts).toBe(s.session.getProtocolManager().protocol_param.heartbeat_ts);
    // A pushed reading is live data: its time reaches the pages with it.
    s.device.report(Command.SensorData, [1, 0x42, 0x48, 0x00, 0x00]);
    await finish(Promise.resolve());
    const pushed = s.session.getProtocolParam()!;
    expect([(pushed.sensor.temp as { value: number }).value, pushed.heartbeat_ts! > 0]).toEqual([50, true]);
    expect(snapshot).not.toBe(s.session.getProtocolManager().protocol_param);
    expect(s.session.getState()).toMatchObject({ connected: true, connectionState: TransportConnectionState.CONNECTED, deviceId: 'dev-1' });

    await finish(s.session.disconnect());
    expect(params.at(-1)).toBeNull();
    expect(s.session.getState().connected).toBe(false);
    expect(s.session.getProtocolManager().protocol_terminated).toBe(true);
  });

  it('remembers every device it connected to, and the last one', async () => {
    const s = makeSession();
    await finish(s.session.connect({ id: 'A', name: 'First' }));
    await finish(s.session.connect({ address: 'B' }));
    expect(JSON.parse(s.storage.get('bluetooth_configs')!)).toEqual({ A: { device_id: 'A' }, B: { device_id: 'B' } });
    expect(s.storage.get('bluetooth_last_device')).toBe('B');
    expect(s.storage.get('bluetooth_last_device_name')).toBe('First');

    const again = new DeviceSession({ transport: new FakeDeviceTransport(), storage: s.storage });
    expect(again.getLastDevice()).toEqual({ id: 'B', name: 'First' });
    expect(Object.keys(again.getSavedConfigs())).toEqual(['A', 'B']);
    await expect(s.session.connect({})).rejects.toThrow('Missing device id');
  });

  it('uses the keys and connect options the serial store passes', async () => {
    const s = makeSession('sht3x', {
      storageKeys: SERIAL_STORAGE_KEYS,
      buildConnectOptions: (port) => ({ port, baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 }),
    });
    await finish(s.session.connect({ id: 'COM3', name: 'COM3' }));
    expect(JSON.parse(s.storage.get('serial_configs')!)).toEqual({ COM3: { port: 'COM3', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 } });
    expect(s.storage.get('serial_last_device_name')).toBe('COM3');
    expect(s.storage.get('bluetooth_configs')).toBeNull();
  });

  it.each(['["A"]', '"text"', '42', 'null', '{not json'])('treats stored options %s as none, and can still save', async (stored) => {
    const storage = new MemoryStorage();
    storage.set('bluetooth_configs', stored);
    const transport = new FakeDeviceTransport(new EmulatedDevice('sht3x'));
    const session = new DeviceSession({ transport, storage });
    expect(session.getSavedConfigs()).toEqual({});
    await finish(session.connect({ id: 'A' }));
    expect(JSON.parse(storage.get('bluetooth_configs')!)).toEqual({ A: { device_id: 'A' } });
  });

  it('ignores a storage that refuses to write', async () => {
    const s = makeSession();
    s.storage.set = () => {
      throw new Error('quota');
    };
    await finish(s.session.connect({ id: 'A' }));
    expect(s.session.getState().connected).toBe(true);
  });

  it('does not wake a device whose link dropped during the pause before the wake', async () => {
    const s = makeSession();
    await finish(s.session.connect({ id: 'A' }));
    const init = s.session.wakeAndRead();
    s.transport.setLinkState(TransportConnectionState.DISCONNECTED);
    expect(await finish(init)).toEqual({ wakeOk: false, readOk: false });
    expect(s.transport.sent).toHaveLength(0);
  });

  it('disconnects after a fatal protocol error only while connected, also when the link refuses', async () => {
    const s = makeSession();
    const engine = s.session.getProtocolManager();
    engine.fatal_error_handler?.('lost');
    await vi.advanceTimersByTimeAsync(1);
    expect(s.session.getState().connectionState).toBe(TransportConnectionState.DISCONNECTED);

    await finish(s.session.connect({ id: 'A' }));
    s.transport.disconnectError = 'port busy';
    engine.fatal_error_handler?.('连续超过 10 次心跳未收到回复，已停止协议');
    await vi.advanceTimersByTimeAsync(1);
    expect(s.session.getState().connectionState).toBe(TransportConnectionState.DISCONNECTED);
    expect(quiet.error).toHaveBeenCalledWith('协议严重错误后断开连接失败: 连续超过 10 次心跳未收到回复，已停止协议; port busy');
  });

  it('scans only with a scanner and publishes the scan state', async () => {
    const s = makeSession();
    await s.session.startScan();
    expect(s.session.isScanning).toBe(false);

    const scanner = {
      startScan: vi.fn(async (_secs: number, onDevices: (d: Record<string, unknown>[]) => void) => {
        onDevices([{ id: 'A' }]);
        await new Promise((r) => setTimeout(r, 3000));
      }),
      stopScan: vi.fn(async () => {}),
    };
    const t = makeSession('sht3x', { scanner });
    const states: boolean[] = [];
    t.session.onScanStateChange((v) => states.push(v));
    const scan = t.session.startScan();
    expect(t.session.getState().isScanning).toBe(true);
    expect(t.session.getDevices()).toEqual([{ id: 'A' }]);
    await finish(scan);
    expect(states).toEqual([false, true, false]);
    expect(scanner.startScan).toHaveBeenCalledWith(3, expect.any(Function));
  });
});

describe('DeviceSession: device operations', () => {
  it('refuses operations before it has an engine, and calibration while not connected', async () => {
    const s = makeSession();
    await expect(s.session.readAll()).rejects.toThrow('Protocol not initialized');
    await expect(s.session.lifecycleStatistics()).rejects.toThrow('Protocol not initialized');
    s.session.getProtocolManager();
    await expect(s.session.calibrateSensor(1, 0)).rejects.toThrow('Device not connected');
  });

  it('writes nothing when nothing changed', async () => {
    const s = await connectedSession();
    expect(await finish(s.session.writeConfig(editedCopy(s.session)))).toMatchObject({ changed: false, count: 0 });
    expect(s.session.buildWriteCommands(editedCopy(s.session))).toEqual([]);
    expect(s.transport.sent).toHaveLength(0);
  });

  it('writes the changes and sends exactly the previewed frames', async () => {
    const s = await connectedSession();
    const edited = editedCopy(s.session);
    edited.lorawan.ack = false;
    edited.lorawan.adr = true;
    const preview = s.session.buildWriteCommands(edited);
    expect(await finish(s.session.writeConfig(edited))).toMatchObject({ changed: true, count: 2, written: ['lorawan.ack', 'lorawan.adr'] });
    expect(s.transport.sent.map((b) => Array.from(b, (x) => x.toString(16).toUpperCase().padStart(2, '0')).join(' '))).toEqual(preview);
    expect(s.device.model.get(Command.Adr)).toEqual([1]);
  });

  it.each([
    [14, 'These settings were not saved'],
    [5, 'write config failed'],
  ])('turns a refused write (code %i) into an error message', async (code, message) => {
    const s = await connectedSession();
    s.device.faults.answerError(Command.Sf, code);
    s.device.faults.answerError(Command.Class, code);
    const edited = editedCopy(s.session);
    edited.lorawan.sf = 9;
    edited.lorawan.class_mode = 1;
    const result = await outcome(s.session.writeConfig(edited));
    expect(result.error?.startsWith(message)).toBe(true);
  });

  it('a batch the device refuses in part: the model takes exactly the items it acknowledged', async () => {
    const s = await connectedSession();
    s.device.faults.answerError(Command.Sf, 14);
    const edited = editedCopy(s.session);
    edited.lorawan.sf = 9;
    edited.lorawan.class_mode = 1;
    const failure = await finish(s.session.writeConfig(edited).then(() => null, (e: unknown) => e));
    expect(saveProgressOf(failure)).toMatchObject({ acknowledged: [expect.any(String)], pending: [expect.any(String)], written: ['lorawan.class_mode'] });
    const model = s.session.getProtocolParam()!;
    expect([model.lorawan.class_mode, model.lorawan.sf]).toEqual([1, 12]);
    // Only the refused item is left to write.
    expect(s.session.collectChanges(model, edited).map((c) => c.instr)).toEqual([Command.Sf]);
    // A save the engine turns away before it starts got nothing to the device, whatever the last one did.
    s.session.getProtocolManager().exclusive_transfer_pending = true;
    const refused = await finish(s.session.writeConfig(edited).then(() => null, (e: unknown) => e));
    expect(refused).toBeInstanceOf(Error);
    expect(saveProgressOf(refused)).toBeNull();
  });

  it('stops a write that outlives its bound and asks for a fresh read', async () => {
    const s = await connectedSession();
    s.device.faults.silence();
    const edited = editedCopy(s.session);
    edited.lorawan.sf = 9;
    const write = s.session.runWithTimeBound('write', () => s.session.writeConfig(edited), 1000);
    const result = await outcome(write);
    expect(result.error).toBe('write timeout');
    await expect(write).rejects.toBeInstanceOf(DeviceTaskTimeoutError);
    await expect(write).rejects.toMatchObject({ rereadRequired: true });
    // The write is not finished behind the user's back: once it has been stopped,
    // the device is only woken again (and polled), never written.
    const sentAfterStop = s.transport.sent.length;
    await vi.advanceTimersByTimeAsync(10000);
    const later = s.transport.sent.slice(sentAfterStop).map((frame) => frame[2]);
    expect(later.length).toBeGreaterThan(0);
    expect(later.every((code) => code === Command.WakeOrGetConfig)).toBe(true);

    s.device.faults.clear();
    expect(await finish(s.session.runWithTimeBound('read', () => s.session.wakeAndRead()))).toEqual({ wakeOk: true, readOk: true });
  });

  it('publishes a device that stops answering while the link stays up, and forgets it with the link', async () => {
    const s = await connectedSession();
    const states: (boolean | undefined)[] = [];
    s.session.onStateChange((state) => states.push(state.silent));
    s.device.faults.silence();
    expect(await finish(s.session.refreshRealtimeDataOnce())).toBe(false);
    expect(s.session.getState()).toMatchObject({ connected: true, silent: true });
    s.device.faults.clear();
    expect(await finish(s.session.refreshRealtimeDataOnce())).toBe(true);
    expect(s.session.getState().silent).toBe(false);
    s.device.faults.silence();
    expect(await finish(s.session.refreshRealtimeDataOnce())).toBe(false);
    await finish(s.session.disconnect());
    expect(s.session.getState()).toMatchObject({ connected: false, silent: false });
    // Each change once, in order (the link's own state changes publish the same value again).
    expect(states.filter((silent, i) => i === 0 || silent !== states[i - 1])).toEqual([false, true, false, true, false]);
    expect(s.session.getProtocolManager().device_silent).toBe(false);
  });

  it('forwards the operations to the engine', async () => {
    const s = await connectedSession();
    expect(await finish(s.session.lifecycleStatistics())).toMatchObject({ txCount: 1520 });
    expect(await finish(s.session.lorawanLinkTest())).toBe(true);
    expect(await finish(s.session.refreshRealtimeDataOnce())).toBe(true);
    expect(await finish(s.session.reboot())).toBe(true);
    expect(s.device.resets).toEqual([0]);
    s.session.getProtocolManager().terminate();
  });
});

describe('raw data hub', () => {
  it('forwards each chunk once and only from the current transport', () => {
    const hub = new ActiveTransportHub();
    const a = new FakeDeviceTransport();
    const b = new FakeDeviceTransport();
    const received: number[] = [];
    hub.onData((chunk) => received.push(chunk[0]));
    hub.setTransport(a);
    hub.setTransport(b);
    hub.setTransport(a);
    a.inject([1]);
    b.inject([2]);
    expect(received).toEqual([1]);
  });

  it('sends through the current transport, and refuses without one', async () => {
    const hub = new ActiveTransportHub();
    await expect(hub.send(Uint8Array.of(1))).rejects.toThrow('Transport not set');
    const a = new FakeDeviceTransport();
    hub.setTransport(a);
    await hub.send(Uint8Array.of(0xce, 0xde));
    expect(a.sent).toEqual([Uint8Array.of(0xce, 0xde)]);
  });

  it('follows the session that used it last', async () => {
    const first = makeSession();
    const second = makeSession();
    const chunks: number[][] = [];
    const off = first.session.onTransportData((c) => chunks.push([...c]));
    first.transport.inject([1]);
    second.transport.inject([2]);
    await second.session.sendRaw(Uint8Array.of(9));
    second.transport.inject([3]);
    first.transport.inject([4]);
    off();
    expect(chunks).toEqual([[1], [3]]);
  });
});

describe('session logger', () => {
  it('writes every line to the application log and the log panel', () => {
    const app = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
    const panel = { info: vi.fn(), warn: vi.fn(), error: vi.fn(), rx: vi.fn(), tx: vi.fn() };
    const logger = fanOutSessionLogger(app, panel);
    logger.rx('解析指令: 设备EUI(0x11)', 'CE DE', '设备EUI');
    logger.warn('w');
    expect(app.info).toHaveBeenCalledWith('[RX] 解析指令: 设备EUI(0x11) (设备EUI)');
    expect(panel.rx).toHaveBeenCalledWith('解析指令: 设备EUI(0x11)', 'CE DE', '设备EUI');
    expect(app.warn).toHaveBeenCalledWith('w');
    expect(panel.warn).toHaveBeenCalledWith('w');
  });

  it('gives a ready engine its fatal-error handler', () => {
    const transport = new FakeDeviceTransport();
    const engine = new ProtocolManager(transport, quiet);
    new DeviceSession({ transport, protocolManager: engine });
    expect(engine.fatal_error_handler).toBeTypeOf('function');
  });
});

describe('DeviceSession: the one owner of link state', () => {
  const S = TransportConnectionState;

  /** A session whose transport connects only when the test says so. */
  function heldConnect() {
    const s = makeSession();
    let open!: () => void;
    vi.spyOn(s.transport, 'connect').mockImplementation(async () => {
      s.transport.setLinkState(S.CONNECTING);
      await new Promise<void>((resolve) => (open = resolve));
      s.transport.setLinkState(S.CONNECTED);
    });
    const published: number[] = [];
    s.session.onStateChange((state) => published.push(state.connectionState));
    published.length = 0;
    return { ...s, published, open: () => open() };
  }

  it('a connect given up on stays down when it comes up late, until its caller closes it; a new connect is shown again', async () => {
    const s = heldConnect();
    const attempt = s.session.connectWithOptions({ port: 'COM3' }, 'COM3', 'COM3');
    await vi.advanceTimersByTimeAsync(0);
    s.session.abandonConnect();
    expect(s.session.getState()).toMatchObject({ connected: false, connectionState: S.DISCONNECTED });
    s.open();
    await attempt;
    expect(s.session.getState().connectionState).toBe(S.DISCONNECTED);
    expect(s.published).toEqual([S.CONNECTING, S.CONNECTING, S.DISCONNECTED]);
    await finish(s.session.disconnect());
    expect(s.transport.state).toBe(S.DISCONNECTED);
    s.published.length = 0;
    const again = s.session.connectWithOptions({ port: 'COM3' }, 'COM3', 'COM3');
    await vi.advanceTimersByTimeAsync(0);
    s.open();
    await again;
    expect(s.published).toEqual([S.CONNECTING, S.CONNECTING, S.CONNECTED, S.CONNECTED]);
  });

  it('a disconnect given up on shows the link as before, unless it went down meanwhile', async () => {
    const s = makeSession();
    await finish(s.session.connectWithOptions({ port: 'COM3' }));
    s.transport.setLinkState(S.DISCONNECTING);
    s.session.abandonDisconnect(S.CONNECTED);
    expect(s.session.getState()).toMatchObject({ connected: true, connectionState: S.CONNECTED });
    s.transport.setLinkState(S.DISCONNECTED);
    s.session.abandonDisconnect(S.CONNECTED);
    expect(s.session.getState().connected).toBe(false);
  });

  it('adopts a native link it did not open and closes it natively; a native loss takes the device with it', async () => {
    const s = makeSession();
    const closeUnopened = vi.fn(async () => undefined);
    Object.assign(s.transport, { closeUnopened });
    s.session.noteNativeLink(true);
    expect(s.session.getState().connected).toBe(true);
    expect(s.session.isLinkUp()).toBe(true);
    await finish(s.session.disconnect());
    expect(closeUnopened).toHaveBeenCalledTimes(1);
    expect(s.session.isLinkUp()).toBe(false);

    await finish(s.session.connectAndInit({ id: 'dev-1' }));
    expect(s.session.getProtocolParam()).not.toBeNull();
    s.session.noteNativeLink(false);
    expect(s.session.getState().connected).toBe(false);
    expect(s.session.getProtocolParam()).toBeNull();
    await finish(s.session.disconnect());
    // A link this session opened itself is closed by its transport alone.
    expect(closeUnopened).toHaveBeenCalledTimes(1);
  });
});
