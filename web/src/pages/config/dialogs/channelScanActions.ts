// The configuration page's side of the band map: what it hands the dialog from
// the session store, and what it does on the dialog's start, stop and clear.
import { isDeviceNotAnsweringError } from '@/utils/errors';
import type { ChannelScanReport } from '@/protocol/operations/channelScan';
import type { ChannelScanResult } from '@/stores/serial/channelScanViews';
import type { ScanForm } from './channelScanGrid';

/** The part of a session store (serial or Bluetooth LE) the band map uses. */
export interface ChannelScanStore {
  connected: boolean;
  protocolParam: object | null;
  channelScanRunning: boolean;
  channelScanStatus: ChannelScanReport | null;
  channelScanRound: ChannelScanReport | null;
  channelScanLatest: Record<string, ChannelScanResult>;
  channelScanHistory: Record<string, ChannelScanResult>;
  channelScanResults: ChannelScanResult[];
  startChannelScan(range: Partial<ScanForm>): Promise<boolean>;
  stopChannelScan(): Promise<boolean>;
  resetChannelScanData(): void;
}

export interface Toasts {
  success(message: string): void;
  warning(message: string): void;
  error(message: string): void;
}

/** Props of ChannelScanDialog, apart from modelValue; `workingCopy` stands in before a read. */
export function channelScanBindings(store: ChannelScanStore, workingCopy: object | null = null) {
  return {
    connected: store.connected,
    running: store.channelScanRunning,
    status: store.channelScanStatus,
    roundInfo: store.channelScanRound,
    latest: store.channelScanLatest,
    history: store.channelScanHistory,
    results: store.channelScanResults,
    config: store.protocolParam ?? workingCopy,
  };
}

export function createChannelScanHandlers(store: ChannelScanStore, notify: Toasts, t: (key: string) => string) {
  async function start(range: ScanForm): Promise<void> {
    if (!store.connected) {
      notify.warning(t('channel_scan.connect_first'));
      return;
    }
    try {
      if (await store.startChannelScan(range)) notify.success(t('channel_scan.started'));
      else notify.warning(t('channel_scan.start_failed'));
    } catch (error) {
      notify.error(isDeviceNotAnsweringError(error) ? t('config.device_not_answering') : t('channel_scan.start_failed'));
    }
  }

  async function stop(): Promise<void> {
    if (!store.connected) {
      notify.warning(t('channel_scan.connect_first'));
      return;
    }
    try {
      if (await store.stopChannelScan()) notify.success(t('channel_scan.stopped'));
      else notify.warning(t('channel_scan.stop_failed'));
    } catch {
      notify.error(t('channel_scan.stop_failed'));
    }
  }

  const clear = (): void => store.resetChannelScanData();

  return { start, stop, clear };
}
