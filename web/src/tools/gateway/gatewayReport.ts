import { toHex } from '../../utils/bytes';
// What the gateway address tool shows of a gateway's report: the address
// cards, the usage figures and the translated errors. Framework-free, so the
// rules are tested without a page.

export interface GatewayConsoleCredentials {
  port: string;
  username: string;
  password: string;
}

interface GatewayNetworkInterface {
  name: string;
  kind: string;
  status: string;
  addresses: string[];
}

interface GatewayStorageUsage {
  mount: string;
  total_kib: number;
  used_kib: number;
  /** What an ordinary user may still fill; reserved blocks are in neither this nor the used size. */
  available_kib: number | null;
  /** df's capacity, used ÷ (used + available) rounded up; null from consoles that predate it. */
  used_percent: number | null;
}

export interface GatewaySystemReport {
  interfaces: GatewayNetworkInterface[];
  memory_total_kib: number | null;
  memory_used_kib: number | null;
  uptime_seconds: number | null;
  load_average: number[];
  storage: GatewayStorageUsage[];
  hostname: string | null;
  /** The console asked for the query's credentials and accepted them. */
  credentials_verified: boolean;
}

/** What a console may answer: a console that predates a field leaves it out, in the lists' entries too. */
type PartialGatewayReport = Partial<Omit<GatewaySystemReport, 'interfaces' | 'storage'>> & {
  interfaces?: Partial<GatewayNetworkInterface>[];
  storage?: Partial<GatewayStorageUsage>[];
};

/** A record from a partial object: missing fields take their declared defaults. */
export function toGatewayReport(value: PartialGatewayReport | null | undefined): GatewaySystemReport {
  const v = value ?? {};
  return {
    interfaces: (v.interfaces ?? []).map((i) => ({
      name: i.name ?? '',
      kind: i.kind ?? '',
      status: i.status ?? '',
      addresses: i.addresses ?? [],
    })),
    memory_total_kib: v.memory_total_kib ?? null,
    memory_used_kib: v.memory_used_kib ?? null,
    uptime_seconds: v.uptime_seconds ?? null,
    load_average: v.load_average ?? [],
    storage: (v.storage ?? []).map((s) => ({
      mount: s.mount ?? '',
      total_kib: s.total_kib ?? 0,
      used_kib: s.used_kib ?? 0,
      available_kib: s.available_kib ?? null,
      used_percent: s.used_percent ?? null,
    })),
    hostname: v.hostname ?? null,
    credentials_verified: v.credentials_verified ?? false,
  };
}

const GATEWAY_ERROR_PREFIX = 'desktop.gatewayAddress.errors.';

/**
 * The shown text of an error: a key under the gateway errors is translated and
 * keeps what follows its first bar as the detail; anything else is the
 * unknown-error text.
 */
export function gatewayErrorText(error: unknown, translate: (key: string) => string): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  const [head, ...rest] = text.split('|');
  if (!head.startsWith(GATEWAY_ERROR_PREFIX)) return translate(`${GATEWAY_ERROR_PREFIX}unknown`);
  const shown = translate(head);
  return rest.length ? `${shown}: ${rest.join('|')}` : shown;
}

/** Access-point interfaces of common gateway chipsets (ra0, ap1, uap0, softap0). */
export function isHotspotName(name: string): boolean {
  return /^(?:(?:ra|ap)\d|uap|softap)/i.test(name);
}

type AddressCardKind = 'wired' | 'wifi' | 'hotspot';

interface AddressEntry {
  interfaceName: string;
  address: string;
}

interface AddressCard {
  kind: AddressCardKind;
  icon: string;
  titleKey: string;
  entries: AddressEntry[];
  /** With exactly one address, its interface stands beside the title. */
  titleInterface: string | null;
}

export function addressCards(report: GatewaySystemReport | null): AddressCard[] {
  const interfaces = report?.interfaces ?? [];
  const card = (kind: AddressCardKind, icon: string, pick: (i: GatewayNetworkInterface) => boolean): AddressCard => {
    const entries = interfaces
      .filter(pick)
      .flatMap((i) => i.addresses.map((address) => ({ interfaceName: i.name, address })));
    return {
      kind,
      icon,
      titleKey: `desktop.gatewayAddress.${kind}`,
      entries,
      titleInterface: entries.length === 1 ? entries[0].interfaceName : null,
    };
  };
  return [
    card('wired', 'lan', (i) => i.kind === 'wired'),
    card('wifi', 'wifi', (i) => i.kind === 'wireless' && !isHotspotName(i.name)),
    card('hotspot', 'wifi_tethering', (i) => i.kind === 'wireless' && isHotspotName(i.name)),
  ];
}

/** used ÷ total, at most 1; 0 when the total is not above 0. */
export function usageRatio(used: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(used / total, 1);
}

export function usageColor(ratio: number): 'negative' | 'warning' | 'primary' {
  if (ratio >= 0.9) return 'negative';
  if (ratio >= 0.75) return 'warning';
  return 'primary';
}

/** A size given in KiB in the largest unit that still shows it: a 4 KiB mount
 * in MiB would read "0.0 MiB". */
export function formatKib(kib: number): string {
  if (kib >= 1048576) return `${(kib / 1048576).toFixed(1)} GiB`;
  if (kib >= 1024) return `${(kib / 1024).toFixed(1)} MiB`;
  return `${Number.isInteger(kib) ? kib : kib.toFixed(1)} KiB`;
}

export function uptimeParts(seconds: number): { days: number; hours: number; minutes: number } {
  return {
    days: Math.floor(seconds / 86400),
    hours: Math.floor((seconds % 86400) / 3600),
    minutes: Math.floor((seconds % 3600) / 60),
  };
}

/** "0.08 / 1.50 / 2.00", or null unless there are exactly three figures. */
export function formatLoad(load: number[]): string | null {
  if (load.length !== 3) return null;
  return load.map((v) => v.toFixed(2)).join(' / ');
}

interface UsageView {
  percent: number | null;
  ratio: number;
  used: number | null;
  total: number | null;
  available?: number | null;
}

export function memoryView(report: GatewaySystemReport): UsageView {
  const total = report.memory_total_kib;
  const used = report.memory_used_kib;
  if (total === null) return { percent: null, ratio: 0, used, total };
  const ratio = usageRatio(used ?? 0, total);
  return { percent: Math.round(ratio * 100), ratio, used, total };
}

interface StorageCard {
  titleKey: string;
  mount: string | null;
  view: UsageView | null;
}

/**
 * One card per mount; "/overlay" is left out when "/" has the same sizes (the
 * overlay root of OpenWrt-like gateways reports the same file system twice).
 */
export function storageCards(report: GatewaySystemReport): StorageCard[] {
  const root = report.storage.find((s) => s.mount === '/');
  const shown = report.storage.filter(
    (s) => !(s.mount === '/overlay' && root && root.total_kib === s.total_kib && root.used_kib === s.used_kib),
  );
  if (!shown.length) return [{ titleKey: 'desktop.gatewayAddress.storage', mount: null, view: null }];
  return shown.map((s) => {
    // The bar follows the figure beside it, so both say what df says on the gateway.
    const ratio = s.used_percent !== null ? Math.min(s.used_percent / 100, 1) : usageRatio(s.used_kib, s.total_kib);
    const percent = s.used_percent ?? Math.round(ratio * 100);
    return {
      titleKey: s.mount === '/' ? 'desktop.gatewayAddress.systemStorage' : 'desktop.gatewayAddress.storage',
      mount: s.mount === '/' ? null : s.mount,
      view: { percent, ratio, used: s.used_kib, total: s.total_kib, available: s.available_kib },
    };
  });
}

/** A random version 4 UUID in its 36-character form, from the web view's cryptographic source. */
export function randomUuidV4(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const b = random(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = toHex(b, { lowerCase: true });
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
