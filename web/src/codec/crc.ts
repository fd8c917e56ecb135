// The check values of the product: the CRC-16 of Modbus RTU frames, the CRC-32
// of ZIP and IEEE 802.3 (firmware images and package entries) and the two
// further CRCs the codec tool offers. Pure byte arithmetic, so that the device
// model, the protocol layer, the firmware loader and the tools all use these
// and never their own.
//
// Each takes a byte range [start, end) so that a check stored behind the bytes
// it covers can be verified without copying them out.

type ByteSource = ArrayLike<number>;

/** CRC-8/SMBUS: poly 0x07, init 0, not reflected. */
export function crc8(bytes: ByteSource, start = 0, end = bytes.length): number {
  let crc = 0;
  for (let n = start; n < end; n++) {
    crc ^= bytes[n] & 0xff;
    for (let i = 0; i < 8; i++) crc = crc & 0x80 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
  }
  return crc;
}

/** CRC-16/MODBUS: reflected poly 0xA001, init 0xFFFF; sent low byte first. */
export function crc16Modbus(bytes: ByteSource, start = 0, end = bytes.length): number {
  let crc = 0xffff;
  for (let n = start; n < end; n++) {
    crc ^= bytes[n] & 0xff;
    for (let i = 0; i < 8; i++) crc = crc & 1 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
  }
  return crc;
}

/** CRC-16/CCITT-FALSE: poly 0x1021, init 0xFFFF, not reflected. */
export function crc16CcittFalse(bytes: ByteSource, start = 0, end = bytes.length): number {
  let crc = 0xffff;
  for (let n = start; n < end; n++) {
    crc ^= (bytes[n] & 0xff) << 8;
    for (let i = 0; i < 8; i++) crc = crc & 0x8000 ? ((crc << 1) ^ 0x1021) & 0xffff : (crc << 1) & 0xffff;
  }
  return crc;
}

// Firmware images run to megabytes: a byte-wise table keeps their check quick.
const CRC32_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/** CRC-32/ISO-HDLC (ZIP, IEEE 802.3): reflected poly 0xEDB88320, init and final XOR 0xFFFFFFFF; unsigned. */
export function crc32(bytes: ByteSource, start = 0, end = bytes.length): number {
  let crc = 0xffffffff;
  for (let n = start; n < end; n++) crc = CRC32_TABLE[(crc ^ bytes[n]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}
