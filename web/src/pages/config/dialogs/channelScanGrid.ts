// What the band-map dialog draws: the channel and spreading-factor choices of a
// region, the clamped scan request, the grid of cells and the bar of each cell.
// Pure functions, so the dialog only binds them.
import { channel_frequency_label, sf_options_for_region, uplink_frequencies_for_region } from '@/devices/fieldCatalog';
import { formatHzAsMhz } from '@/devices/capabilities';
import type { ChannelScanResult } from '@/stores/serial/channelScanViews';
import type { ChannelScanRange } from '@/protocol/operations/channelScan';
import { maxOf, minOf } from '@/utils/arrays';

type ScanConfig = {
  info?: { region?: unknown } | null;
  extend?: { extend_freq?: unknown } | null;
} | null | undefined;

const DEFAULT_SCAN_SFS: readonly number[] = Object.freeze([7, 8, 9, 10, 11, 12]);
export const PLACEHOLDER_MAX_CELLS = 32;
/** The grid is drawn this long after the dialog opens, on the next animation frame. */
export const GRID_DRAW_DELAY_MS = 80;

export interface ScanForm {
  channelStart: number;
  channelEnd: number;
  sfStart: number;
  sfEnd: number;
}

/** Halves go up, toward positive infinity (−95.5 becomes −95). */
export const roundUpHalf = (value: number): number => Math.floor(value + 0.5);

export function regionOf(config: ScanConfig): number {
  const r = Number(config?.info?.region ?? 0);
  return Number.isFinite(r) ? r : 0;
}

/** Reported extended frequencies win over the region's list; unusable entries are dropped. */
export function channelLabels(config: ScanConfig): string[] {
  const reported = config?.extend?.extend_freq;
  if (Array.isArray(reported) && reported.length > 0) {
    return reported
      .filter((hz): hz is number => typeof hz === 'number' && Number.isFinite(hz) && hz > 0)
      .map((hz) => formatHzAsMhz(hz));
  }
  return uplink_frequencies_for_region(regionOf(config));
}

export const highestChannel = (labels: readonly string[]): number => Math.max(0, labels.length - 1);

export function spreadingFactors(region: unknown): number[] {
  const values = sf_options_for_region(region)
    .map((o) => Number(o.value))
    .filter((v) => Number.isInteger(v) && v >= 5 && v <= 12);
  const unique = [...new Set(values)].sort((a, b) => a - b);
  return unique.length > 0 ? unique : [...DEFAULT_SCAN_SFS];
}

/** A non-number becomes the minimum; anything else is rounded and kept inside the range. */
export function clampField(value: unknown, min: number, max: number): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : Number.NaN;
  if (!Number.isFinite(n)) return min;
  return Math.min(max, Math.max(min, roundUpHalf(n)));
}

export function defaultForm(highest: number, sfs: readonly number[]): ScanForm {
  return { channelStart: 0, channelEnd: highest, sfStart: sfs[0], sfEnd: sfs[sfs.length - 1] };
}

/** Only the highest channel moved: keep the user's range, inside the new bounds. */
export function refitChannels(form: ScanForm, highest: number): ScanForm {
  const end = clampField(form.channelEnd, 0, highest);
  let start = clampField(form.channelStart, 0, highest);
  if (start > end) start = end;
  return { ...form, channelStart: start, channelEnd: end };
}

export function scanRequest(form: ScanForm, highest: number, sfs: readonly number[]): ChannelScanRange {
  const lo = sfs[0];
  const hi = sfs[sfs.length - 1];
  const a = clampField(form.channelStart, 0, highest);
  const b = clampField(form.channelEnd, 0, highest);
  const s = clampField(form.sfStart, lo, hi);
  const e = clampField(form.sfEnd, lo, hi);
  return { channelStart: Math.min(a, b), channelEnd: Math.max(a, b), sfStart: Math.min(s, e), sfEnd: Math.max(s, e) };
}

const span = (values: number[]): number[] => {
  const lo = minOf(values);
  const hi = maxOf(values);
  return Array.from({ length: hi - lo + 1 }, (_, i) => lo + i);
};

/** Columns and rows without gaps, widened to every cell the device has reported. */
export function gridAxes(
  form: ScanForm,
  highest: number,
  sfs: readonly number[],
  latest: Record<string, ChannelScanResult>,
): { channels: number[]; sfs: number[] } {
  const req = scanRequest(form, highest, sfs);
  const cells = Object.values(latest);
  return {
    channels: span([req.channelStart, req.channelEnd, ...cells.map((c) => c.channel)]),
    sfs: span([req.sfStart, req.sfEnd, ...cells.map((c) => c.sf)]),
  };
}

export interface BarLook {
  height: number;
  color: string;
  glow: string | null;
  empty: boolean;
}

const BANDS: readonly { min: number; color: string; glow: string }[] = [
  { min: 0.84, color: '#dc2626', glow: 'rgba(220, 38, 38, 0.18)' },
  { min: 0.56, color: '#ea580c', glow: 'rgba(234, 88, 12, 0.16)' },
  { min: 0.28, color: '#d97706', glow: 'rgba(217, 119, 6, 0.14)' },
];
const LOW = { color: '#059669', glow: 'rgba(5, 150, 105, 0.12)' };
const IDLE = { color: '#14b8a6', glow: 'rgba(20, 184, 166, 0.1)' };

/** 0 at −125 dBm, 1 at −85 dBm. */
const rssiRatio = (rssi: number): number => Math.min(1, Math.max(0, (rssi + 125) / 40));

export function barLook(cell: { rssiAvg: number } | null | undefined): BarLook {
  if (!cell) return { height: 3, color: IDLE.color, glow: null, empty: true };
  const ratio = rssiRatio(cell.rssiAvg);
  const band = BANDS.find((b) => ratio >= b.min) ?? (ratio > 0.02 ? LOW : IDLE);
  return { height: Math.max(3, roundUpHalf(5 + 44 * ratio)), color: band.color, glow: band.glow, empty: false };
}

/** Legend chips from the quietest band up: key, colour, band in percent. */
export const LEGEND: readonly { key: string; color: string; band: string }[] = [
  { key: 'idle', color: IDLE.color, band: '0-2%' },
  { key: 'low', color: LOW.color, band: '2-28%' },
  { key: 'mid', color: '#d97706', band: '28-56%' },
  { key: 'high', color: '#ea580c', band: '56-84%' },
  { key: 'full', color: '#dc2626', band: '84-100%' },
];

export const pairKey = (channel: number, sf: number): string => `${channel}-${sf}`;

export function frequencyLabel(config: ScanConfig, labels: readonly string[], channel: number): string {
  const fromCatalog = config ? channel_frequency_label(config as never, channel) : '';
  return fromCatalog || labels[channel] || '';
}

/** Mean over the cells of the shown view, or null without cells. */
export function viewAverage(view: Record<string, { rssiAvg: number }>): number | null {
  const cells = Object.values(view);
  if (cells.length === 0) return null;
  return roundUpHalf(cells.reduce((sum, c) => sum + c.rssiAvg, 0) / cells.length);
}

type Positioned = { round: number; channel: number; sf: number } | null | undefined;

/** "Round N" from the newest result, else the status, else the round report; where it stands now. */
export function roundSummary(
  results: readonly ChannelScanResult[],
  status: Positioned,
  roundInfo: { round: number } | null | undefined,
): { round: number; position: string } {
  const newest = results.length > 0 ? results[results.length - 1] : null;
  const round = newest?.round ?? status?.round ?? roundInfo?.round ?? 0;
  const at = newest ?? status;
  return { round, position: at ? ` · CH${at.channel} / SF${at.sf}` : '' };
}
