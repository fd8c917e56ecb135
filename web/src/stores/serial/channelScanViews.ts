// Collects the channel-scan result reports of the engine for display. Reports
// come in bursts, so they are gathered and published at most once per flush delay.
import type { ChannelScanReport } from '../../protocol/operations/channelScan';
import { roundHalfUp } from '../link/taskState';

export type ChannelScanResult = Extract<ChannelScanReport, { frameType: 'result' }>;

const CHANNEL_SCAN_FLUSH_DELAY_MS = 80;
const CHANNEL_SCAN_RESULTS_KEPT = 96;

export interface ChannelScanViews {
  latest: Record<string, ChannelScanResult>;
  history: Record<string, ChannelScanResult>;
  results: ChannelScanResult[];
}

const channelScanPairKey = (r: { channel: number; sf: number }): string => `${r.channel}-${r.sf}`;

export class ChannelScanViewBuffer {
  private views: ChannelScanViews = { latest: {}, history: {}, results: [] };
  private readonly sums = new Map<string, { sum: number; count: number }>();
  private pendingLatest = new Map<string, ChannelScanResult>();
  private pendingHistory = new Map<string, ChannelScanResult>();
  private pendingResults: ChannelScanResult[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** `publish` receives new objects on every flush, so observers see one change per burst. */
  constructor(private readonly publish: (views: ChannelScanViews) => void) {}

  add(report: ChannelScanResult): void {
    const key = channelScanPairKey(report);
    this.pendingLatest.set(key, report);
    const seen = this.sums.get(key);
    const totals = seen ? { sum: seen.sum + report.rssiAvg, count: seen.count + 1 } : { sum: report.rssiAvg, count: 1 };
    this.sums.set(key, totals);
    this.pendingHistory.set(key, { ...report, rssiAvg: roundHalfUp(totals.sum / Math.max(1, totals.count)) });
    this.pendingResults.push(report);
    if (this.timer === null) this.timer = setTimeout(() => this.flush(), CHANNEL_SCAN_FLUSH_DELAY_MS);
  }

  flush(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const latest = { ...this.views.latest };
    for (const [key, report] of this.pendingLatest) latest[key] = report;
    const history = { ...this.views.history };
    for (const [key, report] of this.pendingHistory) history[key] = report;
    const results = [...this.views.results, ...this.pendingResults].slice(-CHANNEL_SCAN_RESULTS_KEPT);
    this.pendingLatest = new Map();
    this.pendingHistory = new Map();
    this.pendingResults = [];
    this.views = { latest, history, results };
    this.publish(this.views);
  }

  /** Drops everything, the pending burst and the per-pair means included. */
  reset(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.pendingLatest = new Map();
    this.pendingHistory = new Map();
    this.pendingResults = [];
    this.sums.clear();
    this.views = { latest: {}, history: {}, results: [] };
    this.publish(this.views);
  }
}
