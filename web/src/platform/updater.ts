// The shell's updater, process and message-box services as the update flow uses them.
import { ipcInvoke, ipcListen } from './ipc';

export interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  body?: string | null;
  date?: string | null;
  rawJson?: unknown;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

/** Progress of a download arrives as events tagged with the channel id that the download was given. */
const UPDATER_PROGRESS_EVENT = 'updater-download-progress';

let nextChannel = 1;

export const updaterService = {
  check: () => ipcInvoke<UpdateRecord | null>('plugin:updater|check', {}),
  async download(update: UpdateRecord, onEvent: (e: DownloadEvent) => void): Promise<number> {
    const channel = nextChannel++;
    const unlisten = await ipcListen<{ channel: number; message: DownloadEvent }>(UPDATER_PROGRESS_EVENT, (p) => {
      if (p && p.channel === channel) onEvent(p.message);
    });
    try {
      return await ipcInvoke<number>('plugin:updater|download', { rid: update.rid, channel });
    } finally {
      unlisten();
    }
  },
  install: (update: UpdateRecord, bytesRid: number) =>
    ipcInvoke<void>('plugin:updater|install', { rid: update.rid, bytesRid }),
  restart: () => ipcInvoke<void>('plugin:process|restart'),
};
