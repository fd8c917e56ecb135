// The wire side of the firmware transfer: the image rules of the transfer
// protocol ("OTA 1.0" in its texts), the prepared image, the start frame, the
// enciphered data packets, the reset and wake frames, and the reading of the
// device's answers out of the received byte stream.
import { aesEcbDecrypt, expandKey, decryptBlock } from './aes';
import { crc32 } from '../codec/crc';
import { computeXor, hexUpper, readU32le } from './checks';
import { appendAll } from '../utils/arrays';

export type OtaTarget = 'app' | 'bootloader';
export type OtaInputKind = 'raw_image' | 'legacy_package' | 'otapack';

const OTA_SIZE_FIELD_OFFSET = 8192;
const OTA_MAX_APP_SIZE = 122876;
const OTA_MAX_BOOTLOADER_SIZE = 4096;
const OTA_SECTOR_SIZE = 2048;
const OTA_PACKET_SIZE = 128;
const OTA_PACKET_MARK = 0xd8;

export const OtaInstruction = Object.freeze({
  Reply: 0x01,
  WakeOrGetConfig: 0x02,
  Reset: 0x04,
  Ota: 0x90,
  OtaState: 0x91,
  OtaProgress: 0x92,
});

export const OtaDeviceStatus = Object.freeze({
  None: 0x00,
  CrcError: 0x01,
  LengthError: 0x02,
  PacketLengthError: 0x02,
  XorError: 0x04,
  HeadError: 0x05,
  SaveError: 0x06,
  TimeoutError: 0x08,
  UnknownError: 0x10,
  WaitingFlash: 0x21,
  Success: 0x22,
  LatestVersion: 0x24,
});

const STATUS_TEXT: Record<number, string> = {
  0x00: '设备已确认当前数据块',
  0x01: '固件 CRC 校验失败',
  0x02: '固件长度校验失败',
  0x04: 'OTA 数据校验失败',
  0x05: 'OTA 包头错误',
  0x06: '设备保存升级数据失败',
  0x08: '设备升级超时',
  0x10: '设备返回未知升级错误',
  0x21: '设备正在写入 Flash',
  0x22: '升级完成',
  0x24: '设备已是最新版本',
};

export function otaStatusText(code: number): string {
  return STATUS_TEXT[code] ?? `未知 OTA 状态 (0x${hexUpper(code)})`;
}

export interface OtaImageInspection {
  inputKind: OtaInputKind;
  target: OtaTarget;
  rawFileSize: number;
  decodedFileSize: number;
  maxFileSize: number;
  imageSize: number | null;
  transferSize: number | null;
  imageCrc: number | null;
  sizeFieldOffset: number;
  sizeFieldBytes: number[];
  valid: boolean;
  errorMessage: string;
}

const TEXT_EMPTY = '固件文件为空';

const hex32 = (v: number) => `0x${(v >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;
/** The refusal of an image whose bytes do not give the CRC of its footer (the native reader's text). */
export function crcMismatchText(stored: number, computed: number): string {
  return `固件镜像 CRC 校验失败：尾部记录 ${hex32(stored)}，按内容计算为 ${hex32(computed)}`;
}

export function inspectOtaImage(
  bytes: Uint8Array,
  target: OtaTarget = 'app',
  inputKind: OtaInputKind = 'raw_image',
  rawFileSize = bytes.length,
): OtaImageInspection {
  const r: OtaImageInspection = {
    inputKind,
    target,
    rawFileSize,
    decodedFileSize: bytes.length,
    maxFileSize: target === 'bootloader' ? OTA_MAX_BOOTLOADER_SIZE : OTA_MAX_APP_SIZE,
    imageSize: null,
    transferSize: null,
    imageCrc: null,
    sizeFieldOffset: OTA_SIZE_FIELD_OFFSET,
    sizeFieldBytes: bytes.length >= OTA_SIZE_FIELD_OFFSET + 4 ? Array.from(bytes.subarray(OTA_SIZE_FIELD_OFFSET, OTA_SIZE_FIELD_OFFSET + 4)) : [],
    valid: false,
    errorMessage: '',
  };
  const fail = (text: string) => {
    r.errorMessage = text;
    return r;
  };
  if (bytes.length === 0) return fail(TEXT_EMPTY);
  if (target === 'bootloader') {
    if (bytes.length <= 4) return fail('Bootloader 镜像缺少尾部 CRC 信息');
    const size = bytes.length - 4;
    r.imageSize = size;
    r.transferSize = bytes.length;
    if (size > OTA_MAX_BOOTLOADER_SIZE) return fail(`Bootloader 镜像长度超过 1.0 协议支持上限 (${OTA_MAX_BOOTLOADER_SIZE} 字节)`);
    r.imageCrc = readU32le(bytes, size);
    r.valid = true;
    return r;
  }
  if (bytes.length < OTA_SIZE_FIELD_OFFSET + 4) return fail('固件镜像缺少 OTA 1.0 长度字段');
  const size = readU32le(bytes, OTA_SIZE_FIELD_OFFSET);
  r.imageSize = size;
  if (size < OTA_SIZE_FIELD_OFFSET + 4) return fail('固件镜像长度字段无效');
  if (size > OTA_MAX_APP_SIZE) return fail(`镜像声明长度超过 1.0 协议支持上限 (${OTA_MAX_APP_SIZE} 字节)`);
  r.transferSize = size + 4;
  if (size + 4 > bytes.length) return fail('固件镜像缺少尾部 CRC 信息');
  r.imageCrc = readU32le(bytes, size);
  r.valid = true;
  return r;
}

interface OtaStartParam {
  len: number;
  crc: number;
  key: number;
  clear: boolean;
  target: OtaTarget;
}

export interface PreparedOtaImage {
  readonly fileName: string;
  readonly firmware: Uint8Array;
  readonly fileSize: number;
  readonly maxFileSize: number;
  readonly sectors: number;
  readonly totalBlocks: number;
  readonly crc: number;
  readonly key: number;
  readonly target: OtaTarget;
  readonly param: Readonly<OtaStartParam>;
}

const RANDOM_KEY_MISSING = 'OTA requires a random key from the platform adapter';

function randomSessionValue(): number {
  const source = globalThis.crypto;
  if (!source || typeof source.getRandomValues !== 'function') throw new Error(RANDOM_KEY_MISSING);
  return source.getRandomValues(new Uint32Array(1))[0] >>> 0;
}

export function prepareOtaImage(
  bytes: Uint8Array,
  fileName: string,
  clear: boolean,
  target: OtaTarget = 'app',
  sessionValue?: number,
): PreparedOtaImage {
  if (bytes.length === 0) throw new Error(TEXT_EMPTY);
  const inspection = inspectOtaImage(bytes, target);
  if (!inspection.valid) throw new Error(inspection.errorMessage || '固件镜像校验失败');
  const transferSize = inspection.transferSize!;
  const key = sessionValue === undefined ? randomSessionValue() : sessionValue >>> 0;
  const fileSize = inspection.imageSize!;
  // The start frame tells the device which CRC to expect: it must be the one
  // the bytes give, whatever the footer claims.
  const crc = crc32(bytes, 0, fileSize);
  if (crc !== inspection.imageCrc) throw new Error(crcMismatchText(inspection.imageCrc!, crc));
  return Object.freeze({
    fileName,
    firmware: bytes.slice(0, transferSize),
    fileSize,
    maxFileSize: inspection.maxFileSize,
    sectors: Math.max(1, Math.ceil(transferSize / OTA_SECTOR_SIZE)),
    totalBlocks: Math.max(1, Math.ceil(transferSize / OTA_PACKET_SIZE)),
    crc,
    key,
    target,
    param: Object.freeze({ len: fileSize, crc, key, clear, target }),
  });
}

export interface OtaPacket {
  blockIndex: number;
  totalBlocks: number;
  sectorIndex: number;
  packetIndex: number;
  isSectorEnd: boolean;
  isFinal: boolean;
  payload: Uint8Array;
}

/** The slices of the firmware in sending order; payloads are the plain slices. */
export function buildOtaPackets(image: PreparedOtaImage): OtaPacket[] {
  const fw = image.firmware;
  const packets: OtaPacket[] = [];
  const totalBlocks = Math.max(1, Math.ceil(fw.length / OTA_PACKET_SIZE));
  let blockIndex = 0;
  for (let sectorStart = 0, sectorIndex = 0; sectorStart < fw.length; sectorStart += OTA_SECTOR_SIZE, sectorIndex++) {
    const sectorEnd = Math.min(fw.length, sectorStart + OTA_SECTOR_SIZE);
    for (let at = sectorStart, packetIndex = 0; at < sectorEnd; at += OTA_PACKET_SIZE, packetIndex++) {
      const end = Math.min(sectorEnd, at + OTA_PACKET_SIZE);
      const isSectorEnd = end === sectorEnd;
      packets.push({
        blockIndex: ++blockIndex,
        totalBlocks,
        sectorIndex,
        packetIndex,
        isSectorEnd,
        isFinal: isSectorEnd && sectorEnd === fw.length,
        payload: fw.subarray(at, end),
      });
    }
  }
  return packets;
}

function packetFlag(packet: Pick<OtaPacket, 'isSectorEnd' | 'isFinal'>): number {
  return packet.isFinal ? 3 : packet.isSectorEnd ? 1 : 0;
}

function u32be(value: number): number[] {
  return [(value >>> 24) & 0xff, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];
}

export function buildOtaStartFrame(param: OtaStartParam): Uint8Array {
  const frame = new Uint8Array(26);
  frame.set([0xce, 0xde, OtaInstruction.Ota, param.clear ? 1 : 0, ...u32be(param.len), ...u32be(param.crc), ...u32be(param.key)]);
  frame[16] = param.target === 'bootloader' ? 1 : 0;
  frame[23] = computeXor(frame, 2, 23);
  frame[24] = 0xec;
  frame[25] = 0xed;
  return frame;
}

export function buildDeviceFrame(instruction: number, data: ArrayLike<number> = []): Uint8Array {
  const body = [instruction & 0xff, ...Array.from(data, (b) => b & 0xff)];
  return Uint8Array.from([0xce, 0xde, ...body, computeXor(body), 0xec, 0xed]);
}

export const OTA_RESET_FRAME = buildDeviceFrame(OtaInstruction.Reset, [0x00]);
export const OTA_WAKE_FRAME = buildDeviceFrame(OtaInstruction.WakeOrGetConfig, [0x00, 0x00]);

/** The 16-byte transfer key: the 12-byte prefix, then the session value little-endian. */
function transferKey(prefix: Uint8Array, sessionValue: number): Uint8Array {
  if (prefix.length !== 12) throw new Error('OTA transfer key prefix must be 12 bytes');
  const key = new Uint8Array(16);
  key.set(prefix);
  key.set([sessionValue & 0xff, (sessionValue >>> 8) & 0xff, (sessionValue >>> 16) & 0xff, (sessionValue >>> 24) & 0xff], 12);
  return key;
}

function packetFrame(cipher: Uint8Array, sectorIndex: number, packetIndex: number, flag: number): Uint8Array {
  const header = ((sectorIndex & 0x3f) << 10) | ((packetIndex & 0x3f) << 4) | (flag & 0x03);
  const out = new Uint8Array(cipher.length + 4);
  out[0] = OTA_PACKET_MARK;
  out[1] = header >> 8;
  out[2] = header & 0xff;
  out.set(cipher, 3);
  out[out.length - 1] = computeXor(cipher);
  return out;
}

export function buildOtaPacket(
  slice: Uint8Array,
  sectorIndex: number,
  packetIndex: number,
  flag: number,
  sessionValue: number,
  keyPrefix: Uint8Array,
): Uint8Array {
  return packetFrame(aesEcbDecrypt(transferKey(keyPrefix, sessionValue), slice), sectorIndex, packetIndex, flag);
}

/**
 * The packet builder of one run: the key schedule is made once, held only in
 * this closure, and never leaves it.
 */
export function createPacketEncoder(keyPrefix: Uint8Array, sessionValue: number): (packet: OtaPacket) => Uint8Array {
  const schedule = expandKey(transferKey(keyPrefix, sessionValue));
  return (packet) => {
    const cipher = new Uint8Array(Math.ceil(packet.payload.length / 16) * 16);
    cipher.set(packet.payload);
    for (let i = 0; i < cipher.length; i += 16) decryptBlock(cipher.subarray(i, i + 16), schedule);
    return packetFrame(cipher, packet.sectorIndex, packet.packetIndex, packetFlag(packet));
  };
}

// ---- the device's answers ----

export type OtaMessage =
  | { type: 'reply'; command: number; code: number }
  | { type: 'ota_meta'; clear: boolean; len: number; crc: number; key: number; target: OtaTarget; indexedBlockResponses: boolean }
  | { type: 'ota_state'; status: number; sectionIndex: number | null; packetIndex: number | null }
  | { type: 'ota_progress'; current: number; total: number };

function u32At(d: number[], at: number): number {
  return ((d[at] << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3]) >>> 0;
}

function messageFromFrame(frame: ArrayLike<number>): OtaMessage | null {
  const instruction = frame[2];
  const d = Array.from(frame).slice(3, frame.length - 3);
  switch (instruction) {
    case OtaInstruction.Reply:
      if (d.length >= 2) return { type: 'reply', command: d[0], code: d[1] };
      // A device answers the wake frame with the single byte 00 and no code;
      // it means "awake", so it reads as command 0 with code 0. Other short
      // replies stay unread.
      return d.length === 1 && d[0] === 0 ? { type: 'reply', command: 0, code: 0 } : null;
    case OtaInstruction.Ota:
      if (d.length < 13) return null;
      return {
        type: 'ota_meta',
        clear: d[0] !== 0,
        len: u32At(d, 1),
        crc: u32At(d, 5),
        key: u32At(d, 9),
        target: (d[13] ?? 0) === 1 ? 'bootloader' : 'app',
        indexedBlockResponses: (d[14] ?? 0) === 1,
      };
    case OtaInstruction.OtaState:
      if (d.length < 1) return null;
      return { type: 'ota_state', status: d[0], sectionIndex: d.length >= 3 ? d[1] : null, packetIndex: d.length >= 3 ? d[2] : null };
    case OtaInstruction.OtaProgress:
      return d.length >= 2 ? { type: 'ota_progress', current: d[0], total: d[1] } : null;
    default:
      return null;
  }
}

export const FRAME_CHECK_WARNING = '收到一帧校验失败的数据，已忽略';

function passes(frame: number[]): boolean {
  return frame.length >= 7 && computeXor(frame, 2, frame.length - 3) === frame[frame.length - 3];
}

function indexOfPair(buf: number[], a: number, b: number, from: number): number {
  for (let i = from; i + 1 < buf.length; i++) if (buf[i] === a && buf[i + 1] === b) return i;
  return -1;
}

/** Cuts the device's frames out of received chunks, with resynchronisation. */
export class OtaFrameReader {
  private buffer: number[] = [];

  constructor(private readonly warn: (text: string) => void = () => {}) {}

  reset(): void {
    this.buffer = [];
  }

  push(chunk: ArrayLike<number>): OtaMessage[] {
    let bytes = Array.from(chunk, (b) => b & 0xff);
    if (this.buffer.length > 0 && indexOfPair(this.buffer, 0xec, 0xed, 0) < 0) {
      const start = indexOfPair(bytes, 0xce, 0xde, 0);
      if (start >= 0) {
        this.buffer = [];
        bytes = bytes.slice(start);
      }
    }
    appendAll(this.buffer, bytes);
    const out: OtaMessage[] = [];
    for (;;) {
      const start = indexOfPair(this.buffer, 0xce, 0xde, 0);
      if (start < 0) {
        this.buffer = this.buffer.length > 0 && this.buffer[this.buffer.length - 1] === 0xce ? [0xce] : [];
        break;
      }
      if (start > 0) this.buffer.splice(0, start);
      const end = indexOfPair(this.buffer, 0xec, 0xed, 2);
      if (end < 0) break;
      const frame = this.buffer.splice(0, end + 2);
      if (frame.length < 7) continue;
      const good = this.readable(frame);
      if (!good) {
        this.warn(FRAME_CHECK_WARNING);
        continue;
      }
      const message = messageFromFrame(good);
      if (message) out.push(message);
    }
    return out;
  }

  private readable(frame: number[]): number[] | null {
    if (passes(frame)) return frame;
    for (let at = indexOfPair(frame, 0xce, 0xde, 2); at >= 0 && frame.length - at >= 7; at = indexOfPair(frame, 0xce, 0xde, at + 1)) {
      const inner = frame.slice(at);
      if (passes(inner)) return inner;
      const repaired = repair(inner);
      if (repaired) return repaired;
    }
    return repair(frame);
  }
}

// A 21-byte state answer with three stray bytes inside: the known corruption
// of some device firmware, repaired by trying each place the bytes may sit.
function repair(frame: number[]): number[] | null {
  if (frame.length !== 21 || frame[2] !== OtaInstruction.OtaState) return null;
  for (const at of [6, 7, 8, 9]) {
    const candidate = [...frame.slice(0, at), ...frame.slice(at + 3)];
    if (passes(candidate)) return candidate;
  }
  return null;
}
