// The serial store's terminal: the shown traffic log and its display options,
// the send box, saving the log to a file, and the native data events that feed it.
import { ref, shallowRef, triggerRef, type Ref } from 'vue';
import { BASE_DIR_APP_LOCAL_DATA, pickFileToSave, saveTextFile } from '../../platform/native';
import { DataSource, transportApi, type TransportData, type Unlisten } from '../../platform/transport';
import { notify } from '../../ui/notify';
import { failureText } from './helpers';
import { normalizeHexInput, textToHex } from '@/utils/bytes';
import { TerminalLog, defaultLogFileName, formatLogText, type TerminalEntry } from './terminalLog';

export type Translate = ((key: string, params?: Record<string, unknown>) => string) | null;

interface SerialTerminalContext {
  connected: Readonly<Ref<boolean>>;
  /** Received bytes are not shown (a channel scan floods the link). */
  hideReceived: () => boolean;
  /** Nothing is shown (another page owns the port). */
  paused: () => boolean;
}

const SAVE_PART_LINES = 20_000;
// A save that takes longer than this shows how far it has come.
const SAVE_SHOW_PROGRESS_MS = 300;
const SAVE_PROGRESS_EVERY_MS = 250;

export function createSerialTerminal(ctx: SerialTerminalContext) {
  const logs = shallowRef<TerminalEntry[]>([]);
  const sending = ref(false);
  const rxShowHex = ref(false);
  const rxShowTime = ref(true);
  const rxShowYear = ref(false);
  const txSendHex = ref(true);
  const txAddCrlf = ref(false);
  const inputValue = ref('');

  const terminal = new TerminalLog((entries) => {
    logs.value = entries;
    triggerRef(logs);
  });

  function addLog(
    direction: TerminalEntry['direction'],
    hexRaw: string,
    timeMs?: number | null,
    segments?: TransportData['segments'] | null,
    diffMs?: number | null,
  ): void {
    terminal.add(direction, hexRaw, timeMs, segments, diffMs);
  }

  function addSystemLine(text: string): void {
    addLog('sys', textToHex(text));
  }

  function clearLogs(): void {
    terminal.clear();
  }

  let markCount = 0;

  /**
   * The records as of now, including those the native side has received and
   * not yet handed to the page: it is asked for a mark behind everything its
   * link has read, and the list is taken the moment that mark comes in, ahead
   * of anything received later.
   */
  function receivedUpToNow(): Promise<TerminalEntry[]> {
    const mark = `log-save-${Date.now().toString(36)}-${++markCount}`;
    return new Promise<TerminalEntry[]>((resolve, reject) => {
      let unlisten: Unlisten | null = null;
      let settled = false;
      const settle = (step: () => void) => {
        if (settled) return;
        settled = true;
        unlisten?.();
        step();
      };
      transportApi
        .onTransportMark((payload) => {
          if (payload?.mark !== mark) return;
          settle(() => {
            terminal.flush();
            resolve(logs.value.slice());
          });
        })
        .then((off) => {
          unlisten = off;
          if (settled) off();
          else return transportApi.requestReceiveMark(mark, DataSource.Serial);
        })
        .catch((error: unknown) => settle(() => reject(error)));
    });
  }

  /** A spinner notice once a save has run for a moment; its text follows `text`. */
  function saveProgress(translate: Translate, text: () => string): () => void {
    if (!translate) return () => undefined;
    let notice: ReturnType<typeof notify.working> | null = null;
    let ticking: ReturnType<typeof setInterval> | null = null;
    const shown = setTimeout(() => {
      notice = notify.working(text());
      ticking = setInterval(() => notice?.update(text()), SAVE_PROGRESS_EVERY_MS);
    }, SAVE_SHOW_PROGRESS_MS);
    return () => {
      clearTimeout(shown);
      if (ticking) clearInterval(ticking);
      notice?.close();
    };
  }

  async function saveLogs(translate: Translate, entries?: readonly TerminalEntry[] | null): Promise<void> {
    if (entries && entries.length === 0) {
      if (translate) notify.warning(translate('desktop.serialAssistantPage.noDataToSave'));
      return;
    }
    // Everything received up to the click is saved, also what is still on
    // its way to the page; records that come after it, or while the dialog
    // is open, are not. The list is gathered while the dialog is open.
    const upToClick: Promise<readonly TerminalEntry[]> = entries ? Promise.resolve(entries.slice()) : receivedUpToNow();
    // A save given up on (the dialog cancelled, a failure) leaves the mark to come in unused.
    upToClick.catch(() => undefined);
    const withHex = rxShowHex.value;
    let phase: 'collecting' | 'writing' = 'collecting';
    let count = 0;
    const progressText = () =>
      translate
        ? phase === 'collecting'
          ? translate('desktop.serialAssistantPage.saveCollecting', { count: logs.value.length + terminal.pendingCount })
          : translate('desktop.serialAssistantPage.saveWriting', { count })
        : '';
    let endProgress: (() => void) | null = null;
    try {
      // With nothing in the page yet, whatever is on its way decides whether there is anything to save.
      if (!entries && logs.value.length === 0 && terminal.pendingCount === 0) {
        endProgress = saveProgress(translate, progressText);
        const list = await upToClick;
        endProgress();
        endProgress = null;
        if (list.length === 0) {
          if (translate) notify.warning(translate('desktop.serialAssistantPage.noDataToSave'));
          return;
        }
      }
      const chosen = await pickFileToSave({
        filters: [{ name: 'Log Files', extensions: ['log'] }],
        defaultPath: defaultLogFileName(),
      });
      if (!chosen) return;
      endProgress = saveProgress(translate, progressText);
      const list = await upToClick;
      phase = 'writing';
      count = list.length;
      // The dialog has already added ".log" to a name typed without an extension;
      // only the name it answered may be written.
      await saveTextFile(chosen, await formatInParts(list, withHex), { baseDir: BASE_DIR_APP_LOCAL_DATA });
      endProgress();
      endProgress = null;
      if (translate) notify.success(translate('desktop.serialAssistantPage.saveSuccess'));
    } catch (error) {
      failed(translate, error);
    } finally {
      endProgress?.();
    }
  }

  // A million lines take seconds to write out; between parts the page goes on
  // taking in the link's data and drawing.
  async function formatInParts(list: readonly TerminalEntry[], withHex: boolean): Promise<string> {
    const parts: string[] = [];
    for (let start = 0; start < list.length; start += SAVE_PART_LINES) {
      if (start > 0) await new Promise((resolve) => setTimeout(resolve, 0));
      parts.push(formatLogText(list.slice(start, start + SAVE_PART_LINES), withHex));
    }
    return parts.join('');
  }

  // The log is left as it was, so a failed save can be tried again; the
  // message stays until it is closed, since a save is often left unattended.
  function failed(translate: Translate, error: unknown): void {
    console.error('Saving the serial log failed:', error);
    if (!translate) return;
    notify.errorUntilClosed(
      failureText(translate, 'desktop.serialAssistantPage.saveFailed', error),
      translate('desktop.serialAssistantPage.saveFailedKept'),
    );
  }

  async function sendData(
    translate: Translate,
    options: { data?: string; isHex?: boolean; addCrlf?: boolean } = {},
  ): Promise<void> {
    const connected = ctx.connected.value;
    if (!connected || sending.value) {
      if (translate && !connected) notify.warning(translate('desktop.serialAssistantPage.notConnected'));
      return;
    }
    const text = (options.data ?? inputValue.value).trim();
    if (!text) return;
    const isHex = options.isHex ?? txSendHex.value;
    const addCrlf = options.addCrlf ?? txAddCrlf.value;
    sending.value = true;
    try {
      if (isHex) {
        const digits = normalizeHexInput(text);
        if (digits === null) {
          if (translate) notify.warning(translate('desktop.serialAssistantPage.invalidHex'));
          return;
        }
        await transportApi.sendTransportData(addCrlf ? `${digits}0D0A` : digits, true, DataSource.Serial);
      } else {
        await transportApi.sendTransportData(addCrlf ? `${text}\r\n` : text, false, DataSource.Serial);
      }
    } catch (error) {
      if (translate) notify.error(failureText(translate, 'desktop.serialAssistantPage.sendFailed', error));
    } finally {
      sending.value = false;
    }
  }

  /** A native `transport_data` event. */
  function handleTransportData(payload: TransportData): void {
    if (!payload || payload.source !== DataSource.Serial || ctx.paused()) return;
    const direction = payload.direction === 'tx' ? 'tx' : 'rx';
    if (!ctx.connected.value) return;
    if (direction === 'rx' && ctx.hideReceived()) return;
    addLog(direction, payload.hex, payload.time_ms, payload.segments, payload.time_diff_ms);
  }

  return {
    state: { logs, sending, rxShowHex, rxShowTime, rxShowYear, txSendHex, txAddCrlf, inputValue },
    addLog,
    addSystemLine,
    clearLogs,
    saveLogs,
    sendData,
    handleTransportData,
  };
}
