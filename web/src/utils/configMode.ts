import { ref } from 'vue';
import { readLocal, writeLocal } from './storageKeys';

const CLASSIC_CONFIG_UI_KEY = 'desktop_classic_config_ui';

export function readClassicConfigMode(): boolean {
  return readLocal(CLASSIC_CONFIG_UI_KEY) === '1';
}

export const isClassicConfigMode = ref(readClassicConfigMode());

export function setClassicConfigMode(on: boolean): void {
  isClassicConfigMode.value = on;
  writeLocal(CLASSIC_CONFIG_UI_KEY, on ? '1' : '0');
}

export function toggleClassicConfigMode(): void {
  setClassicConfigMode(!isClassicConfigMode.value);
}
