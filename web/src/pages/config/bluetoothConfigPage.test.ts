import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';
import { createBluetoothConfigPage, ENTRY_FROM_HOME_KEY, FORCE_DIALOG_KEY, type BluetoothPagePort } from './bluetoothConfigPage';
import { hexToAscii, logPayload } from '../bluetooth/logView';

const tree = (devType = 1, extra: Record<string, unknown> = {}) => ({
  info: { dev_type: devType, region: 1, battery_level: 3 },
  lorawan: { join_number: 3, channel: { start: 8, end: 15 }, class_mode: 0, multicast: { enable: false } },
  ...extra,
});

function makeStore() {
  const calls: string[] = [];
  const store = reactive({
    isConnected: false,
    isInitializing: false,
    activeTask: 'none',
    protocolParam: null as Record<string, unknown> | null,
    getDeviceType: 0,
    devices: [{ id: 'A' }] as unknown[],
    pendingAutoRead: false,
    initRuntime: vi.fn(() => calls.push('initRuntime')),
    consumePendingAutoRead() {
      const p = store.pendingAutoRead;
      store.pendingAutoRead = false;
      return p;
    },
    wakeAndRead: vi.fn(async () => {
      calls.push('read');
      store.protocolParam = tree();
      store.getDeviceType = 1;
      return true;
    }),
    writeConfig: vi.fn(async (written: Record<string, unknown>) => {
      calls.push('write');
      await new Promise((r) => setTimeout(r, 50));
      // As the session does: its model takes what the device acknowledged (here all of it).
      store.protocolParam = JSON.parse(JSON.stringify(written)) as Record<string, unknown>;
    }),
    buildWriteCommands: vi.fn(() => ['CEDE1E0707ECED']),
    factoryReset: vi.fn(async () => void calls.push('reset')),
    reboot: vi.fn(async () => void calls.push('reboot')),
    disconnect: vi.fn(async () => {
      calls.push('disconnect');
      store.isConnected = false;
    }),
    clearProtocolSnapshot: vi.fn(() => (store.protocolParam = null)),
    runPostReadStartupSequence: vi.fn(async () => calls.push('startup')),
    rtuRelayControl: vi.fn(async () => true),
    cancelReadOperation: vi.fn(),
    isTaskCanceledError: (e: unknown) => (e as Error)?.message === 'task canceled by user',
  });
  return { store, calls };
}

const notify = { success: vi.fn(), warning: vi.fn(), error: vi.fn(), errorDetail: vi.fn(), warningDetail: vi.fn(), errorUntilClosed: vi.fn(), saveOutcome: vi.fn(), dismissSaveOutcome: vi.fn(), restartRequired: vi.fn(), dismissRestartRequired: vi.fn() };
let storage: Map<string, string>;
let onRoute = true;
const goHome = vi.fn(async (replace?: boolean) => void (calls ?? []).push(replace ? 'home(replace)' : 'home'));
let calls: string[];

function makePage() {
  const made = makeStore();
  calls = made.calls;
  const page = createBluetoothConfigPage({
    store: made.store as unknown as BluetoothPagePort,
    t: (key) => key,
    notify,
    storage: { getItem: (k) => storage.get(k) ?? null, removeItem: (k) => void storage.delete(k) },
    onRoute: () => onRoute,
    goHome,
    logger: { warn: vi.fn(), error: vi.fn() },
  });
  return { page, store: made.store };
}

beforeEach(() => {
  vi.useFakeTimers();
  storage = new Map();
  onRoute = true;
  for (const f of Object.values(notify)) f.mockClear();
  goHome.mockClear();
});
afterEach(() => vi.useRealTimers());

describe('entry from the home page', () => {
  it('reads the device exactly once when the entry and the link watch both see the connect', async () => {
    const { page, store } = makePage();
    storage.set(ENTRY_FROM_HOME_KEY, '1');
    store.isConnected = true;
    store.pendingAutoRead = true;
    await page.enter();
    await vi.runAllTimersAsync();
    expect(calls).toEqual(['initRuntime', 'read', 'startup']);
    expect([storage.size, page.config.value.info]).toEqual([0, tree().info]);
  });

  it('a link that comes up after the entry is read on the next turn, once', async () => {
    const { page, store } = makePage();
    await page.enter();
    store.pendingAutoRead = true;
    store.isConnected = true;
    await nextTick();
    expect(calls).toEqual(['initRuntime']);
    await vi.runAllTimersAsync();
    expect(calls).toEqual(['initRuntime', 'read', 'startup']);
  });

  it('the forced dialog skips the read and clears the list of a disconnected store', async () => {
    const { page, store } = makePage();
    storage.set(ENTRY_FROM_HOME_KEY, '1');
    storage.set(FORCE_DIALOG_KEY, '1');
    await page.enter();
    expect([calls, store.devices]).toEqual([['initRuntime'], []]);
  });
});

describe('link drop', () => {
  it.each([
    ['returns home and clears the device list', false, 1, []],
    ['stays while a read is initializing', true, 0, [{ id: 'A' }]],
  ])('%s', async (_name, initializing, homes, devices) => {
    const { page, store } = makePage();
    store.isConnected = true;
    await page.enter();
    await nextTick();
    store.isInitializing = initializing;
    store.isConnected = false;
    await nextTick();
    expect([goHome.mock.calls.length, store.devices]).toEqual([homes, devices]);
  });
});

describe('editing and writing', () => {
  async function readPage() {
    const made = makePage();
    made.store.isConnected = true;
    await made.page.read();
    return made;
  }

  it('a write without changes only warns; two quick writes start one', async () => {
    const { page, store } = await readPage();
    await page.save();
    expect([notify.warning.mock.calls, store.writeConfig.mock.calls.length]).toEqual([[['msg.no_changes']], 0]);
    page.applyChange({ path: 'lorawan.join_number', value: 7 });
    const first = page.save();
    const second = page.save();
    await vi.runAllTimersAsync();
    await Promise.all([first, second]);
    expect([store.writeConfig.mock.calls.length, notify.restartRequired.mock.calls.length, page.hasPendingChanges.value]).toEqual([1, 1, false]);
  });

  it.each([
    ['lorawan.channel.start', 20, { start: 20, end: 20 }],
    ['lorawan.channel.end', 2, { start: 2, end: 2 }],
  ])('%s = %d keeps the range ordered', async (path, value, channel) => {
    const { page } = await readPage();
    page.applyChange({ path, value });
    expect((page.config.value.lorawan as { channel: unknown }).channel).toEqual(channel);
  });

  it('a snapshot update keeps the edits and takes every untouched value from the device', async () => {
    const { page, store } = await readPage();
    page.applyChange({ path: 'lorawan.join_number', value: 7 });
    store.protocolParam = tree(1, { lorawan: { join_number: 3, channel: { start: 8, end: 15 }, class_mode: 2, multicast: { enable: false } } });
    await nextTick();
    const lorawan = page.config.value.lorawan as { join_number: number; class_mode: number };
    expect([lorawan.join_number, lorawan.class_mode]).toEqual([7, 2]);
  });

  it('after a write the page is clean against the tree the session reports, and a later change at the device shows', async () => {
    const { page, store } = await readPage();
    page.applyChange({ path: 'lorawan.join_number', value: 7 });
    const saving = page.save();
    await vi.runAllTimersAsync();
    await saving;
    expect([(page.config.value.lorawan as { join_number: number }).join_number, page.hasPendingChanges.value]).toEqual([7, false]);
    store.protocolParam = tree(1, { lorawan: { join_number: 5, channel: { start: 8, end: 15 }, class_mode: 0, multicast: { enable: false } } });
    await nextTick();
    expect([(page.config.value.lorawan as { join_number: number }).join_number, page.hasPendingChanges.value]).toEqual([5, false]);
  });

  it('the preview shows the frames, or warns when nothing changed', async () => {
    const { page, store } = await readPage();
    store.buildWriteCommands.mockReturnValueOnce([]);
    page.preview();
    expect([notify.warning.mock.calls, page.dialogs.preview]).toEqual([[['config.no_pending_changes']], false]);
    page.preview();
    expect([page.dialogs.preview, page.previewCommands.value]).toEqual([true, ['CEDE1E0707ECED']]);
  });
});

describe('transfer and output control', () => {
  const LORAWAN = { join_number: 3, sf: 7, dev_eui: '0102030405060708', channel: { start: 8, end: 15 }, class_mode: 0, multicast: { enable: false } };

  it('an import with a bad value is refused whole before any write; a good one is written at once; another during that write is refused', async () => {
    const { page, store } = makePage();
    store.isConnected = true;
    store.wakeAndRead.mockImplementationOnce(async () => {
      store.protocolParam = tree(1, { lorawan: LORAWAN });
      store.getDeviceType = 1;
      return true;
    });
    await page.read();
    await page.importConfig({ lorawan: { sf: 9, dev_eui: '0102' } });
    expect(page.importRefusal.value?.text).toBe('config.limit.hex_length');
    expect([(page.config.value.lorawan as { sf: number }).sf, store.writeConfig.mock.calls.length]).toEqual([7, 0]);

    const saved = page.importConfig({ lorawan: { sf: 9 } });
    await page.importConfig({ lorawan: { sf: 10 } });
    expect(page.importRefusal.value?.text).toBe('config.transfer_import_failed');
    await vi.runAllTimersAsync();
    await saved;
    const written = store.writeConfig.mock.calls as unknown as [{ lorawan: { sf: number; dev_eui: string } }][];
    expect(written.map(([c]) => [c.lorawan.sf, c.lorawan.dev_eui])).toEqual([[9, '0102030405060708']]);
    expect([page.hasPendingChanges.value, notify.restartRequired.mock.calls.length]).toEqual([false, 1]);
  });

  it.each([
    ['switched', null, 0],
    ['refused', new Error('Output control failed'), 1],
  ])('an output %s on the device ends the request either way', async (_name, failure, toasts) => {
    const { page, store } = makePage();
    if (failure) store.rtuRelayControl.mockRejectedValueOnce(failure);
    const done = vi.fn();
    await page.relayControl({ relayIndex: 2, action: 1, done });
    expect([store.rtuRelayControl.mock.calls, done.mock.calls.length, notify.error.mock.calls.length]).toEqual([[[2, 1]], 1, toasts]);
    if (failure) expect(notify.error).toHaveBeenCalledWith('Output control failed');
  });

  it('leaving the page closes the terminal and the transfer dialog with the other overlays', async () => {
    const { page } = makePage();
    await page.enter();
    Object.assign(page.dialogs, { terminal: true, transfer: true, logs: true, preview: true });
    page.leave();
    expect([page.dialogs.terminal, page.dialogs.transfer, page.dialogs.logs, page.dialogs.preview]).toEqual([false, false, false, false]);
  });
});

describe('leaving the device', () => {
  it.each([
    ['reset leaves for home before it closes the link', (p: ReturnType<typeof makePage>['page']) => p.confirmFactoryReset(), ['reset', 'home(replace)', 'disconnect']],
    ['reboot closes the link after the restart', (p: ReturnType<typeof makePage>['page']) => p.restart(), ['reboot', 'disconnect']],
    ['disconnect restarts the device first', (p: ReturnType<typeof makePage>['page']) => p.disconnect(), ['reboot', 'disconnect']],
  ])('%s', async (_name, run, expected) => {
    const { page, store } = makePage();
    store.isConnected = true;
    calls.length = 0;
    await run(page);
    expect(calls).toEqual(expected);
  });
});

describe('a restart that was not sent', () => {
  it.each([
    ['the device did not answer the wake', 'device not answering', 'config.device_not_answering'],
    ['the restart frame did not go out', 'restart not sent', 'restart not sent'],
  ])('Disconnect still leaves the device, and says the restart was not sent when %s', async (_name, failure, detail) => {
    const { page, store } = makePage();
    store.isConnected = true;
    store.reboot.mockRejectedValueOnce(new Error(failure));
    calls.length = 0;
    await page.disconnect();
    expect(calls).toEqual(['disconnect']);
    expect(notify.success).not.toHaveBeenCalledWith('config.restart_success');
    expect(notify.errorUntilClosed).toHaveBeenCalledWith('config.restart_not_sent', detail);
  });

  it('a factory reset the silent device refused says why, and stays', async () => {
    const { page, store } = makePage();
    store.isConnected = true;
    store.factoryReset.mockRejectedValueOnce(new Error('device not answering'));
    await page.confirmFactoryReset();
    expect(notify.success).not.toHaveBeenCalled();
    expect(notify.errorUntilClosed).toHaveBeenCalledWith('config.reset_failed', 'config.device_not_answering');
    expect(goHome).not.toHaveBeenCalled();
  });
});

describe('log view', () => {
  it.each([
    ['48 65 6C 6C 6F', 'Hello'],
    ['CEDE0201ECED', '......'],
    ['7E7F20', '~. '],
    ['not hex', 'not hex'],
    ['ABC', 'ABC'],
  ])('%s reads as %j', (hex, text) => {
    expect(hexToAscii(hex)).toBe(text);
  });

  it('shows the data, else the message', () => {
    const frame = { type: 'rx' as const, message: 'read', data: '4F4B', time: '' };
    const line = { type: 'info' as const, message: 'connected', time: '' };
    expect([logPayload(frame, 'hex'), logPayload(frame, 'ascii'), logPayload(line, 'hex'), logPayload(line, 'ascii')]).toEqual(['4F4B', 'OK', 'connected', 'connected']);
  });
});
