// A two-image upgrade in the real app whose link drops while the bootloader
// is on its way: the emulated sensor goes quiet after a bootloader block and
// comes back a few seconds later, restarted, with the new application in its
// flash but no trace of the bootloader transfer. The run fails on the missing
// answer; the user disconnects, connects again and chooses the package once
// more: the application is current, so only the bootloader is sent (woken
// first, reset after). A third look at the package finds the device current.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, startXvfb, tempHome, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import {
  PREFIX, imageBytes, twoImagePackage, homeWithKeyPrefix, shot, stage, dialogText, targetStatus, otaTexts,
  openUpgrade, disconnectFromDialog, TERMINAL,
} from './lib/firmware.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
const DROP_AT = 12;

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

describe('firmware upgrade through a dropped link', () => {
  let sensor, session, work, app, boot;
  const installs = () => [...sensor.output().matchAll(/^FIRMWARE (\w+)/gm)].map((m) => m[1]);
  const start = () => session.driver.findElement(By.css('[data-testid="ota-start"]')).click();
  before(async () => {
    work = tempHome('belvarin-fw-resume-');
    app = imageBytes('app', 20000, 2);
    boot = imageBytes('bootloader', 3000, 2);
    const pkg = twoImagePackage(work, app, boot);
    fs.mkdirSync(path.join(work, 'flash'));
    sensor = await startEmulator(['--device-type', 'sht3x', '--firmware', PREFIX, '--firmware-out', path.join(work, 'flash'),
      '--firmware-fault', `silent-after:${DROP_AT}:5000:bootloader`], { verbose: !!process.env.FW_DEBUG });
    session = await driveApp({
      display: x.display,
      home: homeWithKeyPrefix(),
      env: { BELVARIN_EXTRA_SERIAL_PORTS: sensor.port, BELVARIN_TEST_DIALOGS: JSON.stringify([{ open: pkg }, { open: pkg }, { open: pkg }]) },
    });
  });
  after(async () => {
    if (process.env.FW_DEBUG) fs.writeFileSync('/tmp/fwdbg/emulator.log', sensor.output());
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    sensor?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('the run fails on the lost answer and shows how far it went', async () => {
    const { driver } = session;
    // This run shows the dialog in Chinese on the dark theme.
    await openUpgrade(driver, sensor.port, { lang: 'zh', theme: 'dark' });
    await start();
    // Three sends of the block, 10 s each, then the run gives up.
    assert.equal(await waitFor('terminal stage', async () => {
      const s = await stage(driver);
      return TERMINAL.includes(s) ? s : null;
    }, 180000, 250), 'failed');
    await shot(driver, 'dropped');
    assert.equal(await dialogText(driver, 'ota-message'), `等待第 ${DROP_AT} 个 OTA 数据块响应超时`);
    assert.ok(otaTexts('dialog.stage_failed').includes(await dialogText(driver, 'ota-stage')));
    assert.ok(otaTexts('dialog.target_status_completed').includes(await targetStatus(driver, 'app')));
    assert.ok(otaTexts('dialog.target_status_failed').includes(await targetStatus(driver, 'bootloader')));
    assert.deepEqual(installs(), ['app']);
    assert.deepEqual(fs.readFileSync(path.join(work, 'flash', 'app.bin')), app);
    assert.equal(fs.existsSync(path.join(work, 'flash', 'bootloader.bin')), false);
    await disconnectFromDialog(driver);
  });

  it('connected again, the package needs only the bootloader, which is sent and reaches flash', async () => {
    const { driver } = session;
    await openUpgrade(driver, sensor.port);
    assert.ok(otaTexts('mobile.check_latest').includes(await targetStatus(driver, 'app')), 'the application is current');
    assert.ok(otaTexts('mobile.check_required').includes(await targetStatus(driver, 'bootloader')), 'the bootloader is needed');
    const mark = sensor.output().length;
    await start();
    assert.equal(await waitFor('terminal stage', async () => {
      const s = await stage(driver);
      return TERMINAL.includes(s) ? s : null;
    }, 180000, 250), 'success');
    await shot(driver, 'resumed');
    assert.deepEqual(installs(), ['app', 'bootloader']);
    assert.doesNotMatch(sensor.output().slice(mark), /FIRMWARE app/, 'the application was not sent again');
    assert.deepEqual(fs.readFileSync(path.join(work, 'flash', 'app.bin')), app);
    assert.deepEqual(fs.readFileSync(path.join(work, 'flash', 'bootloader.bin')), boot);
    assert.ok(otaTexts('dialog.target_status_completed').includes(await targetStatus(driver, 'bootloader')));
    await disconnectFromDialog(driver);
  });

  it('a third look finds the device current: nothing to start, only the disconnect', async () => {
    const { driver } = session;
    await openUpgrade(driver, sensor.port);
    assert.equal(await stage(driver), 'latest_version');
    await shot(driver, 'latest');
    assert.ok(otaTexts('mobile.no_update').includes(await dialogText(driver, 'ota-message')));
    assert.ok(otaTexts('dialog.stage_latest').includes(await dialogText(driver, 'ota-stage')));
    for (const target of ['app', 'bootloader']) {
      assert.ok(otaTexts('mobile.check_latest').includes(await targetStatus(driver, target)), target);
    }
    assert.deepEqual(installs(), ['app', 'bootloader'], 'nothing more was written');
    await disconnectFromDialog(driver);
  });
});
