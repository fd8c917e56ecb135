// Modbus RTU request building and request checking for the script table's
// Modbus builder and the Modbus tools.
import { crc16Modbus } from './crc';
import { hexToBytes } from './encodings';
import { hexByte, isHexText } from '../utils/bytes';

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

type ModbusRequestCheck = Record<string, never> | { values: number[] } | { error: 'address' | 'quantity' | 'values' };

function maxQuantity(functionCode: number): number {
  switch (functionCode) {
    case 1:
    case 2:
      return 2000;
    case 3:
    case 4:
      return 125;
    case 15:
      return 1968;
    case 16:
      return 123;
    default:
      return 1;
  }
}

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
  const addr = asInteger(address);
  if (addr === null || addr < 0 || addr > 65535) return { error: 'address' };
  const single = functionCode === 5 || functionCode === 6;
  const qty = single ? 1 : asInteger(quantity);
  if (qty === null || qty < 1 || qty > maxQuantity(functionCode) || addr + qty > 65536) return { error: 'quantity' };
  if (!single && functionCode !== 15 && functionCode !== 16) return {};
  const pieces = String(valuesText ?? '')
    .trim()
    .split(/[ ,，]+/)
    .filter((p) => p.length > 0)
    .map((p) => Number(p));
  const expected = single ? 1 : qty;
  const largest = functionCode === 5 || functionCode === 15 ? 1 : 65535;
  if (pieces.length !== expected || pieces.some((v) => !Number.isInteger(v) || v < 0 || v > largest)) {
    return { error: 'values' };
  }
  return { values: pieces };
}
