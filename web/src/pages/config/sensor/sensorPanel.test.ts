import { describe, expect, it } from 'vitest';
import { DeviceType } from '@/devices/deviceTypes';
import { build_realtime_display as sensorDisplay, type DisplayItem } from '@/devices/realtimeDisplay';
import { heartbeatBadge, helpText, panelLayout, panelValues, quantityIcon, statusTile, thresholdState } from './sensorPanel';

const rec = (value: unknown, up = 0, down = 0) => ({ value, up, down, vtp: 0, k: 1, b: 0 });
const arrange = (type: number, sensor: unknown, buffer: number[] = []) => {
  const display = sensorDisplay(type, sensor, buffer);
  const values = panelValues(display.items);
  return { display, values, layout: panelLayout(display, values) };
};
const brief = (v: DisplayItem) => [v.key, v.value, v.unit ?? null, v.tone ?? null];

describe('sensor panel arrangement', () => {
  it('lays two quantities out in focus and four in a grid of three primary values and one below', () => {
    const sht = arrange(DeviceType.Sht3x, { temp: rec(21.456), humi: rec(60) });
    expect(sht.layout).toBe('focus');
    expect(sht.values.map(brief)).toEqual([
      ['temp', '21.46', '°C', null],
      ['humi', '60', '%', null],
    ]);

    const chlorine = arrange(DeviceType.ResidualChlorine, { temp: rec(22.5), ph: rec(7.1), hclo: rec(0.3) });
    expect(chlorine.layout).toBe('grid');
    expect(chlorine.values.map(brief)).toEqual([
      ['temp', '22.50', '°C', null],
      ['ph', '7.10', 'pH', null],
      ['hclo', '0.30', 'mg/L', null],
      ['residual_chlorine', '--', null, null],
    ]);
  });

  it.each<[string, number, unknown, number[], string, string, string | null, string, string]>([
    // type, sensor, buffer -> layout, value, tone, pictogram, label line
    ['door contact open', DeviceType.DoorMagnet, { door_status: rec(1) }, [], 'status', 'Open', 'warn', 'door-open', 'Door Status'],
    ['door contact unread', DeviceType.DoorMagnet, {}, [], 'status', '--', null, 'door-closed', 'Door Status'],
    ['smoke alarm behind a length prefix', DeviceType.Smoke, {}, [9, 10, 1, 1, 4, 0, 0, 0, 0, 0], 'status', 'Alarm!', 'warn', 'smoke-alarm', 'fields.sensor_values.smoke_detected'],
    ['smoke payload without its type byte', DeviceType.Smoke, {}, [1, 1, 4], 'status', '--', null, 'smoke-normal', 'fields.sensor_values.no_smoke'],
    ['quiet infrared', DeviceType.InfraredCircle, { trigger: { value: 0 } }, [], 'status', 'No Activity', 'ok', 'motion-normal', 'fields.sensor_values.no_motion'],
    ['water leak', DeviceType.WaterLeak, { trigger: 1 }, [], 'status', 'Alarm!', 'warn', 'water-leak-alarm', 'fields.sensor_values.water_leak_detected'],
    ['switch on', DeviceType.SwitchPanel, {}, [11, 0, 1, 3], 'status', 'Open', 'warn', 'switch-on', 'Trigger'],
  ])('%s: one status tile', (_name, type, sensor, buffer, layout, value, tone, picture, line) => {
    const a = arrange(type, sensor, buffer);
    expect(a.layout).toBe(layout);
    expect(a.values).toHaveLength(1);
    const tile = statusTile(type, a.values[0]);
    expect([tile.value, tile.tone, tile.picture, tile.lineKey ?? tile.label]).toEqual([value, tone, `/sensor-icons/${picture}.svg`, line]);
  });

  it('shows the three values of an SOS key in a grid, the battery and header bytes left out', () => {
    const a = arrange(DeviceType.Sos, {}, [52, 1, 2, 1, 2, 3, 0]);
    expect(a.layout).toBe('grid');
    expect(a.values.map(brief)).toEqual([
      ['mode', 'Timeout End Clear Alarm Mode', null, null],
      ['alarm_status', 'Alarm!', null, 'warn'],
      ['key_status', 'Pull Cord', null, null],
    ]);
    expect(a.values[1].tooltip).toBe('Whether an alarm is active\n0x00 = Normal\n0x01 = Alarm!');
    expect(a.values.map((v) => quantityIcon(v.key))).toEqual(['/sensor-icons/sos.svg', '/sensor-icons/alarm.svg', '/sensor-icons/sos.svg']);
  });

  it('has nothing to show for a type without readings, and drops battery, header and reserved items', () => {
    expect(arrange(DeviceType.Fan, { temp: rec(1) }).values).toEqual([]);
    expect(arrange(DeviceType.SoundLightAlarm, {}).display.variant).toBe('empty');
    const foreign = [
      { key: 'devType', label: 'Device Type', value: 'Smoke' },
      { key: 'packetType', label: 'Packet Type', value: '--' },
      { key: 'trigger', label: 'Smoke Alarm', value: '--' },
      { key: 'battery', label: 'Battery', value: '100%' },
      { key: 'reserved_4', label: 'Reserved', value: '--' },
    ];
    expect(panelValues(foreign).map((v) => v.key)).toEqual(['trigger']);
  });

  it('takes labels from the catalog and falls back to its own text when the lookup fails', () => {
    const texts: Record<string, string> = { 'fields.sensor_names.temp': '温度' };
    const items = sensorDisplay(DeviceType.Pm2510, {}, [], (key, fallback) => texts[key] ?? fallback).items;
    expect(items.map((i) => i.label)).toEqual(['温度', 'Humidity', 'PM2.5', 'PM10']);
    const throwing = () => {
      throw new Error('no catalog');
    };
    expect(sensorDisplay(DeviceType.Sht3x, {}, [], throwing).items.map((i) => i.label)).toEqual(['Temperature', 'Humidity']);
  });
});

describe('threshold state', () => {
  const temp = (value: string): DisplayItem => ({ key: 'temp', label: 'Temperature', value });
  it.each<[string, unknown, string | null, string | null]>([
    ['25', rec(25, 30, 30), 'muted', 'range_not_configured'],
    ['25', rec(25, 0, 0), 'muted', 'range_not_configured'],
    ['25', rec(25, 10, 30), 'muted', 'range_not_configured'],
    ['25', { value: 25, up: 'x', down: 10 }, 'muted', 'range_not_configured'],
    ['30', rec(30, 30, 10), 'ok', 'normal'],
    ['10', rec(10, 30, 10), 'ok', 'normal'],
    ['30.01', rec(30.01, 30, 10), 'warn', 'above_upper_limit'],
    ['9.99', rec(9.99, 30, 10), 'warn', 'below_lower_limit'],
    ['--', rec(0, 30, 10), null, null],
    ['25', undefined, null, null],
  ])('value %s against %j', (value, record, tone, text) => {
    const state = thresholdState(temp(value), record === undefined ? {} : { temp: record });
    expect(state && [state.tone, state.textKey.replace('fields.sensor_values.', '')]).toEqual(tone === null ? null : [tone, text]);
  });
});

describe('heartbeat badge and help', () => {
  const now = 1_700_000_000_000;
  it.each<[string, unknown, unknown, unknown, string]>([
    ['next heartbeat 2.1 s ahead', 0, now + 2100, 'scheduled', '3s'],
    ['heartbeats off', now - 5000, now + 9000, 'disabled', 'Off'],
    ['status unknown', now - 5000, null, 'unknown', '--'],
    ['nothing heard yet', 0, null, null, '--'],
    ['age in seconds', now - 59_900, null, 'scheduled', '59s'],
    ['age in minutes', now - 61_000, null, null, '1m'],
    ['age in hours', now - 7_300_000, null, null, '2h'],
    ['a clock running behind', now + 4000, null, null, '0s'],
  ])('%s', (_name, last, next, status, text) => {
    expect(heartbeatBadge(now, last, next, status, 'Off')).toBe(text);
  });

  it('explains a value by its tooltip, else by a line naming it', () => {
    const line = (p: { label: string; value: string; unit: string }) => `${p.label}: ${p.value} ${p.unit}`;
    expect(helpText({ key: 'temp', label: 'Temperature', value: '21', unit: '°C' }, line)).toBe('Temperature: 21 °C');
    expect(helpText({ key: 'temp', label: 'Temperature', value: '--' }, line)).toBe('Temperature: -- ');
    expect(helpText({ key: 'mode', label: 'Mode', value: '--', tooltip: 'a\nb' }, line)).toBe('a\nb');
  });
});
