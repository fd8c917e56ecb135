import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bytesToHex } from '../frame';
import { finish, makeOperationEngine, outcome } from '../../../tests/support/protocol/operationFixture';
import { build_sensor_calibration_payload, calibrationTimeoutMs, parse_sensor_calibration_reply } from './sensorCalibration';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('calibration payloads', () => {
  it.each<[number, number, number, string]>([
    [49, 2, 1.5, '31 02 3F C0 00 00'],
    [49, 0, 7, '31 00 00 00 00 00'],
    [49, 1, 3, '31 01 00 00 00 00'],
    [49, 4, 14, '31 04 41 60 00 00'],
    [49, 3, 6553.5, '31 03 45 CC CC 00'],
  ])('type %i operation %i value %d gives %s', (type, op, value, hex) => {
    expect(bytesToHex(build_sensor_calibration_payload(type, op, value))).toBe(hex);
  });

  it.each<[unknown, unknown, unknown, string]>([
    [48, 2, 1, 'Invalid sensor calibration operation'],
    [49, 5, 1, 'Invalid sensor calibration operation'],
    [49, 1.5, 1, 'Invalid sensor calibration operation'],
    [49, 2, Number.NaN, 'Invalid sensor calibration value'],
    [49, 2, 1e39, 'Invalid sensor calibration value'],
    [49, 4, 15, 'Calibration value outside probe range'],
    [49, 2, -0.1, 'Calibration value outside probe range'],
    [49, 3, 6553.6, 'Calibration value outside probe range'],
  ])('type %s operation %s value %s fails: %s', (type, op, value, message) => {
    expect(() => build_sensor_calibration_payload(type, op, value)).toThrow(message);
  });

  it.each<[number[], number, boolean | null]>([
    [[49, 2, 0, 0, 0, 1], 2, true],
    [[49, 2, 0, 0, 0, 0], 2, false],
    [[49, 3, 0, 0, 0, 1], 2, null],
    [[49, 2, 0, 0, 0, 2], 2, null],
    [[49, 2, 0, 0, 1], 2, null],
  ])('reads the answer %j for operation %i as %s', (bytes, op, expected) => {
    expect(parse_sensor_calibration_reply(bytes, op)).toBe(expected);
  });

  it.each([
    [1, 3000, 2000, 10000],
    [0, 3000, 2000, 11600],
    [2, 0, 0, 10000],
  ])('operation %i with waits %i + %i allows %i ms', (op, power, wait, expected) => {
    const f = makeOperationEngine('residual_chlorine');
    f.engine.protocol_param.uart.power_wait_time = power;
    f.engine.protocol_param.uart.wait_delay = wait;
    expect(calibrationTimeoutMs(f.engine, op)).toBe(expected);
  });
});

describe('probe calibration', () => {
  it('sends the request and answers the device verdict, also after a bare acknowledgement', async () => {
    const f = makeOperationEngine('residual_chlorine');
    f.device.calibration.acknowledgeFirst = true;
    expect(await finish(f.engine.calibrate_sensor(2, 1.5))).toBe(true);
    expect(f.sentHex()).toEqual(['CE DE 55 31 02 3F C0 00 00 99 EC ED']);
    expect(f.device.calibration.requests).toEqual([[2, 1.5]]);
    f.device.calibration.result = 0;
    expect(await finish(f.engine.calibrate_sensor(1, 0))).toBe(false);
  });

  it.each<[string, (f: ReturnType<typeof makeOperationEngine>) => void, string]>([
    ['no answer', (f) => (f.device.calibration.noAnswer = true), 'Sensor calibration timed out'],
    ['a busy device', (f) => f.device.faults.busy(0x55), '探头校准 busy'],
  ])('fails on %s', async (_name, arrange, message) => {
    const f = makeOperationEngine('residual_chlorine');
    (f.engine as { translate: unknown }).translate = (key: string, p?: Record<string, unknown>) =>
      ({
        'config.save_error_busy': 'busy',
        'config.save_error_field_detail': `${p?.field} ${p?.reason}`,
      })[key] ?? key;
    arrange(f);
    const result = await outcome(f.engine.calibrate_sensor(0, 0));
    expect(result.error).toBe(message);
  });

  it('refuses a device that is not the residual-chlorine sensor before sending', async () => {
    const f = makeOperationEngine('sht3x');
    expect((await outcome(f.engine.calibrate_sensor(2, 1))).error).toBe('Invalid sensor calibration operation');
    expect(f.transport.sent).toHaveLength(0);
  });
});
