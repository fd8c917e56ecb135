// Exclusive use of the serial port (the private-protocol page), by the serial
// store's names for the link-neutral exclusive use.
import { runExclusive, useExclusive, type ExclusiveOwner } from '../link/exclusiveUse';

interface ExclusiveSerialOwner {
  acquireExclusiveSerialSession(): Promise<void>;
  releaseExclusiveSerialSession(): void;
}

const ownerOf = (store: ExclusiveSerialOwner): ExclusiveOwner => ({
  acquire: () => store.acquireExclusiveSerialSession(),
  release: () => store.releaseExclusiveSerialSession(),
});

export function runWithExclusiveSerialSession<T>(store: ExclusiveSerialOwner, work: () => Promise<T>): Promise<T> {
  return runExclusive(ownerOf(store), work);
}

/**
 * For a page component: `acquire` takes the port; leaving the page (unmount or
 * deactivation of a kept-alive page) releases it, whatever happened before.
 */
export function useExclusiveSerialSession(store: ExclusiveSerialOwner) {
  return useExclusive(ownerOf(store));
}
