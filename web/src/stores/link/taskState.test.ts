import { describe, expect, it } from 'vitest';
import { DeviceType } from '../../devices/deviceTypes';
import { bindProgress, heartbeatIntervalForType, normalizeHeartbeatSeconds, progressPercent } from './taskState';

describe('progress', () => {
  it('reports 1/4, 1/2, 3/4 as 25, 49, 74 and ignores an empty total', () => {
    const engine = { cb: null as null | ((p: { completed: number; total: number }) => void) };
    const task = { value: null as number | null };
    const init = { value: null as number | null };
    const unbind = bindProgress({ set_progress_callback: (cb) => (engine.cb = cb) }, task, init);
    const seen: (number | null)[] = [];
    for (const [completed, total] of [[1, 4], [1, 2], [3, 4], [0, 0], [1, 4]]) {
      engine.cb!({ completed, total });
      seen.push(task.value);
    }
    expect(seen).toEqual([25, 49, 74, 74, 74]);
    expect(init.value).toBe(74);
    unbind();
    expect(engine.cb).toBeNull();
  });

  it('stays at or below 98 until the task sets 100', () => {
    expect(progressPercent(10, 10, 0)).toBe(98);
    expect(progressPercent(12, 10, 0)).toBe(98);
    expect(progressPercent(-1, 10, 7)).toBe(7);
  });
});

describe('heartbeat', () => {
  it.each([
    [DeviceType.RtuHek, 1000],
    [DeviceType.Sht3x, 1000],
    [55, 1000],
    [DeviceType.Soil, 2000],
    [DeviceType.Distance, 5000],
    [DeviceType.Bh1750, 6000],
    [DeviceType.Dtu, 5000],
    [999, 5000],
  ])('type %d beats every %d ms', (type, ms) => {
    expect(heartbeatIntervalForType(type)).toBe(ms);
  });

  it.each([
    [0.2, 1],
    [99, 40],
    ['  ', 5],
    [undefined, 5],
    ['12', 5],
    [Number.NaN, 5],
  ])('the heartbeat setting %j reads as %d s', (value, seconds) => {
    expect(normalizeHeartbeatSeconds(value)).toBe(seconds);
  });
});
