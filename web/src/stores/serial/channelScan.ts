// The serial store's channel scan (its reports and shown views) and the
// LoRaWAN transmit indicator, both fed by the engine's notifications.
import { DEVICE_NOT_ANSWERING_TEXT } from '../../utils/errors';
import { ref, shallowRef } from 'vue';
import type { ProtocolManager } from '../../protocol/engine';
import type { ChannelScanRange, ChannelScanReport, LorawanTxNotify } from '../../protocol/operations/channelScan';
import { ChannelScanViewBuffer, type ChannelScanResult, type ChannelScanViews } from './channelScanViews';

export const TX_NOTIFY_ACTIVE_MS = 500;

type ChannelScanOptions = Partial<ChannelScanRange>;

/** `engine` answers the engine of a connected device or throws why there is none. */
export function createChannelScan(engine: () => ProtocolManager) {
  const channelScanRunning = ref(false);
  const channelScanStatus = shallowRef<ChannelScanReport | null>(null);
  const channelScanRound = shallowRef<ChannelScanReport | null>(null);
  const channelScanResults = shallowRef<ChannelScanResult[]>([]);
  const channelScanLatest = shallowRef<Record<string, ChannelScanResult>>({});
  const channelScanHistory = shallowRef<Record<string, ChannelScanResult>>({});
  const channelScanError = ref<number | null>(null);
  const lorawanTxNotifyActive = ref(false);
  const lorawanTxNotifyLast = shallowRef<LorawanTxNotify | null>(null);
  let txNotifyTimer: ReturnType<typeof setTimeout> | null = null;

  const views = new ChannelScanViewBuffer((v: ChannelScanViews) => {
    channelScanLatest.value = v.latest;
    channelScanHistory.value = v.history;
    channelScanResults.value = v.results;
  });

  function handleChannelScanReport(report: ChannelScanReport): void {
    switch (report.frameType) {
      case 'status':
        channelScanStatus.value = report;
        channelScanRunning.value = report.state === 1;
        break;
      case 'result':
        channelScanRunning.value = true;
        views.add(report);
        break;
      case 'round_done':
        channelScanRound.value = report;
        break;
      case 'error':
        channelScanError.value = report.error;
        channelScanRunning.value = report.error === 1;
        break;
    }
  }

  function resetChannelScanData(): void {
    channelScanStatus.value = null;
    channelScanRound.value = null;
    views.reset();
    channelScanError.value = null;
  }

  function handleTxNotify(notice: LorawanTxNotify): void {
    lorawanTxNotifyLast.value = notice;
    lorawanTxNotifyActive.value = true;
    if (txNotifyTimer !== null) clearTimeout(txNotifyTimer);
    txNotifyTimer = setTimeout(() => {
      txNotifyTimer = null;
      lorawanTxNotifyActive.value = false;
    }, TX_NOTIFY_ACTIVE_MS);
  }

  function clearTxIndicator(): void {
    if (txNotifyTimer !== null) clearTimeout(txNotifyTimer);
    txNotifyTimer = null;
    lorawanTxNotifyActive.value = false;
    lorawanTxNotifyLast.value = null;
  }

  /** The link went down or was closed: nothing of the scan or the indicator stays. */
  function clearForLinkDown(): void {
    resetChannelScanData();
    clearTxIndicator();
    channelScanRunning.value = false;
  }

  /** Subscribes to the engine's notifications; answers the removers. */
  function subscribe(manager: ProtocolManager): (() => void)[] {
    return [
      manager.on_channel_scan_report((report) => handleChannelScanReport(report)),
      manager.on_lorawan_tx_notify((notice) => handleTxNotify(notice)),
    ];
  }

  async function startChannelScan(options: ChannelScanOptions = {}): Promise<boolean> {
    const manager = engine();
    // A scan after a cancelled task (or on a silent device) wakes the device first, as every task does.
    if (!(await manager.ensure_awake())) throw new Error(DEVICE_NOT_ANSWERING_TEXT);
    resetChannelScanData();
    const ok = await manager.channel_scan_start(options);
    if (ok) channelScanRunning.value = true;
    return ok;
  }

  async function stopChannelScan(): Promise<boolean> {
    const ok = await engine().channel_scan_stop();
    if (ok) channelScanRunning.value = false;
    return ok;
  }

  async function queryChannelScan(): Promise<boolean> {
    return engine().channel_scan_query();
  }

  return {
    state: {
      channelScanRunning,
      channelScanStatus,
      channelScanRound,
      channelScanResults,
      channelScanLatest,
      channelScanHistory,
      channelScanError,
      lorawanTxNotifyActive,
      lorawanTxNotifyLast,
    },
    subscribe,
    clearForLinkDown,
    clearTxIndicator,
    resetChannelScanData,
    startChannelScan,
    stopChannelScan,
    queryChannelScan,
  };
}
