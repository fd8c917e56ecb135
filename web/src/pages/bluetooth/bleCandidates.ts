// How the home page and the Bluetooth card turn a scan list into candidates:
// names remembered per device across updates, names matched against the
// maker's device-name format, and the list ordered by how well a name matches.
import { DeviceType, detectDeviceTypeFromModel } from '@/devices/deviceTypes';
import type { BleDeviceInfo } from '@/platform/bluetooth';

export type BleEntry = Partial<BleDeviceInfo> & Record<string, unknown>;

const UNKNOWN_NAMES = new Set(['', 'unknown', 'unknown device', 'unknowndevice']);
const MAKER_CORE = 'K-[A-Za-z0-9]{2,3}-[0-9A-Fa-f]{8,16}';
const EXACT = new RegExp(`^${MAKER_CORE}$`, 'i');
const CONTAINED = new RegExp(MAKER_CORE, 'i');
const PREFIX = /^K-[A-Za-z0-9][A-Za-z0-9_-]+$/i;

const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

const isUnknownName = (name: unknown): boolean => UNKNOWN_NAMES.has(str(name).toLowerCase());

/** The entry's own name, else the name remembered for its id. */
export function displayName(entry: BleEntry, memory: ReadonlyMap<string, string>): string {
  const own = str(entry.name);
  if (!isUnknownName(own)) return own;
  return memory.get(str(entry.id)) ?? '';
}

export function isMakerName(name: string): boolean {
  const n = name.trim();
  return EXACT.test(n) || CONTAINED.test(n) || PREFIX.test(n);
}

/** 0 the exact format, 1 the format inside a longer name, 2 a bracketed name, 3 any other, 4 no name. */
export function nameTier(name: string): number {
  const n = name.trim();
  if (isUnknownName(n)) return 4;
  if (EXACT.test(n)) return 0;
  if (CONTAINED.test(n)) return 1;
  if (n.includes('[') && n.includes(']')) return 2;
  return 3;
}

/** Ascending tier; entries of one tier keep their order in the list (a stable sort). */
export function orderByTier<T extends BleEntry>(list: readonly T[], memory: ReadonlyMap<string, string>): T[] {
  return list
    .map((entry, i) => ({ entry, i, tier: nameTier(displayName(entry, memory)) }))
    .sort((a, b) => a.tier - b.tier || a.i - b.i)
    .map((x) => x.entry);
}

/** Remembers every good name under its id. */
export function rememberNames(list: readonly BleEntry[], memory: Map<string, string>): void {
  for (const entry of list) {
    const id = str(entry.id);
    const name = str(entry.name);
    if (id && !isUnknownName(name)) memory.set(id, name);
  }
}

export function addressText(entry: BleEntry): string {
  const address = str(entry.address);
  if (address && !/^0+$/.test(address.replace(/[:-]/g, ''))) return address;
  return str(entry.id) || 'N/A';
}

export function entryKey(entry: BleEntry): string {
  return str(entry.id) || str(entry.address) || str(entry.name);
}

export function deviceTypeOf(name: string): DeviceType | undefined {
  return detectDeviceTypeFromModel(name);
}

export function signalLevel(rssi: unknown): 1 | 2 | 3 {
  const n = Number(rssi);
  if (n >= -70) return 3;
  if (n >= -90) return 2;
  return 1;
}

export const SIGNAL_COLORS = { 3: 'positive', 2: 'warning', 1: 'negative' } as const;

/** The card's search: name, id, address or a service contains the text, case ignored. */
export function matchesSearch(entry: BleEntry, name: string, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (!q) return true;
  const fields = [name, str(entry.id), str(entry.address), ...(Array.isArray(entry.services) ? entry.services.map(String) : [])];
  return fields.some((f) => f.toLowerCase().includes(q));
}

/** The fingerprint of a list's content (id, address, name, RSSI of every entry). */
export const listSignature = (list: readonly BleEntry[]): string =>
  list.map((e) => [e.id, e.address, e.name, e.rssi].join('|')).join('\n');
