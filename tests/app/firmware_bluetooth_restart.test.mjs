// A Bluetooth upgrade task outlives the process: the upgrade is started over
// the test-only Bluetooth platform (BELVARIN_TEST_BLUETOOTH, its device
// bridged to the emulated sensor's firmware side), the app is closed through
// its window while the application image is on its way, and a new process
// started on the same home (the same web profile and settings) offers the
// task again in the app-wide dialog, on the home page, without a visit to
// the Bluetooth page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, sleep, startXvfb, tempHome, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { openBluetoothPanel, waitForBluetoothRead } from './lib/page.mjs';
import { PREFIX, imageBytes, twoImagePackage, homeWithKeyPrefix, shown, refusalShot, shotsInEveryLook } from './lib/firmware.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
const ADDRESS = 'C8:47:8C:01:2A:F0';
const TASK_KEY = 'mobile-ota-task-v1';

const phase = (driver) => driver.executeScript(`return document.querySelector('[data-testid="mobile-ota-dialog"]')?.dataset.phase ?? null;`);
const text = (driver, id) => driver.executeScript(`return document.querySelector('[data-testid="${id}"]')?.textContent.trim() ?? null;`);
const storedTask = (driver) => driver.executeScript(`return JSON.parse(localStorage.getItem('${TASK_KEY}') || 'null');`);

describe('Bluetooth upgrade task across a process restart', () => {
  let x, sensor, work, scenarioDir, home, first, second;
  before(async () => {
    x = await startXvfb();
    work = tempHome('belvarin-fw-ble-restart-');
    // An application image that takes a while over the fake link, so the
    // close lands in the middle of its transfer.
    const pkg = twoImagePackage(work, imageBytes('app', 40000, 9), imageBytes('bootloader', 2000, 9));
    sensor = await startEmulator(['--device-type', 'sht3x', '--firmware', PREFIX]);
    scenarioDir = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-fw-ble-restart-scenario-'));
    const scenario = path.join(scenarioDir, 'scenario.json');
    fs.writeFileSync(scenario, JSON.stringify({
      adapters: [{ state: 'on' }],
      devices: [{ address: ADDRESS, name: 'K-VAK-00112233AABBCCDD', rssi: -58, mtu: 247, uart: sensor.port }],
    }));
    home = homeWithKeyPrefix();
    const env = { BELVARIN_TEST_BLUETOOTH: scenario, BELVARIN_TEST_DIALOGS: JSON.stringify([{ open: pkg }]) };
    first = await driveApp({ display: x.display, home, env });
    second = { env };
  });
  after(async () => {
    for (const s of [first, second]) {
      await s?.driver?.quit().catch(() => {});
      await s?.app?.stop();
    }
    sensor?.stop();
    x?.stop();
    for (const dir of [work, scenarioDir, home]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it('closed mid-transfer, the next start offers the task on the home page', async () => {
    const { driver } = first;
    await driver.executeScript("localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('app_lang', 'en'); location.replace('/home');");
    await openBluetoothPanel(driver);
    await (await shown(driver, `[data-testid="bluetooth-candidate"][data-device-id="${ADDRESS}"] [data-testid="bluetooth-go-config"]`, 60000)).click();
    await waitForBluetoothRead(driver);
    await (await shown(driver, '[data-testid="ks-action--terminal.config.actions.open"]')).click();
    await (await shown(driver, '[data-testid="config-menu-ota"]')).click();
    await (await shown(driver, '[data-testid="mobile-ota-choose"]')).click();
    await waitFor('task ready', async () => (await phase(driver)) === 'ready', 120000, 250);
    await waitFor('main button enabled', () => driver.executeScript(`const b = document.querySelector('[data-testid="mobile-ota-main"]');
      return !!b && !b.disabled && b.getAttribute('aria-disabled') !== 'true';`), 60000, 200);
    await driver.findElement(By.css('[data-testid="mobile-ota-main"]')).click();

    // Mid-transfer: the image's frames are reaching the device.
    await waitFor('transferring', async () => (await phase(driver)) === 'transferring', 60000, 100);
    await sleep(1000);
    const before = await storedTask(driver);
    assert.ok(before, 'the started task is stored');
    assert.equal(await phase(driver), 'transferring', 'still transferring when the window closes');

    await driver.executeScript("window.__BELVARIN_IPC__.invoke('plugin:window|close', { label: 'main' }); return null").catch(() => {});
    const exit = await Promise.race([first.app.exited, sleep(60000).then(() => null)]);
    assert.deepEqual(exit, { code: 0, signal: null }, `the first process ended: ${JSON.stringify(exit)}`);

    // The same home, the same device; the page opens on home and goes nowhere else.
    second = await driveApp({ display: x.display, home, env: second.env });
    const again = second.driver;
    await again.executeScript("localStorage.setItem('startup_animation_done', 'true'); location.replace('/home');");
    // Closing the window hid the page, which paused the transfer (or the
    // process ended first, the task still stored as transferring): either
    // way the device reported no failure and may hold part of the image, so
    // the task comes back unconfirmed and offers to connect the device again.
    await waitFor('dialog offered', async () => (await phase(again)) === 'unconfirmed', 120000, 250).catch(async (error) => {
      await refusalShot(again, 'ble-not-offered-after-restart');
      const kept = await again.executeScript(`return (localStorage.getItem('${TASK_KEY}') || '').length;`);
      throw new Error(`${error.message}; stored task of ${kept} characters; phase ${await phase(again)}`);
    });
    assert.match(await again.executeScript('return location.pathname;'), /^\/(home|desktop\/home)?$/);
    console.log(`closed at ${before.phase}; offered again as ${await phase(again)}`);
    assert.equal(await text(again, 'mobile-ota-file'), 'node.otapack');
    await shown(again, '[data-testid="mobile-ota-connect"]', 30000);
    const after = await storedTask(again);
    assert.deepEqual({ fileName: after.fileName, index: after.index, started: after.started },
      { fileName: before.fileName, index: before.index, started: true });
    await shotsInEveryLook(again, 'bluetooth-task-offered-after-restart');
  });
});
