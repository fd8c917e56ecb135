import { describe, expect, it } from 'vitest';
import { parse_sound_light_alarm_status, apply_sound_light_alarm_status } from '@/protocol/handlers/soundLightAlarm';
import { alarmBadgeText, alarmRows } from './alarmPanel';

const STATUS = [0x36, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0xff];

describe('sound-and-light alarm rows', () => {
  it('reads the example status: blue on by an external trigger, buzzer on by the platform', () => {
    const parsed = parse_sound_light_alarm_status(STATUS);
    const sensor: Record<string, unknown> = {};
    apply_sound_light_alarm_status(sensor, parsed!.status);
    expect(alarmRows(sensor).map((r) => [r.channel, r.state, r.source])).toEqual([
      ['white', 0, 0], ['blue', 1, 1], ['green', 0, 0], ['yellow', 0, 0], ['red', 0, 0], ['buzzer', 1, 2],
    ]);
  });

  it.each<[string, unknown, 0 | 1 | null, 0 | 1 | 2 | null]>([
    ['actual wins over value', { actual: 1, value: 0, source: 2 }, 1, 2],
    ['value when actual is missing', { value: 1, source: 1 }, 1, 1],
    ['value when actual is null', { actual: null, value: 0, source: 0 }, 0, 0],
    ['an out-of-range state is unknown, not the fallback', { actual: 2, value: 1 }, null, null],
    ['a text state is unknown', { actual: '1', source: '2' }, null, null],
    ['source 3 is unknown', { actual: 0, source: 3 }, 0, null],
    ['no entry at all', undefined, null, null],
  ])('%s', (_name, entry, state, source) => {
    const [white] = alarmRows(entry === undefined ? {} : { white: entry });
    expect([white.state, white.source]).toEqual([state, source]);
  });

  it('survives a missing or odd sensor tree', () => {
    for (const sensor of [null, undefined, 5, 'x', []]) expect(alarmRows(sensor).every((r) => r.state === null)).toBe(true);
  });
});

describe('alarm heartbeat badge', () => {
  const now = 1_700_000_000_000;
  it.each<[string, Parameters<typeof alarmBadgeText>[0], string]>([
    ['disabled', { now, nextHeartbeatStatus: 'disabled', nextHeartbeatAt: now + 5000 }, 'Off'],
    ['countdown rounds up', { now, nextHeartbeatAt: now + 1200, lastHeartbeatTs: now - 500 }, '2s'],
    ['unknown schedule', { now, nextHeartbeatStatus: 'unknown', lastHeartbeatTs: now - 5000 }, '--'],
    ['no heartbeat yet', { now, nextHeartbeatAt: null, lastHeartbeatTs: 0 }, '--'],
    ['age in seconds', { now, lastHeartbeatTs: now - 59_900 }, '59s'],
    ['age in minutes', { now, lastHeartbeatTs: now - 3_599_000 }, '59m'],
    ['age in hours', { now, lastHeartbeatTs: now - 7_300_000 }, '2h'],
    ['never negative', { now, lastHeartbeatTs: now + 4000 }, '0s'],
  ])('%s', (_name, clock, text) => {
    expect(alarmBadgeText(clock, 'Off')).toBe(text);
  });
});
