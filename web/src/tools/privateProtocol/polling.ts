// Collection at an interval: one cycle after the other, the next one armed
// only when the last has ended. A failed cycle stops the polling and says why;
// a token makes a cycle that outlives a stop (or a stop and a new start) end
// without arming another.
import type { Ref } from 'vue';
import { asError } from './sessionRecords';

interface PollerDeps {
  polling: Ref<boolean>;
  intervalMs(): number;
  cycle(): Promise<unknown>;
  onFailure(text: string): void;
}

export function createPoller(deps: PollerDeps) {
  let token = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;

  function schedule(own: number): void {
    if (!deps.polling.value || own !== token) return;
    timer = setTimeout(() => {
      timer = null;
      void run(own);
    }, deps.intervalMs());
  }

  async function run(own: number): Promise<void> {
    try {
      await deps.cycle();
    } catch (error) {
      if (deps.polling.value && own === token) {
        deps.onFailure(asError(error).message);
        stop();
      }
    }
    schedule(own);
  }

  function start(): void {
    deps.polling.value = true;
    void run(++token);
  }

  function stop(): void {
    deps.polling.value = false;
    token++;
    if (timer) clearTimeout(timer);
    timer = null;
  }

  return { start, stop };
}
