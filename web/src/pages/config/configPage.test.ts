// The page controller's entry and identity rules, over both links: every
// activation reads before values show, and a save is refused before any frame
// unless its working copy is the latest complete read of the device now on
// the link in this link session.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';
import { configReadOperation } from '@/stores/configOperations';
import { bindRoundTestCache, createConfigPage, HOME_ENTRY_ID, READ_AGAIN_KEY, type ConfigLink } from './configPage';

const SENSOR = { info: { dev_type: 1, region: 5 }, lorawan: { sf: 7, dev_eui: '0102030405060708' }, sensor: { send_period: 60 } };
const copy = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

/**
 * A device session whose reads take the tree the device holds at that moment;
 * `read` runs through the activeTask states the real sessions go through, and
 * can fail part-way after putting half a tree in place.
 */
function makeLink(kind: 'serial' | 'bluetooth') {
  const device = { tree: copy(SENSOR) as Record<string, unknown>, failNextRead: false };
  const state = reactive({
    connected: true,
    connecting: false,
    initializing: false,
    activeTask: 'none',
    protocolParam: null as Record<string, unknown> | null,
    pendingAutoRead: false,
  });
  const read = vi.fn(async () => {
    state.activeTask = 'read';
    await nextTick();
    await Promise.resolve();
    if (device.failNextRead) {
      device.failNextRead = false;
      // The device was pulled part-way: some records of the new read, none of the rest.
      state.protocolParam = { info: copy(device.tree.info) };
      state.activeTask = 'none';
      await nextTick();
      return false;
    }
    state.protocolParam = copy(device.tree);
    state.activeTask = 'none';
    await nextTick();
    return true;
  });
  const writeConfig = vi.fn(async () => ({ changed: true, count: 1 }));
  const link: ConfigLink = {
    kind,
    get connected() {
      return state.connected;
    },
    get connecting() {
      return state.connecting;
    },
    get initializing() {
      return state.initializing;
    },
    get activeTask() {
      return state.activeTask;
    },
    get protocolParam() {
      return state.protocolParam as never;
    },
    get deviceType() {
      return Number((state.protocolParam?.info as { dev_type?: number } | undefined)?.dev_type ?? 0);
    },
    wakeAndRead: read,
    readAll: read,
    writeConfig,
    buildWriteCommands: () => [],
    reboot: vi.fn(async () => true),
    factoryReset: vi.fn(async () => true),
    disconnect: vi.fn(async () => {
      state.connected = false;
    }),
    clearProtocolSnapshot: () => {
      state.protocolParam = null;
    },
    runPostReadStartupSequence: async () => undefined,
    rtuRelayControl: async () => undefined,
    cancel: () => undefined,
    isCancelled: () => false,
    ...(kind === 'serial'
      ? { connect: async () => true }
      : {
          initRuntime: () => undefined,
          consumePendingAutoRead: () => {
            const p = state.pendingAutoRead;
            state.pendingAutoRead = false;
            return p;
          },
          clearCandidates: () => undefined,
        }),
    texts: { notConnected: 'nc', readFailed: 'rf', readSuccess: kind === 'serial' ? 'rs' : '' },
    lenientLeave: kind === 'bluetooth',
  };
  const notify = { success: vi.fn(), warning: vi.fn(), error: vi.fn(), errorDetail: vi.fn(), warningDetail: vi.fn(), errorUntilClosed: vi.fn(), saveOutcome: vi.fn(), dismissSaveOutcome: vi.fn(), restartRequired: vi.fn(), dismissRestartRequired: vi.fn() };
  const storage = new Map<string, string>();
  const goHome = vi.fn(async (_replace?: boolean) => undefined);
  const page = createConfigPage({
    link,
    t: (k) => k,
    notify,
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v), removeItem: (k) => void storage.delete(k) },
    goHome,
    onRoute: () => true,
    logger: { warn: vi.fn(), error: vi.fn() },
    wait: async () => undefined,
  });
  return { device, state, link, page, read, writeConfig, notify, storage, goHome };
}

type Made = ReturnType<typeof makeLink>;
const LINKS = ['serial', 'bluetooth'] as const;
const period = (p: Made['page']) => (p.config.value as { sensor?: { send_period?: number } }).sensor?.send_period;

async function enterAndRead(made: Made) {
  await made.page.enter();
  await nextTick();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe.each(LINKS)('over the %s link', (kind) => {
  it('every activation reads the device again and shows nothing of the earlier visit before that read', async () => {
    const made = makeLink(kind);
    await enterAndRead(made);
    expect(period(made.page)).toBe(60);
    made.page.leave();

    // Behind the page's back the device now holds another period.
    (made.device.tree.sensor as { send_period: number }).send_period = 300;
    const entering = made.page.enter();
    expect(made.page.config.value).toEqual({});
    expect(made.page.hasSnapshot.value).toBe(false);
    await entering;
    await nextTick();
    expect(made.read).toHaveBeenCalledTimes(2);
    expect(period(made.page)).toBe(300);
    expect(made.page.pendingMarker.value).toBe('clean');
  });

  it.each([
    ['an earlier link session', async (m: Made) => {
      m.state.connected = false;
      await nextTick();
      m.state.connected = true;
      m.state.protocolParam = copy(SENSOR);
      await nextTick();
    }],
    ['another device on the link', async (m: Made) => {
      m.state.protocolParam = { ...copy(SENSOR), lorawan: { sf: 7, dev_eui: 'A1A2A3A4A5A6A7A8' } };
      await nextTick();
    }],
    ['a read the page did not take', async (m: Made) => {
      m.state.activeTask = 'read';
      await nextTick();
      m.state.activeTask = 'none';
      await nextTick();
    }],
    ['a read that failed part-way', async (m: Made) => {
      m.device.failNextRead = true;
      await m.page.read({ silent: true });
    }],
  ])('a save whose copy comes from %s is refused before any frame, asking for a read', async (_name, meanwhile) => {
    const made = makeLink(kind);
    await enterAndRead(made);
    made.page.applyChange({ path: 'sensor.send_period', value: 120 });
    await meanwhile(made);
    await made.page.save();
    await made.page.importConfig({ sensor: { send_period: 90 } });
    expect(made.writeConfig).not.toHaveBeenCalled();
    expect(made.notify.error.mock.calls.map((c) => c[0])).toEqual([READ_AGAIN_KEY]);
    // The import says why where it was asked for: in the transfer dialog.
    expect(made.page.importRefusal.value?.text).toBe(READ_AGAIN_KEY);

    // A complete read makes the page saveable again (its values, not the stale edit).
    await made.page.read({ silent: true });
    made.page.applyChange({ path: 'sensor.send_period', value: 120 });
    await made.page.save();
    expect(made.writeConfig).toHaveBeenCalledTimes(1);
  });

  it('a read that fails part-way marks the values incomplete until a complete read', async () => {
    const made = makeLink(kind);
    made.device.failNextRead = true;
    await enterAndRead(made);
    expect([made.page.readIncomplete.value, made.page.operationReady.value, made.page.pendingMarker.value]).toEqual([true, false, 'unknown']);
    // The half-read tree is not offered as the device's configuration.
    expect(made.page.config.value).toEqual({});
    await made.page.save();
    expect(made.writeConfig).not.toHaveBeenCalled();
    expect(made.notify.error).toHaveBeenCalledWith(READ_AGAIN_KEY, 3000);

    expect(await made.page.read({ silent: true })).toBe(true);
    expect([made.page.readIncomplete.value, made.page.operationReady.value, period(made.page)]).toEqual([false, true, 60]);

    // The same after a complete read: the values that read showed go, and none
    // of the half tree (the engine starts each read from its defaults) takes their place.
    made.device.failNextRead = true;
    expect(await made.page.read({ silent: true })).toBe(false);
    expect([made.page.readIncomplete.value, made.page.hasSnapshot.value, made.page.config.value]).toEqual([true, false, {}]);
  });

  it('the round-test results are dropped when the plan changes, a read runs or the link goes down', async () => {
    const made = makeLink(kind);
    await enterAndRead(made);
    const cache = { clear: vi.fn() };
    bindRoundTestCache(cache, made.page);
    made.page.applyChange({ path: 'sensor.send_period', value: 90 });
    await nextTick();
    expect(cache.clear).toHaveBeenCalledTimes(0);
    made.page.applyChange({ path: 'dtu_round.mode', value: 1 });
    await nextTick();
    expect(cache.clear).toHaveBeenCalledTimes(1);
    await made.page.read({ silent: true });
    const afterRead = cache.clear.mock.calls.length;
    expect(afterRead).toBeGreaterThan(1);
    made.state.connected = false;
    await nextTick();
    expect(cache.clear.mock.calls.length).toBeGreaterThan(afterRead);
  });

  it('leaving the page closes its dialogs', async () => {
    const made = makeLink(kind);
    await enterAndRead(made);
    Object.assign(made.page.dialogs, { preview: true, transfer: true, terminal: true, linkTest: true, decoder: true, logs: true });
    made.page.confirm.show = true;
    made.page.leave();
    const { linkTestMode: _mode, ...open } = made.page.dialogs;
    expect([Object.values(open).some(Boolean), made.page.confirm.show]).toEqual([false, false]);
  });

  it('a factory reset leaves for home in place of the page in the history', async () => {
    const made = makeLink(kind);
    await enterAndRead(made);
    await made.page.confirmFactoryReset();
    expect(made.goHome).toHaveBeenCalledWith(true);
    expect(made.link.disconnect).toHaveBeenCalledTimes(1);
  });
});

describe('home entries of the serial page', () => {
  it('each read after a home connect is an operation with a fresh id', async () => {
    const made = makeLink('serial');
    const ids: string[] = [];
    for (let i = 0; i < 2; i += 1) {
      made.storage.set('serial_config_home_entry', JSON.stringify({ state: 'connected', errorCode: '' }));
      await made.page.enter();
      expect(made.page.operation.state).toBe('succeeded');
      ids.push(made.page.operation.id);
      made.page.leave();
    }
    expect(made.read).toHaveBeenCalledTimes(2);
    expect(new Set(ids).size).toBe(2);
    expect(ids).not.toContain(HOME_ENTRY_ID);
  });
});

describe('values read before the read task has ended', () => {
  // The serial task pauses after its last frame before it reports; the values
  // it has read are shown during that pause, the outcome only after it.
  it.each([
    { outcome: true, state: 'succeeded', shownAfter: 60 },
    { outcome: false, state: 'failed', shownAfter: undefined },
  ])('a task that reports $outcome after the pause ends $state', async ({ outcome, state, shownAfter }) => {
    const made = makeLink('serial');
    let endPause!: () => void;
    const paused = new Promise<void>((resolve) => (endPause = resolve));
    const closingPause = async (options: { onValuesRead?: () => void }) => {
      made.state.protocolParam = copy(made.device.tree);
      options.onValuesRead?.();
      await paused;
      return outcome;
    };
    made.link.wakeAndRead = closingPause;
    made.link.readAll = closingPause;
    const reading = made.page.read({ silent: true });
    await nextTick();
    expect([period(made.page), configReadOperation.state]).toEqual([60, 'busy']);
    endPause();
    await reading;
    expect([period(made.page), configReadOperation.state]).toEqual([shownAfter, state]);
  });
});
