// What the window must know about firmware transfers: which one runs now (so a
// close asks first: the device would be left mid-upgrade), and a note of a
// serial transfer under way, kept in local storage until it ends, so that the
// next start can say that one was cut. The Bluetooth task keeps its own stored
// task and offers it again; a serial transfer has nothing to resume, only the
// engineer to tell.
import { ref } from 'vue';

export type TransferLink = 'serial' | 'bluetooth';

/** The file of the transfer running on each link, or null. */
export const runningTransfers = ref<Record<TransferLink, string | null>>({ serial: null, bluetooth: null });

/** The question shown while a close waits for the engineer's answer. */
export const closeQuestion = ref<{ file: string } | null>(null);
let pendingClose: (() => void) | null = null;
// Set once the engineer chose to close during a transfer: the transfer then
// ends because its link goes, and its note must outlive that end.
let closingMidTransfer = false;

// A link's task may report every progress step: only a change is passed on.
function setRunning(link: TransferLink, file: string | null): void {
  if (runningTransfers.value[link] !== file) runningTransfers.value = { ...runningTransfers.value, [link]: file };
}

export function transferStarted(link: TransferLink, file: string): void {
  setRunning(link, file);
}

export function transferEnded(link: TransferLink): void {
  setRunning(link, null);
}

/** Closes at once when nothing runs; otherwise asks, and closes only on "close anyway". */
export function requestWindowClose(close: () => void): void {
  const file = runningTransfers.value.serial ?? runningTransfers.value.bluetooth;
  if (file === null) {
    close();
    return;
  }
  pendingClose = close;
  closeQuestion.value = { file };
}

export function answerCloseQuestion(closeAnyway: boolean): void {
  const close = pendingClose;
  pendingClose = null;
  closeQuestion.value = null;
  if (!closeAnyway) return;
  closingMidTransfer = true;
  close?.();
}

export const SERIAL_TRANSFER_STORAGE_KEY = 'serial-ota-transfer-v1';

export interface SerialTransferNote {
  file: string;
  device: string;
  startedAt: number;
}

type NoteStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
const local = (): NoteStorage => window.localStorage;

export function noteSerialTransfer(note: SerialTransferNote, storage: NoteStorage = local()): void {
  try {
    storage.setItem(SERIAL_TRANSFER_STORAGE_KEY, JSON.stringify(note));
  } catch {
    // A full storage must not stop the upgrade; only the note after a cut is lost.
  }
}

export function clearSerialTransferNote(storage: NoteStorage = local()): void {
  storage.removeItem(SERIAL_TRANSFER_STORAGE_KEY);
}

/** A serial transfer has ended: its note goes, unless the window is closing under it (then it was cut). */
export function serialTransferFinished(storage: NoteStorage = local()): void {
  if (!closingMidTransfer) clearSerialTransferNote(storage);
}

/** A note left by a serial transfer that never ended (the window closed or the app died mid-transfer). */
export function cutSerialTransfer(storage: Pick<Storage, 'getItem'> = local()): SerialTransferNote | null {
  const text = storage.getItem(SERIAL_TRANSFER_STORAGE_KEY);
  if (!text) return null;
  try {
    const v = JSON.parse(text) as Partial<SerialTransferNote>;
    return {
      file: typeof v.file === 'string' ? v.file : '',
      device: typeof v.device === 'string' ? v.device : '',
      startedAt: typeof v.startedAt === 'number' ? v.startedAt : 0,
    };
  } catch {
    // Unreadable, but its presence still says a transfer was cut.
    return { file: '', device: '', startedAt: 0 };
  }
}
