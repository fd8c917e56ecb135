// What the Bluetooth upgrade dialog shows per task state.
import { describe, expect, it } from 'vitest';
import { initialOtaTaskState, type OtaTaskState } from './persistentTask';
import { packageBaseName, taskBarColor, taskFooter, taskHeading, taskMainLabel, taskPosition } from './persistentTaskView';

const st = (over: Partial<OtaTaskState>): OtaTaskState => ({ ...initialOtaTaskState(), ...over });

describe('the status panel and footer', () => {
  it.each<[string, Partial<OtaTaskState>, boolean, string, string, string]>([
    ['checking', { busy: true, message: 'ota.mobile.checking' }, false, 'ota.mobile.checking', 'primary', 'ota.mobile.checking_button'],
    ['no update', { phase: 'done', message: 'ota.mobile.no_update' }, false, 'ota.dialog.stage_latest', 'positive', 'ota.dialog.start_upgrade'],
    ['ready', { phase: 'ready' }, false, 'ota.dialog.stage_idle', 'primary', 'ota.dialog.start_upgrade'],
    ['sending', { phase: 'transferring', busy: true, message: 'ota.mobile.transferring' }, false, 'ota.dialog.stage_sending', 'primary', 'ota.dialog.upgrading'],
    ['writing', { phase: 'transferring', busy: true, message: 'ota.mobile.writing' }, false, 'ota.dialog.stage_waiting', 'primary', 'ota.dialog.upgrading'],
    ['after the app', { phase: 'reconnect' }, false, 'ota.mobile.app_complete', 'warning', 'ota.mobile.continue'],
    ['after a verification', { phase: 'reconnect' }, true, 'ota.mobile.remaining_title', 'warning', 'ota.mobile.continue'],
    ['awaiting verification', { phase: 'reconnect', awaitingVerification: true }, false, 'ota.mobile.app_complete', 'warning', 'ota.mobile.verify'],
    ['unconfirmed', { phase: 'unconfirmed' }, false, 'ota.mobile.verify', 'warning', 'ota.mobile.verify'],
    ['verifying', { phase: 'unconfirmed', busy: true, message: 'ota.mobile.verifying' }, false, 'ota.mobile.verifying', 'warning', 'ota.mobile.verifying_button'],
    ['failed', { phase: 'failed' }, false, 'ota.dialog.stage_failed', 'negative', 'ota.mobile.continue'],
    ['restore', { phase: 'restore_config' }, false, 'ota.dialog.restoring_config', 'primary', 'ota.dialog.restore_config'],
    ['done, pending', { phase: 'done', awaitingVerification: true }, false, 'ota.mobile.completed_pending_verify', 'warning', 'ota.mobile.verify'],
    ['done', { phase: 'done' }, false, 'ota.dialog.stage_success', 'positive', 'ota.dialog.start_upgrade'],
  ])('%s', (_what, over, verified, heading, colour, main) => {
    const s = st(over);
    expect([taskHeading(s, verified), taskBarColor(s), taskMainLabel(s)]).toEqual([heading, colour, main]);
  });

  it.each<[Partial<OtaTaskState>, boolean, string]>([
    [{ phase: 'done' }, false, 'complete'],
    [{ phase: 'done', awaitingVerification: true, fileName: 'p.otapack' }, false, 'connect'],
    [{ phase: 'reconnect', fileName: 'p.otapack', busy: true }, false, 'main'],
    [{ phase: 'reconnect', fileName: 'p.otapack' }, true, 'main'],
    [{ phase: 'idle' }, false, 'main'],
  ])('footer of %j (link up %s) is %s', (over, up, expected) => {
    expect(taskFooter(st(over), up)).toBe(expected);
  });

  it('position line and file base names', () => {
    expect(taskPosition(st({ phase: 'reconnect', index: 1, total: 2, target: 'bootloader' }))).toBe('2/2 · Bootloader');
    expect(taskPosition(st({ phase: 'ready', index: 0, total: 2, target: 'app' }))).toBe('1/2 · APP');
    expect(taskPosition(st({ phase: 'done', index: 1, total: 2, target: 'bootloader' }))).toBe('');
    expect([packageBaseName('C:\\fw\\n.otapack'), packageBaseName('/a/b.bin'), packageBaseName('/a/')]).toEqual(['n.otapack', 'b.bin', 'firmware.bin']);
  });
});
