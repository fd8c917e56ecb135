// Firmware images as the device's boot code checks them: the body, then a
// CRC-32 of the body in four little-endian bytes; an application image also
// carries its length at offset 8192.
import { crc32 } from '@/codec/crc';

/** An application image with a `size`-byte body. */
export function appImage(size: number): Uint8Array {
  const b = new Uint8Array(size + 4);
  for (let i = 0; i < size; i++) b[i] = (i * 7 + 1) & 0xff;
  new DataView(b.buffer).setUint32(8192, size, true);
  new DataView(b.buffer).setUint32(size, crc32(b, 0, size), true);
  return b;
}

/** A boot loader image with a `size`-byte body. */
export function bootImage(size: number): Uint8Array {
  const b = new Uint8Array(size + 4);
  for (let i = 0; i < size; i++) b[i] = (i * 3) & 0xff;
  new DataView(b.buffer).setUint32(size, crc32(b, 0, size), true);
  return b;
}
