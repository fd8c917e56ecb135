// Flag of the firmware-upgrade dialog; the firmware subsystem owns the rest.
import { defineStore } from 'pinia';

export const useFirmwareStore = defineStore('firmware', {
  state: () => ({ dialogVisible: false }),
});
