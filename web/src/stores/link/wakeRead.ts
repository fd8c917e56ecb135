// The wake-then-read sequence of a link store, whatever the link kind: wake
// the device (asleep between its heartbeats), then read all its parameters,
// each step within its bound and tried again after a pause when it answers no,
// and stopped at every step once the user cancelled.
import { sleep, withTimeout } from './helpers';

interface WakeReadStep {
  run: () => Promise<boolean>;
  timeoutMs: number;
  timeoutText: string;
  /** Tries of the step while it answers false. */
  attempts: number;
  /** Pause before a second try. */
  retryPauseMs: number;
}

interface WakeReadPlan {
  wake: WakeReadStep;
  read: WakeReadStep;
  /** What the link waits for before the first wake frame. */
  beforeWake?: () => Promise<void>;
  /** The user cancelled: the sequence stops at its next step. */
  cancelled: () => boolean;
  /** The device woke: the read begins. */
  onReading?: () => void;
  /** Bounds a step; `withTimeout` with the step's own bound unless given. */
  bound?: <T>(work: Promise<T>, ms: number, text: string) => Promise<T>;
}

/** How the sequence ended; a failure of a step rejects instead. */
type WakeReadOutcome = 'cancelled' | 'asleep' | 'read' | 'unread';

export async function wakeThenRead(plan: WakeReadPlan): Promise<WakeReadOutcome> {
  const bound = plan.bound ?? withTimeout;
  const CANCELLED = Symbol('cancelled');
  async function tryStep(step: WakeReadStep): Promise<boolean | typeof CANCELLED> {
    for (let attempt = 1; ; attempt++) {
      const ok = await bound(step.run(), step.timeoutMs, step.timeoutText);
      if (plan.cancelled()) return CANCELLED;
      if (ok || attempt >= step.attempts) return ok;
      await sleep(step.retryPauseMs);
      if (plan.cancelled()) return CANCELLED;
    }
  }
  await plan.beforeWake?.();
  if (plan.cancelled()) return 'cancelled';
  const awake = await tryStep(plan.wake);
  if (awake === CANCELLED) return 'cancelled';
  if (!awake) return 'asleep';
  plan.onReading?.();
  const read = await tryStep(plan.read);
  if (read === CANCELLED) return 'cancelled';
  return read ? 'read' : 'unread';
}
