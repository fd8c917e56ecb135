// One request at a time on the link. A generation number makes every request
// queued before a restart or a lost link fail instead of running against a unit
// whose state changed.
import { PrivateProtocolDisconnectedError, PrivateProtocolRestartError } from './sessionRecords';

export function createRequestQueue(connected: () => boolean) {
  let generation = 0;
  let tail: Promise<unknown> = Promise.resolve();

  function enqueue<T>(work: () => Promise<T>): Promise<T> {
    const queuedIn = generation;
    const run = tail.then(() => {
      if (queuedIn !== generation) throw new PrivateProtocolRestartError();
      if (!connected()) throw new PrivateProtocolDisconnectedError();
      return work();
    });
    tail = run.catch(() => undefined);
    return run;
  }

  /** Every request queued so far fails when its turn comes; the queue starts empty. */
  function abandon(): void {
    generation++;
    tail = Promise.resolve();
  }

  return { enqueue, abandon };
}
