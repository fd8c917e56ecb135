// The browser page's line to the desktop: every call is a POST to the local
// service carrying the session token, answered by the main window's bridge.
import { ref } from 'vue';
import { cancellationActions } from './runtimeStoreLists';
import { decodeWire, encodeWire } from './wire';

export { decodeWire, encodeWire } from './wire';

export interface DesktopEvent {
  id: number;
  event: string;
  payload: unknown;
}

export interface DesktopSnapshot {
  stores?: Record<string, unknown>;
  events?: { id: number; name: string; payload: unknown }[];
  eventCursor?: number;
  revision?: number;
  [key: string]: unknown;
}

export interface BootstrapData extends DesktopSnapshot {
  name: string;
  version: string;
  platform: string;
  configDir: string;
  language: string;
  theme: string;
  classic: boolean;
  route: string;
}

// Read once: a page stays bound to the session whose address opened it.
const token: string =
  typeof location !== 'undefined' && location.hash.startsWith('#') ? location.hash.slice(1) : '';

export const desktopConnected = ref(false);
export let bootstrapData: BootstrapData | null = null;
let queue: Promise<unknown> = Promise.resolve();
let eventCursor = 0;
const registry = new Map<string, Set<(event: DesktopEvent) => void>>();

export function tokenFragment(): string {
  return `#${token}`;
}

export function getEventCursor(): number {
  return eventCursor;
}

export async function callDesktop<T = unknown>(method: string, args: unknown = {}): Promise<T> {
  return send<T>(method, encodeWire(args));
}

async function send<T>(method: string, encodedArgs: unknown): Promise<T> {
  const response = await fetch('/api/call', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ method, args: encodedArgs }),
  });
  if (!response.ok) throw new Error(`${response.status}: ${await response.text()}`);
  const body = (await response.json()) as { ok: boolean; value?: unknown; error?: string };
  if (!body.ok) throw new Error(body.error);
  return decodeWire(body.value) as T;
}

export function queueDesktopCall<T = unknown>(method: string, args: Record<string, unknown> = {}): Promise<T> {
  if (method === 'store' && cancellationActions.includes(String(args.action))) return callDesktop<T>(method, args);
  // Encoded now, so later changes to the caller's objects do not travel.
  const encoded = encodeWire(args);
  const run = queue.then(
    () => send<T>(method, encoded),
    () => send<T>(method, encoded),
  );
  queue = run.catch(() => undefined);
  return run;
}

export async function bootstrapDesktop(): Promise<BootstrapData> {
  bootstrapData = await callDesktop<BootstrapData>('bootstrap');
  desktopConnected.value = true;
  return bootstrapData;
}

export async function listenMirroredEvent(
  name: string,
  handler: (event: DesktopEvent) => void,
): Promise<() => void> {
  let set = registry.get(name);
  if (!set) registry.set(name, (set = new Set()));
  set.add(handler);
  return () => {
    registry.get(name)?.delete(handler);
  };
}

export function applyDesktopState(snapshot: DesktopSnapshot): void {
  desktopConnected.value = true;
  for (const entry of snapshot.events ?? []) {
    if (!(entry.id > eventCursor)) continue;
    for (const handler of [...(registry.get(entry.name) ?? [])]) {
      handler({ id: entry.id, event: entry.name, payload: entry.payload });
    }
  }
  eventCursor = Math.max(eventCursor, Number(snapshot.eventCursor) || 0);
}

/** Test hook: forget the page state between cases. */
export function resetClientForTests(): void {
  bootstrapData = null;
  queue = Promise.resolve();
  eventCursor = 0;
  registry.clear();
  desktopConnected.value = false;
}
