// A two-image upgrade in the real app whose application never gets its final
// status: the emulated sensor copies the application to flash but stays quiet
// afterwards. Over a serial link the dialog waits out the flash estimate,
// still sends the bootloader (waking the new application first), and ends
// with the upgrade unconfirmed rather than complete.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, tempHome, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import {
  PREFIX, imageBytes, twoImagePackage, homeWithKeyPrefix, shot, stage, dialogText, targetStatus, otaTexts,
  openUpgrade, disconnectFromDialog,
} from './lib/firmware.mjs';

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

/** Everything the app wrote to the device, as one upper-case hex text. */
const heard = (output) => [...output.matchAll(/<< ([0-9A-F ]+)$/gm)].map((m) => m[1].trim()).join(' ');

describe('firmware upgrade without a final status', () => {
  let sensor, session, work, app, boot;
  before(async () => {
    work = tempHome('belvarin-fw-unconfirmed-');
    app = imageBytes('app', 20000, 1);
    boot = imageBytes('bootloader', 3000, 1);
    const pkg = twoImagePackage(work, app, boot);
    fs.mkdirSync(path.join(work, 'flash'));
    sensor = await startEmulator(['--device-type', 'sht3x', '--firmware', PREFIX, '--firmware-out', path.join(work, 'flash'),
      '--firmware-fault', 'no-final:1'], { verbose: true });
    session = await driveApp({
      display: x.display,
      home: homeWithKeyPrefix(),
      env: { BELVARIN_EXTRA_SERIAL_PORTS: sensor.port, BELVARIN_TEST_DIALOGS: JSON.stringify([{ open: pkg }]) },
    });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    sensor?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('waits out the flash estimate, still sends the bootloader after a wake, and ends unconfirmed', async () => {
    const { driver } = session;
    await openUpgrade(driver, sensor.port);
    await driver.findElement({ css: '[data-testid="ota-start"]' }).click();

    // Watch the stages: the application's flash wait has to run to its limit,
    // max(1,000, (10 sectors + 5) × 550) + 15,000 = 23,250 ms, before the
    // bootloader starts.
    let flashSeen = null, flashLeft = null;
    await waitFor('terminal stage', async () => {
      const now = Date.now();
      const s = await stage(driver);
      const appFlash = s === 'waiting_flash' && (await dialogText(driver, 'ota-blocks'))?.startsWith('1/2');
      if (appFlash && flashSeen === null) flashSeen = now;
      if (!appFlash && flashSeen !== null && flashLeft === null) flashLeft = now;
      return ['success', 'failed', 'finished_without_status', 'latest_version'].includes(s);
    }, 240000, 200);
    await shot(driver, 'unconfirmed');
    const waited = flashLeft - flashSeen;
    console.log(`application's flash wait without a final status: ${(waited / 1000).toFixed(1)} s (limit 23.25 s)`);

    assert.equal(await stage(driver), 'finished_without_status');
    assert.ok(otaTexts('dialog.finished_hint').includes(await dialogText(driver, 'ota-message')), await dialogText(driver, 'ota-message'));
    assert.ok(otaTexts('dialog.stage_finished').includes(await dialogText(driver, 'ota-stage')));
    assert.ok(otaTexts('mobile.check_unknown').includes(await targetStatus(driver, 'app')), 'the application is left to be confirmed');
    assert.ok(otaTexts('dialog.target_status_completed').includes(await targetStatus(driver, 'bootloader')), 'the bootloader completed');
    assert.ok(waited >= 23250 - 2000, `the flash wait ended after ${waited} ms`);

    // Both images reached the device's flash; between the application's reset
    // and the bootloader's start frame the new application was woken.
    assert.deepEqual(fs.readFileSync(path.join(work, 'flash', 'app.bin')), app);
    assert.deepEqual(fs.readFileSync(path.join(work, 'flash', 'bootloader.bin')), boot);
    const wire = heard(sensor.output());
    const reset = wire.indexOf('CE DE 04 00 04 EC ED');
    const bootStart = wire.indexOf('CE DE 90 01', reset);
    assert.ok(reset > 0 && bootStart > reset, 'the application was reset before the bootloader started');
    assert.ok(wire.slice(reset, bootStart).includes('CE DE 02 00 00 02 EC ED'), 'a wake came between');

    await disconnectFromDialog(driver);
  });
});
