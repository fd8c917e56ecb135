// What the codec tool's Run does: a conversion or a checksum of the input, or
// the catalog key of the failure (the output is then emptied).
import { crc16CcittFalse, crc16Modbus, crc32, crc8 } from '../../codec/crc';
import { base32Decode, base32Encode, base64Decode, base64Encode, hexToBytes, utf8Decode, utf8Encode, xorChecksum } from '../../codec/encodings';
import { toHex } from '../../utils/bytes';

export type CodecAlgorithm = 'base64' | 'base32' | 'hex' | 'url' | 'crc8' | 'crc16Modbus' | 'crc16Ccitt' | 'crc32' | 'xor';
export type CodecOperation = 'encode' | 'decode';
export type CodecInputFormat = 'text' | 'hex';

export const CODEC_ALGORITHMS: readonly { value: CodecAlgorithm; label: string }[] = [
  { value: 'base64', label: 'Base64' },
  { value: 'base32', label: 'Base32' },
  { value: 'hex', label: 'desktop.codec.hexText' },
  { value: 'url', label: 'URL' },
  { value: 'crc8', label: 'CRC-8' },
  { value: 'crc16Modbus', label: 'CRC-16/Modbus' },
  { value: 'crc16Ccitt', label: 'CRC-16/CCITT-FALSE' },
  { value: 'crc32', label: 'CRC-32/ISO-HDLC' },
  { value: 'xor', label: 'XOR' },
];

const CHECKSUMS: Record<string, [(b: Uint8Array) => number, number]> = {
  crc8: [crc8, 2],
  crc16Modbus: [crc16Modbus, 4],
  crc16Ccitt: [crc16CcittFalse, 4],
  crc32: [crc32, 8],
  xor: [xorChecksum, 2],
};

export const isChecksum = (algorithm: CodecAlgorithm): boolean => algorithm in CHECKSUMS;

type CodecRun = { ok: true; output: string } | { ok: false; error: 'empty' | 'invalidHex' | 'invalidBase32' | 'invalidInput' };

function convert(algorithm: CodecAlgorithm, operation: CodecOperation, input: string): string {
  const encode = operation === 'encode';
  switch (algorithm) {
    case 'base64':
      return encode ? base64Encode(input) : base64Decode(input);
    case 'base32':
      return encode ? base32Encode(input) : base32Decode(input);
    case 'hex':
      return encode ? toHex(utf8Encode(input), { separator: ' ' }) : utf8Decode(hexToBytes(input));
    default:
      return encode ? encodeURIComponent(input) : decodeURIComponent(input);
  }
}

export function runCodec(algorithm: CodecAlgorithm, operation: CodecOperation, format: CodecInputFormat, input: string): CodecRun {
  if (input.length === 0) return { ok: false, error: 'empty' };
  try {
    const checksum = CHECKSUMS[algorithm];
    if (checksum) {
      const bytes = format === 'hex' ? hexToBytes(input) : utf8Encode(input);
      const [fn, digits] = checksum;
      return { ok: true, output: `0x${fn(bytes).toString(16).toUpperCase().padStart(digits, '0')}` };
    }
    return { ok: true, output: convert(algorithm, operation, input) };
  } catch (error) {
    const text = error instanceof Error ? error.message : '';
    return { ok: false, error: text === 'invalidHex' || text === 'invalidBase32' ? text : 'invalidInput' };
  }
}
