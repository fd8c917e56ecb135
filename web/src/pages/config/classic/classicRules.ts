// Rules of the classic layout's dense LoRaWAN block.
import { getUplinkFrequencies, isInstructionSupported } from '@/devices/capabilities';
import { config_field_catalog, type CatalogConfig, type FieldCatalogNode, type FieldEntry } from '@/devices/fieldCatalog';

export const CLASSIC_BAUDS = [110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 43000, 57600, 76800, 115200] as const;
export const AS923_SUBBANDS: ReadonlyArray<{ label: string; value: number }> = [
  { label: 'AS923_1', value: 0 },
  { label: 'AS923_2', value: 16 },
  { label: 'AS923_3', value: 32 },
  { label: 'AS923_4', value: 48 },
];

type Tree = { extend?: { extend_freq?: unknown }; info?: { region?: unknown } } | null | undefined;

/**
 * The table of a region code: a sub-band code (CN470A 0x12, CN470B 0x22) uses
 * its band's table, the AS923 codes (0, 16, 32, 48) their own.
 */
function regionTableKey(region: unknown): number {
  const code = Math.trunc(Number(region)) & 0xff;
  const band = code & 0x0f;
  return band === 0 ? code & 0xf0 : band;
}

/** The device's own frequency list when it reported one, else the region's default table. */
export function channelCount(config: Tree): number {
  const reported = config?.extend?.extend_freq;
  if (Array.isArray(reported) && reported.length > 0) return reported.length;
  const region = config?.info?.region;
  if (region === undefined || region === null || !Number.isFinite(Number(region))) return 0;
  return getUplinkFrequencies(regionTableKey(region)).length;
}

export const channelValid = (value: unknown, count: number): boolean =>
  typeof value === 'number' && Number.isInteger(value) && value >= 0 && value < count;

/**
 * The end channel suggested when a start channel is committed: the end of the
 * start's block of eight, never past the last channel of the list.
 */
export function suggestChannelRange(start: number, count: number): { start: number; end: number } {
  const last = count - 1;
  const block = Math.min(7, last);
  if (start > last) return { start: last, end: last };
  return { start, end: Math.min(last, start + (block - (start % 8))) };
}

/** Valid when empty or exactly the given number of hexadecimal digits. */
export const hexFieldValid = (value: unknown, digits: number): boolean =>
  value === undefined || value === null || value === '' || (typeof value === 'string' && new RegExp(`^[0-9a-fA-F]{${digits}}$`).test(value));

/** Typed multicast text: hexadecimal digits only, upper case, cut to the length. */
export const multicastHex = (text: string, digits: number): string => text.replace(/[^0-9a-fA-F]/g, '').toUpperCase().slice(0, digits);

// ---- extended parameters ----

const SIX_SF = [12, 11, 10, 9, 8, 7].map((value, i) => ({ value, label: `SF${value}(DR${i})` }));
type Node = Record<string, unknown>;
const node = (v: unknown): Node => (typeof v === 'object' && v !== null ? (v as Node) : {});
const lorawanOf = (c: CatalogConfig | null | undefined) => node(node(c).lorawan);
const extendOf = (c: CatalogConfig | null | undefined) => node(node(c).extend);

/** Window timings are fixed by the device in fast mode. */
const inFastMode = (c: CatalogConfig | null | undefined): boolean => extendOf(c).fast === true;
/** The classic layout offers multicast to a Class C device (class mode 1) only. */
const noMulticastClass = (c: unknown): boolean => Number(lorawanOf(c as CatalogConfig).class_mode) !== 1;

/**
 * The classic layout's extended parameters over the catalogue's own entries
 * (their paths, instructions and bounds), with the classic rules: switches only
 * where the device type takes their instruction, hot load only with OTAA,
 * window timings read-only in fast mode, RX2 and multicast spreading factors
 * from the six plain choices, channels by number, multicast only for Class C.
 */
export function classicExtendMeta(deviceType: number): FieldCatalogNode {
  const more = node(node(config_field_catalog).lorawanMore);
  const multicast = node(node(config_field_catalog).lorawanMulticast);
  const switches: Node = { _group: { label: 'desktop.classicConfig.switches' } };
  for (const [key, entry] of Object.entries(node(more.extend))) {
    if (key === '_group') continue;
    const e = entry as FieldEntry;
    if (typeof e.instruction === 'number' && !isInstructionSupported(e.instruction, deviceType)) continue;
    switches[key] = { ...e, hidden: undefined, ...(key === 'hot_load' ? { readonly: (c: CatalogConfig | null | undefined) => lorawanOf(c).activate !== true } : {}) };
  }
  const window: Node = { _group: { label: 'fields.extend.window.label' } };
  for (const [key, entry] of Object.entries(node(more.window))) {
    if (key !== '_group') window[key] = { ...(entry as FieldEntry), readonly: inFastMode };
  }
  const rx2 = node(more.rx2);
  window.rx2_sf = { ...(rx2.sf as FieldEntry), options: SIX_SF };
  window.rx2_channel = { ...(rx2.channel as FieldEntry), type: 'number', options: undefined, min: 0, max: 63 };
  const cast: Node = { _group: { label: 'fields.extend.multicast.label', hidden: noMulticastClass } };
  const m = (key: string) => ({ ...(multicast[key] as FieldEntry), hidden: undefined });
  cast.multicast_enable = m('multicast_enable');
  cast.multicast_channel = { ...m('multicast_channel'), type: 'number', options: undefined, min: 0, max: 63 };
  cast.multicast_sf = { ...m('multicast_sf'), options: SIX_SF };
  cast.multicast_id = { ...m('multicast_id'), readonly: true };
  cast.multicast_addr = m('multicast_addr');
  cast.multicast_appskey = m('multicast_appskey');
  cast.multicast_nwskey = m('multicast_nwskey');
  return { classicSwitches: switches, classicWindow: window, classicMulticast: cast } as FieldCatalogNode;
}

/** The serial block's waits: the power wait only while the device sleeps between uplinks. */
export function classicUartMeta(): FieldCatalogNode {
  const catalog = node(config_field_catalog);
  const collect = node(catalog.collect_time);
  const power = collect.power_wait_time as FieldEntry;
  const sleeping = (c: unknown) => extendOf(c as CatalogConfig).sleep !== true;
  return {
    uart: catalog.uart,
    collect_time: { ...collect, _group: { ...node(collect._group), label: 'desktop.classicConfig.other' }, power_wait_time: { ...power, hidden: { any: [power.hidden, sleeping] } } },
    debug: catalog.debug,
  } as FieldCatalogNode;
}

// ---- sensor settings ----

const QUANTITY_ORDER = ['up', 'down', 'k', 'b', 'vtp'] as const;

/** A quantity's record: its limits, calibration and alarm step. */
const isQuantity = (n: Node): boolean => typeof n.dataPath === 'string' && /^sensor\.\w+$/.test(n.dataPath) && 'up' in n && 'k' in n;

function classicQuantity(n: Node): Node {
  const out: Node = {};
  for (const [key, value] of Object.entries(n)) if (!(QUANTITY_ORDER as readonly string[]).includes(key) && key !== 'value') out[key] = value;
  // Plain blocks: the classic column shows every quantity open.
  if (out._group) out._group = { ...node(out._group), collapsible: false, defaultCollapsed: false };
  for (const key of QUANTITY_ORDER) if (n[key] !== undefined) out[key] = n[key];
  // The reading the device reported last, shown beside the settings it is judged by.
  out.value = { ...node(n.value), hidden: undefined, readonly: true };
  return out;
}

function withClassicQuantities(n: Node): Node {
  if (isQuantity(n)) return classicQuantity(n);
  const out: Node = {};
  for (const [key, value] of Object.entries(n)) {
    out[key] = typeof value === 'object' && value !== null && !Array.isArray(value) && key !== '_group' ? withClassicQuantities(value as Node) : value;
  }
  return out;
}

/**
 * The sensor block of the classic layout: the catalogue's sensor group with
 * each quantity's fields in the order upper limit, lower limit, slope K,
 * intercept B, alarm step, then its current reading, read-only.
 */
export function classicSensorMeta(): FieldCatalogNode {
  return { sensor: withClassicQuantities(node(node(config_field_catalog).sensor)) } as FieldCatalogNode;
}
