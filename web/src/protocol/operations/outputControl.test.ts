import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Command } from '../../codec/commands';
import { finish, makeOperationEngine, outcome } from '../../../tests/support/protocol/operationFixture';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('output control', () => {
  it('switches an RTU output and takes the state the device reports', async () => {
    const f = makeOperationEngine('rtu_haq');
    expect(await finish(f.engine.rtu_relay_control(1, 1))).toBe(true);
    expect(f.sentHex()).toEqual(['CE DE B5 01 01 00 00 B5 EC ED']);
    expect(f.device.model.get(Command.RtuRelayCtrl, 1)).toEqual([1, 0, 1, 0]);
  });

  it('reads the state back when the device only acknowledges', async () => {
    const f = makeOperationEngine('rtu_hek');
    f.device.outputs.replyMode = 'ack';
    expect(await finish(f.engine.rtu_relay_control(1, 1))).toBe(true);
    expect(f.sentHex()).toEqual(['CE DE B5 01 01 00 00 B5 EC ED', 'CE DE 02 B5 01 B6 EC ED']);
  });

  it.each<[string, string, (f: ReturnType<typeof makeOperationEngine>) => void, number, number, string]>([
    ['rtu_haq', 'an output the type lacks', () => {}, 2, 1, 'Invalid output channel or action'],
    ['rtu_haq', 'an unknown action', () => {}, 0, 6, 'Invalid output channel or action'],
    ['sht3x', 'a sensor', () => {}, 0, 1, 'Invalid output channel or action'],
    ['rtu_haq', 'a stuck relay', (f) => (f.device.outputs.stuck = true), 1, 1, 'Output state does not match requested state'],
    ['rtu_haq', 'an unanswered toggle', (f) => (f.device.outputs.replyMode = 'silent'), 1, 2, 'Output execution result unknown'],
    ['rtu_haq', 'a refused write', (f) => f.device.faults.answerError(Command.RtuRelayCtrl, 14, 1), 1, 1, 'Output control failed'],
  ])('%s: %s fails', async (profile, _name, arrange, channel, action, message) => {
    const f = makeOperationEngine(profile);
    (f.engine as { translate: unknown }).translate = (key: string) => key;
    arrange(f);
    expect((await outcome(f.engine.rtu_relay_control(channel, action))).error).toBe(message);
    if (message === 'Invalid output channel or action') expect(f.transport.sent).toHaveLength(0);
  });

  it('switches the buzzer of the sound-and-light alarm', async () => {
    const f = makeOperationEngine('sound_light_alarm');
    expect(await finish(f.engine.rtu_relay_control(5, 1))).toBe(true);
    expect((f.engine.protocol_param.sensor.buzzer as { actual: number }).actual).toBe(1);
  });
});
