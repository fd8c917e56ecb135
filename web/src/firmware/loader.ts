// The front-end's package record, made from the answers of the native package
// commands (which read and check the package formats; see the firmware
// commands on the native side).
import { parseOtaPackageBytes, parseOtaPackageFile, type OtaPackageInfo } from '@/platform/firmware';
import type { OtaImageInspection, OtaTarget } from './frames';

export interface OtaPackageImage {
  fileName: string;
  version: string;
  target: OtaTarget;
  firmware: Uint8Array;
  inspection: OtaImageInspection;
}

export interface OtaPackage {
  packageKind: 'single' | 'otapack';
  device: string;
  region: string;
  upgradeOrder: OtaTarget[];
  images: OtaPackageImage[];
}

export function otaTargetFromFileName(name: string): OtaTarget {
  return name.toLowerCase().endsWith('.bl.ota') ? 'bootloader' : 'app';
}

function packageFromCommand(info: OtaPackageInfo): OtaPackage {
  return {
    packageKind: info.package_kind,
    device: info.device,
    region: info.region,
    upgradeOrder: [...info.upgrade_order],
    images: info.images.map((image) => {
      const tail = image.file.slice(image.file.lastIndexOf('/') + 1);
      const i = image.inspection;
      return {
        fileName: tail || image.file,
        version: image.version,
        target: image.target,
        firmware: Uint8Array.from(i.decoded_bytes),
        inspection: {
          inputKind: i.input_kind,
          target: image.target,
          rawFileSize: i.raw_file_size,
          decodedFileSize: i.decoded_file_size,
          maxFileSize: i.max_file_size,
          imageSize: i.image_size,
          transferSize: i.transfer_size,
          imageCrc: i.image_crc,
          sizeFieldOffset: i.size_field_offset,
          sizeFieldBytes: [...i.size_field_bytes],
          valid: i.valid,
          errorMessage: i.error_message,
        },
      };
    }),
  };
}

export async function parseOtaFile(path: string, protocolVersion?: number | null): Promise<OtaPackage> {
  const info = await parseOtaPackageFile(path, protocolVersion ?? null);
  return packageFromCommand(info);
}

const TARGET_RANK: Record<OtaTarget, number> = { app: 0, bootloader: 1 };

export async function parseOtaBytes(bytes: Uint8Array, fileName: string): Promise<OtaPackage> {
  const info = await parseOtaPackageBytes(Array.from(bytes), fileName);
  const pkg = packageFromCommand(info);
  // Array.prototype.sort is stable: images of one target keep their order.
  pkg.images.sort((a, b) => TARGET_RANK[a.target] - TARGET_RANK[b.target]);
  return pkg;
}
