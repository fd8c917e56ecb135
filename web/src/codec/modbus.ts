// Modbus RTU request building and request checking for the script table's
// Modbus builder and the Modbus tools.
import { crc16Modbus } from './crc';
import { hexToBytes } from './encodings';
import { hexByte, isHexText } from '../utils/bytes';
import requestRules from './modbusRequestRules.json';

interface ModbusFrameFields {
  address: string;
  functionCode: string;
  register: string;
  data: string;
}

type ModbusFrameError = 'empty' | 'header' | 'register' | 'hex' | 'length';

// Address, function code and register plus data may not exceed 254 bytes,
// i.e. a PDU of at most 253 bytes.
const MAX_FRAME_BYTES_WITHOUT_CRC = 254;

const compactUpper = (text: string | null | undefined): string =>
  String(text ?? '').replace(/\s+/g, '').toUpperCase();

export function appendModbusCrc(hex: string): string {
  const compact = compactUpper(hex);
  if (compact.length === 0 || compact.length % 2 !== 0) return compact;
  const crc = crc16Modbus(hexToBytes(compact));
  return `${compact}${hexByte(crc)}${hexByte(crc >>> 8)}`;
}

export function buildModbusRtuFrame(fields: ModbusFrameFields): string {
  const address = compactUpper(fields.address);
  const functionCode = compactUpper(fields.functionCode);
  const register = compactUpper(fields.register);
  const data = compactUpper(fields.data);
  const all = [address, functionCode, register, data];
  const fail = (code: ModbusFrameError): never => {
    throw new Error(code);
  };
  if (all.some((f) => f.length === 0)) fail('empty');
  if (address.length !== 2 || functionCode.length !== 2) fail('header');
  if (register.length !== 4) fail('register');
  if (!all.every((f) => isHexText(f))) fail('hex');
  if (all.join('').length / 2 > MAX_FRAME_BYTES_WITHOUT_CRC) fail('length');
  return appendModbusCrc(all.join(''));
}

// What one request may carry per function code, and the catalog text of each
// refusal: one table, which the native client commands are built from too, so
// a request the form stops is the request the native side refuses.
interface ModbusFunctionRule {
  code: number;
  label: string;
  maxQuantity: number;
  // The write values a request carries: none (reads), exactly one (single
  // writes, whatever the quantity field says) or exactly the quantity.
  values: 'none' | 'one' | 'quantity';
  maxValue?: number;
}
type ModbusRequestRefusal = keyof typeof requestRules.refusals;
export const MODBUS_FUNCTIONS = requestRules.functions as readonly ModbusFunctionRule[];
export const modbusRefusalKey = (refusal: ModbusRequestRefusal): string => requestRules.refusals[refusal];

// A code outside the table is answered as unsupported by the native side; the
// form lets it carry one item and no values.
const UNLISTED: ModbusFunctionRule = { code: -1, label: '', maxQuantity: 1, values: 'none' };
const ruleOf = (functionCode: number): ModbusFunctionRule =>
  MODBUS_FUNCTIONS.find((f) => f.code === functionCode) ?? UNLISTED;

type ModbusRequestCheck = Record<string, never> | { values: number[] } | { error: ModbusRequestRefusal };

function asInteger(value: unknown): number | null {
  if (typeof value === 'string' && value.trim() === '') return null;
  if (typeof value !== 'number' && typeof value !== 'string') return null;
  const n = Number(value);
  return Number.isInteger(n) ? n : null;
}

export function validateModbusRequest(
  functionCode: number,
  address: number | string,
  quantity: number | string,
  valuesText: string | null | undefined,
): ModbusRequestCheck {
  const rule = ruleOf(functionCode);
  const addr = asInteger(address);
  if (addr === null || addr < 0 || addr >= requestRules.addressSpace) return { error: 'address' };
  const qty = rule.values === 'one' ? 1 : asInteger(quantity);
  if (qty === null || qty < 1 || qty > rule.maxQuantity || addr + qty > requestRules.addressSpace) {
    return { error: 'quantity' };
  }
  if (rule.values === 'none') return {};
  const pieces = String(valuesText ?? '')
    .trim()
    .split(/[ ,，]+/)
    .filter((p) => p.length > 0)
    .map((p) => Number(p));
  const expected = rule.values === 'one' ? 1 : qty;
  const largest = rule.maxValue ?? 65535;
  if (pieces.length !== expected || pieces.some((v) => !Number.isInteger(v) || v < 0 || v > largest)) {
    return { error: 'values' };
  }
  return { values: pieces };
}
