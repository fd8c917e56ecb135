// Long device tasks on the connected serial device (wake, read, write, reset,
// reboot) with their time limits, progress and user cancel, and the short
// operations that only need a connected link.
import type { Ref, ShallowRef } from 'vue';
import { supports_dtu_round } from '../../devices/capabilities';
import type { DtuRoundPlan } from '../../devices/dtuRound';
import { LinkTest, type ProtocolParam } from '../../devices/model/protocolParam';
import type { ProtocolManager } from '../../protocol/engine';
import type { ChannelScanRange } from '../../protocol/operations/channelScan';
import {
  DEVICE_NOT_CONNECTED,
  PROTOCOL_NOT_INITIALIZED,
  saveProgressOf,
  trackSaveProgress,
  withSaveProgress,
  writeTaskTimeoutMs,
  type DeviceSession,
  type WriteResult,
} from '../../protocol/session';
import type { DeviceState } from '../../protocol/types';
import { sleep, withTimeout } from './helpers';
import { WAKE_TIMEOUT_MS } from '../link/wakeBound';
import { TASK_CANCELED_TEXT, errorText, isTaskCanceledError } from '../../utils/errors';
import {
  bindProgress,
  clearTaskState,
  heartbeatIntervalForType,
  setTaskState,
  type ActiveTask,
  type TaskFields,
} from './taskState';

const READ_TIMEOUT_MS = 32000;
const RESET_TIMEOUT_MS = 12000;
export const TASK_END_PAUSE_MS = 120;

interface ReadTaskOptions {
  timeoutMs?: number;
  /** Called once the values have been read, before the task's closing pause. */
  onValuesRead?: () => void;
}
const INITIALIZATION_DEADLINE_TEXT = 'serial initialization' + ' deadline exceeded';

interface OperationLogger {
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

interface DeviceOperationContext {
  connected: Readonly<Ref<boolean>>;
  protocolParam: ShallowRef<ProtocolParam | null>;
  deviceState: ShallowRef<DeviceState | null>;
  activeTask: Ref<ActiveTask>;
  taskProgress: Ref<number | null>;
  isInitializing: Ref<boolean>;
  initStage: Ref<string>;
  initProgress: Ref<number | null>;
  session: () => DeviceSession;
  /** Waits out what is left of the cool-down after the last connect, at most `limitMs`. */
  coolDown: (limitMs?: number) => Promise<void>;
  warnNoChanges: () => void;
  logger: OperationLogger;
}

/** The DTU-round plan a write exchanges, when the parameters support it. */
function roundPlanOf(param: ProtocolParam | null | undefined): DtuRoundPlan | null {
  if (!param || !supports_dtu_round(param as never)) return null;
  return (param.dtu_round as unknown as DtuRoundPlan) ?? null;
}

export function createDeviceOperations(ctx: DeviceOperationContext) {
  const fields: TaskFields = {
    activeTask: ctx.activeTask,
    taskProgress: ctx.taskProgress,
    isInitializing: ctx.isInitializing,
    initStage: ctx.initStage,
    initProgress: ctx.initProgress,
  };
  let cancelRequested = false;
  // Each task owns the shared task fields only while it is the newest one.
  let taskToken = 0;

  function requireConnected(): void {
    if (!ctx.connected.value) throw new Error(DEVICE_NOT_CONNECTED);
  }

  function engineOrThrow(): ProtocolManager {
    const engine = ctx.session().protocolManager;
    if (!engine) throw new Error(PROTOCOL_NOT_INITIALIZED);
    return engine;
  }

  function checkCancel(): void {
    if (cancelRequested) throw new Error(TASK_CANCELED_TEXT);
  }

  function begin(input: Parameters<typeof setTaskState>[1]): number {
    cancelRequested = false;
    setTaskState(fields, input);
    return ++taskToken;
  }

  function end(token: number, engine: ProtocolManager | null): void {
    engine?.set_progress_callback(null);
    if (token !== taskToken) return;
    cancelRequested = false;
    clearTaskState(fields, 'none');
  }

  function failure(error: unknown, logText: string): Error {
    if (cancelRequested) return new Error(TASK_CANCELED_TEXT);
    ctx.logger.error(logText, error);
    return error instanceof Error ? error : new Error(errorText(error));
  }

  function applyHeartbeat(engine: ProtocolManager): void {
    const type = ctx.protocolParam.value?.info?.dev_type ?? engine.protocol_param?.info?.dev_type;
    engine.set_heartbeat_interval(heartbeatIntervalForType(type));
  }

  async function wakeDevice(): Promise<boolean> {
    requireConnected();
    const session = ctx.session();
    const engine = engineOrThrow();
    const token = begin({ task: 'wake', progress: null, initializing: true, initStage: 'wake', initProgress: null });
    engine.set_progress_callback(null);
    try {
      await ctx.coolDown();
      const woke = await withTimeout(session.wakeUp(), WAKE_TIMEOUT_MS.serial, 'wake timeout');
      checkCancel();
      if (!woke) ctx.logger.warn('Serial wakeDevice returned false');
      ctx.taskProgress.value = 100;
      await sleep(TASK_END_PAUSE_MS);
      return woke;
    } catch (error) {
      throw failure(error, 'Serial wakeDevice failed');
    } finally {
      end(token, engine);
    }
  }

  async function wakeAndRead(options: ReadTaskOptions = {}): Promise<boolean> {
    requireConnected();
    const session = ctx.session();
    const engine = engineOrThrow();
    const timeoutMs = options.timeoutMs;
    const deadline =
      typeof timeoutMs === 'number' && Number.isFinite(timeoutMs) ? Date.now() + Math.max(1, timeoutMs) : null;
    const timeLeft = () => (deadline === null ? Number.POSITIVE_INFINITY : deadline - Date.now());
    // A step gets its own limit, cut to what is left of the whole deadline; when
    // the deadline is what cuts it, its expiry is reported as the deadline.
    const step = <T>(promise: Promise<T>, ownMs: number, ownText: string): Promise<T> => {
      const left = timeLeft();
      if (left <= 0) {
        promise.catch(() => undefined);
        return Promise.reject(new Error(INITIALIZATION_DEADLINE_TEXT));
      }
      return left < ownMs
        ? withTimeout(promise, left, INITIALIZATION_DEADLINE_TEXT)
        : withTimeout(promise, ownMs, ownText);
    };
    const token = begin({ task: 'wake', progress: null, initializing: true, initStage: 'wake', initProgress: null });
    engine.set_progress_callback(null);
    try {
      await ctx.coolDown(timeLeft());
      if (timeLeft() <= 0) throw new Error(INITIALIZATION_DEADLINE_TEXT);
      const woke = await step(session.wakeUp(), WAKE_TIMEOUT_MS.serial, 'wake timeout');
      checkCancel();
      if (!woke) {
        ctx.logger.warn('Serial wakeAndRead returned false at wake stage');
        return false;
      }
      setTaskState(fields, { task: 'read', progress: 0, initializing: true, initStage: 'read', initProgress: 0 });
      bindProgress(engine, ctx.taskProgress, ctx.initProgress);
      if (timeLeft() <= 0) throw new Error(INITIALIZATION_DEADLINE_TEXT);
      const ok = await step(session.readAll(), READ_TIMEOUT_MS, 'read timeout');
      checkCancel();
      if (!ok) ctx.logger.warn('Serial wakeAndRead returned false at read stage');
      applyHeartbeat(engine);
      ctx.taskProgress.value = 100;
      ctx.initProgress.value = 100;
      if (ok) options.onValuesRead?.();
      const pause = Math.min(TASK_END_PAUSE_MS, timeLeft());
      if (pause > 0) await sleep(pause);
      return ok;
    } catch (error) {
      // Stops the exchange that outlived its limit, so it cannot answer later.
      engine.terminate();
      throw failure(error, 'Serial wakeAndRead failed');
    } finally {
      end(token, engine);
    }
  }

  async function readAll(options: ReadTaskOptions = {}): Promise<boolean> {
    requireConnected();
    const session = ctx.session();
    const engine = engineOrThrow();
    const token = begin({ task: 'read', progress: 0, initializing: true, initStage: 'read', initProgress: 0 });
    const unbind = bindProgress(engine, ctx.taskProgress, ctx.initProgress);
    try {
      const limit = options.timeoutMs ?? READ_TIMEOUT_MS;
      const result = await withTimeout(session.readAll(), limit, 'read timeout');
      checkCancel();
      applyHeartbeat(engine);
      ctx.taskProgress.value = 100;
      ctx.initProgress.value = 100;
      if (result) options.onValuesRead?.();
      await sleep(TASK_END_PAUSE_MS);
      return result;
    } catch (error) {
      throw failure(error, 'Serial readAll failed');
    } finally {
      unbind();
      end(token, engine);
    }
  }

  /**
   * Write, reset and reboot run through the session's time bound: on expiry the
   * engine's pending exchange is stopped, so the device is not written behind
   * the user's back after "write timeout" was shown.
   */
  async function boundedTask<T>(
    task: ActiveTask,
    kind: 'write' | 'reset' | 'reboot',
    limitMs: number,
    run: (session: DeviceSession) => Promise<T>,
  ): Promise<T> {
    requireConnected();
    const session = ctx.session();
    const engine = session.protocolManager;
    const token = begin({ task, progress: 0 });
    const unbind = bindProgress(engine, ctx.taskProgress);
    try {
      const result = await session.runWithTimeBound(kind, () => run(session), limitMs);
      checkCancel();
      return result;
    } catch (error) {
      // A cancelled save still says how far it got.
      if (cancelRequested) throw withSaveProgress(new Error(TASK_CANCELED_TEXT), saveProgressOf(error));
      throw error;
    } finally {
      unbind();
      end(token, engine);
    }
  }

  function writeConfig(newParam: ProtocolParam): Promise<WriteResult> {
    return trackSaveProgress((finished) =>
      boundedTask('save', 'write', writeTaskTimeoutMs(roundPlanOf(newParam)), async (session) => {
        const result = await session.writeConfig(newParam);
        finished(result);
        if (!cancelRequested) {
          if (!result.changed) ctx.warnNoChanges();
          ctx.taskProgress.value = 100;
          await sleep(TASK_END_PAUSE_MS);
        }
        return result;
      }),
    );
  }

  async function factoryReset(): Promise<boolean> {
    return boundedTask('reset', 'reset', RESET_TIMEOUT_MS, async (session) => {
      const ok = await session.reset();
      ctx.taskProgress.value = 100;
      await sleep(TASK_END_PAUSE_MS);
      return ok;
    });
  }

  async function reboot(): Promise<boolean> {
    return boundedTask('reboot', 'reboot', RESET_TIMEOUT_MS, async (session) => {
      const ok = await session.reboot();
      ctx.taskProgress.value = 100;
      await sleep(TASK_END_PAUSE_MS);
      return ok;
    });
  }

  function buildWriteCommands(newParam: ProtocolParam): string[] {
    return ctx.session().buildWriteCommands(newParam);
  }

  function connectedSession(): DeviceSession {
    requireConnected();
    return ctx.session();
  }

  function cancelCurrentTask(): void {
    if (!ctx.isInitializing.value && ctx.activeTask.value === 'none') return;
    cancelRequested = true;
    const engine = ctx.session().protocolManager;
    engine?.set_progress_callback(null);
    engine?.terminate();
    clearTaskState(fields, 'none');
  }

  function clearCancelRequest(): void {
    cancelRequested = false;
  }

  function resetLinkTestState(): void {
    const param = ctx.protocolParam.value;
    if (!param) return;
    // A new snapshot object, so that views of the shallow snapshot see the change.
    ctx.protocolParam.value = Object.assign(Object.create(Object.getPrototypeOf(param)) as ProtocolParam, param, {
      link_test: new LinkTest(),
    });
  }

  // A round test may run for many minutes; the user ends it through the engine's
  // termination, which the round's status polling notices. The engine takes
  // requests again once that round has ended.
  let roundTestCancelled = false;

  async function dtuRoundTest(index = 0) {
    const session = connectedSession();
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
    const engine = ctx.session().protocolManager;
    if (!engine) return;
    roundTestCancelled = true;
    engine.terminate();
  }

  function clearProtocolSnapshot(): void {
    ctx.protocolParam.value = null;
    ctx.deviceState.value = null;
  }

  return {
    wakeDevice,
    wakeAndRead,
    readAll,
    writeConfig,
    buildWriteCommands,
    factoryReset,
    reboot,
    rtuRelayControl: async (channel: number, action: number) => connectedSession().rtuRelayControl(channel, action),
    calibrateSensor: async (operation: number, value: number) => ctx.session().calibrateSensor(operation, value),
    refreshRealtimeDataOnce: async () => connectedSession().refreshRealtimeDataOnce(),
    runPostReadStartupSequence: async () => connectedSession().runPostReadStartupSequence(),
    lorawanLinkTest: async () => connectedSession().lorawanLinkTest(),
    scriptLinkTest: async () => connectedSession().scriptLinkTest(),
    dtuRoundTest,
    cancelDtuRoundTest,
    lifecycleStatistics: async (clear = false) => connectedSession().lifecycleStatistics(clear),
    cancelCurrentTask,
    clearCancelRequest,
    resetLinkTestState,
    clearProtocolSnapshot,
    isTaskCanceledError,
  };
}

export type ChannelScanOptions = Partial<ChannelScanRange>;
