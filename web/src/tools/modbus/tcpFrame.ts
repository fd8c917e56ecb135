// Modbus TCP request frames from hexadecimal fields: the MBAP header
// (transaction id, protocol id 0, length, unit id) followed by the PDU, no CRC.
import { isHexText } from '@/utils/bytes';

interface ModbusTcpFrameFields {
  transactionId: string;
  unitId: string;
  functionCode: string;
  register: string;
  data: string;
}

type ModbusTcpFrameError = 'empty' | 'txId' | 'header' | 'register' | 'hex' | 'length';

const MAX_PDU_BYTES = 253;

const compactUpper = (text: string | null | undefined): string =>
  String(text ?? '').replace(/\s+/g, '').toUpperCase();

/** The frame as upper-case hex without spaces; throws an Error whose message is the failure kind. */
export function buildModbusTcpFrame(fields: ModbusTcpFrameFields): string {
  const txId = compactUpper(fields.transactionId);
  const unit = compactUpper(fields.unitId);
  const fc = compactUpper(fields.functionCode);
  const register = compactUpper(fields.register);
  const data = compactUpper(fields.data);
  const all = [txId, unit, fc, register, data];
  const fail = (kind: ModbusTcpFrameError): never => {
    throw new Error(kind);
  };
  if (all.some((f) => f.length === 0)) fail('empty');
  if (txId.length !== 4) fail('txId');
  if (unit.length !== 2 || fc.length !== 2) fail('header');
  if (register.length !== 4) fail('register');
  if (!all.every((f) => isHexText(f))) fail('hex');
  const pdu = fc + register + data;
  if (pdu.length / 2 > MAX_PDU_BYTES) fail('length');
  const length = (1 + pdu.length / 2).toString(16).toUpperCase().padStart(4, '0');
  return `${txId}0000${length}${unit}${pdu}`;
}
