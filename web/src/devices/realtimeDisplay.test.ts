import { describe, expect, it } from 'vitest';
import {
  build_overview_summary,
  build_realtime_display,
  displayValueText,
  heartbeatBadgeText,
  safeTranslate,
  type DisplayItem,
} from './realtimeDisplay';
import { DeviceType } from './deviceTypes';

// Items as compact rows: key, value, unit, tone, size, hex (only what is set).
const rows = (items: DisplayItem[]) =>
  items.map((i) => [i.key, i.value, i.unit ?? '', i.tone ?? '', i.size ?? '', i.hex ?? ''].join('|'));

describe('build_realtime_display: status payloads', () => {
  it('drops a length prefix and maps every byte of a Smoke event', () => {
    const d = build_realtime_display(DeviceType.Smoke, {}, [9, 10, 1, 1, 4, 0, 0, 0, 0, 0]);
    expect(d.variant).toBe('status');
    expect(rows(d.items)).toEqual([
      'devType|烟雾|||1|0A',
      'packetType|Event|||1|01',
      'trigger|Alarm!||warn|1|01',
      'battery|100%|||1|04',
      'reserved_4|--|||1|00',
      'reserved_5|--|||1|00',
      'reserved_6|--|||1|00',
      'reserved_7|--|||1|00',
      'reserved_8|--|||1|00',
    ]);
    expect(d.items[0].tooltip).toBe('0x0A = 烟雾');
    expect(d.items[1].tooltip).toBe('0x00 = Heartbeat\n0x01 = Event');
    expect(d.items[3].tooltip?.split('\n')).toEqual(['Battery level in quarters', '0x00 = 0%', '0x01 = 25%', '0x02 = 50%', '0x03 = 75%', '0x04 = 100%']);
  });

  it('shifts a payload without type and packet-type bytes: hex shown, values absent', () => {
    const d = build_realtime_display(DeviceType.Smoke, {}, [1, 1, 4]);
    expect(rows(d.items)).toEqual([
      'devType|烟雾|||1|0A',
      'packetType|--|||1|',
      'trigger|--|||1|01',
      'battery|--|||1|01',
      'reserved_4|--|||1|04',
    ]);
  });

  it.each([
    ['Sos alarm packet', DeviceType.Sos, [52, 1, 2, 1, 2, 3], ['packetType|Alarm Packet', 'mode|Timeout End Clear Alarm Mode', 'alarm_status|Alarm!', 'key_status|Pull Cord', 'battery|75%']],
    ['Sos heartbeat, unknown key byte', DeviceType.Sos, [52, 0, 0, 0, 9, 4], ['packetType|Heartbeat', 'mode|Button Cancel Alarm Mode', 'alarm_status|Normal', 'key_status|9', 'battery|100%']],
    ['switch panel, packet type 5, short payload', DeviceType.SwitchPanel, [11, 5, 1], ['packetType|0x05', 'switch_status|Open', 'battery|--']],
    ['infrared: trigger from the sensor', DeviceType.InfraredRect, [7, 0, 0, 2], ['packetType|Heartbeat', 'trigger|Activity Detected', 'battery|50%']],
  ])('%s', (_name, type, buffer, expected) => {
    const sensor = { trigger: { value: 1 } };
    const got = build_realtime_display(type, sensor, buffer).items.map((i) => `${i.key}|${i.value}`);
    expect(got).toEqual(expect.arrayContaining(expected));
  });

  it('shows status items without header when nothing arrived yet, and "--" for values of the wrong kind', () => {
    const d = build_realtime_display(DeviceType.DoorMagnet, { door_status: { value: 0 } }, []);
    expect(rows(d.items)).toEqual(['door_status|Closed||ok||']);
    const leak = build_realtime_display(DeviceType.WaterLeak, { trigger: 'x' }, null);
    expect(rows(leak.items)).toEqual(['trigger|x||||']);
    expect(build_realtime_display(DeviceType.WaterLeak, { trigger: { value: null } }, []).items[0].value).toBe('--');
  });

  it('gives no layout to Idle, DTU, Fan, At and the sound-and-light alarm', () => {
    for (const type of [0, DeviceType.Dtu, DeviceType.DtuNud, DeviceType.Fan, DeviceType.At, DeviceType.SoundLightAlarm, 99]) {
      expect(build_realtime_display(type, {}, [1, 2, 3])).toEqual({ variant: 'empty', items: [] });
    }
  });
});

describe('build_realtime_display: sensor values', () => {
  it('formats values and shows units only beside known values', () => {
    const d = build_realtime_display(DeviceType.Sht3x, { temp: { value: 21.456 }, humi: { value: 21 } }, [1, 2]);
    expect(d.variant).toBe('sensor');
    expect(rows(d.items)).toEqual(['temp|21.46|°C|||', 'humi|21|%|||']);
    const missing = build_realtime_display(DeviceType.Pm2510, { pm10: 7.5 }, []);
    expect(rows(missing.items)).toEqual(['temp|--||||', 'humi|--||||', 'pm25|--||||', 'pm10|7.50|μg/m³|||']);
    expect(missing.items[3].label).toBe('PM10');
  });

  it('uses the layout labels through the translator, and the fallback when it throws', () => {
    const seen: string[] = [];
    const d = build_realtime_display(DeviceType.Soil, { temp: { value: 3 } }, [], (key) => {
      seen.push(key);
      return `T:${key}`;
    });
    expect(d.items.map((i) => i.label)).toEqual(['T:fields.sensor_names.soil_temp', 'T:fields.sensor_names.soil_humi']);
    const thrown = build_realtime_display(DeviceType.Kyi2c, {}, [], () => {
      throw new Error('no catalog');
    });
    expect(thrown.items[0].label).toBe('Water Pressure');
  });
});

describe('build_realtime_display: RTU boards', () => {
  const HAQ = [0x13, 0x00, 0x00, 0x0f, 0xa0, 0x00, 0x13, 0x88, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0xb0];

  it('lists the 12 V board resources valued from the packet, without bytes', () => {
    const d = build_realtime_display(DeviceType.RtuHaq, {}, HAQ);
    expect(rows(d.items)).toEqual(['current1|4000|uA|||', 'voltage1|5000|mV|||', 'di1|1||||', 'di2|0||||', 'relay1|1||||', 'relay2|0||||', 'inner_voltage|12|V|||']);
    expect(d.items[4].label).toBe('12 V Output 1');
  });

  it('keeps the full board items with "--" until a packet arrives', () => {
    const d = build_realtime_display(DeviceType.RtuHek, {}, [0x14, 0x00]);
    expect(d.items).toHaveLength(13);
    expect(d.items.every((i) => i.value === '--' && i.unit === undefined)).toBe(true);
    expect(d.items[8].label).toBe('Relay 1');
  });
});

describe('value text and translation', () => {
  it.each([
    [21.456, '21.46'],
    [21, '21'],
    [-0.5, '-0.50'],
    [Number.NaN, '--'],
    ['abc', 'abc'],
    [{ value: 3.14159 }, '3.14'],
    [{ value: null }, '--'],
    [null, '--'],
    [undefined, '--'],
    [true, '--'],
  ])('%j -> %s', (input, text) => {
    expect(displayValueText(input)).toBe(text);
  });

  it('falls back when the translator is missing, throws or answers the key', () => {
    expect(safeTranslate(undefined, 'k', 'Unknown {code}', { code: '0x02' })).toBe('Unknown 0x02');
    expect(safeTranslate((k) => k, 'k', 'F')).toBe('F');
    expect(safeTranslate(() => 'Text', 'k', 'F')).toBe('Text');
  });
});

describe('heartbeat badge', () => {
  const now = 1_700_000_000_000;
  it.each<[string, Parameters<typeof heartbeatBadgeText>[0], string]>([
    ['countdown rounds up', { now, nextHeartbeatAt: now + 2100, nextHeartbeatStatus: 'scheduled', variant: 'A' }, '3s'],
    ['disabled wins over a countdown', { now, nextHeartbeatAt: now + 5000, nextHeartbeatStatus: 'disabled', variant: 'B' }, 'Off'],
    ['unknown status', { now, lastHeartbeatTs: now - 5000, nextHeartbeatStatus: 'unknown', variant: 'A' }, '--'],
    ['nothing yet, variant A', { now, variant: 'A' }, '--'],
    ['nothing yet, variant B', { now, lastHeartbeatTs: 0, variant: 'B' }, '--'],
    ['age in seconds', { now, lastHeartbeatTs: now - 59_999, variant: 'A' }, '59s'],
    ['age in minutes', { now, lastHeartbeatTs: now - 3_599_000, variant: 'A' }, '59m'],
    ['age in hours', { now, lastHeartbeatTs: now - 7_300_000, variant: 'B' }, '2h'],
    ['past countdown falls back to the age', { now, lastHeartbeatTs: now - 4000, nextHeartbeatAt: now - 1, nextHeartbeatStatus: 'scheduled', variant: 'A' }, '4s'],
    ['future heartbeat, variant A', { now, lastHeartbeatTs: now + 3000, variant: 'A' }, ''],
    ['future heartbeat, variant B', { now, lastHeartbeatTs: now + 3000, variant: 'B' }, '0s'],
  ])('%s', (_name, input, text) => {
    expect(heartbeatBadgeText(input)).toBe(text);
  });
});

describe('overview summary', () => {
  it.each([
    [5, 7, 'EU868', 4, 100, '#00A86B'],
    [34, -1, 'CN470B', 0, 0, '#FF3B30'],
    ['16', 2.4, 'AS923-2', 2, 50, '#FFCC00'],
    [null, 'x', 'AS923-1', 0, 0, '#FF3B30'],
    [10, 1, '--', 1, 25, '#FF9500'],
    [0, 3, 'AS923-1', 3, 75, '#34C759'],
  ])('region %j battery %j', (region, battery, label, level, percent, color) => {
    expect(build_overview_summary(region, battery)).toEqual({ regionLabel: label, batteryLevel: level, batteryPercent: percent, batteryColor: color });
  });
});
