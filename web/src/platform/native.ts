// The platform bridge: every front-end call to the native side goes through here,
// the same way on the desktop and in a browser served by the browser access service.
import { isBrowserMode } from './env';
import { browserBootstrap, browserCall, browserListen } from './browser';
import { ipcInvoke, ipcInvokeRaw, ipcListen, type Unlisten } from './ipc';
import { errorText } from '../utils/errors';

export type { Unlisten } from './ipc';

interface InvokeOptions {
  headers?: Record<string, string>;
}

export async function invokeCommand<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
  _options?: InvokeOptions,
): Promise<T> {
  if (isBrowserMode) return browserCall<T>('native', { command, params: args ?? {} });
  return ipcInvoke<T>(command, args ?? {});
}

interface ListenOptions {
  target?: string | Record<string, unknown>;
}

export async function listenEvent<T = unknown>(
  event: string,
  handler: (payload: T) => void,
  _options?: ListenOptions,
): Promise<Unlisten> {
  if (isBrowserMode) return browserListen<T>(event, handler);
  return ipcListen<T>(event, handler);
}

// ---- desktop forms, also used by the browser-access bridge inside the main window

export const desktop = {
  getAppName: () => ipcInvoke<string>('plugin:app|name'),
  getAppVersion: () => ipcInvoke<string>('plugin:app|version'),
  copyTextToClipboard: async (text: string) => {
    await ipcInvoke('plugin:clipboard-manager|write_text', { text });
  },
  resolveConfigDir: () => ipcInvoke<string>('plugin:path|resolve_directory', { directory: BASE_DIR_APP_CONFIG }),
  joinPathParts: (...paths: string[]) => ipcInvoke<string>('plugin:path|join', { paths }),
  pickFileToOpen: (options: DialogOptions = {}) =>
    ipcInvoke<string | string[] | null>('plugin:dialog|open', { options }),
  pickFileToSave: (options: DialogOptions = {}) => ipcInvoke<string | null>('plugin:dialog|save', { options }),
  async loadTextFile(path: string | URL, options: FileOptions = {}): Promise<string> {
    const { keepByteOrderMark, maxBytes, ...shellOptions } = options;
    if (typeof maxBytes === 'number') {
      const info = await ipcInvoke<{ size?: number; isFile?: boolean; isDirectory?: boolean }>('plugin:fs|stat', {
        path: filePathText(path),
        options: shellOptions,
      });
      // A pipe or a device reports no size and may never end: under a bound only a plain file is read.
      const unmeasured = info?.isFile === false && info?.isDirectory !== true;
      const size = unmeasured ? Number.POSITIVE_INFINITY : Number(info?.size ?? 0);
      if (size > maxBytes) throw new FileTooLargeError(size, maxBytes);
    }
    const bytes = await ipcInvoke<ArrayLike<number> | ArrayBuffer>('plugin:fs|read_text_file', {
      path: filePathText(path),
      options: shellOptions,
    });
    const data = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : Uint8Array.from(bytes as ArrayLike<number>);
    return new TextDecoder(shellOptions.encoding ?? 'utf-8', { ignoreBOM: !!keepByteOrderMark }).decode(data);
  },
  listDirectory: (path: string | URL, options: FileOptions = {}) =>
    ipcInvoke<DirEntry[]>('plugin:fs|read_dir', { path: filePathText(path), options }),
  async saveTextFile(path: string | URL, text: string, options: FileOptions = {}): Promise<void> {
    await ipcInvokeRaw('plugin:fs|write_text_file', new TextEncoder().encode(text), fileHeaders(path, options));
  },
  async saveBinaryFile(
    path: string | URL,
    data: Uint8Array | ReadableStream<Uint8Array>,
    options: FileOptions = {},
  ): Promise<void> {
    if (data instanceof Uint8Array) {
      await ipcInvokeRaw('plugin:fs|write_file', data, fileHeaders(path, options));
      return;
    }
    const rid = await ipcInvoke<number>('plugin:fs|open', {
      path: filePathText(path),
      // Truncating write-only handles are staged: the file changes whole when the handle closes.
      options: { read: false, create: true, write: true, truncate: true, ...options },
    });
    const reader = data.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (value) await ipcInvokeRaw('plugin:fs|write', value, { rid: String(rid) });
      }
    } finally {
      reader.releaseLock();
      await ipcInvoke('plugin:resources|close', { rid });
    }
  },
  askYesNo,
};

const BASE_DIR_APP_CONFIG = 13;
export const BASE_DIR_APP_LOCAL_DATA = 15;

interface DialogOptions {
  filters?: { name: string; extensions: string[] }[];
  defaultPath?: string;
  multiple?: boolean;
  [key: string]: unknown;
}

interface FileOptions {
  baseDir?: number;
  encoding?: string;
  /** Refuse a larger file from its size alone, before a byte of it is read. */
  maxBytes?: number;
  /** Leave a leading byte-order mark in the text (for readers that must refuse it). */
  keepByteOrderMark?: boolean;
  [key: string]: unknown;
}

const FILE_TOO_LARGE = 'file too large';

/** A file refused by its size before it was read. */
class FileTooLargeError extends Error {
  constructor(
    readonly size: number,
    readonly maxBytes: number,
  ) {
    super(`${FILE_TOO_LARGE}: ${Number.isFinite(size) ? `${size} bytes` : 'not a plain file'}, at most ${maxBytes}`);
    this.name = 'FileTooLargeError';
  }
}

/** True for a size refusal, also one relayed from the desktop to a browser as its message. */
export const isFileTooLarge = (error: unknown): boolean =>
  errorText(error).startsWith(FILE_TOO_LARGE);

interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

function filePathText(path: string | URL): string {
  if (path instanceof URL) {
    if (path.protocol !== 'file:') throw new Error('Must be a file URL.');
    return path.toString();
  }
  return path;
}

function fileHeaders(path: string | URL, options: FileOptions): Record<string, string> {
  return { path: encodeURIComponent(filePathText(path)), options: JSON.stringify(options) };
}

type MessageButtons =
  | string
  | { OkCancelCustom: [string, string] }
  | { YesNoCancelCustom: [string, string, string] }
  | { OkCustom: string };

interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  buttons?: MessageButtons;
}

/** The native message box; answers the label of the chosen button. */
export function showMessageBox(message: string, options: MessageOptions = {}): Promise<string> {
  return ipcInvoke<string>('plugin:dialog|message', {
    message,
    title: options.title,
    kind: options.kind,
    buttons: options.buttons,
  });
}

interface AskOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

async function askYesNo(message: string, titleOrOptions?: string | AskOptions): Promise<boolean> {
  const opts: AskOptions = typeof titleOrOptions === 'string' ? { title: titleOrOptions } : (titleOrOptions ?? {});
  const labelled = opts.okLabel !== undefined || opts.cancelLabel !== undefined;
  const ok = labelled ? (opts.okLabel ?? 'Yes') : 'Yes';
  const buttons: MessageButtons = labelled ? { OkCancelCustom: [ok, opts.cancelLabel ?? 'No'] } : 'YesNo';
  const answer = await showMessageBox(message, { title: opts.title, kind: opts.kind, buttons });
  return answer === ok;
}

// ---- the operations as the rest of the front-end calls them

export async function getAppName(): Promise<string> {
  return isBrowserMode ? browserBootstrap().name : desktop.getAppName();
}

export async function getAppVersion(): Promise<string> {
  return isBrowserMode ? browserBootstrap().version : desktop.getAppVersion();
}

export async function resolveConfigDir(): Promise<string> {
  return isBrowserMode ? browserBootstrap().configDir : desktop.resolveConfigDir();
}

export async function joinPathParts(...paths: string[]): Promise<string> {
  return isBrowserMode ? browserCall<string>('path', { paths }) : desktop.joinPathParts(...paths);
}

export async function pickFileToOpen(options: DialogOptions = {}): Promise<string | string[] | null> {
  return isBrowserMode ? browserCall('file', { action: 'open', options }) : desktop.pickFileToOpen(options);
}

export async function pickFileToSave(options: DialogOptions = {}): Promise<string | null> {
  return isBrowserMode ? browserCall('file', { action: 'save', options }) : desktop.pickFileToSave(options);
}

export async function loadTextFile(path: string | URL, options: FileOptions = {}): Promise<string> {
  if (isBrowserMode) return browserCall('file', { action: 'readTextFile', path: String(path), options });
  return desktop.loadTextFile(path, options);
}

export async function listDirectory(path: string | URL, options: FileOptions = {}): Promise<DirEntry[]> {
  if (isBrowserMode) return browserCall('file', { action: 'readDir', path: String(path), options });
  return desktop.listDirectory(path, options);
}

export async function saveTextFile(path: string | URL, text: string, options: FileOptions = {}): Promise<void> {
  if (isBrowserMode) {
    await browserCall('file', { action: 'writeTextFile', path: String(path), data: text, options });
    return;
  }
  await desktop.saveTextFile(path, text, options);
}

export async function saveBinaryFile(
  path: string | URL,
  data: Uint8Array | ReadableStream<Uint8Array>,
  options: FileOptions = {},
): Promise<void> {
  if (isBrowserMode) {
    await browserCall('file', { action: 'writeFile', path: String(path), data, options });
    return;
  }
  await desktop.saveBinaryFile(path, data, options);
}

export { askYesNo };

/** Opens an address with the system's handler (the shell's opener service). */
export async function openWithSystem(url: string): Promise<void> {
  await ipcInvoke('plugin:opener|open_url', { url });
}
