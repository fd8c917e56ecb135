// A two-image firmware upgrade in the real app, driven through the WebDriver
// endpoint: an emulated sensor on a pseudo-terminal that takes firmware
// transfers (it deciphers, checks and reassembles each image with its own
// cipher and CRC and writes what reached its flash to files), a .otapack made
// here with the xz, openssl and zip programs, the file chosen through the
// scripted file dialog, and the transfer key prefix in the configuration
// folder. The emulator injects a check error and a lost answer on the way.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp, tempHome } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { configureFromHome } from './lib/page.mjs';
import { PREFIX, imageBytes, twoImagePackage, homeWithKeyPrefix, shot, shown, stage } from './lib/firmware.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

describe('firmware upgrade', () => {
  let sensor, session, work, app, boot;
  before(async () => {
    work = tempHome('belvarin-fw-pkg-');
    app = imageBytes('app', 20000);
    boot = imageBytes('bootloader', 3000);
    const pkg = twoImagePackage(work, app, boot);
    fs.mkdirSync(path.join(work, 'flash'));
    const home = homeWithKeyPrefix();

    sensor = await startEmulator(['--device-type', 'sht3x', '--firmware', PREFIX, '--firmware-out', path.join(work, 'flash'),
      '--firmware-fault', 'xor:7:1', '--firmware-fault', 'lose:12'], { verbose: false });
    session = await driveApp({
      display: x.display,
      home,
      env: {
        BELVARIN_EXTRA_SERIAL_PORTS: sensor.port,
        BELVARIN_TEST_DIALOGS: JSON.stringify([{ open: pkg }]),
      },
    });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    sensor?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('checks both images, sends them through a check error and a lost answer, and the device holds both byte for byte', async () => {
    const { driver } = session;
    await configureFromHome(driver, sensor.port);

    await driver.findElement(By.css('[data-testid="ks-action--terminal.config.actions.open"]')).click();
    await (await shown(driver, '[data-testid="config-menu-ota"]')).click();
    await (await shown(driver, '[data-testid="ota-choose"]')).click();
    await waitFor('checked', async () => driver.executeScript(`const b = document.querySelector('[data-testid="ota-start"]');
      return !!b && !b.disabled && b.getAttribute('aria-disabled') !== 'true';`), 60000, 200).catch(async (error) => {
      await shot(driver, '0-not-ready');
      const message = await driver.executeScript(`return document.querySelector('[data-testid="ota-message"]')?.textContent;`);
      throw new Error(`${error.message}; dialog says: ${message}`);
    });
    const contents = await driver.findElement(By.css('.ota-steps')).getText();
    await shot(driver, '1-ready');

    const started = Date.now();
    await driver.findElement(By.css('[data-testid="ota-start"]')).click();
    await waitFor('sending', async () => (await stage(driver)) === 'sending', 60000, 100);
    await shot(driver, '2-sending');
    await waitFor('terminal stage', async () => ['success', 'failed', 'finished_without_status'].includes(await stage(driver)), 180000, 250);
    const seconds = (Date.now() - started) / 1000;
    await shot(driver, '3-done');
    console.log(`package contents shown: ${contents.replace(/\n/g, ' | ')}`);
    console.log(`two-image upgrade (20,000 + 3,000 bytes, one resend after a check error, one lost answer): ${seconds.toFixed(1)} s`);
    assert.equal(await stage(driver), 'success');

    assert.deepEqual(fs.readFileSync(path.join(work, 'flash', 'app.bin')), app);
    assert.deepEqual(fs.readFileSync(path.join(work, 'flash', 'bootloader.bin')), boot);

    // The terminal stage offers only the disconnect, which restarts the device and closes the link.
    assert.equal((await driver.findElements(By.css('[data-testid="ota-start"]'))).length, 0);
    await driver.findElement(By.css('[data-testid="ota-disconnect"]')).click();
    await waitFor('dialog closed', async () => (await driver.findElements(By.css('[data-testid="ota-dialog"]'))).length === 0, 20000, 100);
  });
});
