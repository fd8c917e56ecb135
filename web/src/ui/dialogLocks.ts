import { defineStore } from 'pinia';
import { computed, reactive } from 'vue';

export const useAppStore = defineStore('appStore', () => {
  const dialogLocks = reactive(new Set<string>());

  function acquireDialogLock(key?: string | null) {
    if (key) dialogLocks.add(key);
  }

  function releaseDialogLock(key?: string | null) {
    if (key) dialogLocks.delete(key);
  }

  const dialogLockCount = computed(() => dialogLocks.size);
  const isDialogLocked = computed(() => dialogLockCount.value > 0);

  return { dialogLocks, acquireDialogLock, releaseDialogLock, dialogLockCount, isDialogLocked };
});
