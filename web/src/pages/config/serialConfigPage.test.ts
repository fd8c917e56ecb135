// The page's operations over a stand-in session whose calls the test finishes
// by hand, so that overlapping operations end in any order.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { DeviceTaskTimeoutError, withSaveProgress } from '@/protocol/session';
import { createSerialConfigPage, type Notifier, type SerialSessionPort } from './serialConfigPage';

const TREE = { info: { dev_type: 1, region: 5 }, lorawan: { sf: 7, dev_eui: '0102030405060708' } };

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

async function setup({ read = true, classic = false } = {}) {
  const pending: { name: string; d: ReturnType<typeof deferred<unknown>> }[] = [];
  const call = (name: string) => () => {
    const d = deferred<unknown>();
    pending.push({ name, d });
    return d.promise;
  };
  const serial = reactive({
    connected: true,
    connecting: false,
    isInitializing: false,
    activeTask: 'none',
    protocolParam: JSON.parse(JSON.stringify(TREE)),
    getDeviceType: 1,
    connectSerial: vi.fn(call('connect')),
    disconnect: vi.fn(async () => {
      serial.connected = false;
    }),
    wakeAndRead: vi.fn(call('wakeAndRead')),
    readAll: vi.fn(call('readAll')),
    writeConfig: vi.fn(call('write')),
    reboot: vi.fn(call('reboot')),
    factoryReset: vi.fn(call('reset')),
    clearProtocolSnapshot: vi.fn(() => {
      serial.protocolParam = null;
    }),
    runPostReadStartupSequence: vi.fn(async () => undefined),
    rtuRelayControl: vi.fn(async () => undefined),
    buildWriteCommands: vi.fn(() => []),
    cancelCurrentTask: vi.fn(),
  }) as unknown as SerialSessionPort & { connected: boolean; protocolParam: unknown };
  const notify = {
    success: vi.fn(),
    warning: vi.fn(),
    error: vi.fn(),
    errorDetail: vi.fn(),
    warningDetail: vi.fn(),
    errorUntilClosed: vi.fn(),
    saveOutcome: vi.fn(),
    dismissSaveOutcome: vi.fn(),
    restartRequired: vi.fn(),
    dismissRestartRequired: vi.fn(),
  } satisfies Notifier;
  const store = new Map<string, string>();
  const goHome = vi.fn(async () => undefined);
  const page = createSerialConfigPage({
    serial,
    t: (k) => k,
    notify,
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v), removeItem: (k) => void store.delete(k) },
    isClassic: () => classic,
    goHome,
    onRoute: () => true,
    isCancelled: (e) => (e as Error)?.message === 'task canceled by user',
    logger: { warn: vi.fn(), error: vi.fn() },
    wait: async () => undefined,
  });
  const finishCall = (name: string, value: unknown, fail = false) => {
    const i = pending.findIndex((p) => p.name === name);
    const [p] = pending.splice(i, 1);
    if (fail) p.d.reject(value);
    else p.d.resolve(value);
  };
  // Edits belong to a read of the page: the tests start from one.
  if (read) {
    const done = page.read({ silent: true });
    finishCall('wakeAndRead', true);
    await done;
  }
  return { serial, notify, page, pending, finishCall, store, goHome };
}

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('serial configuration page operations', () => {
  it('a late finish of an earlier operation leaves the newer record alone', async () => {
    const { page, finishCall, pending } = await setup();
    page.applyChange({ path: 'lorawan.sf', value: 9 });
    const save = page.save();
    const first = page.operation.id;
    await flush();
    // The user disconnects while the slow save still runs: a new operation begins.
    const disconnect = page.restartWithDisconnect();
    const second = page.operation.id;
    expect(second).not.toBe(first);
    finishCall('write', new Error('write timeout'), true);
    await save;
    expect(page.operation).toMatchObject({ id: second, state: 'busy', result: 'none', errorCode: '' });
    finishCall('reboot', true);
    await disconnect;
    expect(page.operation).toMatchObject({ id: second, state: 'succeeded', result: 'succeeded' });
    vi.advanceTimersByTime(750);
    expect(page.operation.state).toBe('ready');
    expect(pending).toHaveLength(0);
  });

  it('two reads in a row send one read and both get its result', async () => {
    const { page, serial, finishCall } = await setup({ read: false });
    const a = page.read();
    const b = page.read();
    expect(serial.wakeAndRead).toHaveBeenCalledTimes(1);
    finishCall('wakeAndRead', true);
    expect(await Promise.all([a, b])).toEqual([true, true]);
    expect(page.readRecord.state).toBe('succeeded');
  });

  it.each([
    ['nothing changed', null, 'msg.no_changes', 0],
    ['a DevEUI of 15 digits', '010203040506070', 'config.save_failed', 0],
  ])('save with %s sends nothing', async (_name, eui, message, writes) => {
    const { page, serial, notify } = await setup();
    if (eui) page.applyChange({ path: 'lorawan.dev_eui', value: eui });
    await page.save();
    expect(serial.writeConfig).toHaveBeenCalledTimes(writes);
    const shown = [...notify.warning.mock.calls, ...notify.errorUntilClosed.mock.calls].map((c) => c[0]);
    expect(shown).toContain(message);
    if (eui) {
      // The refusal text of the chosen language (the test's translator answers keys), never the engine's English,
      // said until it is closed.
      expect(notify.errorUntilClosed.mock.calls[0][1]).toBe('config.limit.hex_length');
      expect(notify.errorDetail).not.toHaveBeenCalled();
      expect(page.operation).toMatchObject({ state: 'failed', errorCode: 'CONFIG_WRITE_FAILED' });
    }
  });

  it.each([
    ['the bare failure text', new Error('write config failed'), false],
    ['an engine save error', new Error('These settings were not saved: SF'), true],
  ])('a save failing with %s shows "Save failed" (detail: %s)', async (_n, error, detail) => {
    const { page, notify, finishCall } = await setup();
    page.applyChange({ path: 'lorawan.sf', value: 9 });
    const save = page.save();
    await flush();
    finishCall('write', error, true);
    await save;
    expect(page.operation).toMatchObject({ state: 'failed', errorCode: 'CONFIG_WRITE_FAILED' });
    // Said until it is closed, with the engine's reason when it gave one.
    expect(notify.errorUntilClosed).toHaveBeenCalledTimes(1);
    expect(notify.errorUntilClosed.mock.calls[0][0]).toBe('config.save_failed');
    expect(notify.errorUntilClosed.mock.calls[0][1]).toBe(detail ? 'These settings were not saved: SF' : undefined);
    expect([notify.error.mock.calls.length, notify.errorDetail.mock.calls.length]).toEqual([0, 0]);
    expect(page.hasPendingChanges.value).toBe(true);
  });

  it('a cancelled save ends "cancelled" without an error toast', async () => {
    const { page, notify, finishCall } = await setup();
    page.applyChange({ path: 'lorawan.sf', value: 9 });
    const save = page.save();
    await flush();
    finishCall('write', new Error('task canceled by user'), true);
    await save;
    expect(page.operation).toMatchObject({ state: 'cancelled', errorCode: 'OPERATION_CANCELLED' });
    expect(notify.error).not.toHaveBeenCalled();
    expect(notify.errorDetail).not.toHaveBeenCalled();
    // Nothing known to have reached the device: the cancel is said plainly.
    expect(notify.warning).toHaveBeenCalledWith('config.save_cancelled');
  });

  it('a save stopped by its time bound says so in the page language and names each item, until closed', async () => {
    const { page, notify, finishCall } = await setup();
    page.applyChange({ path: 'lorawan.sf', value: 9 });
    const save = page.save();
    await flush();
    const progress = { acknowledged: ['Send Period'], pending: ['Spreading Factor'], unconfirmed: ['Spreading Factor'], unsent: [], written: [] };
    finishCall('write', withSaveProgress(new DeviceTaskTimeoutError('write timeout', 'write', true), progress), true);
    await save;
    expect(page.operation).toMatchObject({ state: 'failed', result: 'failed' });
    expect(notify.saveOutcome).toHaveBeenCalledTimes(1);
    const { kind, title, detail } = notify.saveOutcome.mock.calls[0][0] as { kind: string; title: string; detail: string };
    expect([kind, title]).toEqual(['error', 'config.save_failed']);
    expect(detail.split('\n')).toEqual(['config.save_timed_out', 'config.save_acknowledged', 'config.save_unconfirmed']);
  });

  it('a home record "failed" is kept under its id and starts no read', async () => {
    const { page, serial, store } = await setup({ read: false });
    store.set('serial_config_home_entry', JSON.stringify({ state: 'failed', errorCode: 'SERIAL_WAKE_FAILED' }));
    await page.enter();
    expect(page.operation).toMatchObject({ id: 'serial-config-home-entry', state: 'failed', result: 'failed', errorCode: 'SERIAL_WAKE_FAILED' });
    expect(serial.wakeAndRead).not.toHaveBeenCalled();
    expect(serial.readAll).not.toHaveBeenCalled();
  });

  it('a lost link takes the modern page home with the delayed scan flag', async () => {
    const { page, serial, store, goHome } = await setup();
    // The entry's read is still running when the link drops.
    void page.enter();
    await flush();
    serial.connected = false;
    await flush();
    expect(goHome).toHaveBeenCalledTimes(1);
    expect(store.get('serial_config_delay_home_scan')).toBe('1');
  });

  // The test harness frees the port with Disconnect and takes it back with Connect on the same page.
  it.each([
    ['modern', false, false, 'yes', 1],
    ['classic', true, false, 'no', 0],
    ['modern page of a harness start', false, true, 'no', 0],
  ])('the %s after its own Disconnect goes home: %s', async (_layout, classic, harness, _goes, homes) => {
    const { page, finishCall, goHome, serial } = await setup({ read: false, classic });
    Object.assign(serial, { korvanstepSafeSerialBound: harness });
    const entered = page.enter();
    await flush();
    finishCall('wakeAndRead', true);
    await entered;
    const disconnect = page.disconnect();
    await flush();
    finishCall('reboot', true);
    await disconnect;
    await flush();
    expect(page.disconnectRecord.state).toBe('succeeded');
    expect(goHome).toHaveBeenCalledTimes(homes);
  });

  it('an import with a bad value is refused whole, naming the path, before any save; a good one is saved at once', async () => {
    const { page, serial, notify, pending, finishCall } = await setup();
    await page.importConfig({ lorawan: { sf: 9, dev_eui: '0102' } });
    expect(page.importRefusal.value?.text).toMatch(/^config\.limit\./);
    expect((page.config.value as { lorawan: { sf: number } }).lorawan.sf).toBe(7);
    expect(serial.writeConfig).not.toHaveBeenCalled();

    const saved = page.importConfig({ lorawan: { sf: 9, dev_eui: null } });
    await flush();
    expect(pending.map((p) => p.name)).toEqual(['write']);
    // A second import while the save runs is refused.
    await page.importConfig({ lorawan: { sf: 10 } });
    expect(page.importRefusal.value?.text).toBe('config.transfer_import_failed');
    expect((page.config.value as { lorawan: { sf: number; dev_eui: string } }).lorawan).toMatchObject({ sf: 9, dev_eui: '0102030405060708' });
    finishCall('write', true);
    await saved;
  });

  it('an import whose writes the encoder refuses (a value the layout the device answered in cannot carry) stays refused in the dialog', async () => {
    const { page, serial } = await setup();
    const { DeviceLimitError } = await import('@/devices/deviceLimits');
    vi.mocked(serial.buildWriteCommands).mockImplementationOnce(() => {
      throw new DeviceLimitError({ path: 'lorawan.sf', label: [], reason: 'above', params: { value: 9, max: 8 } });
    });
    await page.importConfig({ lorawan: { sf: 9 } });
    expect(page.importRefusal.value?.text).toBe('config.limit.above');
    expect((page.config.value as { lorawan: { sf: number } }).lorawan.sf).toBe(7);
    expect(serial.writeConfig).not.toHaveBeenCalled();
  });

  it('after a save the page follows the tree of the session, which holds what was written and what the device changes later', async () => {
    const { page, serial, finishCall } = await setup();
    page.applyChange({ path: 'lorawan.sf', value: 9 });
    const save = page.save();
    await flush();
    // The session's model took the acknowledged value before the save returns.
    serial.protocolParam = { ...JSON.parse(JSON.stringify(TREE)), lorawan: { ...TREE.lorawan, sf: 9 } };
    finishCall('write', { changed: true, count: 1, written: ['lorawan.sf'] });
    await save;
    expect([(page.config.value as { lorawan: { sf: number } }).lorawan.sf, page.hasPendingChanges.value]).toEqual([9, false]);
    // The device is set to SF 10 at its own end and says so: the page shows it, nothing to save.
    serial.protocolParam = { ...JSON.parse(JSON.stringify(TREE)), lorawan: { ...TREE.lorawan, sf: 10 } };
    await flush();
    expect([(page.config.value as { lorawan: { sf: number } }).lorawan.sf, page.hasPendingChanges.value]).toEqual([10, false]);
  });
});

describe('opening the page from home with the link down', () => {
  type Found = { port: string; baud: number; dataBits: number; stopBits: number; parityBits: number; devEui: string; deviceType: number };
  const device = (port: string, devEui: string): Found => ({ port, baud: 9600, dataBits: 8, stopBits: 1, parityBits: 0, devEui, deviceType: 1 });

  /** A session whose searches find, in turn, the devices each entry of `searches` lists. */
  async function fromHome(searches: Found[][], { connectDirectly = false } = {}) {
    const made = await setup({ read: false });
    const serial = made.serial as unknown as Record<string, unknown> & { connected: boolean; autoDetectCandidates: Found[] };
    const asked: { ports: string[] | null; bauds: number[] | null; only: boolean }[] = [];
    Object.assign(serial, {
      connected: false,
      serialCfg: { port: '/dev/pts/3', baud: 9600, dataBits: 8, stopBits: 1, parityBits: 0 },
      ports: ['/dev/pts/1', '/dev/pts/3'],
      autoDetectCandidates: [device('/dev/pts/1', 'FROM-HOME-LIST')],
      stopAutoDetect: vi.fn(async () => undefined),
      startAutoDetect: vi.fn(async (o: { ports?: string[] | null; bauds?: number[] | null; only?: boolean }) => {
        asked.push({ ports: o.ports ?? null, bauds: o.bauds ?? null, only: o.only ?? false });
        const next = searches[asked.length - 1] ?? [];
        // A search over a few ports keeps what the others answered before.
        serial.autoDetectCandidates = o.only ? [...serial.autoDetectCandidates.filter((c) => !o.ports?.includes(c.port)), ...next] : next;
        return true;
      }),
      connectSerialCandidate: vi.fn(async () => {
        serial.connected = true;
        return true;
      }),
    });
    made.store.set('serial_config_entry_from_home', '1');
    if (connectDirectly) made.store.set('serial_config_connect_from_home', '1');
    const entered = made.page.enter();
    for (let i = 0; i < 5 && !made.pending.some((p) => p.name === 'wakeAndRead' || p.name === 'connect'); i += 1) await flush();
    return { ...made, serial, asked, entered };
  }

  it.each([
    ['one device on the configured port', [[device('/dev/pts/3', 'A')]], 1, '/dev/pts/3'],
    ['nothing there, then one device elsewhere', [[], [device('/dev/pts/1', 'B')]], 2, '/dev/pts/1'],
    ['nothing there, then two devices', [[], [device('/dev/pts/1', 'B'), device('/dev/pts/3', 'C')]], 2, null],
    ['nothing anywhere', [[], []], 2, null],
  ])('%s', async (_name, searches, count, connectedTo) => {
    const { serial, asked, pending, finishCall, entered, notify, page } = await fromHome(searches);
    // First the configured port alone at its rate, then every port, that one first, at the usual rates.
    expect(asked).toEqual(
      [
        { ports: ['/dev/pts/3'], bauds: [9600], only: true },
        { ports: ['/dev/pts/3', '/dev/pts/1'], bauds: null, only: false },
      ].slice(0, count),
    );
    if (connectedTo) {
      expect(serial.connectSerialCandidate).toHaveBeenCalledWith(expect.objectContaining({ port: connectedTo }), null, { silent: true });
      expect(pending.map((p) => p.name)).toEqual(['wakeAndRead']);
      finishCall('wakeAndRead', true);
      await entered;
      expect(notify.success).toHaveBeenCalledWith('msg.read_success', 1500);
      // The entry read is the page's operation, as after a direct connect.
      expect(page.operation).toMatchObject({ state: 'succeeded' });
    } else {
      await entered;
      expect(serial.connectSerialCandidate).not.toHaveBeenCalled();
      expect(pending).toEqual([]);
    }
  });

  it('a device found but its read failing says so in the serial words', async () => {
    const { pending, finishCall, entered, notify, page } = await fromHome([[device('/dev/pts/3', 'A')]]);
    expect(pending.map((p) => p.name)).toEqual(['wakeAndRead']);
    finishCall('wakeAndRead', false);
    await entered;
    expect(page.operation).toMatchObject({ state: 'failed' });
    expect(notify.error).toHaveBeenCalledWith('msg.read_failed_connected');
  });

  it('connects directly when home asked for it, without a search', async () => {
    const { serial, asked, pending } = await fromHome([[device('/dev/pts/3', 'A')]], { connectDirectly: true });
    expect(asked).toEqual([]);
    expect(serial.stopAutoDetect).toHaveBeenCalled();
    expect(pending.map((p) => p.name)).toEqual(['connect']);
  });
});
