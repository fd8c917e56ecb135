// The Bluetooth upgrade task in the real app, over the test-only Bluetooth
// platform (BELVARIN_TEST_BLUETOOTH) whose device is bridged to the emulated
// sensor's firmware side on a pseudo-terminal: the package is chosen on the
// Bluetooth configuration page, checked, and its application sent; the task
// then stands at "Bootloader pending", is continued, and the bootloader goes
// out after the session's own wake frames. Both images reach the emulated
// flash byte for byte.
//
// The test platform's bridge to the emulator is opened once and cannot come
// back after a hang-up, so the whole upgrade runs with the link kept through
// the device's restarts; a second check pulls the device at its restart and
// sees the task wait for it. Reconnecting and verifying are covered against
// the emulated firmware in the front-end's own tests.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, startXvfb, tempHome, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { openBluetoothPanel, waitForBluetoothRead } from './lib/page.mjs';
import { PREFIX, imageBytes, twoImagePackage, homeWithKeyPrefix, shot, shown, otaTexts } from './lib/firmware.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
const ADDRESS = 'C8:47:8C:01:2A:F0';

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const phase = (driver) => driver.executeScript(`return document.querySelector('[data-testid="mobile-ota-dialog"]')?.dataset.phase ?? null;`);
const text = (driver, id) => driver.executeScript(`return document.querySelector('[data-testid="${id}"]')?.textContent.trim() ?? null;`);
/** The main button once it can be pressed. */
async function mainButton(driver) {
  await waitFor('main button enabled', () => driver.executeScript(`const b = document.querySelector('[data-testid="mobile-ota-main"]');
    return !!b && !b.disabled && b.getAttribute('aria-disabled') !== 'true';`), 60000, 200);
  return driver.findElement(By.css('[data-testid="mobile-ota-main"]'));
}
/** Waits until the task leaves `from` (and is not busy), and answers its phase. */
async function settled(driver, from, timeout) {
  return waitFor(`task past ${from.join('|')}`, async () => {
    const p = await phase(driver);
    const busy = await driver.executeScript(`const c = document.querySelector('[data-testid="mobile-ota-clear"]');
      return !!document.querySelector('[data-testid="mobile-ota-main"] .q-spinner') || (!!c && (c.disabled || c.getAttribute('aria-disabled') === 'true'));`);
    return p && !from.includes(p) && !busy ? p : null;
  }, timeout, 250);
}

/** Home, the Bluetooth panel, the device's configuration page once read, its menu entry, the scripted file. */
async function chooseOnBluetoothPage(driver) {
  await openBluetoothPanel(driver);
  await (await shown(driver, `[data-testid="bluetooth-candidate"][data-device-id="${ADDRESS}"] [data-testid="bluetooth-go-config"]`, 60000)).click();
  await waitForBluetoothRead(driver);

  await (await shown(driver, '[data-testid="ks-action--terminal.config.actions.open"]')).click();
  await (await shown(driver, '[data-testid="config-menu-ota"]')).click();
  await (await shown(driver, '[data-testid="mobile-ota-choose"]')).click();
}

/** An emulated sensor with firmware behind the test Bluetooth platform, and the app started on it. */
async function bluetoothDevice(prefix, seed) {
  const work = tempHome(prefix);
  const app = imageBytes('app', 12000, seed);
  const boot = imageBytes('bootloader', 2000, seed);
  const pkg = twoImagePackage(work, app, boot);
  fs.mkdirSync(path.join(work, 'flash'));
  const sensor = await startEmulator(['--device-type', 'sht3x', '--firmware', PREFIX, '--firmware-out', path.join(work, 'flash')], { verbose: true });
  const scenarioDir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const scenario = path.join(scenarioDir, 'scenario.json');
  fs.writeFileSync(scenario, JSON.stringify({
    adapters: [{ state: 'on' }],
    devices: [{ address: ADDRESS, name: 'K-VAK-00112233AABBCCDD', rssi: -58, mtu: 247, uart: sensor.port }],
  }));
  const session = await driveApp({
    display: x.display,
    home: homeWithKeyPrefix(),
    env: { BELVARIN_TEST_BLUETOOTH: scenario, BELVARIN_TEST_DIALOGS: JSON.stringify([{ open: pkg }]) },
  });
  return { sensor, session, work, scenarioDir, app, boot };
}

async function stop({ sensor, session, work, scenarioDir }) {
  await session?.driver.quit().catch(() => {});
  await session?.app.stop();
  sensor?.stop();
  for (const dir of [work, scenarioDir]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
}

describe('Bluetooth firmware upgrade task', () => {
  let sensor, session, work, scenarioDir, app, boot;
  before(async () => ({ sensor, session, work, scenarioDir, app, boot } = await bluetoothDevice('belvarin-fw-ble-', 5)));
  after(() => stop({ sensor, session, work, scenarioDir }));

  it('checks the package, sends the application, then on continuing the bootloader; the device holds both', async () => {
    const { driver } = session;
    await chooseOnBluetoothPage(driver);
    assert.equal(await settled(driver, ['idle'], 120000), 'ready', await text(driver, 'mobile-ota-detail'));
    for (const target of ['app', 'bootloader']) {
      const row = await text(driver, `mobile-ota-check-${target}`);
      assert.ok(otaTexts('mobile.check_required').some((t) => row.includes(t)), row);
    }
    // What the package is for, before anything is sent; made for this model, so nothing is asked.
    assert.equal(await text(driver, 'mobile-ota-package-device'), 'VAK');
    assert.equal(await text(driver, 'mobile-ota-version-bootloader'), '1.4.0');
    await shot(driver, 'ble-ready');

    const started = Date.now();
    await (await mainButton(driver)).click();
    // A close while the image is on its way asks first; kept open, the transfer goes on.
    const asked = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const t0 = Date.now();
      const tick = () => {
        if (document.querySelector('[data-testid="mobile-ota-dialog"]')?.dataset.phase === 'transferring') {
          document.querySelector('.win-btn--close').click();
          done(true);
        } else if (Date.now() - t0 > 60000) done(false);
        else setTimeout(tick, 5);
      };
      tick();`);
    assert.equal(asked, true, 'the transfer was seen under way');
    await shown(driver, '[data-testid="ota-window-close-question"]');
    assert.match(await text(driver, 'ota-window-close-question'), /node\.otapack/);
    await shot(driver, 'ble-close-question');
    await driver.findElement(By.css('[data-testid="ota-window-close-keep"]')).click();
    await waitFor('question gone', async () =>
      (await driver.findElements(By.css('[data-testid="ota-window-close-question"]'))).length === 0, 20000, 100);
    assert.equal(await settled(driver, ['ready', 'transferring'], 240000), 'reconnect', await text(driver, 'mobile-ota-detail'));
    const appSeconds = (Date.now() - started) / 1000;
    await shot(driver, 'ble-app-done');
    assert.ok(otaTexts('mobile.reconnect').includes(await text(driver, 'mobile-ota-message')));
    assert.deepEqual(fs.readFileSync(path.join(work, 'flash', 'app.bin')), app);
    assert.equal(fs.existsSync(path.join(work, 'flash', 'bootloader.bin')), false);

    // The link is still up: the task offers to continue rather than to connect.
    const mark = sensor.output().length;
    const next = await mainButton(driver);
    assert.ok(otaTexts('mobile.continue').includes((await next.getText()).trim()), await next.getText());
    await next.click();
    assert.equal(await settled(driver, ['reconnect', 'transferring'], 240000), 'done', await text(driver, 'mobile-ota-detail'));
    await shot(driver, 'ble-done');
    console.log(`over the fake Bluetooth link: application 12,000 B in ${appSeconds.toFixed(1)} s, whole task ${((Date.now() - started) / 1000).toFixed(1)} s`);
    assert.ok(otaTexts('mobile.done').includes(await text(driver, 'mobile-ota-message')));
    assert.deepEqual(fs.readFileSync(path.join(work, 'flash', 'bootloader.bin')), boot);
    assert.deepEqual(fs.readFileSync(path.join(work, 'flash', 'app.bin')), app);
    // The bootloader stage woke the device with the session's own wake frames first.
    assert.match(sensor.output().slice(mark), /<< CE DE 02 00 00 02 EC ED/);
    // A finished task is no longer stored.
    assert.equal(await driver.executeScript(`return localStorage.getItem('mobile-ota-task-v1');`), null);
    await (await shown(driver, '[data-testid="mobile-ota-complete"]')).click();
  });
});

// A real device restarts after taking an image, and its Bluetooth link drops
// with it: here the emulated sensor is pulled as soon as the reset reaches it.
describe('Bluetooth firmware upgrade task, device restarting', () => {
  let sensor, session, work, scenarioDir;
  before(async () => ({ sensor, session, work, scenarioDir } = await bluetoothDevice('belvarin-fw-ble-drop-', 6)));
  after(() => stop({ sensor, session, work, scenarioDir }));

  it('a link dropping at the restart leaves the task waiting to verify the device before sending more', async () => {
    const { driver } = session;
    await chooseOnBluetoothPage(driver);
    assert.equal(await settled(driver, ['idle'], 120000), 'ready', await text(driver, 'mobile-ota-detail'));
    await (await mainButton(driver)).click();
    await waitFor('reset at the device', () => /<< CE DE 04 00 04 EC ED/.test(sensor.output()), 240000, 20);
    sensor.pull();
    // Whether the link fell before the device's final status (the stage ends on the drop) or just after it
    // (the drop within 30 s of the stage), the device must be verified before anything more is sent.
    const task = () => driver.executeScript(`return JSON.parse(localStorage.getItem('mobile-ota-task-v1') || 'null');`);
    await waitFor('task awaiting the device', async () => {
      const t = await task();
      return t && t.phase !== 'transferring' && t.verificationPending === true;
    }, 60000, 100).catch(async (error) => {
      throw new Error(`${error.message}; stored: ${JSON.stringify({ ...(await task()), bytes: undefined })}`);
    });
    await shot(driver, 'ble-restarted');
    const t = await task();
    console.log(`device pulled ${/FIRMWARE app/.test(sensor.output()) ? 'after' : 'before'} its final status`);
    assert.deepEqual({ phase: t.phase, index: t.index, checks: t.checks }, { phase: 'reconnect', index: 1, checks: { app: 'completed', bootloader: 'required' } });
    // The dialog stays up over the page the lost link leads to, and offers to connect the device again.
    await shown(driver, '[data-testid="mobile-ota-connect"]', 30000);
    assert.equal(await phase(driver), 'reconnect');
    assert.ok(otaTexts('mobile.reconnect').includes(await text(driver, 'mobile-ota-message')));
  });
});
