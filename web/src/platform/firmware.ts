// The native firmware-package commands: they read and check the package
// formats and answer with what they found.
import { invokeCommand } from './native';

export type OtaPackageTarget = 'app' | 'bootloader';
export type OtaPackageInputKind = 'raw_image' | 'legacy_package' | 'otapack';

/** One image's check, by the native keys. */
export interface OtaImageCheck {
  input_kind: OtaPackageInputKind;
  raw_file_size: number;
  decoded_file_size: number;
  max_file_size: number;
  image_size: number | null;
  transfer_size: number | null;
  image_crc: number | null;
  size_field_offset: number;
  size_field_bytes: number[];
  valid: boolean;
  error_message: string;
  decoded_bytes: number[];
}

export interface OtaPackageInfo {
  package_kind: 'single' | 'otapack';
  format: string;
  format_version: number | null;
  device: string;
  region: string;
  upgrade_order: OtaPackageTarget[];
  images: { target: OtaPackageTarget; file: string; version: string; inspection: OtaImageCheck }[];
}

export const parseOtaPackageFile = (path: string, protocolCfgVersion: number | null): Promise<OtaPackageInfo> =>
  invokeCommand<OtaPackageInfo>('parse_ota_v1_file', { path, protocolCfgVersion });

export const parseOtaPackageBytes = (bytes: number[], fileName: string): Promise<OtaPackageInfo> =>
  invokeCommand<OtaPackageInfo>('parse_ota_v1_bytes', { bytes, fileName });

/** The bytes of a package file the mobile shell picked (a path the page itself cannot read). */
export const readOtaPackageBytes = (path: string): Promise<number[]> =>
  invokeCommand<number[]>('read_ota_package_bytes', { path });
