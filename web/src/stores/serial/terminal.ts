// The serial store's terminal: the shown traffic log and its display options,
// the send box, saving the log to a file, and the native data events that feed it.
import { ref, shallowRef, triggerRef, type Ref } from 'vue';
import { BASE_DIR_APP_LOCAL_DATA, pickFileToSave, saveTextFile } from '../../platform/native';
import { DataSource, transportApi, type TransportData } from '../../platform/transport';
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

  async function saveLogs(translate: Translate, entries?: readonly TerminalEntry[] | null): Promise<void> {
    let list: readonly TerminalEntry[];
    try {
      // Everything received up to the click is saved, also while the view is
      // still catching up; records that come while the dialog is open are not.
      terminal.flush();
      list = entries ?? logs.value.slice();
    } catch (error) {
      failed(translate, error);
      return;
    }
    const withHex = rxShowHex.value;
    if (list.length === 0) {
      if (translate) notify.warning(translate('desktop.serialAssistantPage.noDataToSave'));
      return;
    }
    try {
      const chosen = await pickFileToSave({
        filters: [{ name: 'Log Files', extensions: ['log'] }],
        defaultPath: defaultLogFileName(),
      });
      if (!chosen) return;
      // The dialog has already added ".log" to a name typed without an extension;
      // only the name it answered may be written.
      await saveTextFile(chosen, await formatInParts(list, withHex), { baseDir: BASE_DIR_APP_LOCAL_DATA });
      if (translate) notify.success(translate('desktop.serialAssistantPage.saveSuccess'));
    } catch (error) {
      failed(translate, error);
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
