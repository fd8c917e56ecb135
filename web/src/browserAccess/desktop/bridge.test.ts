import { describe, expect, it, vi } from 'vitest';
import { asTranslator, encodeWire } from '../wire/wire';
import { createBrowserBridge, type BridgeDeps } from './bridge';

const TOKEN = 'tok123';
const RES = '/cfg/resources';

function setup() {
  const listeners = new Map<string, (p: unknown) => void>();
  const unlistened: string[] = [];
  const translator = vi.fn();
  const serial: Record<string, any> = {
    connected: true,
    serialCfg: { port: '/dev/ttyUSB0', baud: 115200 },
    rxShowHex: false,
    protocolParam: { lorawan: { dev_eui: 'E1' }, a: 1, b: 2 },
    logs: Array.from({ length: 2500 }, (_, i) => i),
    $id: 'serial',
    _p: {},
    writeConfig: vi.fn(async (cfg: unknown) => cfg),
    dtuRoundTest: vi.fn(async () => 'collected'),
    initRuntime: vi.fn(),
    connectSerial: vi.fn(async (tr: unknown) => typeof tr),
    getOtaBridge: () => ({ kind: 'serial', wake: async () => true }),
  };
  const ble: Record<string, any> = { isConnected: false, currentConfig: null, getOtaBridge: () => ({ kind: 'bluetooth' }) };
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    if (cmd === 'start_browser_service') return { running: true, url: `http://127.0.0.1:4000/browser.html#${TOKEN}` };
    if (cmd === 'stop_browser_service') return { running: false, url: null };
    return { cmd, args };
  });
  const deps: BridgeDeps = {
    invoke,
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return () => unlistened.push(event);
    },
    stores: () => ({ serial, bluetoothStore: ble, logEntries: Array.from({ length: 300 }, (_, i) => i) }),
    translator,
    appName: async () => 'Belvarin',
    appVersion: async () => '1.0',
    configDir: async () => '/cfg',
    joinPath: async (...p) => p.join('/'),
    openDialog: async () => ['/picked/a.json'],
    saveDialog: async () => '/picked/out.json',
    readDir: async () => [],
    readTextFile: vi.fn(async (p: string) => `text of ${p}`),
    writeTextFile: vi.fn(async () => undefined),
    writeFile: vi.fn(async () => undefined),
    setting: (k) => (k === 'desktop_classic_config_ui' ? '1' : null),
    currentRoute: () => '/desktop/serial',
  };
  const bridge = createBrowserBridge(deps);
  const call = (method: string, args: unknown = {}, session = TOKEN) =>
    bridge.handleBrowserRequest({ id: 1, session, method, args: encodeWire(args) });
  return { bridge, deps, serial, ble, listeners, unlistened, invoke, translator, call };
}

const identity = '/dev/ttyUSB0:E1';
const baseline = { lorawan: { dev_eui: 'E1' }, a: 1, b: 2 };

describe('browser bridge requests', () => {
  it('refuses every call while off and calls of an earlier session', async () => {
    const h = setup();
    await expect(h.call('state')).rejects.toThrow('Browser session expired');
    await h.bridge.startBrowserAccess();
    await expect(h.call('state', {}, 'old-token')).rejects.toThrow('Browser session expired');
    await expect(h.call('state')).resolves.toMatchObject({ eventCursor: 0 });
  });

  it.each([
    ['an unknown method', 'shell', {}, 'Unsupported browser operation'],
    ['a real but unlisted store action', 'store', { store: 'serial', action: 'initRuntime', params: [] }, 'Unsupported device operation'],
    ['an unknown store', 'store', { store: 'logStore', action: 'clear', params: [] }, 'Unsupported device operation'],
    ['an inherited member as store id', 'store', { store: 'constructor', action: 'call', params: [] }, 'Unsupported device operation'],
    ['params as an object', 'store', { store: 'serial', action: 'connectSerial', params: { 0: 1 } }, 'Invalid device arguments'],
    ['writeConfig without baseline', 'store', { store: 'serial', action: 'writeConfig', params: [{}], identity }, 'Device changed. Read again before saving.'],
    ['writeConfig for another device', 'store', { store: 'serial', action: 'writeConfig', params: [baseline], baseline, identity: '/dev/ttyUSB0:E2' }, 'Device changed. Read again before saving.'],
    ['writeConfig changing what the desktop changed', 'store', { store: 'serial', action: 'writeConfig', params: [{ ...baseline, a: 9 }], baseline: { ...baseline, a: 0 }, identity }, 'Configuration changed on desktop. Read again before saving.'],
    ['writeConfig with a prototype key', 'store', { store: 'serial', action: 'writeConfig', params: [JSON.parse('{"a":1,"b":2,"lorawan":{"dev_eui":"E1"},"prototype":{}}')], baseline, identity }, 'Invalid configuration key'],
    ['dtuRoundTest for another device', 'store', { store: 'serial', action: 'dtuRoundTest', params: [0], identity: 'x' }, 'Device changed. Read again before collection.'],
    ['an OTA action outside the list', 'ota', { store: 'serial', action: 'reboot' }, 'Unsupported OTA operation'],
    ['wake on the Bluetooth store', 'ota', { store: 'bluetoothStore', action: 'wake' }, 'Unsupported OTA transport operation'],
    ['a browser-access command', 'native', { command: 'start_browser_service', params: {} }, 'Unsupported browser command'],
    ['window_start', 'native', { command: 'window_start', params: {} }, 'Unsupported browser command'],
    ['an unchosen firmware file', 'native', { command: 'parse_ota_v1_file', params: { path: '/home/u/fw.bin' } }, 'Select the file in the file dialog first'],
    ['a firmware path with ".."', 'native', { command: 'read_ota_package_bytes', params: { path: `${RES}/../fw.bin` } }, 'Invalid file path'],
    ['path parts that are not texts', 'path', { paths: ['a', 3] }, 'Invalid path'],
    // lists far longer than any call takes, which spread into one call would overflow the stack
    ['200,000 path parts', 'path', { paths: new Array(200_000).fill('a') }, 'Invalid path'],
    ['200,000 store arguments', 'store', { store: 'serial', action: 'connectSerial', params: new Array(200_000).fill(0) }, 'Invalid device arguments'],
    ['200,000 transfer arguments', 'ota', { store: 'serial', action: 'sendRaw', params: new Array(200_000).fill(0) }, 'Unsupported OTA transport operation'],
    ['writing into resources', 'file', { action: 'writeTextFile', path: `${RES}/config/x.json`, data: 'x' }, 'Select the file in the file dialog first'],
    ['an unknown file action', 'file', { action: 'remove', path: `${RES}/x` }, 'Unsupported file operation'],
    ['an invalid byte list', 'native', { command: 'transport_send', params: { data: { __belvarin_wire: 'bytes', bytes: [300] } } }, 'Invalid binary payload'],
  ])('refuses %s', async (_n, method, args, error) => {
    const h = setup();
    await h.bridge.startBrowserAccess();
    await expect(h.call(method, args)).rejects.toThrow(error);
    expect(h.serial.writeConfig).not.toHaveBeenCalled();
    expect(h.invoke).not.toHaveBeenCalledWith(expect.stringMatching(/window_start|parse_ota/), expect.anything());
  });

  it('hands the firmware transfer key read on the desktop, and its refusal, to the browser', async () => {
    const h = setup();
    await h.bridge.startBrowserAccess();
    // The file checks keep the configuration folder closed to the browser's own reads.
    await expect(h.call('file', { action: 'readTextFile', path: '/cfg/ota_transfer_key.txt' })).rejects.toThrow(
      'Select the file in the file dialog first',
    );
    h.deps.transferKeyPrefix = async () => Uint8Array.from([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    expect(await h.call('ota', { action: 'transferKeyPrefix' })).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    h.deps.transferKeyPrefix = async () => {
      throw new Error('OTA 传输密钥前缀未配置: 请在 /cfg/ota_transfer_key.txt 中填写 24 位十六进制数');
    };
    await expect(h.call('ota', { action: 'transferKeyPrefix' })).rejects.toThrow(/^OTA 传输密钥前缀未配置/);
  });

  it('writes both sides\' changes, applies only patchable fields and hands the translator through', async () => {
    const h = setup();
    await h.bridge.startBrowserAccess();
    h.serial.protocolParam = { ...baseline, b: 7 };
    const reply = (await h.call('store', {
      store: 'serial',
      action: 'writeConfig',
      params: [{ ...baseline, a: 5 }],
      patch: { rxShowHex: true, connected: false, logs: [] },
      baseline,
      identity,
      cursor: 0,
    })) as any;
    expect(h.serial.writeConfig).toHaveBeenCalledWith({ lorawan: { dev_eui: 'E1' }, a: 5, b: 7 });
    expect(h.serial.rxShowHex).toBe(true);
    expect(h.serial.connected).toBe(true);
    expect(reply.state.stores.serial.logs).toHaveLength(2000);
    expect(reply.state.stores.serial.logs[0]).toBe(500);
    expect(reply.state.stores.serial.__identity).toBe(identity);
    expect(reply.state.stores.serial).not.toHaveProperty('$id');
    expect(reply.state.stores.serial).not.toHaveProperty('writeConfig');
    expect(reply.state.stores.logStore.entries).toHaveLength(200);
    expect(await h.call('store', { store: 'serial', action: 'connectSerial', params: [asTranslator(() => 0)] })).toMatchObject({ result: 'function' });
    expect(h.serial.connectSerial.mock.calls[0][0]).toBe(h.translator);
  });

  it('bootstraps with the desktop settings and no events', async () => {
    const h = setup();
    await h.bridge.startBrowserAccess();
    h.listeners.get('transport_status')!({ connected: true });
    const boot = (await h.call('bootstrap')) as any;
    expect(boot).toMatchObject({ name: 'Belvarin', version: '1.0', configDir: '/cfg', language: 'zh', theme: 'light', classic: true, route: '/desktop/serial', eventCursor: 1, events: [] });
  });

  it('lets the browser read resources and chosen files, write only chosen files', async () => {
    const h = setup();
    await h.bridge.startBrowserAccess();
    await expect(h.call('file', { action: 'readTextFile', path: `${RES}/config/x.json` })).resolves.toBe(`text of ${RES}/config/x.json`);
    // an import's reading options reach the desktop's read, nothing else of them
    await h.call('file', { action: 'open', options: {} });
    await h.call('file', { action: 'readTextFile', path: '/picked/a.json', options: { maxBytes: 1024, keepByteOrderMark: true, baseDir: 9 } });
    await h.call('file', { action: 'readTextFile', path: '/picked/a.json', options: { maxBytes: -1, keepByteOrderMark: 'yes' } });
    expect(vi.mocked(h.deps.readTextFile).mock.calls.map((c) => c[1])).toEqual([{}, { maxBytes: 1024, keepByteOrderMark: true }, {}]);
    await expect(h.call('native', { command: 'parse_ota_v1_file', params: { path: `${RES}/fw.zip` } })).resolves.toMatchObject({ cmd: 'parse_ota_v1_file' });
    await expect(h.call('file', { action: 'save', options: {} })).resolves.toBe('/picked/out.json');
    await h.call('file', { action: 'writeFile', path: '/picked/out.json', data: new Uint8Array([1, 2]) });
    expect(h.deps.writeFile).toHaveBeenCalledWith('/picked/out.json', new Uint8Array([1, 2]));
    await h.bridge.stopBrowserAccess();
    await h.bridge.startBrowserAccess();
    await expect(h.call('file', { action: 'writeTextFile', path: '/picked/out.json', data: 'x' })).rejects.toThrow('Select the file in the file dialog first');
  });

  it('keeps the newest 256 events and numbers them afresh after a restart', async () => {
    const h = setup();
    await h.bridge.startBrowserAccess();
    for (let i = 0; i < 300; i++) h.listeners.get('transport_data')!({ i });
    const snap = (await h.call('state', { cursor: 10 })) as any;
    expect(snap.events).toHaveLength(256);
    expect(snap.events[0]).toEqual({ id: 45, name: 'transport_data', payload: { i: 44 } });
    expect(snap.events.every((e: any, i: number) => e.id === 45 + i)).toBe(true);
    expect(snap.eventCursor).toBe(300);
    const later = (await h.call('state', { cursor: 299 })) as any;
    expect(later.events.map((e: any) => e.id)).toEqual([300]);
    expect(later.revision).toBe(snap.revision + 1);
    await h.bridge.stopBrowserAccess();
    expect(h.unlistened).toContain('browser-request');
    expect(h.unlistened).toContain('modbus-rtu-server-update');
    await h.bridge.startBrowserAccess();
    h.listeners.get('bluetooth_disconnect')!(null);
    expect(((await h.call('state')) as any).events).toEqual([{ id: 1, name: 'bluetooth_disconnect', payload: null }]);
  });

  it('answers relayed requests through complete_browser_request', async () => {
    const h = setup();
    await h.bridge.startBrowserAccess();
    h.listeners.get('browser-request')!({ id: 7, session: TOKEN, method: 'path', args: { paths: ['a', 'b'] } });
    h.listeners.get('browser-request')!({ id: 8, session: 'x', method: 'state' });
    await vi.waitFor(() => expect(h.invoke).toHaveBeenCalledTimes(3));
    expect(h.invoke).toHaveBeenCalledWith('complete_browser_request', { id: 7, result: { ok: true, value: 'a/b' } });
    expect(h.invoke).toHaveBeenCalledWith('complete_browser_request', { id: 8, result: { ok: false, error: 'Browser session expired' } });
  });

  it('forgets its listeners when the service does not start', async () => {
    const h = setup();
    h.invoke.mockRejectedValueOnce('port in use');
    await expect(h.bridge.startBrowserAccess()).rejects.toBe('port in use');
    expect(h.unlistened).toContain('browser-request');
    expect(h.unlistened).toHaveLength(10);
    expect(h.bridge.browserStatus.running).toBe(false);
  });
});
