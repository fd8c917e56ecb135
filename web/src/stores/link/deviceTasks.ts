// A link store's device tasks, whatever the link kind: wake, wake then read,
// read, write, factory reset and reboot, each with the task state and progress
// the pages show, its time bounds, the user's cancel and the closing pause; and
// the short operations that only need a connected link. A store gives only what
// its link does differently (`DeviceTaskLink`).
import { ref } from 'vue';
import type { ProtocolParam } from '../../devices/model/protocolParam';
import { LinkTest } from '../../devices/model/protocolParam';
import type { ProtocolManager } from '../../protocol/engine';
import {
  DEVICE_NOT_CONNECTED,
  PROTOCOL_NOT_INITIALIZED,
  saveProgressOf,
  trackSaveProgress,
  withSaveProgress,
  type DeviceSession,
  type WriteResult,
} from '../../protocol/session';
import { TASK_CANCELED_TEXT, errorText, isTaskCanceledError } from '../../utils/errors';
import { sleep, withTimeout } from './helpers';
import type { LinkConnection } from './linkConnection';
import { bindProgress, clearTaskState, setTaskState, type ActiveTask, type TaskFields, type TaskStateInput } from './taskState';

/** A restart or factory reset whose frame never left (the link refused it, or the engine was stopped). */
const RESTART_NOT_SENT_TEXT = 'restart not sent';
const RESET_NOT_SENT_TEXT = 'reset not sent';

/** The pause after a finished task, so its 100 % is seen before the task state clears. */
export const TASK_END_PAUSE_MS = 120;

interface StepBound {
  timeoutMs: number;
  /** Tries of the step while it answers false. */
  attempts: number;
  /** Pause before a further try. */
  retryPauseMs: number;
}

interface ReadRequest {
  /** For a wake and read: the whole task's deadline; for a read: its bound in place of the link's. */
  timeoutMs?: number;
  /** Called once the values have been read, before the task's closing pause. */
  onValuesRead?: () => void;
}

/** What a link does its own way in the device tasks. */
export interface DeviceTaskLink {
  wake: StepBound;
  read: StepBound;
  /** What the link waits for before the first wake frame, at most `limitMs`. */
  beforeWake: (limitMs: number) => Promise<void>;
  /** The bound of a write of `param`; without one the engine's own exchange bounds hold. */
  writeLimitMs?: (param: ProtocolParam) => number;
  /** The bound of a factory reset and of a reboot; without one as for the write. */
  restartLimitMs?: number;
  /** The text a step fails with when the wake-and-read deadline leaves it no time. */
  deadlineText?: string;
  /** Sets the engine's heartbeat period once a read answered `ok`. */
  afterRead: (engine: ProtocolManager, ok: boolean) => void;
  /** Still inside the wake-and-read task: the device did not wake. */
  whenAsleep?: () => Promise<void>;
  /** Still inside the wake-and-read task: it failed, and not by the user's cancel. */
  whenFailed?: (error: unknown) => Promise<void>;
  /** After each change of the task fields, for a store that keeps its flow state itself. */
  onTaskChange?: () => void;
  warnNoChanges: () => void;
  /** The start of this store's log lines, e.g. "Serial". */
  logName: string;
  logger: { warn(...args: unknown[]): void; error(...args: unknown[]): void };
}

export function createDeviceTasks(link: LinkConnection, own: DeviceTaskLink) {
  const { connected, protocolParam, deviceState, isInitializing } = link;
  const activeTask = ref<ActiveTask>('none');
  const taskProgress = ref<number | null>(null);
  const initStage = ref('wake');
  const initProgress = ref<number | null>(null);
  const fields: TaskFields = { activeTask, taskProgress, isInitializing, initStage, initProgress };
  // Tasks are numbered; the task fields belong to the newest, and a cancel ends
  // every task begun up to it at that task's next step.
  let taskToken = 0;
  let cancelledThrough = 0;

  const changed = () => own.onTaskChange?.();

  function requireConnected(): DeviceSession {
    if (!connected.value) throw new Error(DEVICE_NOT_CONNECTED);
    return link.ensureSession();
  }

  function engineOf(session: DeviceSession): ProtocolManager {
    const engine = session.protocolManager;
    if (!engine) throw new Error(PROTOCOL_NOT_INITIALIZED);
    return engine;
  }

  function setTask(input: TaskStateInput): void {
    setTaskState(fields, input);
    changed();
  }

  interface Task {
    readonly cancelled: () => boolean;
    /** Throws the cancel error once the user cancelled this task. */
    readonly checkCancel: () => void;
    /** Ends the task; the task fields and the engine's progress clear when it is still the newest. */
    readonly end: () => void;
    /** This task's progress follows the engine's reports (both progress fields with `init`). */
    readonly follow: (init: boolean) => void;
  }

  function begin(engine: ProtocolManager | null, input: TaskStateInput): Task {
    const token = ++taskToken;
    setTask(input);
    const cancelled = () => cancelledThrough >= token;
    return {
      cancelled,
      checkCancel: () => {
        if (cancelled()) throw new Error(TASK_CANCELED_TEXT);
      },
      follow: (init) => {
        if (token === taskToken) bindProgress(engine, taskProgress, init ? initProgress : undefined);
      },
      end: () => {
        // The cancel stopped the engine; with the task over the device is woken again.
        if (cancelled()) link.currentSession()?.resumeAfterStop();
        if (token !== taskToken) return;
        engine?.set_progress_callback(null);
        clearTaskState(fields, 'none');
        changed();
      },
    };
  }

  /** The error a task ends with: the user's cancel whatever the step failed with, else the failure, logged. */
  function failure(task: Task, error: unknown, logText: string): Error {
    if (task.cancelled()) return new Error(TASK_CANCELED_TEXT);
    own.logger.error(logText, error);
    return error instanceof Error ? error : new Error(errorText(error));
  }

  /** Runs a step until it answers true or its tries are used, each try within `bound`. */
  async function tryStep(
    task: Task,
    step: StepBound,
    run: () => Promise<boolean>,
    bound: (work: Promise<boolean>, ownMs: number) => Promise<boolean>,
  ): Promise<boolean> {
    for (let attempt = 1; ; attempt++) {
      const ok = await bound(run(), step.timeoutMs);
      task.checkCancel();
      if (ok || attempt >= step.attempts) return ok;
      await sleep(step.retryPauseMs);
      task.checkCancel();
    }
  }

  /** The end of every read: heartbeat, full progress, the values handed over, then the closing pause. */
  async function finishRead(engine: ProtocolManager, ok: boolean, request: ReadRequest, timeLeft = () => Infinity) {
    own.afterRead(engine, ok);
    taskProgress.value = 100;
    initProgress.value = 100;
    if (ok) request.onValuesRead?.();
    const pause = Math.min(TASK_END_PAUSE_MS, timeLeft());
    if (pause > 0) await sleep(pause);
    return ok;
  }

  async function wakeDevice(): Promise<boolean> {
    const session = requireConnected();
    const engine = engineOf(session);
    const task = begin(engine, { task: 'wake', progress: null, initializing: true, initStage: 'wake', initProgress: null });
    engine.set_progress_callback(null);
    try {
      await own.beforeWake(Infinity);
      task.checkCancel();
      const woke = await tryStep(task, own.wake, () => session.wakeUp(), (work, ms) => withTimeout(work, ms, 'wake timeout'));
      if (!woke) own.logger.warn(`${own.logName} wakeDevice returned false`);
      taskProgress.value = 100;
      await sleep(TASK_END_PAUSE_MS);
      return woke;
    } catch (error) {
      throw failure(task, error, `${own.logName} wakeDevice failed`);
    } finally {
      task.end();
    }
  }

  async function wakeAndRead(request: ReadRequest = {}): Promise<boolean> {
    const { timeoutMs } = request;
    const deadline = typeof timeoutMs === 'number' && Number.isFinite(timeoutMs) ? Date.now() + Math.max(1, timeoutMs) : null;
    const timeLeft = () => (deadline === null ? Infinity : deadline - Date.now());
    const deadlineText = own.deadlineText ?? 'initialization deadline exceeded';
    const deadlinePassed = () => new Error(deadlineText);
    // A step gets its own limit, cut to what is left of the whole deadline; when
    // the deadline is what cuts it, its expiry is reported as the deadline.
    const step = (text: string) => (work: Promise<boolean>, ownMs: number) => {
      const left = timeLeft();
      if (left <= 0) {
        work.catch(() => undefined);
        return Promise.reject(deadlinePassed());
      }
      return left < ownMs ? withTimeout(work, left, deadlineText) : withTimeout(work, ownMs, text);
    };
    let running: { task: Task; engine: ProtocolManager; session: DeviceSession } | null = null;
    try {
      const session = requireConnected();
      const engine = engineOf(session);
      const task = begin(engine, { task: 'wake', progress: null, initializing: true, initStage: 'wake', initProgress: null });
      running = { task, engine, session };
      engine.set_progress_callback(null);
      await own.beforeWake(timeLeft());
      if (timeLeft() <= 0) throw deadlinePassed();
      task.checkCancel();
      if (!(await tryStep(task, own.wake, () => session.wakeUp(), step('wake timeout')))) {
        own.logger.warn(`${own.logName} wakeAndRead returned false at wake stage`);
        await own.whenAsleep?.();
        return false;
      }
      setTask({ task: 'read', progress: 0, initializing: true, initStage: 'read', initProgress: 0 });
      task.follow(true);
      if (timeLeft() <= 0) throw deadlinePassed();
      const ok = await tryStep(task, own.read, () => session.readAll(), step('read timeout'));
      if (!ok) own.logger.warn(`${own.logName} wakeAndRead returned false at read stage`);
      return await finishRead(engine, ok, request, timeLeft);
    } catch (error) {
      // Stops the exchange that outlived its limit, so it cannot answer later.
      running?.engine.terminate();
      const failed = running ? failure(running.task, error, `${own.logName} wakeAndRead failed`) : error;
      if (!isTaskCanceledError(failed)) await own.whenFailed?.(failed);
      // A link that stays up gets its device woken again, so that the next task finds it polled.
      running?.session.resumeAfterStop();
      throw failed;
    } finally {
      running?.task.end();
    }
  }

  async function readAll(request: ReadRequest = {}): Promise<boolean> {
    const session = requireConnected();
    const engine = engineOf(session);
    const task = begin(engine, { task: 'read', progress: 0, initializing: true, initStage: 'read', initProgress: 0 });
    task.follow(true);
    try {
      const ok = await withTimeout(session.readAll(), request.timeoutMs ?? own.read.timeoutMs, 'read timeout');
      task.checkCancel();
      return await finishRead(engine, ok, request);
    } catch (error) {
      throw failure(task, error, `${own.logName} readAll failed`);
    } finally {
      task.end();
    }
  }

  /**
   * A write, reset or reboot. With a bound it runs through the session's time
   * bound: on expiry the engine's pending exchange is stopped, so the device is
   * not written behind the user's back after the time-out was shown.
   */
  async function deviceTask<T>(
    name: 'save' | 'reset' | 'reboot',
    limitMs: number | undefined,
    run: (session: DeviceSession) => Promise<T>,
  ): Promise<T> {
    const session = requireConnected();
    const task = begin(session.protocolManager, { task: name, progress: 0 });
    task.follow(false);
    try {
      const kind = name === 'save' ? 'write' : name;
      const result = await (limitMs === undefined ? run(session) : session.runWithTimeBound(kind, () => run(session), limitMs));
      task.checkCancel();
      if (name === 'save' && !(result as WriteResult).changed) own.warnNoChanges();
      taskProgress.value = 100;
      await sleep(TASK_END_PAUSE_MS);
      task.checkCancel();
      return result;
    } catch (error) {
      // A cancelled save still says how far it got.
      if (task.cancelled()) throw withSaveProgress(new Error(TASK_CANCELED_TEXT), saveProgressOf(error));
      throw error;
    } finally {
      task.end();
    }
  }

  function writeConfig(newParam: ProtocolParam): Promise<WriteResult> {
    return trackSaveProgress((finished) =>
      deviceTask('save', own.writeLimitMs?.(newParam), async (session) => {
        const result = await session.writeConfig(newParam);
        finished(result);
        return result;
      }),
    );
  }

  // The device does not answer a restart or a reset; the engine answers false
  // when the frame did not go out, and no outcome may be reported for it.
  const restart = (name: 'reset' | 'reboot') => () =>
    deviceTask(name, own.restartLimitMs, async (session) => {
      const sent = await (name === 'reset' ? session.reset() : session.reboot());
      if (!sent) throw new Error(name === 'reset' ? RESET_NOT_SENT_TEXT : RESTART_NOT_SENT_TEXT);
      return sent;
    });

  /** Stops what runs on the device: every task begun so far ends as cancelled at its next step. */
  function requestCancel(): void {
    cancelledThrough = taskToken;
    const engine = link.currentSession()?.protocolManager;
    engine?.set_progress_callback(null);
    engine?.terminate();
  }

  function cancelCurrentTask(): void {
    if (!isInitializing.value && activeTask.value === 'none') return;
    requestCancel();
    clearTaskState(fields, 'none');
    changed();
  }

  /** The link went down or was closed: no task is shown any more. */
  function clearTasks(): void {
    clearTaskState(fields, 'none');
    changed();
  }

  function connectedSession(): Promise<DeviceSession> {
    return Promise.resolve().then(requireConnected);
  }

  // A round test may run for many minutes; the user ends it through the engine's
  // termination, which the round's status polling notices. The engine takes
  // requests again once that round has ended.
  let roundTestCancelled = false;

  async function dtuRoundTest(index = 0) {
    const session = await connectedSession();
    const heartbeatWasRunning = session.protocolManager?.heartbeat.running ?? false;
    roundTestCancelled = false;
    try {
      return await session.dtuRoundTest(index);
    } finally {
      const engine = session.protocolManager;
      if (roundTestCancelled && engine) {
        roundTestCancelled = false;
        engine.clearTerminated();
        if (heartbeatWasRunning) engine.start_heartbeat();
      }
    }
  }

  function cancelDtuRoundTest(): void {
    const engine = link.ensureSession().protocolManager;
    if (!engine) return;
    roundTestCancelled = true;
    engine.terminate();
  }

  function resetLinkTestState(): void {
    const param = protocolParam.value;
    if (!param) return;
    // A new snapshot object, so that views of the shallow snapshot see the change.
    protocolParam.value = Object.assign(Object.create(Object.getPrototypeOf(param)) as ProtocolParam, param, {
      link_test: new LinkTest(),
    });
  }

  return {
    state: { activeTask, taskProgress, initStage, initProgress },
    requestCancel,
    clearTasks,
    actions: {
      wakeDevice,
      wakeAndRead,
      readAll,
      writeConfig,
      buildWriteCommands: (newParam: ProtocolParam) => link.ensureSession().buildWriteCommands(newParam),
      factoryReset: restart('reset'),
      reboot: restart('reboot'),
      rtuRelayControl: async (channel: number, action: number) => (await connectedSession()).rtuRelayControl(channel, action),
      calibrateSensor: async (operation: number, value: number) => link.ensureSession().calibrateSensor(operation, value),
      refreshRealtimeDataOnce: async () => (await connectedSession()).refreshRealtimeDataOnce(),
      runPostReadStartupSequence: async () => (await connectedSession()).runPostReadStartupSequence(),
      lorawanLinkTest: async () => (await connectedSession()).lorawanLinkTest(),
      scriptLinkTest: async () => (await connectedSession()).scriptLinkTest(),
      dtuRoundTest,
      cancelDtuRoundTest,
      lifecycleStatistics: async (clear = false) => (await connectedSession()).lifecycleStatistics(clear),
      cancelCurrentTask,
      resetLinkTestState,
      clearProtocolSnapshot: () => {
        protocolParam.value = null;
        deviceState.value = null;
      },
      isTaskCanceledError,
    },
  };
}

export type DeviceTasks = ReturnType<typeof createDeviceTasks>;
