// The measured quantities of each sensor type, in the order of the device's
// quantity index. `sensor.data[i]` and the keyed record `sensor.<quantity>` of
// the parameter tree, the field catalogue's sensor fields and the engine's
// sensor instructions all count by this list.
import { Command } from '../codec/commands';
import { DeviceType } from './deviceTypes';

export const sensor_quantities: Readonly<Record<number, readonly string[]>> = Object.freeze({
  [DeviceType.Sht3x]: ['temp', 'humi'],
  [DeviceType.Soil]: ['temp', 'humi'],
  [DeviceType.Pm2510]: ['pm25', 'pm10', 'temp', 'humi'],
  [DeviceType.Ds18b20]: ['temp'],
  [DeviceType.Pt100]: ['temp'],
  [DeviceType.Bh1750]: ['light'],
  [DeviceType.Kyi2c]: ['pressure'],
  [DeviceType.InfraredRect]: ['trigger'],
  [DeviceType.InfraredCircle]: ['trigger'],
  [DeviceType.WaterLeak]: ['trigger'],
  [DeviceType.DoorMagnet]: ['door_status'],
  [DeviceType.Ch2o]: ['ch2o'],
  [DeviceType.Distance]: ['distance'],
  [DeviceType.AirIntegrated]: ['temp', 'humi', 'tvoc', 'pressure', 'co2', 'pm25', 'hcho'],
  [DeviceType.ResidualChlorine]: ['temp', 'ph', 'hclo', 'residual_chlorine'],
  [DeviceType.VYT]: ['accel_x', 'accel_y', 'accel_z', 'roll', 'pitch'],
});

const quantitiesOf = (type: unknown): readonly string[] => {
  const t = Number(type);
  return Object.prototype.hasOwnProperty.call(sensor_quantities, t) ? sensor_quantities[t] : [];
};

export const sensor_quantity_count = (type: unknown): number => quantitiesOf(type).length;

export function sensor_quantity_at(type: unknown, index: number): string | null {
  return quantitiesOf(type)[index] ?? null;
}

export function sensor_quantity_index(type: unknown, key: string | null | undefined): number {
  if (!key) return -1;
  return quantitiesOf(type).indexOf(key);
}

const KEYED_PARAM = /^sensor\.([A-Za-z0-9_]+)\.(up|down|vtp|k|b|value)$/;

/**
 * A quantity's setting lives in its keyed record (`sensor.temp.k`) and in its
 * list entry (`sensor.data[0].k`) alike: the list path of a keyed one, null for any other path.
 */
export function sensorListPath(type: unknown, path: string): string | null {
  const m = KEYED_PARAM.exec(path);
  const index = m ? sensor_quantity_index(type, m[1]) : -1;
  return m && index >= 0 ? `sensor.data[${index}].${m[2]}` : null;
}

// The command that writes a sensor's calibration value of this key, null for none.
export type SensorParamKey = 'up' | 'down' | 'vtp' | 'k' | 'b' | 'value';

export function sensor_param_instruction(key: string): Command | null {
  switch (key) {
    case 'up':
    case 'down':
      return Command.UpDown;
    case 'k':
    case 'b':
      return Command.Liner;
    case 'vtp':
      return Command.Bias;
    default:
      return null;
  }
}
