// The LoRaWAN 1.0.x security blocks on the AES-128 and AES-CMAC of a reviewed
// library: the browser's WebCrypto offers neither a raw block encryption nor CMAC.
import { cmac, ecb } from '@noble/ciphers/aes.js';

export type Direction = 0 | 1;

/** AES-128 encryption of whole 16-byte blocks, each on its own (ECB, no padding). */
export function aesEncryptBlocks(key: Uint8Array, data: Uint8Array): Uint8Array {
  return ecb(key, { disablePadding: true }).encrypt(data);
}

const aesCmac = (key: Uint8Array, message: Uint8Array): Uint8Array => cmac(message, key);

/** MIC of a Join Request or of a decrypted Join Accept. */
export const joinMic = (key: Uint8Array, message: Uint8Array): Uint8Array => aesCmac(key, message).slice(0, 4);

// The block both the data MIC (0x49) and the payload cipher (0x01) start from.
function frameBlock(tag: number, dir: Direction, devAddr: Uint8Array, fcnt: number, last: number): Uint8Array {
  const block = new Uint8Array(16);
  block[0] = tag;
  block[5] = dir;
  block.set(devAddr.subarray(0, 4), 6);
  new DataView(block.buffer).setUint32(10, fcnt >>> 0, true);
  block[15] = last & 0xff;
  return block;
}

/** MIC of a data frame: CMAC over B0 and the frame up to its MIC. */
export function dataMic(key: Uint8Array, dir: Direction, devAddr: Uint8Array, fcnt: number, message: Uint8Array): Uint8Array {
  const input = new Uint8Array(16 + message.length);
  input.set(frameBlock(0x49, dir, devAddr, fcnt, message.length), 0);
  input.set(message, 16);
  return aesCmac(key, input).slice(0, 4);
}

/** FRMPayload keystream XOR; the same call encrypts and decrypts. */
export function frmPayloadCipher(key: Uint8Array, dir: Direction, devAddr: Uint8Array, fcnt: number, payload: Uint8Array): Uint8Array {
  const blocks = Math.ceil(payload.length / 16);
  const counters = new Uint8Array(blocks * 16);
  for (let i = 1; i <= blocks; i += 1) counters.set(frameBlock(0x01, dir, devAddr, fcnt, i), (i - 1) * 16);
  const stream = aesEncryptBlocks(key, counters);
  return payload.map((b, i) => b ^ stream[i]);
}
