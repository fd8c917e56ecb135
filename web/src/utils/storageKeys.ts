// Every persisted front-end setting lives under one of these names.
export const storageKeys = {
  DESKTOP_WINDOW_SIZE: 'desktop_window_size',
  THEME_KEY: 'app_theme',
  LANG_KEY: 'app_lang',
  SERIAL_SEARCH_INPUT: 'serial_search_input',
  SERIAL_SAVED_COMMANDS: 'serial_saved_commands',
  SERIAL_CURRENT_GROUP: 'serial_current_group',
  STARTUP_ANIMATION_DONE: 'startup_animation_done',
  DESKTOP_UPDATE_LAST_CHECKED_AT: 'desktop_update_last_checked_at',
  SERIAL_CONFIG_AUTO_CONNECT: 'serial_config_auto_connect',
  SERIAL_CONFIG_ENTRY_FROM_HOME: 'serial_config_entry_from_home',
  SERIAL_CONFIG_CONNECT_FROM_HOME: 'serial_config_connect_from_home',
  SERIAL_CONFIG_DELAY_HOME_SCAN: 'serial_config_delay_home_scan',
  BLUETOOTH_CONFIG_ENTRY_FROM_HOME: 'bluetooth_config_entry_from_home',
  BLUETOOTH_CONFIG_FORCE_DIALOG: 'bluetooth_config_force_dialog',
} as const;

export const {
  DESKTOP_WINDOW_SIZE,
  THEME_KEY,
  LANG_KEY,
  STARTUP_ANIMATION_DONE,
  DESKTOP_UPDATE_LAST_CHECKED_AT,
} = storageKeys;

/** Local storage that may be missing or refuse access reads as empty and writes as nothing. */
export function readLocal(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): boolean {
  try {
    globalThis.localStorage?.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
