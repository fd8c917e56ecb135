// Probe calibration of the residual-chlorine sensor: the request and answer
// payloads, and the operation that waits for the device's verdict.
import { DeviceType } from '../../devices/deviceTypes';
import { Command } from '../../codec/commands';
import { build_frame } from '../frame';
import type { OperationHost } from './host';
import { getSensorRealtimeTimeoutMs } from '../timeouts';
import { get_last_save_error_message } from './replyErrors';

export const sensor_calibration_operations = Object.freeze(['reset', 'zero', 'slope', 'temperature', 'ph'] as const);

const CALIBRATION_MIN_TIMEOUT_MS = 10000;
const TEMPERATURE_MAX = 6553.5;
const PH_MAX = 14;

/** The engine as the calibration sees it. */
export interface SensorCalibrationHost extends OperationHost {
  /** The device's verdict on the waiting calibration; the receive path fills it in. */
  last_sensor_calibration_result: boolean | null;
}

export function build_sensor_calibration_payload(type: unknown, operation: unknown, value: unknown): number[] {
  if (Number(type) !== DeviceType.ResidualChlorine || !Number.isInteger(operation) || (operation as number) < 0 || (operation as number) > 4) {
    throw new Error('Invalid sensor calibration operation');
  }
  const op = operation as number;
  const v = typeof value === 'number' ? value : Number.NaN;
  if (!Number.isFinite(v) || !Number.isFinite(Math.fround(v))) throw new Error('Invalid sensor calibration value');
  if ((op >= 2 && v < 0) || (op === 4 && v > PH_MAX) || (op === 3 && v > TEMPERATURE_MAX)) {
    throw new Error('Calibration value outside probe range');
  }
  // Reset and zero take no reference value, whatever the caller passed.
  const sent = op <= 1 ? 0 : v;
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, sent, false);
  return [DeviceType.ResidualChlorine, op, view.getUint8(0), view.getUint8(1), view.getUint8(2), view.getUint8(3)];
}

/** The device's verdict for that operation, or null when the bytes are not its answer. */
export function parse_sensor_calibration_reply(bytes: ArrayLike<number>, operation: number): boolean | null {
  if (!bytes || bytes.length !== 6) return null;
  const ok =
    bytes[0] === DeviceType.ResidualChlorine && bytes[1] === operation && bytes[2] === 0 && bytes[3] === 0 && bytes[4] === 0;
  if (!ok || (bytes[5] !== 0 && bytes[5] !== 1)) return null;
  return bytes[5] === 1;
}

export function calibrationTimeoutMs(host: Pick<OperationHost, 'protocol_param'>, operation: number): number {
  return Math.max(CALIBRATION_MIN_TIMEOUT_MS, getSensorRealtimeTimeoutMs(host.protocol_param.uart) * (operation === 0 ? 2 : 1));
}

export function calibrate_sensor(host: SensorCalibrationHost, operation: number, value: number): Promise<boolean> {
  return host.runProtocolOperation(async () => {
    const payload = build_sensor_calibration_payload(host.protocol_param.info?.dev_type, operation, value);
    const heartbeatWasActive = await host.heartbeat.suspendHeartbeatForForegroundOp();
    try {
      host.queue.clear_pipeline();
      host.last_sensor_calibration_result = null;
      host.queue.push_command({
        buff: build_frame(Command.SensorCalibration, payload),
        sent_command: [Command.SensorCalibration],
        description: ['探头校准'],
        timeout_ms: calibrationTimeoutMs(host, operation),
        max_retries: 0,
        reply_matcher: { kind: 'sensor-calibration', cmd: Command.SensorCalibration, operation },
      });
      const ok = await host.queue.process_queue({ silent: true });
      if (!ok) throw new Error(get_last_save_error_message(host) ?? 'Sensor calibration timed out');
      return host.last_sensor_calibration_result === true;
    } finally {
      if (heartbeatWasActive) host.heartbeat.start_heartbeat();
    }
  });
}
