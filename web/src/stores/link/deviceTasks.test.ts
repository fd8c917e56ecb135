import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { watch } from 'vue';
import { EmulatedDevice } from '../../../emulator/device';
import { FakeDeviceTransport, LinkState } from '../../../emulator/fakeTransport';
import type { ProtocolManager } from '../../protocol/engine';
import { DeviceSession, saveProgressOf } from '../../protocol/session';
import { createDeviceTasks, TASK_END_PAUSE_MS, type DeviceTaskLink, type DeviceTasks } from './deviceTasks';
import { createLinkConnection } from './linkConnection';

// The tasks know no link kind: a session on the emulator's plain transport,
// with an emulated device behind it, stands in for the serial and Bluetooth
// stores that compose them.

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const step = { timeoutMs: 1000, attempts: 2, retryPauseMs: 100 };

let device: EmulatedDevice;

async function makeTasks(own: Partial<DeviceTaskLink> = {}) {
  device = new EmulatedDevice('sht3x');
  const transport = new FakeDeviceTransport(device);
  transport.state = LinkState.Disconnected;
  const link = createLinkConnection({
    createSession: () => new DeviceSession({ transport }),
    connectTimeoutMs: 10000,
    connectTimeoutText: 'connect timeout',
    disconnectTimeoutMs: 7000,
    disconnectTimeoutText: 'disconnect timeout',
    logTag: '[Test]',
    logger: { warn: vi.fn() },
  });
  const tasks = createDeviceTasks(link, {
    wake: step,
    read: { ...step, timeoutMs: 30000 },
    beforeWake: async () => undefined,
    afterRead: vi.fn(),
    warnNoChanges: vi.fn(),
    logName: 'Test',
    logger: { warn: vi.fn(), error: vi.fn() },
    ...own,
  });
  await link.connect({ options: { device_id: 'emulated' } });
  const engine = link.ensureSession().getProtocolManager();
  return { link, tasks, engine, transport };
}

const answers = (engine: ProtocolManager, method: 'wake_up' | 'read_data', values: boolean[]) => {
  const real = engine[method].bind(engine);
  return vi.spyOn(engine, method).mockImplementation(async () => ((values.shift() ?? false) ? real() : false));
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  device?.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('wake then read', () => {
  it.each([
    ['woken and read at once', [true], [true], true, [1, 1], false],
    ['woken the second time', [false, true], [true], true, [2, 1], false],
    ['never woken', [false, false], [], false, [2, 0], true],
    ['read failing twice', [true], [false, false], false, [1, 2], false],
  ])('%s', async (_name, wakes, reads, outcome, calls, asleep) => {
    const whenAsleep = vi.fn(async () => undefined);
    const afterRead = vi.fn();
    const { tasks, engine } = await makeTasks({ whenAsleep, afterRead });
    const wake = answers(engine, 'wake_up', [...wakes]);
    const read = answers(engine, 'read_data', [...reads]);
    const done = tasks.actions.wakeAndRead();
    await advance(10000);
    await expect(done).resolves.toBe(outcome);
    expect([wake.mock.calls.length, read.mock.calls.length]).toEqual(calls);
    expect(whenAsleep.mock.calls.length > 0).toBe(asleep);
    // The heartbeat follows every read that ran, whatever it answered.
    expect(afterRead.mock.calls.map((c) => c[1])).toEqual(asleep ? [] : [outcome]);
    expect([tasks.state.activeTask.value, tasks.state.taskProgress.value]).toEqual(['none', null]);
  });

  it('a step past its bound fails the task and stops the engine; a cancel stops it before the next step', async () => {
    const whenFailed = vi.fn(async () => undefined);
    const { tasks, engine } = await makeTasks({ whenFailed });
    vi.spyOn(engine, 'wake_up').mockImplementation(() => new Promise<boolean>(() => undefined));
    const terminate = vi.spyOn(engine, 'terminate');
    const late = tasks.actions.wakeAndRead().catch((e: Error) => e.message);
    await advance(1000);
    await expect(late).resolves.toBe('wake timeout');
    expect([terminate.mock.calls.length, whenFailed.mock.calls.length]).toEqual([1, 1]);

    vi.mocked(engine.wake_up).mockImplementation(async () => (tasks.actions.cancelCurrentTask(), true));
    const read = vi.spyOn(engine, 'read_data');
    const stopped = tasks.actions.wakeAndRead().catch((e: Error) => e.message);
    await advance(1000);
    await expect(stopped).resolves.toBe('task canceled by user');
    // The user's cancel is no failure to tell.
    expect([read.mock.calls.length, whenFailed.mock.calls.length]).toEqual([0, 1]);
  });
});

describe('task state', () => {
  it('a read hands its values over before the closing pause, with rising progress', async () => {
    const { tasks, link } = await makeTasks();
    const progress: (number | null)[] = [];
    watch(tasks.state.initProgress, (v) => progress.push(v), { flush: 'sync' });
    let handedAt = 0;
    let endedAt = 0;
    const done = tasks.actions.readAll({ onValuesRead: () => (handedAt = Date.now()) });
    void done.then(() => (endedAt = Date.now()));
    expect(link.flowState.value).toBe('initializing');
    await advance(10000);
    await expect(done).resolves.toBe(true);
    expect(endedAt - handedAt).toBe(TASK_END_PAUSE_MS);
    const percents = progress.filter((v): v is number => v !== null);
    expect(percents.at(-1)).toBe(100);
    expect(percents).toEqual([...percents].sort((a, b) => a - b));
    expect(link.flowState.value).toBe('connected');
  });

  it('a cancelled task that ends after a newer one began leaves the newer one alone', async () => {
    const { tasks, engine } = await makeTasks();
    let answerRead: (ok: boolean) => void = () => undefined;
    vi.spyOn(engine, 'read_data').mockImplementationOnce(() => new Promise<boolean>((r) => (answerRead = r)));
    const first = tasks.actions.readAll();
    await advance(0);
    tasks.actions.cancelCurrentTask();
    const second = tasks.actions.wakeDevice();
    await advance(0);
    answerRead(true);
    await expect(first).rejects.toThrow('task canceled by user');
    expect([tasks.state.activeTask.value, tasks.state.taskProgress.value]).toEqual(['wake', null]);
    await advance(10000);
    await expect(second).resolves.toBe(true);
    expect(tasks.state.activeTask.value).toBe('none');
  });

  it('refuses every task while the link is down', async () => {
    const { tasks, link } = await makeTasks();
    await link.disconnect();
    const refusals = await Promise.all(
      [tasks.actions.wakeDevice, tasks.actions.wakeAndRead, tasks.actions.readAll, tasks.actions.factoryReset, tasks.actions.lorawanLinkTest].map(
        (action) => action().then(() => 'ran', (e: Error) => e.message),
      ),
    );
    expect(new Set(refusals)).toEqual(new Set(['Device not connected']));
  });
});

async function readDevice(tasks: DeviceTasks) {
  const reading = tasks.actions.readAll();
  await advance(10000);
  await expect(reading).resolves.toBe(true);
}

/** A copy of the device's parameters with one value changed. */
function edited(engine: ProtocolManager) {
  const copy = JSON.parse(JSON.stringify(engine.protocol_param));
  copy.lorawan.join_number = 7;
  return copy;
}

describe('write, reset and reboot', () => {
  it('a bounded write that runs out of time stops the engine and says so', async () => {
    const { tasks, engine } = await makeTasks({ writeLimitMs: () => 5000 });
    await advance(0);
    vi.spyOn(engine, 'save_data').mockImplementation(() => new Promise<boolean>(() => undefined));
    const terminate = vi.spyOn(engine, 'terminate');
    const done = tasks.actions.writeConfig(edited(engine)).catch((e: Error) => e.message);
    await advance(4999);
    expect(terminate).not.toHaveBeenCalled();
    await advance(1);
    expect(terminate).toHaveBeenCalled();
    // A save that does not end when stopped is given a moment to say how far it got.
    await advance(1000);
    await expect(done).resolves.toBe('write timeout');
  });

  it('a cancelled write ends as cancelled and says how far it got', async () => {
    const { tasks, engine } = await makeTasks();
    await readDevice(tasks);
    const done = tasks.actions.writeConfig(edited(engine)).catch((e: unknown) => e);
    await advance(0);
    expect(tasks.state.activeTask.value).toBe('save');
    tasks.actions.cancelCurrentTask();
    const error = await (async () => {
      await advance(10000);
      return done;
    })();
    expect((error as Error).message).toBe('task canceled by user');
    expect(saveProgressOf(error)).not.toBeNull();
  });

  it('a write without a change warns, sends nothing and shows its end', async () => {
    const warnNoChanges = vi.fn();
    const { tasks, engine, transport } = await makeTasks({ warnNoChanges });
    await readDevice(tasks);
    const sent = transport.sent.length;
    const progress: (number | null)[] = [];
    watch(tasks.state.taskProgress, (v) => progress.push(v), { flush: 'sync' });
    const done = tasks.actions.writeConfig(JSON.parse(JSON.stringify(engine.protocol_param)));
    await advance(TASK_END_PAUSE_MS);
    await expect(done).resolves.toMatchObject({ changed: false });
    expect([warnNoChanges.mock.calls.length, progress, transport.sent.length - sent <= 1]).toEqual([1, [0, 100, null], true]);
  });
});

describe('link test state', () => {
  it('a reset of the link test makes a new snapshot, so views of it see the change', async () => {
    const { tasks, link } = await makeTasks();
    await readDevice(tasks);
    const before = link.protocolParam.value!;
    before.link_test.lorawan.status = 'success';
    const seen = vi.fn();
    watch(link.protocolParam, seen, { flush: 'sync' });
    tasks.actions.resetLinkTestState();
    expect(seen).toHaveBeenCalledTimes(1);
    expect(link.protocolParam.value).not.toBe(before);
    expect(link.protocolParam.value!.link_test.lorawan.status).toBe('');
    expect(link.protocolParam.value!.lorawan).toEqual(before.lorawan);
  });
});

// A cancel (or a time-out) stops the engine; the next task must work all the
// same, and a device that stopped answering must not be told it was restarted.
describe('after a cancelled task', () => {
  /** The frames the device received since `from`, as (command, data) hex texts. */
  const framesSince = (from: number) => device.requests.slice(from).map((f) => Array.from(f, (b) => b.toString(16).padStart(2, '0')).join(' '));
  const writesIn = (frames: string[]) => frames.filter((f) => !f.startsWith('ce de 02 '));
  // A fresh edit saved now reaches the device as at least one write frame.
  async function savesAnEdit(tasks: DeviceTasks, engine: ProtocolManager): Promise<void> {
    const from = device.requests.length;
    const copy = edited(engine);
    copy.lorawan.sf = copy.lorawan.sf === 8 ? 9 : 8;
    const saved = tasks.actions.writeConfig(copy);
    await advance(10000);
    await expect(saved).resolves.toMatchObject({ changed: true });
    expect(writesIn(framesSince(from)).length).toBeGreaterThan(0);
  }

  it.each([
    ['a save', async (tasks: DeviceTasks, engine: ProtocolManager) => tasks.actions.writeConfig(edited(engine))],
    ['a read', async (tasks: DeviceTasks) => tasks.actions.readAll()],
  ])('%s cancelled on a slow device: the device is woken again and the next save is written', async (_name, start) => {
    const { tasks, engine, link } = await makeTasks();
    await readDevice(tasks);
    device.faults.delayReplies(1500);
    const cancelled = start(tasks, engine).catch((e: Error) => e.message);
    await advance(200);
    tasks.actions.cancelCurrentTask();
    expect(engine.protocol_terminated).toBe(true);
    await advance(3000);
    await expect(cancelled).resolves.toBe('task canceled by user');
    device.faults.clear();
    await advance(5000);
    // Woken in the background: polled again, and not shown as silent.
    expect([engine.protocol_terminated, engine.heartbeat.running, link.silent.value]).toEqual([false, true, false]);

    await savesAnEdit(tasks, engine);
  });

  it('a save that ran out of time on a silent device: once the device answers again the next save is written', async () => {
    const { tasks, engine, link } = await makeTasks({ writeLimitMs: () => 1000 });
    await readDevice(tasks);
    device.faults.silence();
    const timedOut = tasks.actions.writeConfig(edited(engine)).catch((e: Error) => e);
    await advance(1000);
    const error = await timedOut;
    expect((error as Error).message).toBe('write timeout');
    // The time-out names what left without an answer, as a cut save does.
    const progress = saveProgressOf(error);
    expect(progress?.acknowledged).toEqual([]);
    expect(progress?.unconfirmed.length).toBeGreaterThan(0);
    await advance(10000);
    expect(link.silent.value).toBe(true);
    device.faults.clear();
    await savesAnEdit(tasks, engine);
    expect(link.silent.value).toBe(false);
  });

  it('a save on a stopped engine wakes the device first, then writes', async () => {
    const { tasks, engine } = await makeTasks();
    await readDevice(tasks);
    engine.terminate();
    const from = device.requests.length;
    const saved = tasks.actions.writeConfig(edited(engine));
    await advance(10000);
    await expect(saved).resolves.toMatchObject({ changed: true });
    const frames = framesSince(from);
    expect(frames[0]).toBe('ce de 02 00 00 02 ec ed');
    expect(writesIn(frames).length).toBe(1);
  });

  it.each([
    ['save', (tasks: DeviceTasks, engine: ProtocolManager) => tasks.actions.writeConfig(edited(engine))],
    ['reboot', (tasks: DeviceTasks) => tasks.actions.reboot()],
    ['factory reset', (tasks: DeviceTasks) => tasks.actions.factoryReset()],
    ['relay control', (tasks: DeviceTasks) => tasks.actions.rtuRelayControl(0, 1)],
    ['link test', (tasks: DeviceTasks) => tasks.actions.lorawanLinkTest()],
    ['calibration', (tasks: DeviceTasks) => tasks.actions.calibrateSensor(1, 0)],
  ])('a %s to a device gone silent is refused before its first frame', async (_name, run) => {
    const { tasks, engine, link } = await makeTasks();
    await readDevice(tasks);
    engine.terminate();
    device.faults.silence();
    const from = device.requests.length;
    const refused = (run(tasks, engine) as Promise<unknown>).then(
      () => 'done',
      (e: Error) => e.message,
    );
    await advance(20000);
    await expect(refused).resolves.toBe('device not answering');
    // Only wakes went out; the link says the device does not answer.
    expect(writesIn(framesSince(from))).toEqual([]);
    expect(device.resets).toEqual([]);
    expect(link.silent.value).toBe(true);
  });

  it('a restart whose frame did not go out is no restart', async () => {
    const { tasks, engine } = await makeTasks();
    await readDevice(tasks);
    vi.spyOn(engine, 'restart').mockResolvedValue(false);
    const done = tasks.actions.reboot().catch((e: Error) => e.message);
    await advance(1000);
    await expect(done).resolves.toBe('restart not sent');
  });
});
