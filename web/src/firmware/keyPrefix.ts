// The 12-byte prefix of the firmware transfer key. It equals a value built
// into the device firmware and is a setting of the installation (see
// transferKey.ts for where it is read from); it is never logged.
export const TRANSFER_KEY_FILE = 'ota_transfer_key.txt';
export const TRANSFER_KEY_MISSING = 'OTA 传输密钥前缀未配置';

/** Reads 24 hexadecimal digits (spaces, colons and dashes allowed between them). */
export function parseTransferKeyPrefix(text: string): Uint8Array {
  const digits = text.replace(/[\s:-]/g, '');
  if (!/^[0-9a-fA-F]{24}$/.test(digits)) {
    throw new Error(`${TRANSFER_KEY_MISSING}: ${TRANSFER_KEY_FILE} 应为 24 位十六进制数`);
  }
  const out = new Uint8Array(12);
  for (let i = 0; i < 12; i++) out[i] = parseInt(digits.slice(2 * i, 2 * i + 2), 16);
  return out;
}
