// @vitest-environment jsdom
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../platform/env', () => ({ isBrowserMode: true, BROWSER_MODE_ATTRIBUTE: 'data-belvarin-browser' }));

const client = await import('../browserAccess/wire/client');
const rs = await import('./runtimeStore');

const serialSnap = (over: Record<string, unknown> = {}) => ({
  serialCfg: { port: 'COM1', baud: 9600 },
  connected: true,
  logs: [],
  protocolParam: { lorawan: { dev_eui: 'E1' }, a: 1 },
  __identity: 'COM1:E1',
  ...over,
});
const snap = (revision: number, serial: Record<string, unknown>, events: { id: number; name: string; payload: unknown }[] = [], eventCursor = 0) => ({
  stores: { serial, bluetoothStore: { isConnected: true }, logStore: { entries: [] } },
  events,
  eventCursor,
  revision,
});

let sent: any[];
let nextReply: (args: any) => unknown;

beforeEach(async () => {
  setActivePinia(createPinia());
  client.resetClientForTests();
  rs.resetRuntimeStoresForTests();
  sent = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_u: string, init: RequestInit) => {
      const body = JSON.parse(String(init.body));
      sent.push(body);
      const value = body.method === 'bootstrap' ? { ...snap(1, serialSnap()), name: 'B' } : await nextReply(body.args);
      return new Response(JSON.stringify({ ok: true, value }));
    }),
  );
  await client.bootstrapDesktop();
});

const useSerial = () => rs.defineRuntimeStore('serial', () => ({}))() as any;
const useBluetooth = () => rs.defineRuntimeStore('bluetoothStore', () => ({}))() as any;

describe('remote store', () => {
  it('keeps a local port edit while the desktop changes the baud rate', () => {
    const store = useSerial();
    store.serialCfg.port = 'COM7';
    rs.applyDesktopSnapshot(snap(2, serialSnap({ serialCfg: { port: 'COM1', baud: 115200 } })));
    expect(store.serialCfg).toEqual({ port: 'COM7', baud: 115200 });
    rs.applyDesktopSnapshot(snap(3, serialSnap({ connected: false, protocolParam: null })));
    expect(store.connected).toBe(false);
    expect(store.protocolParam).toBeNull();
  });

  it('ignores a late snapshot with a lower revision and its events', async () => {
    const store = useSerial();
    const seen: unknown[] = [];
    await client.listenMirroredEvent('transport_status', (e) => seen.push(e.id));
    rs.applyDesktopSnapshot(snap(5, serialSnap({ connected: false })));
    rs.applyDesktopSnapshot(snap(4, serialSnap({ connected: true }), [{ id: 1, name: 'transport_status', payload: 1 }], 1));
    expect(store.connected).toBe(false);
    expect(seen).toEqual([]);
  });

  it('sends an action with its patch, baseline and identity and applies the returned state', async () => {
    const store = useSerial();
    store.rxShowHex = true;
    nextReply = () => ({ result: true, state: snap(9, serialSnap({ connected: false })) });
    await expect(store.writeConfig({ a: 2 })).resolves.toBe(true);
    expect(sent[1]).toMatchObject({
      method: 'store',
      args: {
        store: 'serial',
        action: 'writeConfig',
        params: [{ a: 2 }],
        patch: { rxShowHex: true, serialCfg: { port: 'COM1', baud: 9600 } },
        baseline: { lorawan: { dev_eui: 'E1' }, a: 1 },
        identity: 'COM1:E1',
        cursor: 0,
      },
    });
    expect(store.connected).toBe(false);
    expect(store.initRuntime).toBeTypeOf('function');
    expect(store.connectSerial).toBeTypeOf('function');
    expect(store.saveCurrentConfig).toBeUndefined();
  });

  it('leaves a callback option on the page and still sends a whole-argument translator', async () => {
    const store = useSerial();
    nextReply = () => ({ result: true, state: snap(10, serialSnap()) });
    const onValuesRead = vi.fn();
    await expect(store.readAll({ timeoutMs: 5000, onValuesRead })).resolves.toBe(true);
    expect(sent[1].args.params).toEqual([{ timeoutMs: 5000 }]);
    expect(onValuesRead).toHaveBeenCalledOnce();
    await store.writeConfig({ a: 2 }, (key: string) => key);
    expect(sent[2].args.params).toEqual([{ a: 2 }, { __belvarin_wire: 'translator' }]);
  });

  it('reads the safe-serial status through the allowed native command, not behind a queued store action', async () => {
    const status = { apiVersion: 'korvanstep-safe-serial-v1', mode: 'production', connection: 'idle', scanAllowed: true };
    let release: () => void = () => undefined;
    nextReply = (args) =>
      args.command === 'get_korvanstep_safe_serial_status'
        ? status
        : new Promise((r) => (release = () => r({ result: true, state: snap(9, serialSnap()) })));
    const store = useSerial();
    const slow = store.wakeAndRead();
    await expect(store.readSafeSerialStatus()).resolves.toEqual(status);
    expect(sent.find((b) => b.method === 'native')).toMatchObject({ method: 'native', args: { command: 'get_korvanstep_safe_serial_status', params: {} } });
    release();
    await expect(slow).resolves.toBe(true);
    expect(useBluetooth().readSafeSerialStatus).toBeUndefined();
  });

  it.each([
    // What the desktop's cancel becomes after crossing the wire.
    [new Error('task canceled by user'), true],
    // A peer's or a device's own "canceled" is a failure to show.
    [new Error('Operation CANCELED by user'), false],
    ['task cancelled', false],
    [new Error('Device not connected'), false],
  ])('isTaskCanceledError(%s) is %s', (err, want) => {
    expect(useSerial().isTaskCanceledError(err)).toBe(want);
  });

  it('passes only received serial bytes of whole hex pairs to the firmware transfer', async () => {
    const bridge = useSerial().getOtaBridge();
    const got: number[][] = [];
    const off = bridge.onData((b: Uint8Array) => got.push(Array.from(b)));
    await Promise.resolve();
    const ev = (id: number, payload: unknown) => ({ id, name: 'transport_data', payload });
    client.applyDesktopState({
      events: [
        ev(1, { source: 0, direction: 'rx', hex: '01 0A ff' }),
        ev(2, { source: 0, direction: 'tx', hex: '02' }),
        ev(3, { source: 1, direction: 'rx', hex: '03' }),
        ev(4, { source: 0, direction: 'rx', hex: '123' }),
        ev(5, { source: 0, hex: '' }),
      ],
      eventCursor: 5,
    });
    expect(got).toEqual([[1, 10, 255], []]);
    off();
    expect(bridge.kind).toBe('serial');
    expect(bridge.wake).toBeTypeOf('function');
    const bleBridge = rs.browserOtaBridge('bluetoothStore', {});
    expect(bleBridge.kind).toBe('bluetooth');
    expect('wake' in bleBridge).toBe(false);
  });
});
