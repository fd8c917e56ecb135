// Runs whole device operations strictly one after another. The time limit covers
// only the wait for a turn: a started operation always runs to its own end.

const OPERATION_TURN_TIMEOUT_MS = 30000;
export const OPERATION_CANCELLED = 'protocol operation cancelled';
const OPERATION_QUEUE_TIMEOUT = 'protocol operation queue timeout';

export class ProtocolOperationQueue {
  private tail: Promise<unknown> = Promise.resolve();
  private readonly waiting = new Set<(error: Error) => void>();
  private reservations = 0;

  get pending(): boolean {
    return this.reservations > 0;
  }

  run<T>(operation: () => Promise<T> | T, timeoutMs = OPERATION_TURN_TIMEOUT_MS): Promise<T> {
    this.reservations += 1;
    let cancelled = false;
    let started = false;
    let rejectCaller: (error: Error) => void = () => {};
    const cancelRejection = new Promise<never>((_, reject) => {
      rejectCaller = reject;
    });
    // The caller may already have its result from the step; keep the spare rejection quiet.
    cancelRejection.catch(() => {});

    const cancel = (error: Error) => {
      if (started || cancelled) return;
      cancelled = true;
      rejectCaller(error);
    };
    this.waiting.add(cancel);
    const timer = setTimeout(() => cancel(new Error(OPERATION_QUEUE_TIMEOUT)), timeoutMs);

    const step = this.tail.then(async () => {
      if (cancelled) throw new Error(OPERATION_CANCELLED);
      started = true;
      clearTimeout(timer);
      this.waiting.delete(cancel);
      return operation();
    });
    this.tail = step.catch(() => {});

    return Promise.race([step, cancelRejection]).finally(() => {
      clearTimeout(timer);
      this.waiting.delete(cancel);
      this.reservations -= 1;
    });
  }

  cancelPending(): void {
    for (const cancel of [...this.waiting]) cancel(new Error(OPERATION_CANCELLED));
  }
}
