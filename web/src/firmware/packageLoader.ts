// The in-page package reader: the same package forms as the native package
// commands, read inside the web view with rules and limits of its own (for a
// front-end that runs without the native side). The XZ container is checked
// here; the LZMA and LZMA2 data go to the decoder in lzma.ts. The first broken
// rule ends the load; nothing partly valid is returned.
import { aesEcbDecrypt } from './aes';
import { crc32 } from '../codec/crc';
import { readU32le } from './checks';
import { crcMismatchText, inspectOtaImage, type OtaInputKind, type OtaTarget } from './frames';
import { decodeLzma2, decodeLzmaAlone } from './lzma';
import { otaTargetFromFileName, type OtaPackage, type OtaPackageImage } from './loader';

export const INVALID_PACKAGE_KEY = 'ota.mobile.invalid_package';
const OTA_LOADER_LIMITS = Object.freeze({
  input: 524288,
  output: 262144,
  zipEntries: 16,
  manifest: 16384,
  xzBlocks: 16,
  dictionary: 262144,
});

const MARKER = 'This is an upgrade package by brenmoltavic';

class InvalidPackage extends Error {
  constructor() {
    super(INVALID_PACKAGE_KEY);
  }
}
function rule(ok: boolean): asserts ok {
  if (!ok) throw new InvalidPackage();
}

// ---- legacy packages ----

function readVarint(b: Uint8Array, at: { pos: number }, end: number): number {
  let value = 0;
  for (let i = 0; i < 8; i++) {
    rule(at.pos < end);
    const byte = b[at.pos++];
    value += (byte & 0x7f) * 2 ** (7 * i);
    if ((byte & 0x80) === 0) {
      rule(i === 0 || byte !== 0);
      return value;
    }
  }
  throw new InvalidPackage();
}

const CHECK_SIZE: Record<number, number> = { 0: 0, 1: 4, 4: 8, 10: 32 };

function decodeXz(b: Uint8Array): Uint8Array {
  rule(b.length >= 32);
  rule(b[0] === 0xfd && b[1] === 0x37 && b[2] === 0x7a && b[3] === 0x58 && b[4] === 0x5a && b[5] === 0x00);
  const checkType = b[7];
  rule(b[6] === 0 && checkType in CHECK_SIZE);
  rule(crc32(b, 6, 8) === readU32le(b, 8));
  const footer = b.length - 12;
  rule(b[footer + 10] === 0x59 && b[footer + 11] === 0x5a);
  rule(b[footer + 8] === b[6] && b[footer + 9] === b[7]);
  rule(crc32(b, footer + 4, footer + 10) === readU32le(b, footer));
  const indexSize = (readU32le(b, footer + 4) + 1) * 4;
  const indexStart = footer - indexSize;
  rule(indexStart >= 12 && b[indexStart] === 0);
  rule(crc32(b, indexStart, footer - 4) === readU32le(b, footer - 4));
  const at = { pos: indexStart + 1 };
  const count = readVarint(b, at, footer - 4);
  rule(count >= 1 && count <= OTA_LOADER_LIMITS.xzBlocks);
  const records: { unpadded: number; size: number }[] = [];
  for (let i = 0; i < count; i++) records.push({ unpadded: readVarint(b, at, footer - 4), size: readVarint(b, at, footer - 4) });
  while (at.pos < footer - 4) rule(b[at.pos++] === 0);

  const check = CHECK_SIZE[checkType];
  const parts: Uint8Array[] = [];
  let total = 0;
  let pos = 12;
  for (const record of records) {
    rule(record.size > 0);
    total += record.size;
    rule(total <= OTA_LOADER_LIMITS.output);
    rule(pos < indexStart);
    const headerSize = (b[pos] + 1) * 4;
    rule(headerSize >= 8 && pos + headerSize <= indexStart);
    rule(crc32(b, pos, pos + headerSize - 4) === readU32le(b, pos + headerSize - 4));
    const flags = b[pos + 1];
    rule((flags & 0x3f) === 0);
    const h = { pos: pos + 2 };
    const headerEnd = pos + headerSize - 4;
    if (flags & 0x40) readVarint(b, h, headerEnd);
    if (flags & 0x80) rule(readVarint(b, h, headerEnd) === record.size);
    rule(readVarint(b, h, headerEnd) === 0x21);
    rule(readVarint(b, h, headerEnd) === 1);
    rule(h.pos < headerEnd && b[h.pos] <= 40);
    h.pos += 1;
    while (h.pos < headerEnd) rule(b[h.pos++] === 0);
    const dataLength = record.unpadded - headerSize - check;
    rule(dataLength > 0);
    const dataStart = pos + headerSize;
    const padded = Math.ceil(record.unpadded / 4) * 4;
    rule(pos + padded <= indexStart);
    const out = decodeLzma2(b.subarray(dataStart, dataStart + dataLength), OTA_LOADER_LIMITS.dictionary, record.size);
    rule(out.length === record.size);
    const checkAt = pos + padded - check;
    if (checkType === 1) rule(crc32(out) === readU32le(b, checkAt));
    parts.push(out);
    pos += padded;
  }
  rule(pos === indexStart);
  const joined = new Uint8Array(total);
  let offset = 0;
  for (const part of parts) {
    joined.set(part, offset);
    offset += part.length;
  }
  return joined;
}

function decodeLegacy(bytes: Uint8Array): Uint8Array {
  let decoded: Uint8Array;
  if (bytes.length >= 2 && bytes[0] === 0xfd && bytes[1] === 0x37) {
    decoded = decodeXz(bytes);
  } else {
    rule(bytes.length >= 13 && bytes[0] < 225);
    const dictionary = Math.min(readU32le(bytes, 1), OTA_LOADER_LIMITS.dictionary);
    decoded = decodeLzmaAlone(bytes, dictionary, OTA_LOADER_LIMITS.output);
  }
  rule(decoded.length >= 58);
  rule(new TextDecoder('latin1').decode(decoded.subarray(0, 42)) === MARKER);
  const cipher = decoded.subarray(58);
  rule(cipher.length > 0 && cipher.length % 16 === 0);
  return aesEcbDecrypt(decoded.slice(42, 58), cipher);
}

// ---- images ----

function cutImage(bytes: Uint8Array, target: OtaTarget, kind: OtaInputKind, rawSize: number, fileName: string, version: string): OtaPackageImage {
  let data = bytes;
  if (target === 'bootloader') {
    for (let i = 0; i <= 15; i++) {
      const size = bytes.length - 4 - i;
      if (size <= 0) break;
      if (size <= 4096 && crc32(bytes, 0, size) === readU32le(bytes, size)) {
        data = bytes.slice(0, size + 4);
        break;
      }
    }
  }
  const inspection = inspectOtaImage(data, target, kind, rawSize);
  rule(inspection.valid);
  const computed = crc32(data, 0, inspection.imageSize!);
  // A damaged image is named as such, not as a broken package.
  if (computed !== inspection.imageCrc) throw new Error(crcMismatchText(inspection.imageCrc!, computed));
  return { fileName, version, target, firmware: data.slice(0, inspection.transferSize!), inspection };
}

// ---- .otapack ----

function readZip(b: Uint8Array): Map<string, Uint8Array> {
  const entries = new Map<string, Uint8Array>();
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const names = new TextDecoder('utf-8', { fatal: true });
  let pos = 0;
  while (b.length - pos >= 30 && view.getUint32(pos, true) === 0x04034b50) {
    rule(entries.size < OTA_LOADER_LIMITS.zipEntries);
    const flags = view.getUint16(pos + 6, true);
    rule((flags & 0x0009) === 0);
    rule(view.getUint16(pos + 8, true) === 0);
    const crc = view.getUint32(pos + 14, true);
    const compressed = view.getUint32(pos + 18, true);
    rule(compressed === view.getUint32(pos + 22, true));
    const nameLength = view.getUint16(pos + 26, true);
    const extraLength = view.getUint16(pos + 28, true);
    const dataStart = pos + 30 + nameLength + extraLength;
    rule(dataStart + compressed <= b.length);
    let name: string;
    try {
      name = names.decode(b.subarray(pos + 30, pos + 30 + nameLength));
    } catch {
      throw new InvalidPackage();
    }
    rule(!entries.has(name));
    const data = b.subarray(dataStart, dataStart + compressed);
    rule(crc32(data) === crc);
    entries.set(name, data);
    pos = dataStart + compressed;
  }
  return entries;
}

interface ManifestImage {
  target?: unknown;
  file?: unknown;
  version?: unknown;
  size?: unknown;
  crc32?: unknown;
}

function readOtapack(b: Uint8Array): OtaPackage {
  const entries = readZip(b);
  const manifestBytes = entries.get('manifest.json');
  rule(manifestBytes !== undefined && manifestBytes.length <= OTA_LOADER_LIMITS.manifest);
  const manifest = JSON.parse(new TextDecoder().decode(manifestBytes)) as Record<string, unknown>;
  rule(typeof manifest === 'object' && manifest !== null);
  rule(manifest.format === 'quorvanta.otapack' && manifest.format_version === 1);
  const images = manifest.images;
  rule(Array.isArray(images) && images.length === 2);
  const order = manifest.upgrade_order;
  rule(Array.isArray(order) && order.length === 2 && order[0] === 'app' && order[1] === 'bootloader');
  const out: OtaPackageImage[] = [];
  for (const target of ['app', 'bootloader'] as const) {
    const matching = (images as ManifestImage[]).filter((i) => i && typeof i === 'object' && i.target === target);
    rule(matching.length === 1);
    const m = matching[0];
    rule(typeof m.file === 'string' && typeof m.version === 'string' && m.version !== '');
    rule(typeof m.crc32 === 'string' && /^(0[xX])?[0-9a-fA-F]{1,8}$/.test(m.crc32));
    const entry = entries.get(m.file);
    rule(entry !== undefined);
    const image = cutImage(decodeLegacy(entry), target, 'otapack', entry.length, m.file, m.version);
    rule(m.size === image.inspection.imageSize);
    rule(parseInt(m.crc32.replace(/^0[xX]/, ''), 16) === image.inspection.imageCrc);
    out.push(image);
  }
  return {
    packageKind: 'otapack',
    device: typeof manifest.device === 'string' ? manifest.device : '',
    region: typeof manifest.region === 'string' ? manifest.region : '',
    upgradeOrder: ['app', 'bootloader'],
    images: out,
  };
}

/** Reads a package inside the web view; rejects with "ota.mobile.invalid_package" on a broken rule. */
export async function loadOtaPackage(bytes: Uint8Array, fileName: string): Promise<OtaPackage> {
  rule(bytes.length > 0 && bytes.length <= OTA_LOADER_LIMITS.input);
  const lower = fileName.toLowerCase();
  if (lower.endsWith('.otapack')) return readOtapack(bytes);
  const target = otaTargetFromFileName(fileName);
  const legacy = lower.endsWith('.ota');
  const data = legacy ? decodeLegacy(bytes) : bytes;
  const image = cutImage(data, target, legacy ? 'legacy_package' : 'raw_image', bytes.length, fileName, '');
  return { packageKind: 'single', device: '', region: '', upgradeOrder: [target], images: [image] };
}
