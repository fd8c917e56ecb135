import { describe, expect, it, vi } from 'vitest';
import { DeviceType } from '../../devices/deviceTypes';
import { ChannelScanViewBuffer, type ChannelScanResult, type ChannelScanViews } from './channelScanViews';
import { bindProgress, heartbeatIntervalForType, normalizeHeartbeatSeconds, progressPercent } from './taskState';
import { comPortKey, findListedPort } from './helpers';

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

describe('channel-scan views', () => {
  const result = (channel: number, sf: number, rssiAvg: number): ChannelScanResult => ({
    frameType: 'result',
    round: 1,
    channel,
    sf,
    rssiAvg,
    raw: [],
  });

  it('publishes a burst once, keeps the last 96 results and averages per pair rounding halves up', () => {
    vi.useFakeTimers();
    try {
      const published: ChannelScanViews[] = [];
      const buffer = new ChannelScanViewBuffer((v) => published.push(v));
      buffer.add(result(3, 7, -100));
      buffer.add(result(3, 7, -91));
      for (let i = 0; i < 18; i++) buffer.add(result(i % 8, 8, -80));
      vi.advanceTimersByTime(79);
      expect(published).toHaveLength(0);
      vi.advanceTimersByTime(1);
      expect(published).toHaveLength(1);
      expect(published[0].history['3-7'].rssiAvg).toBe(-95);
      expect(published[0].latest['3-7'].rssiAvg).toBe(-91);
      expect(published[0].results).toHaveLength(20);

      for (let i = 0; i < 77; i++) buffer.add(result(1, 9, -i));
      vi.advanceTimersByTime(80);
      const last = published[published.length - 1];
      expect(last.results).toHaveLength(96);
      expect(last.results[0].rssiAvg).toBe(-91);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('store helpers', () => {
  it.each([
    ['usb serial device (COM7)', 'COM7'],
    [' com12 ', 'COM12'],
    ['/dev/ttyUSB0', '/DEV/TTYUSB0'],
    ['', ''],
  ])('port key of %j is %j', (name, key) => {
    expect(comPortKey(name)).toBe(key);
  });

  it('finds a port by its COM number in the listed spelling', () => {
    expect(findListedPort('usb serial device (COM7)', ['COM3', 'COM7'])).toBe('COM7');
    expect(findListedPort('COM9', ['COM3'])).toBeNull();
  });
});
