import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createClickCounter } from './clickCounter';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('version click counter', () => {
  it('seven clicks each within 5 s fire once and start over', () => {
    const onReach = vi.fn();
    const counter = createClickCounter(7, 5000, onReach);
    for (let i = 0; i < 7; i++) {
      counter.click();
      vi.advanceTimersByTime(4999);
    }
    expect(onReach).toHaveBeenCalledTimes(1);
    expect(counter.count).toBe(0);
  });

  it('six clicks, a 5 s pause and one more leave the counter at 1', () => {
    const onReach = vi.fn();
    const counter = createClickCounter(7, 5000, onReach);
    for (let i = 0; i < 6; i++) counter.click();
    vi.advanceTimersByTime(5000);
    counter.click();
    expect(counter.count).toBe(1);
    expect(onReach).not.toHaveBeenCalled();
  });

  it('dispose cancels the pending reset', () => {
    const counter = createClickCounter(7, 5000, vi.fn());
    counter.click();
    counter.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});
