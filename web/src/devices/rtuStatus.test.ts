import { describe, expect, it } from 'vitest';
import {
  buildRtuStatusLayout,
  getRtuAnalogCounts,
  getRtuAnalogSlot,
  normalizeAnalogLimits,
  parse_rtu_status_packet,
  rtu_profile,
  rtuPacketTypeKey,
  RTU_PROFILE_12V,
} from './rtuStatus';
import { DeviceType } from './deviceTypes';
import { hexToBytes } from '../codec/encodings';

const HEK_PACKET = hexToBytes('14 00 00 0F A0 00 4E 20 00 13 88 00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 04 B0');

describe('slot profiles', () => {
  it('gives the 12 V profile to HAQ models and the full one to everything else', () => {
    expect(rtu_profile(DeviceType.RtuHaq)).toBe(RTU_PROFILE_12V);
    expect(rtu_profile('25')).toBe(RTU_PROFILE_12V);
    expect(rtu_profile(DeviceType.RtuHuzPa).outputKind).toBe('relay');
    expect(rtu_profile('nonsense').relayCount).toBe(4);
    expect(RTU_PROFILE_12V).toMatchObject({ aiSlots: [0], avSlots: [2], aiCount: 1, avCount: 1, diCount: 2, relayCount: 2 });
    expect(getRtuAnalogCounts(DeviceType.RtuHek)).toEqual({ ai: 2, av: 2 });
  });

  it.each([
    [[DeviceType.RtuHaq, 'av', 0], 2],
    [[DeviceType.RtuHaq, 'ai', 1], -1],
    [[DeviceType.RtuHek, 'ai', 1], 1],
    [['av', 1], 3],
    [['ai', 0], 0],
    [[RTU_PROFILE_12V, 'av', 1], -1],
  ])('getRtuAnalogSlot(%j) = %i', (args, expected) => {
    expect((getRtuAnalogSlot as (...a: unknown[]) => number)(...args)).toBe(expected);
  });
});

describe('normalizeAnalogLimits', () => {
  it.each([
    [0, 30000, 25000, 20000, 19999],
    [2, -5, 7, 1, 0],
    [1, Number.NaN, 'x', 20000, 4000],
    [3, 5000.5, 100.4, 5001, 100],
    [0, 4000, 4000, 4001, 4000],
    [2, 10000, 10000, 10000, 9999],
  ])('slot %i upper %j lower %j', (slot, upper, lower, expUpper, expLower) => {
    expect(normalizeAnalogLimits(slot, upper, lower)).toEqual({ upper_limit: expUpper, lower_limit: expLower });
  });
});

describe('status packet', () => {
  it('lays out 32 bytes for the full profile and 18 for 12 V', () => {
    expect(buildRtuStatusLayout(DeviceType.RtuHaqPa).length).toBe(18);
    expect(buildRtuStatusLayout(DeviceType.RtuHuzPa).length).toBe(32);
    expect(buildRtuStatusLayout(DeviceType.Sht3x).length).toBe(32);
    const l = buildRtuStatusLayout(DeviceType.RtuHaq);
    expect(l.offsets.innerVoltage).toBe(16);
    expect(l.offsets.fields.relay2).toBe(15);
    expect(l.visibleEventFlagKeys).toEqual(['ai1', 'av1', 'di1', 'di2', 'relay1', 'relay2']);
  });

  it('parses the RtuHek heartbeat example', () => {
    expect(parse_rtu_status_packet(HEK_PACKET)).toEqual({
      devType: 20,
      packetType: 0,
      current1: 4000,
      current2: 20000,
      eventFlags: new Array(12).fill(0),
      voltage1: 5000,
      voltage2: 0,
      di1: 1,
      di2: 0,
      di3: 0,
      di4: 0,
      relay1: 1,
      relay2: 0,
      relay3: 0,
      relay4: 0,
      innerVoltage: 1200,
    });
  });

  it('refuses short packets and ignores trailing bytes', () => {
    expect(parse_rtu_status_packet(HEK_PACKET.slice(0, 31))).toBeUndefined();
    expect(parse_rtu_status_packet([0x14])).toBeUndefined();
    expect(parse_rtu_status_packet([...HEK_PACKET, 0xff, 0xff])?.innerVoltage).toBe(1200);
  });

  it('reads a 12 V packet with its own offsets and event flags at their source positions', () => {
    const bytes = [0x13, 0x03, 0x01, 0x0f, 0xa0, 0x02, 0x13, 0x88, 0x01, 0x01, 0x00, 0x00, 0x01, 0x01, 0x02, 0x00, 0x04, 0xb0];
    const p = parse_rtu_status_packet(bytes);
    expect(p).toMatchObject({ devType: 19, packetType: 3, current1: 4000, voltage1: 5000, di1: 1, relay1: 1, innerVoltage: 1200 });
    expect(p).toMatchObject({ current2: 0, voltage2: 0, di3: 0, di4: 0, relay3: 0, relay4: 0 });
    expect(p?.eventFlags).toEqual([1, 0, 2, 0, 1, 0, 0, 0, 1, 2, 0, 0]);
  });

  it('names packet types, with the code for unknown ones', () => {
    expect(rtuPacketTypeKey(3).key).toBe('desktop.rtu.packet.packet_types.heartbeat_event');
    expect(rtuPacketTypeKey(10)).toEqual({ key: 'desktop.rtu.packet.packet_types.unknown', code: '0x0A' });
  });
});
