// Check values and fields of the firmware transfer: the XOR of bytes (frames
// and packets); the CRC-32 of images and entries is the one of codec/crc.
export function computeXor(bytes: ArrayLike<number>, start = 0, end = bytes.length): number {
  let x = 0;
  for (let i = start; i < end; i++) x ^= bytes[i];
  return x & 0xff;
}

export function readU32le(bytes: ArrayLike<number>, at: number): number {
  return (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;
}

export function hexUpper(value: number): string {
  return (value >>> 0).toString(16).toUpperCase();
}
