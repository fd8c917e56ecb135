// The transfer's wire layer byte for byte: cipher, check values, image rules,
// the packet schedule, the start and device frames and the frame reader.
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { aesEcbDecrypt, aesEcbEncrypt, AES_KEY_ERROR } from './aes';
import { crc32 } from '../codec/crc';
import { computeXor } from './checks';
import {
  OTA_RESET_FRAME,
  OTA_WAKE_FRAME,
  OtaFrameReader,
  buildDeviceFrame,
  buildOtaPacket,
  buildOtaPackets,
  buildOtaStartFrame,
  createPacketEncoder,
  inspectOtaImage,
  otaStatusText,
  prepareOtaImage,
  FRAME_CHECK_WARNING,
  type OtaMessage,
} from './frames';
import { parseTransferKeyPrefix } from './keyPrefix';

const hex = (s: string) => Uint8Array.from(s.replace(/\s+/g, '').match(/../g)!.map((b) => parseInt(b, 16)));
const toHex = (b: ArrayLike<number>) => Array.from(b, (v) => v.toString(16).toUpperCase().padStart(2, '0')).join(' ');
const PREFIX = hex('A1 B2 C3 D4 E5 F6 07 18 29 3A 4B 5C');

function appImage(size: number, tail = 0): Uint8Array {
  const b = new Uint8Array(size + 4 + tail);
  for (let i = 0; i < size; i++) b[i] = (i * 7 + 3) & 0xff;
  new DataView(b.buffer).setUint32(8192, size, true);
  new DataView(b.buffer).setUint32(size, crc32(b, 0, size), true);
  return b;
}

function bootImage(size: number): Uint8Array {
  const b = new Uint8Array(size + 4);
  for (let i = 0; i < size; i++) b[i] = (i * 13) & 0xff;
  new DataView(b.buffer).setUint32(size, crc32(b, 0, size), true);
  return b;
}

describe('cipher and check values', () => {
  it('follows the FIPS-197 AES-128 example both ways', () => {
    const key = hex('000102030405060708090a0b0c0d0e0f');
    const plain = hex('00112233445566778899aabbccddeeff');
    const cipher = hex('69c4e0d86a7b0430d8cdb78070b4c55a');
    expect(toHex(aesEcbEncrypt(key, plain))).toBe(toHex(cipher));
    expect(toHex(aesEcbDecrypt(key, cipher))).toBe(toHex(plain));
    // Zero padding to whole blocks, kept in the result.
    expect(aesEcbDecrypt(key, new Uint8Array(20))).toHaveLength(32);
    expect(() => aesEcbDecrypt(new Uint8Array(15), plain)).toThrow(AES_KEY_ERROR);
  });

  it.each([
    ['123456789', 0xcbf43926],
    ['', 0],
    ['The quick brown fox jumps over the lazy dog', 0x414fa339],
  ])('CRC-32 of "%s"', (text, crc) => {
    expect(crc32(new TextEncoder().encode(text))).toBe(crc);
  });

  it('XOR of bytes', () => {
    expect(computeXor([0x90, 0x01, 0xff])).toBe(0x6e);
    expect(computeXor([])).toBe(0);
  });

  it.each([
    [0x00, '设备已确认当前数据块'],
    [0x01, '固件 CRC 校验失败'],
    [0x02, '固件长度校验失败'],
    [0x04, 'OTA 数据校验失败'],
    [0x05, 'OTA 包头错误'],
    [0x06, '设备保存升级数据失败'],
    [0x08, '设备升级超时'],
    [0x10, '设备返回未知升级错误'],
    [0x21, '设备正在写入 Flash'],
    [0x22, '升级完成'],
    [0x24, '设备已是最新版本'],
    [0x3a, '未知 OTA 状态 (0x3A)'],
  ])('status 0x%s reads as its text', (code, text) => {
    expect(otaStatusText(code)).toBe(text);
  });

  it('reads the key prefix setting as 24 hexadecimal digits only', () => {
    expect(toHex(parseTransferKeyPrefix('a1b2c3d4e5f607182 93a4b5c\n'))).toBe(toHex(PREFIX));
    expect(() => parseTransferKeyPrefix('a1b2')).toThrow('OTA 传输密钥前缀未配置');
    expect(() => parseTransferKeyPrefix('zz'.repeat(12))).toThrow('24 位十六进制数');
  });
});

describe('image rules', () => {
  const tooLongBoot = new Uint8Array(4101);
  const badField = appImage(8196);
  new DataView(badField.buffer).setUint32(8192, 8195, true);
  it.each([
    ['empty', new Uint8Array(0), 'app', false, '固件文件为空', null],
    ['bootloader of 4 bytes', new Uint8Array(4), 'bootloader', false, 'Bootloader 镜像缺少尾部 CRC 信息', null],
    ['bootloader of 4,100 bytes', bootImage(4096), 'bootloader', true, '', 4100],
    ['bootloader of 4,101 bytes', tooLongBoot, 'bootloader', false, 'Bootloader 镜像长度超过 1.0 协议支持上限 (4096 字节)', 4101],
    ['app without a length field', new Uint8Array(8195), 'app', false, '固件镜像缺少 OTA 1.0 长度字段', null],
    ['app whose field says 8195', badField, 'app', false, '固件镜像长度字段无效', null],
    ['largest app', appImage(122876, 9), 'app', true, '', 122880],
    ['app without its footer', appImage(9000).subarray(0, 9003), 'app', false, '固件镜像缺少尾部 CRC 信息', 9004],
  ] as const)('%s', (_what, bytes, target, valid, error, transferSize) => {
    const r = inspectOtaImage(bytes as Uint8Array, target);
    expect(r.valid).toBe(valid);
    expect(r.errorMessage).toBe(error);
    expect(r.transferSize).toBe(transferSize);
    expect(r.sizeFieldOffset).toBe(8192);
    expect(r.maxFileSize).toBe(target === 'app' ? 122876 : 4096);
  });

  it('an application over the limit names the limit', () => {
    const b = appImage(9000);
    new DataView(b.buffer).setUint32(8192, 122877, true);
    expect(inspectOtaImage(b).errorMessage).toBe('镜像声明长度超过 1.0 协议支持上限 (122876 字节)');
  });

  it('prepares the transfer image and refuses what the rules refuse', () => {
    const p = prepareOtaImage(appImage(9000, 20), 'a.bin', true, 'app', 0x01020304);
    expect(p.firmware).toHaveLength(9004);
    expect(p.fileSize).toBe(9000);
    expect(p.sectors).toBe(5);
    expect(p.totalBlocks).toBe(71);
    expect(p.param).toEqual({ len: 9000, crc: p.crc, key: 0x01020304, clear: true, target: 'app' });
    expect(Object.isFrozen(p)).toBe(true);
    const drawn = prepareOtaImage(appImage(9000), 'a.bin', true);
    expect(drawn.key).toBeGreaterThanOrEqual(0);
    expect(() => prepareOtaImage(new Uint8Array(0), 'a', true)).toThrow('固件文件为空');
    expect(() => prepareOtaImage(new Uint8Array(9000), 'a', true)).toThrow('固件镜像长度字段无效');
  });

  // The check value the start frame announces, against Python's zlib over the
  // same bytes (an implementation that shares nothing with ours).
  it.each([
    ['app', appImage(9000, 20), 9000],
    ['bootloader', bootImage(1000), 1000],
  ] as const)('the start frame of a %s image carries the CRC Python computes over its bytes', (target, image, size) => {
    const python = Number(
      execFileSync('python3', ['-c', `import sys, zlib; print(zlib.crc32(sys.stdin.buffer.read()[:${size}]))`], {
        input: Buffer.from(image),
      })
        .toString()
        .trim(),
    );
    const frame = buildOtaStartFrame(prepareOtaImage(image, 'x', true, target, 7).param);
    expect(new DataView(frame.buffer, frame.byteOffset).getUint32(8, false)).toBe(python);
  });

  it.each([
    ['app body', appImage(9000), 'app', 100],
    ['app footer', appImage(9000), 'app', 9002],
    ['bootloader body', bootImage(1000), 'bootloader', 999],
    ['bootloader footer', bootImage(1000), 'bootloader', 1000],
  ] as const)('no start frame is made for an image with a flipped byte in its %s', (_what, image, target, at) => {
    const damaged = image.slice();
    damaged[at] ^= 0x40;
    expect(() => prepareOtaImage(damaged, 'x', true, target, 7)).toThrow(/^固件镜像 CRC 校验失败/);
  });
});

describe('packets and frames', () => {
  it('cuts sectors and slices with their flags', () => {
    const one = buildOtaPackets(prepareOtaImage(bootImage(124), 'b', true, 'bootloader', 1));
    expect(one.map((p) => [p.sectorIndex, p.packetIndex, p.isSectorEnd, p.isFinal])).toEqual([[0, 0, true, true]]);
    // Transfer size 2048 × 3: three sectors of 16 packets, sector ends flagged.
    const three = buildOtaPackets(prepareOtaImage(appImage(6144 * 2 - 4), 'a', true, 'app', 1));
    expect(three).toHaveLength(96);
    const ends = three.filter((p) => p.isSectorEnd).map((p) => [p.blockIndex, p.sectorIndex, p.packetIndex, p.isFinal]);
    expect(ends).toEqual([
      [16, 0, 15, false],
      [32, 1, 15, false],
      [48, 2, 15, false],
      [64, 3, 15, false],
      [80, 4, 15, false],
      [96, 5, 15, true],
    ]);
    const largest = buildOtaPackets(prepareOtaImage(appImage(122876), 'a', true, 'app', 1));
    expect(largest).toHaveLength(960);
    expect(largest[959]).toMatchObject({ sectorIndex: 59, packetIndex: 15, isFinal: true, totalBlocks: 960 });
  });

  it('enciphers a packet with the inverse cipher under prefix and session value', () => {
    const slice = Uint8Array.from({ length: 20 }, (_, i) => i);
    const packet = buildOtaPacket(slice, 2, 5, 3, 0x11223344, PREFIX);
    expect(packet).toHaveLength(36);
    expect(toHex(packet.subarray(0, 3))).toBe('D8 08 53');
    const key = Uint8Array.from([...PREFIX, 0x44, 0x33, 0x22, 0x11]);
    const padded = new Uint8Array(32);
    padded.set(slice);
    expect(toHex(packet.subarray(3, 35))).toBe(toHex(aesEcbDecrypt(key, padded)));
    expect(aesEcbEncrypt(key, packet.subarray(3, 35)).subarray(0, 20)).toEqual(slice);
    expect(packet[35]).toBe(computeXor(packet.subarray(3, 35)));
    // The run's encoder (key schedule once) gives the same bytes.
    const image = prepareOtaImage(appImage(9000), 'a', true, 'app', 0x11223344);
    const packets = buildOtaPackets(image);
    const encode = createPacketEncoder(PREFIX, image.key);
    for (const p of [packets[0], packets[15], packets[packets.length - 1]]) {
      const flag = p.isFinal ? 3 : p.isSectorEnd ? 1 : 0;
      expect(encode(p)).toEqual(buildOtaPacket(p.payload, p.sectorIndex, p.packetIndex, flag, image.key, PREFIX));
    }
    expect(encode(packets[0])).toHaveLength(132);
  });

  it('writes the start frame of a bootloader of 4,000 bytes', () => {
    const frame = buildOtaStartFrame({ len: 4000, crc: 0x12345678, key: 0xa1b2c3d4, clear: true, target: 'bootloader' });
    const body = hex('90 01 00 00 0F A0 12 34 56 78 A1 B2 C3 D4 01 00 00 00 00 00 00');
    expect(toHex(frame)).toBe(toHex([0xce, 0xde, ...body, computeXor(body), 0xec, 0xed]));
    expect(frame).toHaveLength(26);
  });

  it('writes the reset and wake frames', () => {
    expect(toHex(OTA_RESET_FRAME)).toBe('CE DE 04 00 04 EC ED');
    expect(toHex(OTA_WAKE_FRAME)).toBe('CE DE 02 00 00 02 EC ED');
    expect(toHex(buildDeviceFrame(0x91, [0x22]))).toBe('CE DE 91 22 B3 EC ED');
  });
});

describe('frame reader', () => {
  const state = (data: number[]) => Array.from(buildDeviceFrame(0x91, data));
  const read = (...chunks: number[][]) => {
    const warnings: string[] = [];
    const reader = new OtaFrameReader((w) => warnings.push(w));
    const messages: OtaMessage[] = [];
    for (const c of chunks) messages.push(...reader.push(c));
    return { messages, warnings };
  };

  it('reads two frames in one chunk and one frame split over three', () => {
    expect(read([...state([0x00, 1, 2]), ...state([0x21])]).messages).toEqual([
      { type: 'ota_state', status: 0, sectionIndex: 1, packetIndex: 2 },
      { type: 'ota_state', status: 0x21, sectionIndex: null, packetIndex: null },
    ]);
    const f = state([0x04, 3, 4]);
    expect(read(f.slice(0, 2), f.slice(2, 5), f.slice(5)).messages).toEqual([
      { type: 'ota_state', status: 4, sectionIndex: 3, packetIndex: 4 },
    ]);
  });

  it('drops a half frame when a chunk brings a new start marker', () => {
    const f = state([0x00, 0, 1]);
    expect(read(f.slice(0, 5), [0x11, ...state([0x22])]).messages).toEqual([
      { type: 'ota_state', status: 0x22, sectionIndex: null, packetIndex: null },
    ]);
  });

  it('reads each kind of answer and ignores short ones', () => {
    const meta = Array.from(buildDeviceFrame(0x90, [1, 0, 0, 0x23, 0x28, 0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 7, 1, 1]));
    const { messages } = read(
      [...meta, ...Array.from(buildDeviceFrame(0x01, [0x90, 0]))],
      Array.from(buildDeviceFrame(0x92, [3, 10])),
      Array.from(buildDeviceFrame(0x01, [0x90])),
      Array.from(buildDeviceFrame(0x90, [1, 2, 3])),
      // The device's answer to a wake: CE DE 01 00 01 EC ED.
      Array.from(buildDeviceFrame(0x01, [0x00])),
    );
    expect(messages).toEqual([
      { type: 'ota_meta', clear: true, len: 9000, crc: 0xdeadbeef, key: 7, target: 'bootloader', indexedBlockResponses: true },
      { type: 'reply', command: 0x90, code: 0 },
      { type: 'ota_progress', current: 3, total: 10 },
      { type: 'reply', command: 0, code: 0 },
    ]);
  });

  it('finds a good frame inside a bad one, repairs a 21-byte state answer, warns about the rest', () => {
    const inner = read([0xce, 0xde, 0x91, 0x77, ...state([0x00, 0, 7])]);
    expect(inner.messages).toEqual([{ type: 'ota_state', status: 0, sectionIndex: 0, packetIndex: 7 }]);
    expect(inner.warnings).toEqual([]);
    // Three stray bytes at offset 7 of an 18-byte state answer.
    const good = state([0x00, 1, 2, 9, 9, 9, 9, 9, 9, 9, 9, 9]);
    const broken = [...good.slice(0, 7), 0x55, 0x66, 0x77, ...good.slice(7)];
    expect(broken).toHaveLength(21);
    expect(read(broken).messages).toEqual([{ type: 'ota_state', status: 0, sectionIndex: 1, packetIndex: 2 }]);
    const bad = state([0x00, 1, 2]);
    bad[bad.length - 3] ^= 0xff;
    expect(read(bad)).toEqual({ messages: [], warnings: [FRAME_CHECK_WARNING] });
  });
});
