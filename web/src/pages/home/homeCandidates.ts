// How the home page names, keys and pictures the devices it lists.
import { deviceTypeMemberName } from '../../devices/deviceTypes';
import { isPrivateProtocolCandidate } from '../../modules/privateProtocolCandidate';
import type { SerialLine } from '../../utils/serialLine';

/** A listed device: its port and baud, the rest of its line when known, and what identifies it. */
export interface HomeDevice extends Pick<SerialLine, 'port' | 'baud'>, Partial<Omit<SerialLine, 'port' | 'baud'>> {
  devEui?: string;
  deviceType?: number | null;
  deviceModel?: string;
}

export function candidateKey(c: HomeDevice): string {
  return [c.port, c.baud, c.dataBits ?? 8, c.stopBits ?? 1, c.parityBits ?? 0, c.devEui ?? ''].join('-');
}

export function devicePicture(type: number | null | undefined): string {
  const n = Number(type);
  return Number.isInteger(n) && n > 0 ? `/device/${n}.png` : '/device/device.png';
}

export const PC_PICTURE = '/device/pc.png';

type Translate = (key: string, params?: Record<string, unknown>) => string;

function catalogText(translate: Translate, key: string): string {
  const text = translate(key);
  return text && text !== key ? text : '';
}

export function deviceDisplayName(translate: Translate, c: HomeDevice): string {
  if (isPrivateProtocolCandidate(c)) {
    return catalogText(translate, 'desktop.privateProtocol.title') || translate('home.privateProtocol.title');
  }
  const member = c.deviceType === undefined || c.deviceType === null ? 'Idle' : deviceTypeMemberName(Number(c.deviceType));
  return (
    (member && catalogText(translate, `device.device_type.${member}`)) ||
    translate('desktop.serialConnectPanel.unknownDevice')
  );
}

export function deviceModelBadge(translate: Translate, c: HomeDevice): string {
  if (isPrivateProtocolCandidate(c)) {
    return catalogText(translate, 'desktop.privateProtocol.badge') || translate('home.privateProtocol.badge');
  }
  return c.deviceModel ?? '';
}

/** The fixed display name of a device type, as the engine's type table names it. */

/**
 * A device found on a port earlier stands for the device the link has since
 * read as `type` (0: nothing read yet) only while it can still be that one:
 * another device may have been put on the port.
 */
export function stillSameDevice<T extends HomeDevice>(found: T | null | undefined, type: number): T | null {
  if (!found) return null;
  return !type || found.deviceType === undefined || found.deviceType === null || Number(found.deviceType) === type ? found : null;
}

export function sameCandidatePort(a: string | null | undefined, b: string | null | undefined): boolean {
  return (a ?? '') !== '' && a === b;
}

