// @vitest-environment jsdom
// What a save leaves behind, on the real stores, engine and emulated device:
// a second save of the same visit writes only its own edit and never puts back
// a value the device changed meanwhile; a save cut short by a refusal, a cancel
// or a lost link keeps exactly what the device acknowledged as saved and the
// rest pending, and a fresh read agrees.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { Code } from '../../../emulator/codes';
import { writeItemLength } from '../../../emulator/codes';
import type { EmulatedDevice } from '../../../emulator/device';
import { f32 } from '../../../emulator/model';
import { FakeIpc } from '../../../tests/support/serial/fakeIpc';
import { EmulatorLink } from '../../../tests/support/serial/emulatorLink';
import { BleLink } from '../../../tests/support/bluetooth/bleLink';
import { useSerialStore } from '../../stores/serial';
import { isTaskCanceledError } from '../../utils/errors';
import { releaseBluetoothSession, useBluetoothStore } from '../../stores/bluetooth';
import { createSerialConfigPage, type SerialSessionPort } from './serialConfigPage';
import { createBluetoothConfigPage, type BluetoothPagePort } from './bluetoothConfigPage';
import { bindRoundTestCache, type ConfigPage } from './configPage';
import { createDtuTestPreview, runRoundPreview } from './dialogs/dtuRoundPreview';
import { applyPlanEdit, applySelection } from './dtu/dtuPanelLogic';
import { dtu_round_selection } from '../../devices/dtu/planRules';

vi.mock('../../ui/notify', () => ({
  notify: { success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() },
}));

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const hex = (bytes: readonly number[]) => bytes.map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
const u24 = (v: number) => [(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff];

/** Every write item the device received from request `from` on, as "CODE VALUE…" (reads left out). */
function writesSince(device: EmulatedDevice, from: number): string[] {
  const out: string[] = [];
  for (const { cmd, data } of device.received().slice(from)) {
    if (cmd === Code.WakeOrGetConfig) continue;
    if (cmd !== Code.Batch) {
      out.push(hex([cmd, ...data]));
      continue;
    }
    const end = 1 + (data[0] ?? 0);
    for (let pos = 1; pos < end; ) {
      const code = data[pos++];
      if (code === Code.WakeOrGetConfig) {
        pos += 2;
        continue;
      }
      const length = writeItemLength(code, data.slice(pos, end));
      out.push(hex([code, ...data.slice(pos, pos + length)]));
      pos += length;
    }
  }
  return out;
}

/** The same for the preview's frames, which are whole frames in hex text. */
const previewWrites = (frames: readonly string[]) => {
  const probe = { received: () => frames.map((f) => f.split(' ').map((b) => parseInt(b, 16))).map((b) => ({ cmd: b[2], data: b.slice(3, -3) })) };
  return writesSince(probe as unknown as EmulatedDevice, 0);
};

const pageNotify = () => ({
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
});

interface Visit {
  page: ConfigPage;
  device: EmulatedDevice;
  notify: ReturnType<typeof pageNotify>;
  cancel(): void;
  lose(): void;
  reconnect(): Promise<void>;
  /** The running task's progress as the store shows it. */
  progress(): number | null;
}

const t = (key: string, params?: Record<string, unknown>) => (params ? `${key} ${JSON.stringify(params)}` : key);
const logger = { warn: vi.fn(), error: vi.fn() };

async function read(page: ConfigPage): Promise<void> {
  const done = page.read({ silent: true });
  await advance(20000);
  expect(await done).toBe(true);
}

async function serialVisit(profile: string, prepare?: (device: EmulatedDevice) => void): Promise<Visit & { store: ReturnType<typeof useSerialStore> }> {
  const ipc = new FakeIpc().install();
  const link = new EmulatorLink(ipc, profile);
  prepare?.(link.device);
  const store = useSerialStore();
  store.serialCfg.port = '/dev/pts/7';
  const connect = async () => {
    const ok = store.connectSerial(null);
    await advance(2000);
    expect(await ok).toBe(true);
  };
  await connect();
  const notify = pageNotify();
  const page = createSerialConfigPage({
    serial: store as unknown as SerialSessionPort,
    t,
    notify,
    storage: { getItem: () => null, setItem: () => undefined, removeItem: () => undefined },
    isClassic: () => true,
    goHome: async () => undefined,
    onRoute: () => true,
    isCancelled: isTaskCanceledError,
    logger,
    wait: async () => undefined,
  });
  disposers.push(() => {
    page.dispose();
    store.disposeRuntime();
    link.device.stop();
  });
  await read(page);
  return {
    page,
    store,
    device: link.device,
    notify,
    cancel: () => store.cancelCurrentTask(),
    lose: () => link.lose(),
    reconnect: connect,
    progress: () => store.taskProgress,
  };
}

async function bluetoothVisit(profile: string): Promise<Visit> {
  const ipc = new FakeIpc().install();
  const link = new BleLink(ipc, profile);
  const store = useBluetoothStore();
  const device = { name: 'K-VAK-00112233AABBCCDD', id: 'C8:47:8C:01:2A:F0', rssi: -60 };
  const connect = async () => {
    const ok = store.connect(device);
    await advance(3000);
    expect(await ok).toBe(true);
  };
  await connect();
  const notify = pageNotify();
  const page = createBluetoothConfigPage({
    store: store as unknown as BluetoothPagePort,
    t,
    notify,
    storage: { getItem: () => null, removeItem: () => undefined },
    onRoute: () => true,
    goHome: async () => undefined,
    logger,
  });
  disposers.push(() => {
    page.dispose();
    link.device.stop();
  });
  await read(page);
  return {
    page,
    device: link.device,
    notify,
    cancel: () => store.cancelReadOperation(),
    lose: () => link.lose(),
    reconnect: connect,
    progress: () => store.taskProgress,
  };
}

let disposers: (() => void)[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  for (const dispose of disposers) dispose();
  disposers = [];
  releaseBluetoothSession();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__BELVARIN_IPC__;
});

async function save(visit: Visit): Promise<void> {
  const done = visit.page.save();
  await advance(20000);
  await done;
}

const get = (page: ConfigPage, path: string) => path.split(/[.[\]]+/).filter(Boolean).reduce<unknown>((v, k) => (v as Record<string, unknown>)?.[k], page.config.value);

describe('two saves in one visit', () => {
  // A is saved first; the device then changes A at its own end; B is edited (or imported) and saved.
  it.each([
    {
      name: 'sensor period, then spreading factor',
      profile: 'sht3x',
      a: { path: 'sensor.send_period', value: 777, frame: '50 01 00 03 09 00 00 3C' },
      atDevice: { code: Code.Period, index: 0, bytes: [1, ...u24(1500), ...u24(60)], path: 'sensor.send_period', value: 1500 },
      b: { path: 'lorawan.sf', value: 9, frame: '1C 09' },
      via: 'edit',
    },
    {
      // A quantity's setting sits in its keyed record and in the list entry the comparison also reads.
      name: 'sensor slope, then spreading factor',
      profile: 'sht3x',
      // The slope record goes out for every quantity of the sensor at once.
      a: { path: 'sensor.temp.k', value: 2, frame: ['52 01 40 00 00 00 00 00 00 00', '52 01 3F 80 00 00 00 00 00 00'] },
      atDevice: { code: Code.Liner, index: 0, bytes: [1, ...f32(3), ...f32(0)], path: 'sensor.temp.k', value: 3 },
      b: { path: 'lorawan.sf', value: 9, frame: '1C 09' },
      via: 'edit',
    },
    {
      name: 'DTU slot 9 period, then slot 12 period',
      profile: 'dtu',
      a: { path: 'script[9].period', value: 1201, frame: '32 09 00 04 B1' },
      atDevice: { code: Code.ItermPeriod, index: 9, bytes: [9, ...u24(1500)], path: 'script[9].period', value: 1500 },
      b: { path: 'script[12].period', value: 1300, frame: '32 0C 00 05 14' },
      via: 'edit',
    },
    {
      name: 'RTU heartbeat, then an imported spreading factor',
      profile: 'rtu_haq',
      a: { path: 'heartbeat_interval', value: 901, frame: 'B0 00 03 85 00 00 00 00 00' },
      atDevice: { code: Code.RtuBase, index: 0, bytes: [...u24(1500), 0, 0, 0, 0, 0], path: 'heartbeat_interval', value: 1500 },
      b: { path: 'lorawan.sf', value: 9, frame: '1C 09', imported: { lorawan: { sf: 9 } } },
      via: 'import',
    },
  ])('$name: the second save holds only its own edit', async ({ profile, a, atDevice, b, via }) => {
    const visit = await serialVisit(profile);
    const { page, device } = visit;
    page.applyChange({ path: a.path, value: a.value });
    let mark = device.received().length;
    await save(visit);
    expect(writesSince(device, mark)).toEqual([a.frame].flat());
    expect([page.operation.result, page.hasPendingChanges.value]).toEqual(['succeeded', false]);

    device.model.set(atDevice.code, atDevice.index, atDevice.bytes);
    mark = device.received().length;
    if (via === 'import') {
      const imported = page.importConfig((b as { imported: Record<string, unknown> }).imported);
      await advance(20000);
      await imported;
    } else {
      page.applyChange({ path: b.path, value: b.value });
      page.preview();
      expect(previewWrites(page.previewCommands.value)).toEqual([b.frame]);
      await save(visit);
    }
    expect(writesSince(device, mark)).toEqual([b.frame]);
    expect([page.operation.result, page.hasPendingChanges.value]).toEqual(['succeeded', false]);
    // Nothing left to write: Save and the preview agree.
    page.preview();
    expect(visit.notify.warning).toHaveBeenLastCalledWith('config.no_pending_changes');
    await page.save();
    expect(visit.notify.warning).toHaveBeenLastCalledWith('msg.no_changes');

    await read(page);
    expect([get(page, atDevice.path), get(page, b.path)]).toEqual([atDevice.value, b.value]);
  });
});

describe('a save cut short', () => {
  // Three writes in order: the spreading factor (a batch), the heartbeat, then relay 0's
  // settings, each RTU record in a frame of its own. The relay write is the one that fails.
  const EDITS = [
    { path: 'lorawan.sf', value: 9 },
    { path: 'heartbeat_interval', value: 901 },
  ];
  const RELAY = 'relays[0].enabled';

  it.each([
    { how: 'refused', link: 'serial' },
    { how: 'cancelled', link: 'serial' },
    { how: 'link lost', link: 'serial' },
    { how: 'cancelled', link: 'bluetooth' },
    { how: 'link lost', link: 'bluetooth' },
  ])('$how over $link: the acknowledged writes are saved, the rest stays pending', async ({ how, link }) => {
    const visit = link === 'serial' ? await serialVisit('rtu_haq') : await bluetoothVisit('rtu_haq');
    const { page, device } = visit;
    const relayBefore = get(page, RELAY) as boolean;
    for (const edit of EDITS) page.applyChange(edit);
    page.applyChange({ path: RELAY, value: !relayBefore });
    if (how === 'refused') device.faults.answerError(Code.RtuRelayGeneral, 14);
    else device.faults.drop(Code.RtuRelayGeneral);

    const saving = page.save();
    // Long enough for the first two writes, short of the relay write's retries.
    await advance(how === 'refused' ? 20000 : 1500);
    const sent = writesSince(device, 0);
    expect(sent.some((w) => w.startsWith('1C 09')) && sent.some((w) => w.startsWith('B0 00 03 85'))).toBe(true);
    if (how === 'cancelled') visit.cancel();
    if (how === 'link lost') visit.lose();
    await advance(20000);
    await saving;

    // The device holds the first two writes and not the third.
    expect([device.model.get(Code.Sf), device.model.get(Code.RtuBase)?.slice(0, 3)]).toEqual([[9], u24(901)]);
    // The outcome stays until closed, and offers a re-read.
    expect([visit.notify.errorDetail.mock.calls.length, visit.notify.warningDetail.mock.calls.length, visit.notify.error.mock.calls.length]).toEqual([0, 0, 0]);
    expect(visit.notify.saveOutcome).toHaveBeenCalledTimes(1);
    const notice = visit.notify.saveOutcome.mock.calls[0][0] as { kind: string; title: string; detail: string; onRead: unknown };
    expect(notice.detail).toContain('config.save_acknowledged');
    expect(typeof notice.onRead).toBe('function');
    // The relay write the device refused is still to be saved; the one it never answered may be on the device.
    expect(notice.detail).toContain(how === 'refused' ? 'config.save_still_pending' : how === 'link lost' ? 'config.save_unconfirmed_reconnect' : 'config.save_unconfirmed');
    expect(notice.detail).not.toContain('config.save_none_acknowledged');
    if (how === 'cancelled') {
      expect([page.operation.result, notice.kind, notice.title]).toEqual(['cancelled', 'warning', 'config.save_cancelled']);
    } else {
      expect([page.operation.result, notice.kind, notice.title]).toEqual(['failed', 'error', 'config.save_failed']);
      if (how === 'link lost') expect(notice.detail).toContain('config.save_link_lost');
    }

    if (how !== 'link lost') {
      // Still on the page: the acknowledged values are the saved ones, the relay is pending.
      expect([get(page, 'lorawan.sf'), get(page, 'heartbeat_interval'), get(page, RELAY), page.hasPendingChanges.value]).toEqual([9, 901, !relayBefore, true]);
      const saved = page.configOld.value as { lorawan: { sf: number }; heartbeat_interval: number; relays: { enabled: boolean }[] };
      expect([saved.lorawan.sf, saved.heartbeat_interval, saved.relays[0].enabled]).toEqual([9, 901, relayBefore]);
      device.faults.clear();
      page.preview();
      expect(previewWrites(page.previewCommands.value).map((w) => w.slice(0, 5))).toEqual(['B1 00']);
    } else {
      device.faults.clear();
      await visit.reconnect();
    }
    // A fresh read agrees with what the page said.
    await read(page);
    const savedNow = page.configOld.value as { lorawan: { sf: number }; heartbeat_interval: number; relays: { enabled: boolean }[] };
    expect([savedNow.lorawan.sf, savedNow.heartbeat_interval, savedNow.relays[0].enabled]).toEqual([9, 901, relayBefore]);
    // After the lost link, the edit the device did not confirm comes back into the form, still to be saved.
    if (how === 'link lost') expect([get(page, RELAY), page.hasPendingChanges.value]).toEqual([!relayBefore, true]);
    else expect([get(page, RELAY), page.hasPendingChanges.value]).toEqual([relayBefore, false]);
  });
  it.each(['serial', 'bluetooth'])('cancelled over %s after the device took every write: said as cancelled, all of it saved', async (link) => {
    const visit = link === 'serial' ? await serialVisit('rtu_haq') : await bluetoothVisit('rtu_haq');
    const { page, device } = visit;
    for (const edit of EDITS) page.applyChange(edit);
    const saving = page.save();
    // Every write answered: the store shows the save done and pauses before it ends.
    for (let i = 0; i < 2000 && visit.progress() !== 100; i++) await advance(10);
    expect(visit.progress()).toBe(100);
    visit.cancel();
    await advance(20000);
    await saving;

    expect([device.model.get(Code.Sf), device.model.get(Code.RtuBase)?.slice(0, 3)]).toEqual([[9], u24(901)]);
    expect([page.operation.result, visit.notify.errorDetail.mock.calls.length, visit.notify.error.mock.calls.length]).toEqual(['cancelled', 0, 0]);
    const [title, detail] = visit.notify.warningDetail.mock.calls[0] ?? [];
    expect(title).toBe('config.save_cancelled');
    expect(detail).toContain('config.save_acknowledged');
    expect(detail).not.toContain('config.save_still_pending');
    expect([get(page, 'lorawan.sf'), get(page, 'heartbeat_interval'), page.hasPendingChanges.value]).toEqual([9, 901, false]);
  });
});

describe('a save the lost link cuts after the device took a frame', () => {
  // Twelve script slots of 36 bytes: four slots to a frame, three frames. The device
  // takes each frame it sees and never answers; the link goes while the first waits.
  const script = (slot: number) => Array.from({ length: 36 }, (_, i) => (slot + i).toString(16).padStart(2, '0')).join('');
  const SLOTS = Array.from({ length: 12 }, (_, i) => i + 1);

  it.each(['serial', 'bluetooth'])('over %s: names the slots sent without an answer and those never sent, and keeps their edits', async (link) => {
    const visit = link === 'serial' ? await serialVisit('dtu') : await bluetoothVisit('dtu');
    const { page, device } = visit;
    for (const slot of SLOTS) page.applyChange({ path: `script[${slot}].hex`, value: script(slot) });
    device.faults.silence();
    const mark = device.received().length;
    const saving = page.save();
    for (let i = 0; i < 500 && device.received().length === mark; i++) await advance(10);
    const first = writesSince(device, mark);
    expect(first.length).toBeGreaterThan(0);
    expect(first.every((w) => w.startsWith('30 '))).toBe(true);
    visit.lose();
    await advance(20000);
    await saving;

    const notice = visit.notify.saveOutcome.mock.calls[0]?.[0] as { kind: string; title: string; detail: string };
    expect([page.operation.result, notice?.kind, notice?.title]).toEqual(['failed', 'error', 'config.save_failed']);
    // The first frame held slots 1-4: the device may hold them; 5-12 never left. Slots by number.
    const items = (slots: number[]) => JSON.stringify({ items: slots.map((n) => `Script ${n}`).join('、') });
    expect(notice.detail.split('\n')).toEqual([
      'config.save_link_lost',
      `config.save_unconfirmed_reconnect ${items([1, 2, 3, 4])}`,
      `config.save_not_sent ${items([5, 6, 7, 8, 9, 10, 11, 12])}`,
    ]);
    const held = SLOTS.filter((slot) => device.model.get(Code.ItermScript, slot)?.length === 38);
    expect(held).toEqual([1, 2, 3, 4]);

    device.faults.clear();
    await visit.reconnect();
    await read(page);
    // The device holds 1-4; the edits of 5-12 are back in the form, still to be saved.
    expect(page.hasPendingChanges.value).toBe(true);
    page.preview();
    const slotsPreviewed = previewWrites(page.previewCommands.value).map((w) => parseInt(w.split(' ')[2], 16));
    expect(slotsPreviewed).toEqual([5, 6, 7, 8, 9, 10, 11, 12]);
  });
});

describe('the collection round after a save', () => {
  // The device's plan: one task of four registers, the first two reported in packet 1, the others in packet 0.
  const TASK = { id: 1, port: 0, slave: 1, function: 3, retries: 1, start: 0, count: 4, timeout_ms: 500 };
  const FIELDS = [
    { task_id: 1, packet_id: 1, offset: 0, count: 2 },
    { task_id: 1, packet_id: 0, offset: 2, count: 2 },
  ];
  const withPlan = (device: EmulatedDevice) => {
    device.dtuRound!.committed = { mode: 1, period_s: 60, revision: 27, tasks: [{ ...TASK }], fields: FIELDS.map((f) => ({ ...f })) };
  };

  async function serialPortTest(visit: Awaited<ReturnType<typeof serialVisit>>, cache: ReturnType<typeof createDtuTestPreview>) {
    const run = runRoundPreview({
      working: visit.page.config.value as never,
      saved: visit.store.protocolParam as never,
      runRoundTest: (index) => visit.store.dtuRoundTest(index),
      cache,
      cancelled: () => false,
    });
    await advance(20000);
    return run;
  }

  it('a plan read with packet ids is tested as read, keeps them through an edit, and is tested at once after its save', async () => {
    const visit = await serialVisit('dtu_round', withPlan);
    const { page, store, device } = visit;
    const cache = createDtuTestPreview();
    const unbind = bindRoundTestCache(cache, page);
    disposers.push(() => unbind.forEach((stop) => stop()));
    expect(page.hasPendingChanges.value).toBe(false);

    const asRead = await serialPortTest(visit, cache);
    expect([asRead.message, asRead.result?.revision]).toEqual(['', 27]);

    // The round period changed in the editor, and a register added to the selection.
    const caps = store.protocolParam!.dtu_round_capabilities as never;
    const periodEdit = applyPlanEdit(page.config.value.dtu_round, caps, (plan) => {
      plan.period_s = 120;
    });
    expect(periodEdit.ok).toBe(true);
    page.applyPartial({ dtu_round: (periodEdit as { plan: unknown }).plan });
    const selection = dtu_round_selection(page.config.value.dtu_round as never);
    expect(selection.get(1)?.size).toBe(4);
    const mark = device.received().length;
    await save(visit);
    expect(page.operation.result).toBe('succeeded');
    // Field records as the device held them: packet 1 stays packet 1.
    expect(device.dtuRound!.committed.fields).toEqual(FIELDS);
    expect([device.dtuRound!.committed.period_s, device.dtuRound!.committed.revision]).toEqual([120, 28]);
    expect(writesSince(device, mark).length).toBeGreaterThan(0);

    // Right after the save, and again: the test runs against the committed revision.
    for (const attempt of [1, 2]) {
      const outcome = await serialPortTest(visit, cache);
      expect([attempt, outcome.message, outcome.result?.revision]).toEqual([attempt, '', 28]);
    }
    expect(page.hasPendingChanges.value).toBe(false);
  });

  it('a selection change puts new registers in packet 0 and leaves the others where the device has them', () => {
    const plan = { mode: 1, period_s: 60, revision: 27, tasks: [{ ...TASK, count: 6 }], fields: FIELDS.map((f) => ({ ...f })) };
    const caps = { version: 3, max_tasks: 8, max_fields: 16, max_packets: 2, max_registers: 32, port_mask: 3, header_len: 4, flags: 1, max_output_bytes: 200 };
    const result = applySelection(plan, caps as never, new Map([[1, new Set([0, 1, 2, 3, 4])]]));
    expect(result.ok && result.plan.fields.map((f) => ({ ...f }))).toEqual([
      { task_id: 1, packet_id: 1, offset: 0, count: 2 },
      { task_id: 1, packet_id: 0, offset: 2, count: 3 },
    ]);
  });
});
