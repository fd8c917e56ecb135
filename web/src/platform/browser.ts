// Browser-mode client of the browser access service. The service itself is not
// there yet: these entry points keep the bridge's browser branches compiling
// and fail clearly until the browser-access page provides them.
import type { Unlisten } from './ipc';

export interface BrowserBootstrap {
  name: string;
  version: string;
  platform: string;
  configDir: string;
}

let bootstrap: BrowserBootstrap | null = null;

export function setBrowserBootstrap(value: BrowserBootstrap): void {
  bootstrap = value;
}

export function browserBootstrap(): BrowserBootstrap {
  if (!bootstrap) throw new Error('browser bootstrap not loaded');
  return bootstrap;
}

type BrowserCallImpl = (method: string, args: Record<string, unknown>) => Promise<unknown>;
type BrowserListenImpl = (event: string, handler: (payload: unknown) => void) => Promise<Unlisten>;

let callImpl: BrowserCallImpl | null = null;
let listenImpl: BrowserListenImpl | null = null;

export function installBrowserClient(call: BrowserCallImpl, listen: BrowserListenImpl): void {
  callImpl = call;
  listenImpl = listen;
}

export async function browserCall<T = unknown>(method: string, args: Record<string, unknown>): Promise<T> {
  if (!callImpl) throw new Error('browser access client unavailable');
  return (await callImpl(method, args)) as T;
}

export async function browserListen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  if (!listenImpl) throw new Error('browser access client unavailable');
  return listenImpl(event, (p) => handler(p as T));
}

import { ref } from 'vue';

/** True while the browser client reaches the desktop; the browser-access page drives it. */
export const browserConnected = ref(true);
