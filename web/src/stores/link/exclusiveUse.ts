// Exclusive use of a link by a page that drives it itself (the private-protocol
// page on the serial port; a firmware transfer next). While it is held the link
// store stays out of the way; the release always happens, also when taking the
// link failed halfway, so the store can never stay locked for good.
import { onBeforeUnmount, onDeactivated, ref, type Ref } from 'vue';

export interface ExclusiveOwner {
  acquire(): Promise<void>;
  release(): void;
}

interface ExclusiveUse extends ExclusiveOwner {
  readonly active: Ref<boolean>;
}

/**
 * The store side: `take` makes the link free for the exclusive user (stop
 * watchers and scans, close the link); `giveBack` runs on release. Taking it
 * again while held does nothing.
 */
export function createExclusiveUse(take: () => Promise<void>, giveBack: () => void): ExclusiveUse {
  const active = ref(false);
  return {
    active,
    async acquire(): Promise<void> {
      if (active.value) return;
      active.value = true;
      await take();
    },
    release(): void {
      active.value = false;
      giveBack();
    },
  };
}

export async function runExclusive<T>(owner: ExclusiveOwner, work: () => Promise<T>): Promise<T> {
  try {
    await owner.acquire();
    return await work();
  } finally {
    owner.release();
  }
}

/**
 * For a page component: `acquire` takes the link; leaving the page (unmount or
 * deactivation of a kept-alive page) releases it, whatever happened before.
 */
export function useExclusive(owner: ExclusiveOwner) {
  let held = false;
  const release = () => {
    if (!held) return;
    held = false;
    owner.release();
  };
  onDeactivated(release);
  onBeforeUnmount(release);
  return {
    async acquire(): Promise<void> {
      held = true;
      await owner.acquire();
    },
    release,
  };
}
