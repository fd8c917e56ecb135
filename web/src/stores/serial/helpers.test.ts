import { describe, expect, it, vi } from 'vitest';
import { ChannelScanViewBuffer, type ChannelScanResult, type ChannelScanViews } from './channelScanViews';
import { comPortKey, findListedPort } from './helpers';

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
