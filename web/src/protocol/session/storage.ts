// Connect options remembered per device in the web view's local storage.
import type { SessionStorage, SessionStorageKeys } from './types';

interface StoredDevices {
  savedConfigs: Record<string, unknown>;
  lastDeviceId: string | null;
  lastDeviceName: string | null;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function read(storage: SessionStorage, key: string): string | null {
  try {
    const value = storage.get(key);
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

/** Anything but a plain object (left by another version, or edited by hand) counts as nothing saved. */
function parseSavedConfigs(text: string | null): Record<string, unknown> {
  if (text === null) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return isPlainObject(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export function loadStoredDevices(storage: SessionStorage | null | undefined, keys: SessionStorageKeys): StoredDevices {
  if (!storage) return { savedConfigs: {}, lastDeviceId: null, lastDeviceName: null };
  return {
    savedConfigs: parseSavedConfigs(read(storage, keys.configs)),
    lastDeviceId: read(storage, keys.lastDeviceId),
    lastDeviceName: read(storage, keys.lastDeviceName),
  };
}

export function persistStoredDevices(
  storage: SessionStorage | null | undefined,
  keys: SessionStorageKeys,
  devices: StoredDevices,
): void {
  if (!storage) return;
  try {
    storage.set(keys.configs, JSON.stringify(devices.savedConfigs));
    if (devices.lastDeviceId) storage.set(keys.lastDeviceId, devices.lastDeviceId);
    if (devices.lastDeviceName) storage.set(keys.lastDeviceName, devices.lastDeviceName);
  } catch {
    // A full or locked storage must not turn a working connection into a failed one.
  }
}
