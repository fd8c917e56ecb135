// The serial upgrade dialog in the real app with files that must not simply
// go: a damaged package (refused as damaged, its name in the panel and the
// toast), a package made for another device (asked about as soon as it is
// chosen, naming both, with its device, region and image versions shown; no
// frame of it before the answer; Cancel sends nothing at all; Yes checks it
// and Start asks nothing more), and the window's close during a transfer, by the window system and by
// the title bar (the question first; closed anyway, the next start says that
// the transfer was cut). Then a FIFO, chosen in a file dialog, given to
// the firmware reader while another command answers. Pictures of the dialog
// and the questions in zh and en, light and dark.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, sleep, startXvfb, waitFor, driveApp, tempHome } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import {
  PREFIX, imageBytes, twoImagePackage, homeWithKeyPrefix, shown, stage, dialogText, setLook, refusalShot, startFrameSeen,
  startEnabled, openUpgradeDialog as openDialog,
} from './lib/firmware.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const LOOKS = [['zh', 'light'], ['zh', 'dark'], ['en', 'light'], ['en', 'dark']];
async function shotsInFourLooks(driver, name) {
  for (const [lang, theme] of LOOKS) {
    await setLook(driver, lang, theme);
    await refusalShot(driver, `firmware-guard-${name}-${lang}-${theme}`);
  }
  await setLook(driver, 'en', 'light');
}

const present = async (driver, testId) => (await driver.findElements(By.css(`[data-testid="${testId}"]`))).length > 0;
const toasts = (driver) => driver.executeScript(`return [...document.querySelectorAll('.q-notification__message')].map((n) => n.textContent.trim());`);

async function choose(driver) {
  await driver.findElement(By.css('[data-testid="ota-choose"]')).click();
  await waitFor('file judged', async () => (await present(driver, 'ota-refusal')) || (await startEnabled(driver)), 60000, 200);
}

describe('the serial upgrade dialog guards the device', () => {
  let sensor, session, work, home, other, damaged;
  before(async () => {
    work = tempHome('belvarin-fw-guard-');
    home = homeWithKeyPrefix();
    // Large enough that the transfer is still sending while the window is closed.
    other = twoImagePackage(work, imageBytes('app', 100000, 5), imageBytes('bootloader', 3000, 5),
      { device: 'SOME-OTHER-GATEWAY-X9', name: 'other.otapack' });
    damaged = path.join(work, 'node.ota');
    const whole = fs.readFileSync(path.join(work, 'app.ota'));
    fs.writeFileSync(damaged, whole.subarray(0, Math.floor(whole.length / 2)));
    sensor = await startEmulator(['--device-type', 'sht3x', '--firmware', PREFIX], { verbose: true });
    session = await driveApp({
      display: x.display,
      home,
      env: { BELVARIN_EXTRA_SERIAL_PORTS: sensor.port, BELVARIN_TEST_DIALOGS: JSON.stringify([{ open: damaged }, { open: other }, { open: other }]) },
    });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    sensor?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  it('refuses a damaged package by name, asks before sending a package for another device, and asks before a close cuts the transfer', async () => {
    const { driver } = session;
    await openDialog(driver, sensor.port);

    // A truncated package: damaged, named in the panel and the toast, nothing sent.
    const mark = sensor.output().length;
    await choose(driver);
    assert.equal(await dialogText(driver, 'ota-refusal-file'), 'Refused file: node.ota');
    assert.equal(await dialogText(driver, 'ota-refusal-text'),
      'The firmware package node.ota is damaged: its compressed data is corrupt or cut short.');
    assert.ok((await toasts(driver)).some((t) => t.startsWith('node.ota: The firmware package node.ota is damaged')), JSON.stringify(await toasts(driver)));
    assert.equal(startFrameSeen(sensor.output().slice(mark)), false, 'the damaged file reached the device');
    await shotsInFourLooks(driver, 'damaged');

    // The package for another device: the question comes as soon as it is
    // chosen, naming both, with what the package is for; no frame of it (the
    // check frames included) reaches the device before the answer.
    const chosen = sensor.output().length;
    await driver.findElement(By.css('[data-testid="ota-choose"]')).click();
    await shown(driver, '[data-testid="ota-device-confirm"]', 60000);
    assert.equal(await dialogText(driver, 'ota-device-confirm-text'),
      'This package is made for SOME-OTHER-GATEWAY-X9, but the connected device is K-VAK-01. Write it to this device anyway?');
    assert.equal(await present(driver, 'ota-refusal'), false);
    assert.equal(await dialogText(driver, 'ota-package-device'), 'SOME-OTHER-GATEWAY-X9');
    assert.equal(await dialogText(driver, 'ota-package-region'), 'EU868');
    assert.equal(await dialogText(driver, 'ota-version-app'), '2.1.0');
    assert.equal(await dialogText(driver, 'ota-version-bootloader'), '1.4.0');
    assert.equal(startFrameSeen(sensor.output().slice(chosen)), false, 'a frame of the package went before the answer');
    assert.equal(await driver.executeScript(`const b = document.querySelector('[data-testid="ota-choose"]');
      return b.disabled || b.getAttribute('aria-disabled') === 'true';`), true, 'another file can be chosen while the question waits');
    await shotsInFourLooks(driver, 'other-device');

    // Cancel: nothing of the package reaches the device, and the dialog is back at "choose a file".
    await driver.findElement(By.css('[data-testid="ota-device-decline"]')).click();
    await waitFor('question gone', async () => !(await present(driver, 'ota-device-confirm')), 20000, 100);
    await sleep(3000);
    // The page's own live reads go on; no firmware frame (start, data, reset) may follow the choice.
    assert.doesNotMatch(sensor.output().slice(chosen), /<< CE DE (90|D8|04) /, 'a declined package sent firmware frames to the device');
    assert.equal(await stage(driver), 'idle');
    assert.equal(await startEnabled(driver), false);
    assert.equal(await dialogText(driver, 'ota-path'), 'No firmware file selected yet');

    // Chosen again and confirmed: checked, then Start sends it without asking again.
    const again = sensor.output().length;
    await driver.findElement(By.css('[data-testid="ota-choose"]')).click();
    await shown(driver, '[data-testid="ota-device-confirm"]', 60000);
    assert.equal(startFrameSeen(sensor.output().slice(again)), false, 'a frame of the package went before the answer');
    await driver.findElement(By.css('[data-testid="ota-device-accept"]')).click();
    await waitFor('checked', async () => startEnabled(driver), 120000, 200);
    assert.equal(startFrameSeen(sensor.output().slice(again)), true, 'the confirmed package was checked');
    await shotsInFourLooks(driver, 'details');
    await driver.findElement(By.css('[data-testid="ota-start"]')).click();
    await sleep(500);
    assert.equal(await present(driver, 'ota-device-confirm'), false, 'Start asked again');
    await waitFor('sending', async () => (await stage(driver)) === 'sending', 120000, 100);
    // First as the window system closes a window (its close button, Alt+F4): the shell holds it and the page asks.
    const asked = execFileSync('python3', [path.join(repoRoot, 'tests/app/lib/wm_close.py'), 'Belvarin'],
      { env: { ...process.env, DISPLAY: x.display }, encoding: 'utf8' }).trim();
    assert.notEqual(asked, '0', 'no window titled Belvarin was found');
    await shown(driver, '[data-testid="ota-window-close-question"]');
    assert.match(await dialogText(driver, 'ota-window-close-question'), /The firmware other\.otapack is being sent to the device\./);
    await shotsInFourLooks(driver, 'close-question');
    await driver.findElement(By.css('[data-testid="ota-window-close-keep"]')).click();
    await waitFor('question gone', async () => !(await present(driver, 'ota-window-close-question')), 20000, 100);
    assert.equal(session.app.child.exitCode, null, 'the app ended although the engineer chose to continue');
    assert.equal(await stage(driver), 'sending', 'the transfer goes on');

    // Then the title bar's close, answered "close anyway".
    await driver.findElement(By.css('.win-btn--close')).click();
    await (await shown(driver, '[data-testid="ota-window-close-anyway"]')).click().catch(() => {});
    const exit = await Promise.race([session.app.exited, sleep(30000).then(() => null)]);
    assert.deepEqual(exit, { code: 0, signal: null }, 'the app ends in order once the engineer closes anyway');
    await session.driver.quit().catch(() => {});

    // The next start says that the transfer was cut.
    // The FIFO of the last step is handed over by a file dialog, as the reader only takes such a file.
    const fifo = path.join(work, 'stalled.ota');
    session = await driveApp({
      display: x.display,
      home,
      env: { BELVARIN_EXTRA_SERIAL_PORTS: sensor.port, BELVARIN_TEST_DIALOGS: JSON.stringify([{ open: fifo }]) },
    });
    const d2 = session.driver;
    await d2.executeScript(`localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('app_lang', 'en'); location.replace('/home');`);
    await shown(d2, '[data-testid="ota-transfer-cut"]', 60000);
    assert.match(await dialogText(d2, 'ota-transfer-cut-text'),
      new RegExp(`^The transfer of the firmware other\\.otapack \\(${sensor.port.replace(/[/.]/g, '\\$&')}\\), started \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}, did not finish: the program was closed during it\\.`));
    await shotsInFourLooks(d2, 'transfer-cut');
    await d2.findElement(By.css('[data-testid="ota-transfer-cut-ok"]')).click();
    await waitFor('notice gone', async () => !(await present(d2, 'ota-transfer-cut')), 20000, 100);
    assert.equal(await d2.executeScript(`return localStorage.getItem('serial-ota-transfer-v1');`), null, 'the note is gone once read');

    // A FIFO nobody writes, given to the reader, while another command answers.
    execFileSync('mkfifo', [fifo]);
    const answers = await d2.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const ipc = window.__BELVARIN_IPC__;
      const read = ipc.invoke('plugin:dialog|open', { options: {} }).then((chosen) => ipc.invoke('parse_ota_v1_file', { path: chosen }))
        .then((v) => ({ ok: v }), (e) => ({ error: String(e?.message ?? e) }));
      const other = ipc.invoke('transport_status', { source: 0 }).then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
      Promise.all([read, other]).then(done);`, fifo);
    assert.ok('ok' in answers[1], JSON.stringify(answers[1]));
    assert.match(answers[0].error ?? '', /Failed to read OTA file: not a regular file/, JSON.stringify(answers[0]));
  });
});
