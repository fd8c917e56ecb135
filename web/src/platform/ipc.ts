// The only module that touches the native bridge injected by the desktop shell.
import { bytesToCharCodes } from '../utils/arrays';

export type Unlisten = () => void;

export interface BelvarinIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __BELVARIN_IPC__?: BelvarinIpc;
  }
}

export function hasNativeBridge(): boolean {
  return typeof window !== 'undefined' && !!window.__BELVARIN_IPC__;
}

function bridge(what: string): BelvarinIpc {
  const ipc = typeof window !== 'undefined' ? window.__BELVARIN_IPC__ : undefined;
  if (!ipc) throw new Error(`native bridge unavailable for ${what}`);
  return ipc;
}

/** Raw IPC invoke: application commands by name, shell services as "plugin:<service>|<command>". */
export async function ipcInvoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge(cmd).invoke(cmd, args)) as T;
}

export async function ipcListen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return bridge(event).listen(event, (p) => handler(p as T));
}

export async function ipcEmit(event: string, payload?: unknown): Promise<void> {
  await bridge(event).emit(event, payload);
}

// Qt's scheme handler cannot read request bodies, so "raw body" invokes travel
// through the bridge as base64 next to their headers; callers never see this.
export function bytesToBase64(bytes: Uint8Array): string {
  return btoa(bytesToCharCodes(bytes));
}

export async function ipcInvokeRaw<T = unknown>(
  cmd: string,
  body: Uint8Array,
  headers: Record<string, string>,
): Promise<T> {
  return ipcInvoke<T>(cmd, { body: bytesToBase64(body), headers });
}
