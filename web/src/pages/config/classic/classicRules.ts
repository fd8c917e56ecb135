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
export function regionTableKey(region: unknown): number {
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
/** Multicast needs a device that listens between uplinks: Class C (1) or Class B (2). */
const noMulticastClass = (c: unknown): boolean => ![1, 2].includes(Number(lorawanOf(c as CatalogConfig).class_mode));

/**
 * The classic layout's extended parameters over the catalogue's own entries
 * (their paths, instructions and bounds), with the classic rules: switches only
 * where the device type takes their instruction, hot load only with OTAA,
 * window timings read-only in fast mode, RX2 and multicast spreading factors
 * from the six plain choices, channels by number, multicast only for Class C/B.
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
