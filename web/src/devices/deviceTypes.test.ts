import { describe, expect, it } from 'vitest';
import {
  DeviceType,
  DeviceTypeMeta,
  detectDeviceTypeFromModel,
  deviceTypeMemberName,
  formatDeviceModelCodes,
  formatDeviceModelLabels,
  getDeviceModels,
} from './deviceTypes';
import { Command } from '../codec/commands';

describe('device-type catalogue', () => {
  it('has one meta entry per member, each naming a real heartbeat command', () => {
    const members = Object.values(DeviceType).filter((v): v is number => typeof v === 'number');
    expect(members).toHaveLength(34);
    for (const code of members) {
      const meta = DeviceTypeMeta[code];
      expect(meta.code).toBe(code);
      expect((Command as unknown as Record<string, number>)[meta.heartbeat_cmd]).toBeTypeOf('number');
    }
    expect(Object.keys(DeviceTypeMeta)).toHaveLength(34);
    expect(DeviceTypeMeta[DeviceType.SoundLightAlarm]).toMatchObject({ heartbeat_cmd: 'DataPush', label: 'sound_light_alarm' });
    expect(DeviceTypeMeta[DeviceType.DtuLow]).toMatchObject({ category: 'low_power', heartbeat_cmd: 'ItermHeart' });
  });

  it.each([
    [19, 'RtuHaq'],
    [55, 'VYT'],
    [0, 'Idle'],
    [15, undefined],
    [27, undefined],
    [47, undefined],
  ])('member name of %i is %j', (value, name) => {
    expect(deviceTypeMemberName(value)).toBe(name);
    if (name === undefined) expect(DeviceTypeMeta[value]).toBeUndefined();
  });
});

describe('model codes', () => {
  it.each([
    ['k-haq-pa-0011223344556677', DeviceType.RtuHaqPa],
    ['K-HAQ-0011223344556677', DeviceType.RtuHaq],
    ['K-HUZ-PA-01', DeviceType.RtuHuzPa],
    ['  K-VAK-00112233  ', DeviceType.Sht3x],
    ['K-VIJ-00112233', DeviceType.Sht3x],
    ['K-NOJ-0A0B', DeviceType.DtuNoj],
    ['K-NUD-0A0B', DeviceType.DtuNud],
    ['K-VYT-1', 55],
    ['X-VAK-00112233', undefined],
    ['VAK-00112233', undefined],
    ['K-VAK', undefined],
    ['K-HAQX-00', undefined],
    ['', undefined],
    [undefined, undefined],
  ])('detectDeviceTypeFromModel(%j) = %j', (text, expected) => {
    expect(detectDeviceTypeFromModel(text)).toBe(expected);
  });

  it('lists and formats model entries, accepting numeric text', () => {
    expect(getDeviceModels(DeviceType.Dtu)).toEqual([]);
    expect(formatDeviceModelCodes(16)).toBe('');
    expect(getDeviceModels('19')).toEqual([{ code: 'HAQ' }]);
    expect(getDeviceModels('abc')).toEqual([]);
    expect(getDeviceModels(undefined)).toEqual([]);
    expect(formatDeviceModelCodes(DeviceType.Sht3x)).toBe('VAK/VIJ/VEM');
    expect(formatDeviceModelLabels(DeviceType.RtuHaq)).toBe('HAQ');
    expect(formatDeviceModelLabels(DeviceType.WaterLeak)).toBe('VAP 绳式漏水传感器 / VOJ 点式漏水传感器');
  });
});
