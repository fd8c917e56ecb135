// Exclusive use of the serial port by a page that drives it itself (the
// private-protocol page). The release always happens, also when taking the
// port failed halfway, so the store can never stay locked for good.
import { onBeforeUnmount, onDeactivated } from 'vue';

interface ExclusiveOwner {
  acquireExclusiveSerialSession(): Promise<void>;
  releaseExclusiveSerialSession(): void;
}

export async function runWithExclusiveSerialSession<T>(store: ExclusiveOwner, work: () => Promise<T>): Promise<T> {
  try {
    await store.acquireExclusiveSerialSession();
    return await work();
  } finally {
    store.releaseExclusiveSerialSession();
  }
}

/**
 * For a page component: `acquire` takes the port; leaving the page (unmount or
 * deactivation of a kept-alive page) releases it, whatever happened before.
 */
export function useExclusiveSerialSession(store: ExclusiveOwner) {
  let held = false;
  const release = () => {
    if (!held) return;
    held = false;
    store.releaseExclusiveSerialSession();
  };
  onDeactivated(release);
  onBeforeUnmount(release);
  return {
    async acquire(): Promise<void> {
      held = true;
      await store.acquireExclusiveSerialSession();
    },
    release,
  };
}
