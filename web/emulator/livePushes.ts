// What a device sends on its own while it runs: status payloads (DataPush) and
// measured values (SensorData). The payloads are written out byte for byte from
// the device's report formats; the feed updates the device's own store as well,
// so a heartbeat read in between answers the same state the last push showed.
import { Code } from './codes';
import type { EmulatedDevice } from './device';
import { f32, type Bytes } from './model';

/** A smoke detector's alarm report, with its length byte: type 10, event packet, alarm on, battery full. */
export const SMOKE_ALARM_PUSH: readonly number[] = Object.freeze([0x09, 0x0a, 0x01, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00]);

/**
 * The status packet of the 12 V board (type 19) in a heartbeat: AI1 4000 µA, AV1 5000 mV,
 * DI1 closed, DI2 open, output 1 on, output 2 off, supply 1200 × 10 mV; every event flag clear.
 */
export const RTU_12V_HEARTBEAT: readonly number[] = Object.freeze([
  0x13, 0x00, // type, heartbeat
  0x00, 0x0f, 0xa0, // AI1 flags, current
  0x00, 0x13, 0x88, // AV1 flags, voltage
  0x00, 0x01, 0x00, 0x00, // DI1, DI2
  0x00, 0x01, 0x00, 0x00, // outputs 1, 2
  0x04, 0xb0, // supply
]);

/** The same board reporting an event: AI1 above its upper limit at 20.5 mA. */
export const RTU_12V_AI1_HIGH_EVENT: readonly number[] = Object.freeze([
  0x13, 0x01,
  0x01, 0x50, 0x14,
  0x00, 0x13, 0x88,
  0x00, 0x01, 0x00, 0x00,
  0x00, 0x01, 0x00, 0x00,
  0x04, 0xb0,
]);

/** A sensor's measured value as it travels: its type byte and a big-endian float. */
export const sensorValueBytes = (devType: number, value: number): Bytes => [devType & 0xff, ...f32(value)];

export class LiveFeed {
  /** Frames sent so far. */
  sent = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  /** The sensor values the device started with, around which `tick` moves them. */
  private base: number[] | null = null;

  constructor(private readonly device: EmulatedDevice) {}

  /** A status payload, remembered as the answer to the next heartbeat read. */
  pushStatus(payload: readonly number[]): void {
    const bytes = [...payload];
    // A length-prefixed payload is kept as the bare packet that a read answers.
    const bare = bytes.length > 1 && bytes[0] === bytes.length - 1 ? bytes.slice(1) : bytes;
    this.device.model.set(Code.DataPush, 0, bare);
    this.device.report(Code.DataPush, bytes);
    this.sent += 1;
  }

  /**
   * Measured values, one per quantity in the device's order. Each becomes the
   * quantity's stored value; the first also leaves as an unasked report.
   */
  pushSensorValues(values: readonly number[]): void {
    const type = this.device.model.devType;
    values.forEach((value, index) => this.device.model.set(Code.SensorData, index, sensorValueBytes(type, value)));
    if (values.length > 0) {
      this.device.report(Code.SensorData, sensorValueBytes(type, values[0]));
      this.sent += 1;
    }
  }

  /**
   * One step of a running device whose readings move: a sensor's values drift
   * around the stored ones, a status payload's low value byte (the first analog
   * reading of an RTU) steps through 0..255.
   */
  tick(count: number): void {
    const model = this.device.model;
    if (model.knows(Code.SensorData)) {
      this.base ??= (model.read(Code.SensorData, 0) ?? []).map((bytes) => new DataView(Uint8Array.from(bytes.slice(1, 5)).buffer).getFloat32(0, false));
      this.pushSensorValues(this.base.map((v, i) => Math.round((v + Math.sin((count + i) / 7)) * 1000) / 1000));
      return;
    }
    if (model.knows(Code.DataPush)) {
      const current = model.read(Code.DataPush, 0)?.[0];
      if (!current || current.length < 5) return;
      const next = [...current];
      next[4] = count & 0xff;
      this.pushStatus(next);
    }
  }

  /** Calls `next` every `ms` milliseconds with the running count, until stopped. */
  every(ms: number, next: (count: number) => void): void {
    this.stop();
    let count = 0;
    this.timer = setInterval(() => next(count++), ms);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }
}
