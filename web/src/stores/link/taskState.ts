// Task progress and heartbeat helpers shared by the serial and Bluetooth stores.
import { DeviceType } from '../../devices/deviceTypes';
import { is_rtu_type } from '../../devices/capabilities';

export type ActiveTask = 'none' | 'wake' | 'read' | 'save' | 'reset' | 'reboot';

interface Box<T> {
  value: T;
}

export interface TaskFields {
  activeTask: Box<ActiveTask>;
  taskProgress: Box<number | null>;
  isInitializing?: Box<boolean>;
  initStage?: Box<string>;
  initProgress?: Box<number | null>;
}

export interface TaskStateInput {
  task: ActiveTask;
  progress?: number | null;
  initializing?: boolean;
  initStage?: string;
  initProgress?: number | null;
}

export function setTaskState(fields: TaskFields, input: TaskStateInput): void {
  fields.activeTask.value = input.task;
  fields.taskProgress.value = input.progress ?? null;
  if (fields.isInitializing) fields.isInitializing.value = !!input.initializing;
  if (fields.initStage && input.initStage !== undefined) fields.initStage.value = input.initStage;
  if (fields.initProgress && input.initProgress !== undefined) fields.initProgress.value = input.initProgress;
}

export function clearTaskState(fields: TaskFields, task: ActiveTask = 'none'): void {
  fields.activeTask.value = task;
  fields.taskProgress.value = null;
  if (fields.isInitializing) fields.isInitializing.value = false;
  if (fields.initProgress) fields.initProgress.value = null;
}

/** Rounds to the nearest whole number, halves toward positive infinity (-95.5 gives -95). */
export const roundHalfUp = (value: number): number => Math.floor(value + 0.5);

/** Never goes back and stays at 98 or below until the task itself sets 100. */
export function progressPercent(completed: number, total: number | null | undefined, current: number): number {
  if (total === null || total === undefined || !(total > 0)) return current;
  const fraction = Math.min(1, Math.max(0, completed / total));
  return Math.max(current, roundHalfUp(fraction * 98));
}

interface ProgressEngine {
  set_progress_callback(callback: ((p: { completed: number; total: number }) => void) | null): void;
}

export function bindProgress(
  engine: ProgressEngine | null | undefined,
  taskProgress: Box<number | null>,
  initProgress?: Box<number | null>,
): () => void {
  if (!engine) return () => {};
  engine.set_progress_callback(({ completed, total }) => {
    const next = progressPercent(completed, total, taskProgress.value ?? 0);
    taskProgress.value = next;
    if (initProgress) initProgress.value = next;
  });
  return () => engine.set_progress_callback(null);
}

const ONE_SECOND_TYPES = new Set<number>([
  DeviceType.Sht3x,
  DeviceType.Kyi2c,
  DeviceType.InfraredRect,
  DeviceType.InfraredCircle,
  DeviceType.DoorMagnet,
  DeviceType.WaterLeak,
  DeviceType.Pt100,
  DeviceType.Sos,
  DeviceType.SoundLightAlarm,
  DeviceType.VYT,
]);

export function heartbeatIntervalForType(type: unknown, fallback = 5000): number {
  const t = Number(type);
  if (is_rtu_type(t) || ONE_SECOND_TYPES.has(t)) return 1000;
  if (t === DeviceType.Soil || t === DeviceType.Ds18b20) return 2000;
  if (t === DeviceType.Distance || t === DeviceType.ResidualChlorine) return 5000;
  if (t === DeviceType.Bh1750) return 6000;
  return fallback;
}

export function normalizeHeartbeatSeconds(value: unknown, fallbackMs = 5000): number {
  const fallback = Math.round(fallbackMs / 1000);
  if (value === undefined || value === null) return fallback;
  if (typeof value === 'string' && value.trim() === '') return fallback;
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(40, Math.max(1, Math.round(value)));
}
