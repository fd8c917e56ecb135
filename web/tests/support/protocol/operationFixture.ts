// Helpers for running whole device operations against the emulator with fake
// timers. The heartbeat is a repeating timer, so "run every timer" never ends
// once it runs: time is advanced in steps until the operation settles instead.
import { vi } from 'vitest';
import { frameParts } from '../../../src/protocol/frame';
import type { OperationProgress } from '../../../src/protocol/types';
import { makeEngine } from './engineFixture';

export async function finish<T>(promise: Promise<T>, stepMs = 50, limitMs = 400000): Promise<T> {
  let done = false;
  promise.then(
    () => (done = true),
    () => (done = true),
  );
  for (let t = 0; !done && t < limitMs && vi.isFakeTimers(); t += stepMs) await vi.advanceTimersByTimeAsync(stepMs);
  return promise;
}

/** The outcome of a promise as a value, so a rejection can be compared in a table. */
export async function outcome<T>(promise: Promise<T>): Promise<{ value?: T; error?: string }> {
  try {
    return { value: await finish(promise) };
  } catch (error) {
    return { error: (error as Error).message };
  }
}

export function makeOperationEngine(...args: Parameters<typeof makeEngine>) {
  const f = makeEngine(...args);
  const progress: OperationProgress[] = [];
  f.engine.set_progress_callback((p) => progress.push(p));
  /** The requests the device received as (command, data). */
  const requests = () => f.device.requests.map((frame) => frameParts(frame));
  /** The read targets of every request (plain and batched), as [instruction, index]. */
  const reads = () => {
    const out: [number, number][] = [];
    for (const { cmd, data } of requests()) {
      if (cmd === 0x02) out.push([data[0], data[1]]);
      if (cmd === 0xff) for (let i = 1; i + 2 < data.length && data[i] === 0x02; i += 3) out.push([data[i + 1], data[i + 2]]);
    }
    return out;
  };
  return { ...f, progress, requests, reads };
}
