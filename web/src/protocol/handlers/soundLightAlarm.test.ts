import { describe, expect, it } from 'vitest';
import { parse_sound_light_alarm_status } from './soundLightAlarm';
import { hex } from './testContext';

const STATUS = hex('36 01 01 01 00 00 00 00 00 00 02 01 00 00 64');

describe('parse_sound_light_alarm_status', () => {
  it('decodes the status with or without its length byte', () => {
    const parsed = parse_sound_light_alarm_status([0x0f, ...STATUS]);
    expect(parsed?.payload).toEqual(STATUS);
    expect(parsed?.status).toEqual({
      alarm: 1,
      battery: 100,
      channels: {
        white: { source: 1, actual: 1 },
        blue: { source: 0, actual: 0 },
        green: { source: 0, actual: 0 },
        yellow: { source: 0, actual: 0 },
        red: { source: 2, actual: 1 },
        buzzer: { source: 0, actual: 0 },
      },
    });
    expect(parse_sound_light_alarm_status(STATUS)?.status.alarm).toBe(1);
  });

  it.each([
    ['a blue source of 3', STATUS.map((b, i) => (i === 4 ? 3 : b))],
    ['an actual of 2', STATUS.map((b, i) => (i === 3 ? 2 : b))],
    ['an alarm of 2', STATUS.map((b, i) => (i === 1 ? 2 : b))],
    ['another device type', STATUS.map((b, i) => (i === 0 ? 0x35 : b))],
    ['14 bytes', STATUS.slice(0, 14)],
    ['16 bytes without a length byte', [...STATUS, 0]],
  ])('refuses %s', (_name, bytes) => {
    expect(parse_sound_light_alarm_status(bytes)).toBeUndefined();
  });
});
