// The native commands of the host itself: what platform it is, its folders,
// its log sink, the haptic tap, the start-up handshake and the engineering
// password check. Each wrapper keeps the command name and arguments the native
// side answers to.
import { invokeCommand } from './native';
import { ipcInvoke } from './ipc';

/** The platform name the native side reports ('windows', 'linux', 'macos', ...). */
export const getHostPlatform = (): Promise<string> => invokeCommand<string>('get_platform');

/**
 * The operating system the program actually runs on ('windows', 'linux', 'macos'), from the shell; the
 * product keeps its Windows personality wherever it runs, so `getHostPlatform` answers 'windows'.
 */
export const getOsPlatform = (): Promise<string> => ipcInvoke<string>('plugin:os|platform');

/** The main window's start-up handshake; desktop only. */
export async function windowStart(): Promise<void> {
  await ipcInvoke('window_start');
}

export type HapticStyle = 'light' | 'medium' | 'heavy';

/** A tap from the shell; rejects where the shell has no haptics. */
export async function hapticImpact(style: HapticStyle): Promise<void> {
  await invokeCommand('plugin:haptics|impact_feedback', { style });
}

export const getLogDir = (): Promise<string> => invokeCommand<string>('get_log_dir');
export const getConfigDir = (): Promise<string> => invokeCommand<string>('get_config_dir');

/** Opens the log folder in the system's file manager. */
export async function openLogDir(): Promise<void> {
  await invokeCommand('open_log_dir_native');
}

/** Opens the configuration folder in the system's file manager. */
export async function openConfigDir(): Promise<void> {
  await invokeCommand('open_config_dir_native');
}

/** One record for the shell's log file, by the shell's own keys. */
export interface LogRecord {
  level: number;
  message: string;
  location?: string;
  file?: string;
  line?: number;
  keyValues?: Record<string, string>;
}

/** Desktop only: the browser page has no log sink of its own. */
export async function writeLogRecord(record: LogRecord): Promise<void> {
  await ipcInvoke('plugin:log|log', { ...record });
}

/** The native side compares the typed text with the stored digest; only its verdict comes back. */
export async function verifyEngineeringPassword(password: string): Promise<boolean> {
  return (await invokeCommand('verify_engineering_password', { password })) === true;
}
