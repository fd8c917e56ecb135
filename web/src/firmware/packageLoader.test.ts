// The in-page package reader on fixtures made at test time by the xz, openssl
// and zip programs, and hand-made archives for what they will not write.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { crc32 } from '../codec/crc';
import { LZMA_OUTPUT_TOO_LARGE } from './lzma';
import { INVALID_PACKAGE_KEY, loadOtaPackage } from './packageLoader';

const KEY = '2b7e151628aed2a6abf7158809cf4f3c';
const MARKER = Buffer.from('This is an upgrade package by brenmoltavic');

function appImage(size: number, tail = 0): Uint8Array {
  const b = new Uint8Array(size + 4 + tail);
  for (let i = 0; i < size; i++) b[i] = (i * 13 + 7) & 0xff;
  new DataView(b.buffer).setUint32(8192, size, true);
  new DataView(b.buffer).setUint32(size, crc32(b, 0, size), true);
  return b;
}

function bootImage(size: number, tail = 0): Uint8Array {
  const b = new Uint8Array(size + 4 + tail);
  for (let i = 0; i < size; i++) b[i] = (i * 5 + 3) & 0xff;
  new DataView(b.buffer).setUint32(size, crc32(b, 0, size), true);
  return b;
}

function encipher(image: Uint8Array): Buffer {
  const padded = Buffer.alloc(Math.ceil(image.length / 16) * 16);
  padded.set(image);
  return execFileSync('openssl', ['enc', '-aes-128-ecb', '-nopad', '-K', KEY], { input: padded });
}

function xz(content: Uint8Array, args: string[]): Uint8Array {
  return new Uint8Array(execFileSync('xz', [...args, '-c'], { input: content }));
}

function legacy(image: Uint8Array, args = ['--format=lzma'], cipher = encipher(image)): Uint8Array {
  return xz(Buffer.concat([MARKER, Buffer.from(KEY, 'hex'), cipher]), args);
}

function zipOf(files: Record<string, Uint8Array | string>): Uint8Array {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-zip-'));
  try {
    for (const [name, data] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), data);
    execFileSync('zip', ['-0', '-X', '-q', 'p.zip', ...Object.keys(files)], { cwd: dir });
    return new Uint8Array(fs.readFileSync(path.join(dir, 'p.zip')));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function handZip(entries: { name: string; data: Uint8Array; flags?: number; crc?: number }[]): Uint8Array {
  const parts: number[] = [];
  const u16 = (v: number) => parts.push(v & 0xff, v >> 8);
  const u32 = (v: number) => parts.push(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >>> 24);
  for (const e of entries) {
    u32(0x04034b50);
    u16(20);
    u16(e.flags ?? 0);
    u16(0);
    u32(0);
    u32(e.crc ?? crc32(e.data));
    u32(e.data.length);
    u32(e.data.length);
    u16(e.name.length);
    u16(0);
    parts.push(...Buffer.from(e.name), ...e.data);
  }
  return Uint8Array.from(parts);
}

const CRC_MISMATCH = /^固件镜像 CRC 校验失败：尾部记录 0x[0-9A-F]{8}，按内容计算为 0x[0-9A-F]{8}$/;
const hexCrc = (b: Uint8Array, size: number) => crc32(b, 0, size).toString(16);
const APP = appImage(9000);
const BOOT = bootImage(1000, 3);
const manifest = (over: Record<string, unknown> = {}, app: Record<string, unknown> = {}, boot: Record<string, unknown> = {}) =>
  JSON.stringify({
    format: 'quorvanta.otapack',
    format_version: 1,
    device: 'node',
    upgrade_order: ['app', 'bootloader'],
    images: [
      { target: 'bootloader', file: 'bl.ota', version: '1.4', size: 1000, crc32: hexCrc(BOOT, 1000), ...boot },
      { target: 'app', file: 'app.ota', version: '2.1', size: 9000, crc32: `0x${hexCrc(APP, 9000)}`, ...app },
    ],
    ...over,
  });
const APP_PKG = legacy(APP);
const BOOT_PKG = legacy(BOOT, ['--format=xz', '--check=crc32']);
const pack = (m: string) => zipOf({ 'manifest.json': m, 'app.ota': APP_PKG, 'bl.ota': BOOT_PKG });

async function outcome(bytes: Uint8Array, name: string): Promise<string> {
  try {
    const pkg = await loadOtaPackage(bytes, name);
    return `${pkg.packageKind}:${pkg.images.map((i) => `${i.target}/${i.inspection.inputKind}/${i.firmware.length}`).join(',')}`;
  } catch (error) {
    return (error as Error).message;
  }
}

describe('in-page package reader', () => {
  it('reads a .otapack whose manifest lists the bootloader first, app first', async () => {
    const pkg = await loadOtaPackage(pack(manifest()), 'Node.OTAPACK');
    expect(pkg).toMatchObject({ packageKind: 'otapack', device: 'node', region: '', upgradeOrder: ['app', 'bootloader'] });
    expect(pkg.images.map((i) => [i.target, i.fileName, i.version])).toEqual([
      ['app', 'app.ota', '2.1'],
      ['bootloader', 'bl.ota', '1.4'],
    ]);
    expect(pkg.images[0].firmware).toEqual(APP);
    expect(pkg.images[1].firmware).toEqual(BOOT.subarray(0, 1004));
  });

  const big = appImage(9000, 524288 - 9004);
  const huge = new Uint8Array(300000);
  it.each([
    ['a 524,289-byte file', new Uint8Array(524289), 'x.bin', INVALID_PACKAGE_KEY],
    ['a 524,288-byte raw image', big, 'x.bin', 'single:app/raw_image/9004'],
    ['an empty file', new Uint8Array(0), 'x.bin', INVALID_PACKAGE_KEY],
    ['a legacy bootloader', legacy(bootImage(4000, 8)), 'image.BL.OTA', 'single:bootloader/legacy_package/4004'],
    ['a bootloader with 16 bytes behind its footer', legacy(bootImage(4000, 16)), 'image.bl.ota', CRC_MISMATCH],
    ['image.app.ota', APP_PKG, 'image.app.ota', 'single:app/legacy_package/9004'],
    ['image.ota from XZ with CRC-64', legacy(APP, ['--format=xz', '--check=crc64']), 'image.ota', 'single:app/legacy_package/9004'],
    ['XZ with SHA-256 and a small dictionary', legacy(APP, ['--format=xz', '--check=sha256', '--lzma2=dict=64KiB']), 'i.ota', 'single:app/legacy_package/9004'],
    ['XZ with two filters', legacy(APP, ['--format=xz', '--x86', '--lzma2']), 'image.ota', INVALID_PACKAGE_KEY],
    ['LZMA-alone announcing a 1 MiB dictionary', legacy(APP, ['--format=lzma', '--lzma1=dict=1MiB']), 'i.ota', 'single:app/legacy_package/9004'],
    ['output past 256 KiB', xz(Buffer.concat([MARKER, Buffer.from(KEY, 'hex'), huge]), ['--format=lzma']), 'i.ota', LZMA_OUTPUT_TOO_LARGE],
    ['an enciphered part that is no whole block', legacy(APP, ['--format=lzma'], encipher(APP).subarray(0, 9000)), 'i.ota', INVALID_PACKAGE_KEY],
    // A raw image read as an LZMA-alone header announces far more than the loader takes.
    ['a raw image named .ota', APP, 'image.ota', LZMA_OUTPUT_TOO_LARGE],
    ['firmware.zip read as a raw image', APP, 'firmware.zip', 'single:app/raw_image/9004'],
    ['an application whose CRC does not hold', (() => { const b = APP.slice(); b[5] ^= 1; return b; })(), 'a.bin', CRC_MISMATCH],
  ])('%s', async (_what, bytes, name, expected) => {
    if (expected instanceof RegExp) expect(await outcome(bytes, name)).toMatch(expected);
    else expect(await outcome(bytes, name)).toBe(expected);
  });

  // One flipped byte, in the body or in the footer, of either kind of image,
  // raw or packaged: the loader names the damage, and no image comes out.
  const flipped = (image: Uint8Array, at: number) => {
    const b = image.slice();
    b[at] ^= 0x01;
    return b;
  };
  const bootExact = bootImage(1000);
  it.each([
    ['app body, raw', flipped(APP, 100), 'fw.bin'],
    ['app footer, raw', flipped(APP, 9001), 'fw.bin'],
    ['app body, package', legacy(flipped(APP, 8999)), 'fw.ota'],
    ['app footer, package', legacy(flipped(APP, 9003)), 'fw.ota'],
    // (the loader reads a bootloader only from a package: a .bl.ota name must decode)
    ['bootloader body, XZ package', legacy(flipped(bootExact, 0), ['--format=xz', '--check=crc32']), 'node.bl.ota'],
    ['bootloader footer, XZ package', legacy(flipped(bootExact, 1002), ['--format=xz', '--check=crc32']), 'node.bl.ota'],
    ['bootloader body, package', legacy(flipped(bootExact, 500)), 'node.bl.ota'],
    ['bootloader footer, package', legacy(flipped(bootExact, 1003)), 'node.bl.ota'],
  ])('a damaged image is refused: %s', async (_what, bytes, name) => {
    expect(await outcome(bytes, name)).toMatch(CRC_MISMATCH);
  });

  it('a damaged application inside a package refuses the package, though its manifest repeats the footer', async () => {
    const damaged = flipped(APP, 4000);
    const bytes = zipOf({ 'manifest.json': manifest(), 'app.ota': legacy(damaged), 'bl.ota': BOOT_PKG });
    expect(await outcome(bytes, 'x.otapack')).toMatch(CRC_MISMATCH);
  });

  it.each([
    ['upper-case hex with 0X', {}, { crc32: `0X${hexCrc(APP, 9000).toUpperCase()}` }, 'otapack:app/otapack/9004,bootloader/otapack/1004'],
    ['0x alone', {}, { crc32: '0x' }, INVALID_PACKAGE_KEY],
    ['nine digits', {}, { crc32: `0${hexCrc(APP, 9000).padStart(8, '0')}` }, INVALID_PACKAGE_KEY],
    ['a number for crc32', {}, { crc32: crc32(APP, 0, 9000) }, INVALID_PACKAGE_KEY],
    ['an empty version', {}, { version: '' }, INVALID_PACKAGE_KEY],
    ['a size that disagrees', {}, { size: 9001 }, INVALID_PACKAGE_KEY],
    ['the wrong order', { upgrade_order: ['bootloader', 'app'] }, {}, INVALID_PACKAGE_KEY],
    ['format version 2', { format_version: 2 }, {}, INVALID_PACKAGE_KEY],
  ])('manifest with %s', async (_what, over, app, expected) => {
    expect(await outcome(pack(manifest(over, app)), 'p.otapack')).toBe(expected);
  });

  it('archive rules: entry checksums, flags, entry count, manifest size and JSON', async () => {
    const m = new TextEncoder().encode(manifest());
    const entries = [
      { name: 'manifest.json', data: m },
      { name: 'app.ota', data: APP_PKG },
      { name: 'bl.ota', data: BOOT_PKG },
    ];
    expect(await outcome(handZip(entries), 'p.otapack')).toBe('otapack:app/otapack/9004,bootloader/otapack/1004');
    expect(await outcome(handZip([{ ...entries[0], crc: 1 }, ...entries.slice(1)]), 'p.otapack')).toBe(INVALID_PACKAGE_KEY);
    expect(await outcome(handZip([{ ...entries[0], flags: 1 }, ...entries.slice(1)]), 'p.otapack')).toBe(INVALID_PACKAGE_KEY);
    const filler = Array.from({ length: 14 }, (_, i) => ({ name: `f${i}`, data: new Uint8Array([i]) }));
    expect(await outcome(handZip([...entries, ...filler.slice(0, 13)]), 'p.otapack')).toMatch(/^otapack:/);
    expect(await outcome(handZip([...entries, ...filler]), 'p.otapack')).toBe(INVALID_PACKAGE_KEY);
    const padded = new TextEncoder().encode(manifest().padEnd(16385, ' '));
    expect(await outcome(handZip([{ name: 'manifest.json', data: padded }, ...entries.slice(1)]), 'p.otapack')).toBe(INVALID_PACKAGE_KEY);
    const broken = await outcome(handZip([{ name: 'manifest.json', data: new TextEncoder().encode('{') }, ...entries.slice(1)]), 'p.otapack');
    expect(broken).not.toBe(INVALID_PACKAGE_KEY);
    expect(broken).toMatch(/JSON/);
  });
});
