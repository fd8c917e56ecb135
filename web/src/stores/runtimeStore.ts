// Stores that own a device session. On the desktop they are ordinary stores;
// in a browser page the same definition yields a proxy that mirrors the
// desktop's store and sends its actions to the main window.
import { defineStore } from 'pinia';
import { markRaw, watch } from 'vue';
import {
  applyDesktopState,
  bootstrapData,
  callDesktop,
  desktopConnected,
  getEventCursor,
  listenMirroredEvent,
  queueDesktopCall,
  type DesktopSnapshot,
} from '../browserAccess/wire/client';
import { asTranslator, wireCopy, type Translator } from '../browserAccess/wire/wire';
import { isBrowserMode } from '../platform/env';
import type { SafeSerialStatus } from '../platform/transport';
import { useLogStore } from './logStore';
import { patchableStoreFields, remoteStoreActions } from '../browserAccess/wire/runtimeStoreLists';
import { mergeRemoteConfig } from './runtimeStoreMerge';
import { parseHex } from '../utils/bytes';
import { isTaskCanceledError } from '../utils/errors';

export { mergeRemoteConfig } from './runtimeStoreMerge';
export * from '../browserAccess/wire/runtimeStoreLists';

export const DESKTOP_POLL_MS = 250;

type RemoteStore = Record<string, unknown> & {
  $patch(p: Record<string, unknown>): void;
  __lastRemote?: Record<string, unknown>;
};

let latest: DesktopSnapshot | null = null;
let applied = false;
const registered = new Map<string, RemoteStore>();

const storesOf = (snap: DesktopSnapshot | null) => (snap?.stores ?? {}) as Record<string, Record<string, unknown>>;
const memberOf = (id: string) => storesOf(latest ?? bootstrapData)[id] ?? {};

export function browserOtaBridge(id: string, store: Record<string, unknown>) {
  const kind = id === 'serial' ? ('serial' as const) : ('bluetooth' as const);
  const ota = (action: string, params: unknown[] = []) => queueDesktopCall('ota', { store: id, action, params });
  return {
    kind,
    ...(kind === 'serial' ? { wake: () => ota('wake') as Promise<boolean> } : {}),
    prepareExclusive: () => ota('prepareExclusive') as Promise<void>,
    suspendProtocol: () => void ota('suspendProtocol').catch(() => undefined),
    resumeProtocol: () => void ota('resumeProtocol').catch(() => undefined),
    sendRaw: async (bytes: Uint8Array) => {
      await ota('sendRaw', [bytes]);
    },
    onData(listener: (chunk: Uint8Array) => void): () => void {
      const source = kind === 'serial' ? 0 : 1;
      let ended = false;
      let unlisten: (() => void) | null = null;
      void listenMirroredEvent('transport_data', (e) => {
        const p = e.payload as { source?: number; direction?: string; hex?: string } | null;
        if (!p || p.source !== source || p.direction === 'tx') return;
        const bytes = parseHex(p.hex);
        if (bytes) listener(bytes);
      }).then((u) => {
        if (ended) u();
        else unlisten = u;
      });
      return () => {
        ended = true;
        unlisten?.();
      };
    },
    ...(kind === 'bluetooth'
      ? {
          onDisconnect: (callback: () => void) =>
            watch(
              () => store.isConnected,
              (now, before) => {
                if (before !== false && now === false) callback();
              },
            ),
        }
      : {}),
  };
}

// Every store action that takes a translator takes it as a whole argument, so a
// function there is one. A read's onValuesRead stays with the page: it cannot
// run on the desktop, and here it runs once the answer and the state it brings
// are in. Any other function is refused by the wire encoder.
function pageSideParams(params: unknown[]): { params: unknown[]; onValuesRead?: () => void } {
  let onValuesRead: (() => void) | undefined;
  const sent = params.map((param) => {
    if (typeof param === 'function') return asTranslator(param as Translator);
    if (param === null || typeof param !== 'object' || !('onValuesRead' in param)) return param;
    const { onValuesRead: callback, ...rest } = param as { onValuesRead?: unknown };
    if (typeof callback === 'function') onValuesRead = callback as () => void;
    return rest;
  });
  return { params: sent, onValuesRead };
}

function remoteAction(store: RemoteStore, id: string, action: string, rawParams: unknown[]) {
  const { params, onValuesRead } = pageSideParams(rawParams);
  const patch: Record<string, unknown> = {};
  for (const field of patchableStoreFields[id] ?? []) patch[field] = store[field];
  return queueDesktopCall<{ result: unknown; state: DesktopSnapshot }>('store', {
    store: id,
    action,
    params,
    patch,
    cursor: getEventCursor(),
    baseline: store.__lastRemote?.protocolParam,
    identity: store.__lastRemote?.__identity,
  }).then((reply) => {
    applyDesktopSnapshot(reply.state);
    if (reply.result === true) onValuesRead?.();
    return reply.result;
  });
}

function remoteStoreDefinition(id: string) {
  const actions: Record<string, (this: RemoteStore, ...args: unknown[]) => unknown> = {};
  for (const action of remoteStoreActions[id] ?? []) {
    actions[action] = function (...args: unknown[]) {
      return remoteAction(this, id, action, args);
    };
  }
  const idle = async () => undefined;
  Object.assign(actions, {
    initRuntime: idle,
    bindTransportListeners: idle,
    unbindTransportListeners: idle,
    startPortWatcher: idle,
    stopPortWatcher: idle,
    isTaskCanceledError: (err: unknown) => isTaskCanceledError(err),
    getOtaBridge(this: RemoteStore) {
      return browserOtaBridge(id, this);
    },
    // The home page's safe-serial gate reads the native status itself, as on the
    // desktop: a status read must not queue behind a running device operation.
    ...(id === 'serial'
      ? {
          readSafeSerialStatus: () =>
            callDesktop<SafeSerialStatus>('native', { command: 'get_korvanstep_safe_serial_status', params: {} }),
        }
      : {}),
    getSavedConfig(this: RemoteStore, key: string) {
      return (this.savedConfigs as Record<string, unknown> | undefined)?.[key];
    },
    consumePendingAutoRead(this: RemoteStore) {
      const pending = this.pendingAutoRead;
      this.$patch({ pendingAutoRead: false });
      void remoteAction(this, id, 'consumePendingAutoRead', []).catch(() => undefined);
      return pending;
    },
  });
  const useDef = defineStore(id, {
    state: () => wireCopy(memberOf(id)),
    actions,
  });
  return () => {
    const store = useDef() as unknown as RemoteStore;
    if (!registered.has(id)) {
      registered.set(id, store);
      store.__lastRemote = markRaw(wireCopy(memberOf(id)));
    }
    return store;
  };
}

export function defineRuntimeStore<Id extends string, SS extends Record<string, unknown>>(id: Id, setup: () => SS) {
  if (!isBrowserMode) return defineStore(id, setup);
  return remoteStoreDefinition(id) as unknown as ReturnType<typeof defineStore<Id, SS>>;
}

export function applyDesktopSnapshot(snapshot: DesktopSnapshot): void {
  if (applied && latest && Number(snapshot.revision) < Number(latest.revision)) return;
  applied = true;
  latest = snapshot;
  applyDesktopState(snapshot);
  const logStore = storesOf(snapshot).logStore as { entries?: unknown[] } | undefined;
  if (logStore?.entries) (useLogStore() as unknown as { entries: unknown[] }).entries = logStore.entries;
  for (const [id, store] of registered) {
    const member = storesOf(snapshot)[id];
    if (!member) continue;
    const incoming = wireCopy(member);
    const base = store.__lastRemote ?? incoming;
    for (const field of patchableStoreFields[id] ?? []) {
      incoming[field] = mergeRemoteConfig(store[field], base[field], incoming[field]).config;
    }
    store.$patch(incoming);
    store.__lastRemote = markRaw(wireCopy(member));
  }
}

export function startDesktopStateSync(): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  if (bootstrapData) {
    latest = bootstrapData;
    applyDesktopState(bootstrapData);
  }
  const poll = async () => {
    try {
      applyDesktopSnapshot(await callDesktop<DesktopSnapshot>('state', { cursor: getEventCursor() }));
    } catch {
      desktopConnected.value = false;
    }
    if (!stopped) timer = setTimeout(() => void poll(), DESKTOP_POLL_MS);
  };
  void poll();
  return () => {
    stopped = true;
    if (timer) clearTimeout(timer);
  };
}

/** Test hook: forget the mirrored state between cases. */
export function resetRuntimeStoresForTests(): void {
  latest = null;
  applied = false;
  registered.clear();
}
