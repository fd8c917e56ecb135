import { describe, expect, it } from 'vitest';
import { appendModbusCrc, buildModbusRtuFrame, modbusRefusalKey, validateModbusRequest } from './modbus';
import requestRules from './modbusRequestRules.json';
import en from '../i18n/lang/en/desktop.json';
import zh from '../i18n/lang/zh/desktop.json';
import cht from '../i18n/lang/cht/desktop.json';

const frame = (data: string, overrides: Partial<{ address: string; functionCode: string; register: string }> = {}) => ({
  address: '01',
  functionCode: '03',
  register: '0000',
  data,
  ...overrides,
});

describe('buildModbusRtuFrame', () => {
  it('appends the CRC low byte first', () => {
    expect(buildModbusRtuFrame(frame('0001'))).toBe('010300000001840A');
    expect(buildModbusRtuFrame({ address: ' 0 1', functionCode: '03', register: '00 00', data: '00 01' })).toBe(
      '010300000001840A',
    );
  });

  it.each([
    ['empty data', frame(''), 'empty'],
    ['empty address', frame('0001', { address: ' ' }), 'empty'],
    ['one-digit address', frame('0001', { address: '1' }), 'header'],
    ['three-digit function code', frame('0001', { functionCode: '003' }), 'header'],
    ['three-digit register', frame('0001', { register: '000' }), 'register'],
    ['non-hex data', frame('0G'), 'hex'],
    ['odd data', frame('000'), 'hex'],
    ['251 data bytes', frame('00'.repeat(251)), 'length'],
  ])('%s fails with %s', (_name, fields, code) => {
    expect(() => buildModbusRtuFrame(fields)).toThrow(code);
  });

  it('accepts 250 data bytes (254 bytes before the CRC)', () => {
    expect(buildModbusRtuFrame(frame('00'.repeat(250)))).toHaveLength((254 + 2) * 2);
  });
});

describe('appendModbusCrc', () => {
  it.each([
    ['010300000001', '010300000001840A'],
    ['01 03 00 00 00 01', '010300000001840A'],
    ['0103000', '0103000'],
    ['', ''],
  ])('appendModbusCrc(%j) = %j', (input, expected) => {
    expect(appendModbusCrc(input)).toBe(expected);
  });
});

describe('validateModbusRequest', () => {
  it.each([
    [3, 65535, 2, '', { error: 'quantity' }],
    [3, 0, 125, '', {}],
    [3, 0, 126, '', { error: 'quantity' }],
    [1, 0, 2000, '', {}],
    [16, 0, 124, '', { error: 'quantity' }],
    [6, 10, 99, '65535', { values: [65535] }],
    [6, 10, 99, '65536', { error: 'values' }],
    [5, 0, 1, '2', { error: 'values' }],
    [5, 0, 1, '1', { values: [1] }],
    [15, 0, 3, '1 0 1', { values: [1, 0, 1] }],
    [16, 0, 3, '1，2, 3', { values: [1, 2, 3] }],
    [16, 0, 3, '1, 2', { error: 'values' }],
    [16, 0, 2, '1.5 2', { error: 'values' }],
    [3, -1, 1, '', { error: 'address' }],
    [3, 65536, 1, '', { error: 'address' }],
    [3, 1.5, 1, '', { error: 'address' }],
    [7, 0, 2, '', { error: 'quantity' }],
  ])('(%i, %j, %j, %j) gives %j', (fc, address, quantity, values, expected) => {
    expect(validateModbusRequest(fc, address, quantity, values)).toEqual(expected);
  });
});


// The same walk over the table as the native side's test, so that the form
// and the native commands are held to one table.
describe('validateModbusRequest follows the request rules table', () => {
  const space = requestRules.addressSpace;
  it.each(requestRules.functions.map((f) => [f.code, f] as const))('FC%i', (fc, f) => {
    const single = f.values === 'one';
    const most = single ? 1 : f.maxQuantity;
    const qty = single ? 99 : most;
    const maxValue = ('maxValue' in f ? f.maxValue : undefined) ?? 0;
    const text = (n: number, v: number) => Array(n).fill(v).join(' ');
    const passes = f.values === 'none' ? {} : { values: Array(most).fill(maxValue) };
    expect(validateModbusRequest(fc, 0, qty, text(most, maxValue))).toEqual(passes);
    expect(validateModbusRequest(fc, space - most, qty, text(most, maxValue))).toEqual(passes);
    if (space - most + 1 < space) {
      expect(validateModbusRequest(fc, space - most + 1, qty, text(most, maxValue))).toEqual({ error: 'quantity' });
    }
    if (!single) {
      expect(validateModbusRequest(fc, 0, most + 1, text(most + 1, 0))).toEqual({ error: 'quantity' });
      expect(validateModbusRequest(fc, 0, 0, '')).toEqual({ error: 'quantity' });
    }
    if (f.values === 'none') return;
    expect(validateModbusRequest(fc, 0, qty, text(most - 1, 0))).toEqual({ error: 'values' });
    expect(validateModbusRequest(fc, 0, qty, text(most + 1, 0))).toEqual({ error: 'values' });
    if (maxValue < 65535) {
      expect(validateModbusRequest(fc, 0, qty, text(most, maxValue + 1))).toEqual({ error: 'values' });
    }
  });

  it.each(['address', 'quantity', 'values'] as const)('the %s refusal has its text in every catalog', (refusal) => {
    const [namespace, ...path] = modbusRefusalKey(refusal).split('.');
    expect(namespace).toBe('desktop');
    for (const catalog of [en, zh, cht]) {
      const text = path.reduce<unknown>((node, part) => (node as Record<string, unknown>)?.[part], catalog);
      expect(text).toEqual(expect.any(String));
    }
  });
});
