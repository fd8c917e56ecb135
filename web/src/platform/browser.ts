// Browser-mode branch of the native facade: every operation becomes a call of
// the browser access client to the main window's bridge.
import { bootstrapData, desktopConnected, listenMirroredEvent, queueDesktopCall } from '../browserAccess/wire/client';
import type { Unlisten } from './ipc';

interface BrowserBootstrap {
  name: string;
  version: string;
  platform: string;
  configDir: string;
}

export function browserBootstrap(): BrowserBootstrap {
  if (!bootstrapData) throw new Error('browser bootstrap not loaded');
  return bootstrapData;
}

export async function browserCall<T = unknown>(method: string, args: Record<string, unknown>): Promise<T> {
  return queueDesktopCall<T>(method, args);
}

// The desktop facade hands listeners the bare payload; so does this one.
export async function browserListen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return listenMirroredEvent(event, (e) => handler(e.payload as T));
}

/** True while the browser client reaches the desktop. */
export const browserConnected = desktopConnected;
