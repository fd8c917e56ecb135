// The package record made from the package commands' answers.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('@/platform/native', () => ({ invokeCommand: (...args: unknown[]) => invoke(...args) }));

const { otaTargetFromFileName, parseOtaBytes, parseOtaFile } = await import('./loader');

function inspection(target: string, bytes: number[]) {
  return {
    input_kind: 'otapack',
    raw_file_size: 321,
    decoded_file_size: bytes.length,
    max_file_size: target === 'app' ? 122876 : 4096,
    image_size: bytes.length - 4,
    transfer_size: bytes.length,
    image_crc: 0xdeadbeef,
    size_field_offset: 8192,
    size_field_bytes: [],
    valid: true,
    error_message: '',
    decoded_bytes: bytes,
  };
}

const answer = {
  package_kind: 'otapack',
  format: 'quorvanta.otapack',
  format_version: 1,
  device: 'node',
  region: 'EU868',
  upgrade_order: ['app', 'bootloader'],
  images: [
    { target: 'bootloader', file: 'images/bl.ota', version: '1.4', inspection: inspection('bootloader', [1, 2, 3, 4, 5]) },
    { target: 'app', file: 'app.ota', version: '2.1', inspection: inspection('app', [9, 8, 7, 6, 5, 4]) },
  ],
};

beforeEach(() => invoke.mockReset());

describe('package record', () => {
  it('from bytes: app first, file names after the last slash, camelCase inspection', async () => {
    invoke.mockResolvedValue(structuredClone(answer));
    const pkg = await parseOtaBytes(Uint8Array.from([1, 2]), 'C:/fw/x.otapack');
    expect(invoke).toHaveBeenCalledWith('parse_ota_v1_bytes', { bytes: [1, 2], fileName: 'C:/fw/x.otapack' });
    expect(pkg.images.map((i) => [i.target, i.fileName, i.version])).toEqual([
      ['app', 'app.ota', '2.1'],
      ['bootloader', 'bl.ota', '1.4'],
    ]);
    expect(pkg.images[1].firmware).toEqual(Uint8Array.from([1, 2, 3, 4, 5]));
    expect(pkg.images[0].inspection).toEqual({
      inputKind: 'otapack',
      target: 'app',
      rawFileSize: 321,
      decodedFileSize: 6,
      maxFileSize: 122876,
      imageSize: 2,
      transferSize: 6,
      imageCrc: 0xdeadbeef,
      sizeFieldOffset: 8192,
      sizeFieldBytes: [],
      valid: true,
      errorMessage: '',
    });
    expect(pkg).toMatchObject({ packageKind: 'otapack', device: 'node', region: 'EU868', upgradeOrder: ['app', 'bootloader'] });
    expect(pkg).not.toHaveProperty('format');
  });

  it('from a file: the command order is kept and the version hint passed on', async () => {
    invoke.mockResolvedValue(structuredClone(answer));
    const pkg = await parseOtaFile('/fw/x.otapack', 5);
    expect(invoke).toHaveBeenCalledWith('parse_ota_v1_file', { path: '/fw/x.otapack', protocolCfgVersion: 5 });
    expect(pkg.images.map((i) => i.target)).toEqual(['bootloader', 'app']);
    await parseOtaFile('/fw/a.bin');
    expect(invoke).toHaveBeenLastCalledWith('parse_ota_v1_file', { path: '/fw/a.bin', protocolCfgVersion: null });
  });

  it.each([
    ['image.BL.OTA', 'bootloader'],
    ['image.app.ota', 'app'],
    ['image.ota', 'app'],
    ['image.bin', 'app'],
    ['firmware.zip', 'app'],
  ])('%s is a %s image', (name, target) => {
    expect(otaTargetFromFileName(name)).toBe(target);
  });
});
