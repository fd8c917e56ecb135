// The safe serial start-up status as the home page keeps it: trusted only in
// the form this version knows, otherwise read as a mode that blocks serial work.
import type { SafeSerialStatus } from '../../platform/transport';

const SAFE_SERIAL_API_VERSION = 'korvanstep-safe-serial-v1';

const MODES = ['production', 'safe-bound', 'invalid'];

/** A status this page can trust, or one that blocks all serial work. */
export function acceptSafeSerialStatus(status: SafeSerialStatus | null | undefined): SafeSerialStatus {
  if (status && status.apiVersion === SAFE_SERIAL_API_VERSION && MODES.includes(status.mode)) return status;
  if (status && typeof status === 'object') {
    return {
      ...status,
      mode: 'invalid',
      autoDetect: 'blocked',
      connection: 'blocked',
      scanAllowed: false,
      serialIoAllowed: false,
    };
  }
  return unreadableSafeSerialStatus();
}

export function unreadableSafeSerialStatus(): SafeSerialStatus {
  return {
    apiVersion: SAFE_SERIAL_API_VERSION,
    mode: 'invalid',
    autoDetect: 'blocked',
    connection: 'blocked',
    scanAllowed: false,
    serialIoAllowed: false,
    bindingDigest: null,
    baud: null,
    dataBits: null,
    stopBits: null,
    parity: null,
    flowControl: null,
  };
}
