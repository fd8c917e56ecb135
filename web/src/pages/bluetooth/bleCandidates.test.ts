import { describe, expect, it } from 'vitest';
import { DeviceType } from '@/devices/deviceTypes';
import { addressText, deviceTypeOf, displayName, isMakerName, matchesSearch, nameTier, orderByTier, rememberNames, signalLevel } from './bleCandidates';

describe('Bluetooth candidates', () => {
  it.each([
    ['K-VAK-00112233AABBCCDD', 0, true, DeviceType.Sht3x],
    ['Room [K-VAK-1A2B3C4D]', 1, true, undefined],
    ['K-HAQ-PA-1A2B3C4D', 3, true, DeviceType.RtuHaqPa],
    ['K-GATEWAY', 3, true, undefined],
    ['Sensor [2]', 2, false, undefined],
    ['Unknown Device', 4, false, undefined],
    ['  ', 4, false, undefined],
    ['k-vak-1a2b3c4d', 0, true, DeviceType.Sht3x],
  ])('%j is tier %d, a maker name: %s, of type %s', (name, tier, maker, type) => {
    expect([nameTier(name), isMakerName(name), deviceTypeOf(name)]).toEqual([tier, maker, type]);
  });

  it('keeps a name seen once, orders by tier and keeps the list order within a tier', () => {
    const memory = new Map<string, string>();
    rememberNames([{ id: 'B', name: 'K-VAK-1A2B3C4D' }], memory);
    const list = [
      { id: 'A', name: 'Sensor [2]' },
      { id: 'B', name: 'Unknown' },
      { id: 'C', name: '' },
      { id: 'D', name: 'K-GATEWAY' },
      { id: 'E', name: 'K-VAK-00000000' },
    ];
    expect(displayName(list[1], memory)).toBe('K-VAK-1A2B3C4D');
    expect(orderByTier(list, memory).map((e) => e.id)).toEqual(['B', 'E', 'A', 'D', 'C']);
  });

  it.each([
    [{ id: 'X', address: '00:00:00:00:00:00' }, 'X'],
    [{ id: 'X', address: ' ' }, 'X'],
    [{ address: '' }, 'N/A'],
    [{ id: 'X', address: 'C8:47:8C:01:2A:F0' }, 'C8:47:8C:01:2A:F0'],
  ])('address of %j is %s', (entry, text) => {
    expect(addressText(entry)).toBe(text);
  });

  it('signal levels and the search over name, id, address and services', () => {
    expect([-50, -70, -71, -90, -91, undefined].map(signalLevel)).toEqual([3, 3, 2, 2, 1, 1]);
    const entry = { id: 'id-1', address: 'C8:47:8C:01:2A:F0', services: ['0000FFE0-0000'] };
    expect(['c8:47', 'ffe0', 'ID-1', 'k-vak', 'zz', ''].map((q) => matchesSearch(entry, 'K-VAK-1', q))).toEqual([true, true, true, true, false, true]);
  });
});
