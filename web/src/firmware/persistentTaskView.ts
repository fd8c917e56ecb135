// What the Bluetooth upgrade dialog shows for a task state: its heading, bar
// colour, position line and main button, as message keys.
import type { OtaTaskState } from './persistentTask';

export function taskHeading(s: OtaTaskState, afterVerification: boolean): string {
  if (s.busy && (s.message === 'ota.mobile.checking' || s.message === 'ota.mobile.verifying')) return s.message;
  if (s.message === 'ota.mobile.no_update') return 'ota.dialog.stage_latest';
  switch (s.phase) {
    case 'idle':
    case 'ready':
      return 'ota.dialog.stage_idle';
    case 'transferring':
      return s.message === 'ota.mobile.writing' ? 'ota.dialog.stage_waiting' : 'ota.dialog.stage_sending';
    case 'reconnect':
      return afterVerification ? 'ota.mobile.remaining_title' : 'ota.mobile.app_complete';
    case 'unconfirmed':
      return 'ota.mobile.verify';
    case 'failed':
      return 'ota.dialog.stage_failed';
    case 'restore_config':
      return 'ota.dialog.restoring_config';
    case 'done':
      return s.awaitingVerification ? 'ota.mobile.completed_pending_verify' : 'ota.dialog.stage_success';
  }
}

export function taskBarColor(s: OtaTaskState): string {
  if (s.awaitingVerification) return 'warning';
  if (s.phase === 'done') return 'positive';
  if (s.phase === 'failed') return 'negative';
  if (s.phase === 'reconnect' || s.phase === 'unconfirmed') return 'warning';
  return 'primary';
}

/** "2/2 · Bootloader" while an image is in hand; empty otherwise. */
export function taskPosition(s: OtaTaskState): string {
  if (!s.total || !s.target || s.phase === 'done') return '';
  return `${s.index + 1}/${s.total} · ${s.target === 'bootloader' ? 'Bootloader' : 'APP'}`;
}

type TaskFooter = 'complete' | 'connect' | 'main';

export function taskFooter(s: OtaTaskState, connected: boolean): TaskFooter {
  if (s.phase === 'done' && !s.awaitingVerification) return 'complete';
  if (s.fileName && !s.busy && !connected) return 'connect';
  return 'main';
}

export function taskMainLabel(s: OtaTaskState): string {
  if (s.busy) {
    if (s.message === 'ota.mobile.verifying') return 'ota.mobile.verifying_button';
    if (s.message === 'ota.mobile.checking') return 'ota.mobile.checking_button';
    return 'ota.dialog.upgrading';
  }
  if (s.phase === 'restore_config') return 'ota.dialog.restore_config';
  if (s.phase === 'unconfirmed' || s.awaitingVerification) return 'ota.mobile.verify';
  if (s.phase === 'idle' || s.phase === 'ready' || s.phase === 'done') return 'ota.dialog.start_upgrade';
  return 'ota.mobile.continue';
}

/** The file name a path ends with ("firmware.bin" when it ends with a separator). */
export function packageBaseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1) || 'firmware.bin';
}
