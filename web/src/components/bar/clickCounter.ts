// Counts clicks that follow each other within a pause; reaching the threshold fires once and starts over.
interface ClickCounter {
  click(): void;
  readonly count: number;
  dispose(): void;
}

export function createClickCounter(threshold: number, resetMs: number, onReach: () => void): ClickCounter {
  let count = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const clearTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    click() {
      count++;
      clearTimer();
      timer = setTimeout(() => {
        timer = null;
        count = 0;
      }, resetMs);
      if (count >= threshold) {
        count = 0;
        onReach();
      }
    },
    get count() {
      return count;
    },
    dispose: clearTimer,
  };
}
