import { describe, expect, it } from 'vitest';
import {
  estimateModbusTiming,
  formatHzAsMhz,
  getChannelFrequencyLabel,
  getDebugPortLabel,
  getDeviceGroupLabel,
  getDownlinkChannelOptions,
  getProtocolMajorVersion,
  getScriptPortOptions,
  getSerialPortLabel,
  getSfOptions,
  getUplinkFrequencies,
  isDtuOrRtuType,
  isInstructionSupported,
  isScriptSlotHidden,
  isUartGroupHidden,
  is_dtu_type,
  is_rtu_type,
  is_sensor_type,
  normalizeScriptPort,
  script_count_for_type,
  serial_ports_for_type,
  supports_dtu_round,
  supports_multicast_tx_schedule,
  hasUsableDtuRoundCapabilities,
  dtu_round_output_bytes,
  clamp_dtu_round_capabilities,
} from './capabilities';
import { DeviceType } from './deviceTypes';
import { ScriptPort } from './model/enums';

describe('type classes', () => {
  it.each([
    [55, { sensor: true, dtu: false, rtu: false }],
    ['55', { sensor: true, dtu: false, rtu: false }],
    [50, { sensor: false, dtu: false, rtu: false }],
    [0, { sensor: false, dtu: false, rtu: false }],
    [undefined, { sensor: false, dtu: false, rtu: false }],
    [23, { sensor: false, dtu: true, rtu: false }],
    ['26', { sensor: false, dtu: false, rtu: true }],
  ])('type %j', (type, expected) => {
    expect(is_sensor_type(type)).toBe(expected.sensor);
    expect(is_dtu_type(type)).toBe(expected.dtu);
    expect(is_rtu_type(type)).toBe(expected.rtu);
    expect(isDtuOrRtuType(type)).toBe(expected.dtu || expected.rtu);
  });

  it('supports every instruction while the exclusion table is empty', () => {
    expect(isInstructionSupported(0x1f, DeviceType.Sos)).toBe(true);
  });

  it('names the device group per class', () => {
    expect([0, 16, 19, 1, 50].map((t) => getDeviceGroupLabel(t))).toEqual([
      'group.device',
      'group.device_dtu',
      'group.device_rtu',
      'group.device_sensor',
      'group.device_sensor',
    ]);
  });
});

describe('script slots and serial ports', () => {
  it('has 9 RS485-only slots on the single-port DTUs, 17 dual-port elsewhere', () => {
    expect(script_count_for_type(DeviceType.DtuNud)).toBe(9);
    expect(serial_ports_for_type(DeviceType.DtuNud)).toEqual([ScriptPort.RS485]);
    expect(script_count_for_type(DeviceType.Sht3x)).toBe(17);
    expect(serial_ports_for_type(undefined)).toEqual([ScriptPort.RS485, ScriptPort.RS232]);
  });

  it.each([
    [DeviceType.DtuNoj, ScriptPort.RS232, 3, ScriptPort.RS485],
    [DeviceType.Dtu, ScriptPort.RS232, 3, ScriptPort.RS232],
    [DeviceType.Dtu, ScriptPort.RS232, 0, ScriptPort.LORA],
    [DeviceType.Dtu, ScriptPort.LORA, 2, ScriptPort.RS485],
    [DeviceType.Dtu, undefined, 2, ScriptPort.RS485],
  ])('normalizeScriptPort(%i, %j, %i) = %i', (type, port, slot, expected) => {
    expect(normalizeScriptPort(type, port, slot)).toBe(expected);
  });

  it.each([
    [DeviceType.DtuLow, 0, 'serial.RS485_2', 'serial.debug_RS485_2'],
    [DeviceType.DtuLow, 1, 'serial.RS485_1', 'serial.debug_RS485_1'],
    [DeviceType.Sht3x, 1, 'serial.uart1', 'serial.debug_uart1'],
    [DeviceType.RtuHek, 0, 'serial.RS485', 'serial.debug_RS485'],
    [DeviceType.Dtu, 1, 'serial.RS232', 'serial.debug_RS232'],
  ])('port labels of type %i index %i', (type, index, label, debug) => {
    expect(getSerialPortLabel(type, index)).toBe(label);
    expect(getDebugPortLabel(type, index)).toBe(debug);
  });

  it('hides the second UART of single-port DTUs only', () => {
    expect(isUartGroupHidden({ info: { dev_type: DeviceType.DtuNoj } }, 1)).toBe(true);
    expect(isUartGroupHidden({ info: { dev_type: DeviceType.DtuNoj } }, 0)).toBe(false);
    expect(isUartGroupHidden({ info: { dev_type: DeviceType.Dtu } }, 1)).toBe(false);
    expect(isUartGroupHidden({ info: { dev_type: DeviceType.RtuHaq } }, 1)).toBe(false);
  });

  it('offers the type ports then a disabled heartbeat option', () => {
    expect(getScriptPortOptions({}, DeviceType.DtuLow)).toEqual([
      { value: 0, label: 'serial.RS485_2' },
      { value: 1, label: 'serial.RS485_1' },
      { value: 2, label: 'serial.heartbeat', disable: true },
    ]);
  });

  it('hides slots beyond the count, and all but slot 0 in combined collection', () => {
    const dtu = (mode: number, caps: object | null) => ({
      info: { dev_type: DeviceType.Dtu, version: { protocol: '7' } },
      dtu_round: { mode },
      dtu_round_capabilities: caps,
    });
    const usable = { version: 3, header_len: 4 };
    expect(isScriptSlotHidden({ info: { dev_type: DeviceType.DtuNoj } }, 9)).toBe(true);
    expect(isScriptSlotHidden({ info: { dev_type: DeviceType.DtuNoj } }, 8)).toBe(false);
    expect(isScriptSlotHidden(dtu(1, usable), 1)).toBe(true);
    expect(isScriptSlotHidden(dtu(1, usable), 0)).toBe(false);
    expect(isScriptSlotHidden(dtu(0, usable), 1)).toBe(false);
    expect(isScriptSlotHidden(dtu(1, { version: 2, header_len: 4 }), 1)).toBe(false);
    expect(hasUsableDtuRoundCapabilities(dtu(1, null))).toBe(false);
  });
});

describe('version gates', () => {
  it.each([
    ['6.1.0', 6],
    ['7', 7],
    ['', 0],
    ['v7', 0],
    ['.5', 0],
    ['12abc.1', 12],
    [6, 6],
    [{ info: { version: { protocol: '8.0.1' } } }, 8],
    [undefined, 0],
  ])('getProtocolMajorVersion(%j) = %i', (value, expected) => {
    expect(getProtocolMajorVersion(value)).toBe(expected);
  });

  it('gates the multicast uplink delay at protocol 6', () => {
    expect(supports_multicast_tx_schedule('5.9.9')).toBe(false);
    expect(supports_multicast_tx_schedule('6')).toBe(true);
  });

  it.each([
    [DeviceType.Dtu, '7.0.0', false],
    [DeviceType.Dtu, '7', true],
    [DeviceType.Dtu, '12', true],
    [DeviceType.Dtu, '6', false],
    [DeviceType.Dtu, '7a', false],
    [DeviceType.RtuHek, '9', false],
  ])('supports_dtu_round(type %i, %j) = %j', (dev_type, protocol, expected) => {
    expect(supports_dtu_round({ info: { dev_type, version: { protocol } } })).toBe(expected);
  });
});

describe('radio tables', () => {
  it('chooses the SF list by region', () => {
    const us = getSfOptions(8);
    expect(us).toHaveLength(5);
    expect(us[4]).toEqual({ value: 140, label: 'SF12(DR8)', disable: true });
    expect(getSfOptions(1)).toHaveLength(7);
    expect(getSfOptions(34).map((o) => o.value)).toEqual([12, 11, 10, 9, 8, 7]);
    expect(getSfOptions(undefined)).toHaveLength(6);
  });

  it('builds frequency tables', () => {
    expect(getDownlinkChannelOptions(18)).toEqual([]);
    expect(getUplinkFrequencies(34)).toEqual([]);
    const cn470 = getUplinkFrequencies(2);
    expect(cn470).toHaveLength(96);
    expect(cn470[95]).toBe('489.3');
    expect(getUplinkFrequencies(1).at(-1)).toBe('927.8');
    expect(getUplinkFrequencies(9).at(-1)).toBe('870.3');
    expect(getDownlinkChannelOptions(0)).toEqual([{ value: 0, label: '0 (923.2)' }]);
    expect(getDownlinkChannelOptions(8).map((o) => o.label).at(-1)).toBe('7 (927.5)');
  });

  it.each([
    [868100000, '868.1'],
    [865062500, '865.0625'],
    [0, ''],
    [-1, ''],
    [Number.NaN, ''],
  ])('formatHzAsMhz(%d) = %j', (hz, text) => {
    expect(formatHzAsMhz(hz)).toBe(text);
  });

  it('labels channels from the reported frequencies, else the region table', () => {
    const reported = { info: { region: 5 }, extend: { extend_freq: [868100000, 868300000] } };
    expect(getChannelFrequencyLabel(reported, 1)).toBe('868.3');
    expect(getChannelFrequencyLabel(reported, 5)).toBe('');
    const plain = { info: { region: 5 }, extend: { extend_freq: [] } };
    expect(getChannelFrequencyLabel(plain, 2)).toBe('868.5');
    expect(getChannelFrequencyLabel(plain, -1)).toBe('');
  });
});

describe('estimateModbusTiming', () => {
  it('estimates 10 registers at 9600 8N1', () => {
    const t = estimateModbusTiming(10, { baud: 4, data: 1, stop: 0, parity: 0 });
    expect(t?.baud).toBe(9600);
    expect(t?.responseMs).toBeCloseTo(26.04, 2);
    expect(t?.gapMs).toBeCloseTo(3.65, 2);
    expect(t?.recommendedMs).toBe(50);
  });

  it('uses the fixed gap above 19200 baud', () => {
    const t = estimateModbusTiming(1, { baud: 11, data: 1, stop: 1, parity: 2 });
    expect(t?.responseMs).toBeCloseTo(0.73, 2);
    expect(t?.gapMs).toBe(1.75);
    expect(t?.recommendedMs).toBe(30);
  });

  it('counts coils as bits', () => {
    const t = estimateModbusTiming(100, { baud: 4, data: 1, stop: 0, parity: 0 }, 1);
    expect(t?.responseMs).toBeCloseTo(18.75, 6);
    expect(t?.recommendedMs).toBe(50);
  });

  it.each([
    [10, { baud: 4, data: 0, stop: 0, parity: 0 }],
    [10, { baud: 12, data: 1, stop: 0, parity: 0 }],
    [0, { baud: 4, data: 1, stop: 0, parity: 0 }],
    [1.5, { baud: 4, data: 1, stop: 0, parity: 0 }],
    [10, { baud: 4, data: 1, stop: 2, parity: 0 }],
    [10, null],
  ])('gives nothing for count %d with %j', (count, cfg) => {
    expect(estimateModbusTiming(count, cfg)).toBeUndefined();
  });
});

describe('DTU round sizes', () => {
  it('counts one byte per coil and two per register, function 3 for unknown tasks', () => {
    const plan = {
      tasks: [
        { id: 1, function: 1 },
        { id: 2, function: 3 },
      ],
      fields: [
        { task_id: 1, count: 8 },
        { task_id: 2, count: 4 },
        { task_id: 9, count: 1 },
      ],
    };
    expect(dtu_round_output_bytes(plan)).toBe(8 + 8 + 2);
  });

  it('clamps reported capabilities to the tool limits', () => {
    const caps = clamp_dtu_round_capabilities({ min_timeout_ms: 5, max_registers: 125, max_output_bytes: 512, version: 3 });
    expect(caps).toEqual({ min_timeout_ms: 10, max_registers: 32, max_output_bytes: 200, version: 3 });
  });
});
