// The only module that touches the native bridge injected by the desktop shell.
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

export async function invokeCommand<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = window.__BELVARIN_IPC__;
  if (!ipc) throw new Error(`native bridge unavailable for ${cmd}`);
  return (await ipc.invoke(cmd, args)) as T;
}

export async function listenEvent<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const ipc = window.__BELVARIN_IPC__;
  if (!ipc) throw new Error(`native bridge unavailable for ${event}`);
  return ipc.listen(event, (p) => handler(p as T));
}
