// Whether the Bluetooth upgrade dialog is shown: a module of its own, so that
// the application shell can mount the dialog's slot without loading the task.
import { ref } from 'vue';
import { OTA_TASK_STORAGE_KEY } from './taskStorageKey';

export const otaDialogOpen = ref(false);

/** Whether an earlier run left an upgrade task in this window's storage. */
export function otaTaskStored(storage: Pick<Storage, 'getItem'> = window.localStorage): boolean {
  return !!storage.getItem(OTA_TASK_STORAGE_KEY);
}
