import { describe, expect, it } from 'vitest';
import {
  INVALID_RESPONSE,
  LIFECYCLE_FIELDS,
  formatField,
  formatSeconds,
  runLifecycleStatistics,
  type LifecycleStats,
  type StatsLink,
} from './lifecycleStats';

const STATS: LifecycleStats = {
  txCount: 1520, txTimeoutCount: 3, rxCount: 41, joinAttemptCount: 7, joinSuccessCount: 6,
  activeTimeS: 90061, lowPowerTimeS: 0, hardwareResetCount: 2, softwareResetCount: 5,
  watchdogResetCount: 1, factoryResetCount: 0, clearCount: 9, reserved: 0xabcd,
};

function link(connected: boolean, answer: () => Promise<LifecycleStats | null>): StatsLink & { calls: boolean[] } {
  const calls: boolean[] = [];
  return {
    calls,
    connected: () => connected,
    lifecycleStatistics: (clear) => {
      calls.push(clear);
      return answer();
    },
  };
}

describe('lifecycle statistics display', () => {
  it.each([
    [0, '0s (0d 0h 0m 0s)'],
    [59, '59s (0d 0h 0m 59s)'],
    [3600, '3600s (0d 1h 0m 0s)'],
    [86399, '86399s (0d 23h 59m 59s)'],
    [90061, '90061s (1d 1h 1m 1s)'],
    [0xffffffff, '4294967295s (49710d 6h 28m 15s)'],
  ])('%i seconds read as %s', (seconds, text) => {
    expect(formatSeconds(seconds)).toBe(text);
  });

  it('shows twelve fields in record order, times with their breakdown, never the reserved word', () => {
    expect(LIFECYCLE_FIELDS.map((f) => f.key)).toEqual([
      'txCount', 'txTimeoutCount', 'rxCount', 'joinAttemptCount', 'joinSuccessCount', 'activeTimeS',
      'lowPowerTimeS', 'hardwareResetCount', 'softwareResetCount', 'watchdogResetCount', 'factoryResetCount', 'clearCount',
    ]);
    const shown = LIFECYCLE_FIELDS.map((f) => formatField(STATS, f.key, f.time));
    expect(shown).toEqual(['1520', '3', '41', '7', '6', '90061s (1d 1h 1m 1s)', '0s (0d 0h 0m 0s)', '2', '5', '1', '0', '9']);
  });
});

describe('lifecycle statistics operation', () => {
  it('asks the serial device when both links are up, Bluetooth only when serial is down', async () => {
    const serial = link(true, async () => STATS);
    const ble = link(true, async () => null);
    expect(await runLifecycleStatistics(serial, ble, true)).toEqual({ kind: 'record', stats: STATS });
    expect([serial.calls, ble.calls]).toEqual([[true], []]);

    const serialDown = link(false, async () => STATS);
    expect((await runLifecycleStatistics(serialDown, ble, false)).kind).toBe('failed');
    expect([serialDown.calls, ble.calls]).toEqual([[], [false]]);
  });

  it('does nothing but report when no link is up', async () => {
    const serial = link(false, async () => STATS);
    const ble = link(false, async () => STATS);
    expect(await runLifecycleStatistics(serial, ble, false)).toEqual({ kind: 'notConnected' });
    expect([...serial.calls, ...ble.calls]).toEqual([]);
  });

  it.each<[string, () => Promise<LifecycleStats | null>, string]>([
    ['an answer of nothing', async () => null, INVALID_RESPONSE],
    ['a session error', async () => { throw new Error('Device not connected'); }, 'Device not connected'],
  ])('%s is a failure', async (_name, answer, text) => {
    const outcome = await runLifecycleStatistics(link(true, answer), link(false, answer), false);
    expect(outcome.kind).toBe('failed');
    expect(outcome.kind === 'failed' && (outcome.error as Error).message).toBe(text);
  });
});
