// The Bluetooth LE pages in the real app, on the test-only fake platform
// (BELVARIN_TEST_BLUETOOTH) whose device is bridged to the device emulator on a
// pseudo-terminal, driven through the WebDriver endpoint as a user would: the
// home page's Bluetooth panel scans, "去配置" connects and opens the
// configuration page, which reads the device once; an edit is saved as its
// frame; the device then walks away and the page returns home.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveAppOnBluetooth } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { openBluetoothPanel, screenshot, shown, waitForBluetoothRead } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By, Key } = require('selenium-webdriver');
const ADDRESS = 'C8:47:8C:01:2A:F0';

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const shot = (driver, name) => screenshot(driver, `bluetooth-app-${name}`);

const withBluetoothDevices = (devices) => driveAppOnBluetooth({ display: x.display, devices });

const dataset = (driver, css, key) => driver.executeScript(
  `const e = document.querySelector(${JSON.stringify(css)}); return e ? e.dataset[${JSON.stringify(key)}] : null;`);
const wakesIn = (output) => (output.match(/<< CE DE 02 00 00 02 EC ED/g) ?? []).length;

describe('Bluetooth pages over the fake platform', () => {
  let emulator, session, scenarioDir;
  before(async () => {
    emulator = await startEmulator(['--device-type', 'sht3x'], { verbose: true });
    ({ session, scenarioDir } = await withBluetoothDevices([
      { address: ADDRESS, name: 'K-VAK-00112233AABBCCDD', rssi: -61, mtu: 23, uart: emulator.port },
      { address: '0A:00:00:00:00:09', name: 'Sensor [2]', rssi: -88 },
    ]));
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    emulator?.stop();
    if (scenarioDir) fs.rmSync(scenarioDir, { recursive: true, force: true });
  });

  it('scans, connects from home, reads once, saves an edit, and returns home when the device walks away', async () => {
    const { driver } = session;
    await openBluetoothPanel(driver);
    const go = await shown(driver, `[data-testid="bluetooth-candidate"][data-device-id="${ADDRESS}"] [data-testid="bluetooth-go-config"]`, 30000);
    const listed = await driver.executeScript(
      `return [...document.querySelectorAll('[data-testid="bluetooth-candidate"]')].map((e) => e.dataset.deviceId);`);
    assert.deepEqual(listed, [ADDRESS], 'only the maker-named device is a candidate');
    await shot(driver, 'home');

    const t0 = Date.now();
    await go.click();
    await waitForBluetoothRead(driver);
    console.log(`configure → form read: ${Date.now() - t0} ms`);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(wakesIn(emulator.output()), 1, 'one wake for the one automatic read');
    await shot(driver, 'config');

    await driver.findElement(By.css('[data-testid="config-tab-overview"]')).click();
    const start = await shown(driver, '[data-testid="ks-parameter--lorawan.channel--start"]');
    await start.click();
    await start.sendKeys(Key.chord(Key.CONTROL, 'a'), '12', Key.TAB);
    // The field takes its value when it is left.
    await driver.executeScript('arguments[0].blur();', start);
    await shot(driver, 'edited');
    await waitFor('pending', async () => (await dataset(driver, '[data-ks-id="terminal.config.pending_changes"]', 'state')) === 'dirty', 10000, 100);
    const mark = emulator.output().length;
    await (await shown(driver, '[data-testid="config-write"]')).click();
    await shown(driver, '.app-toast--restart-required', 30000);
    assert.match(emulator.output().slice(mark), /<< CE DE (1B 0C|FF [0-9A-F]{2} 1B 0C)/, 'the channel frame reached the device');

    emulator.pull();
    await waitFor('back home', async () => /\/home$/.test(await driver.getCurrentUrl()), 30000, 200);
    await shown(driver, '[data-testid="bluetooth-home-panel"]');
    await shot(driver, 'lost');
  });
});

// An RTU reached over Bluetooth: its outputs are switched from the board on the
// Bluetooth page, and the command goes over that link, not the serial one.
describe('RTU output control over the fake platform', () => {
  let emulator, session, scenarioDir;
  before(async () => {
    emulator = await startEmulator(['--device-type', 'rtu_hek'], { verbose: true });
    ({ session, scenarioDir } = await withBluetoothDevices([
      { address: ADDRESS, name: 'K-VAK-00112233AABBCCDD', rssi: -61, mtu: 23, uart: emulator.port },
    ]));
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    emulator?.stop();
    if (scenarioDir) fs.rmSync(scenarioDir, { recursive: true, force: true });
  });

  it('closes relay 2 from the board picture', async () => {
    const { driver } = session;
    await openBluetoothPanel(driver);
    await (await shown(driver, `[data-testid="bluetooth-candidate"][data-device-id="${ADDRESS}"] [data-testid="bluetooth-go-config"]`, 30000)).click();
    await waitForBluetoothRead(driver);
    await (await shown(driver, '[data-testid="config-tab-app"]')).click();
    await shown(driver, '[data-testid="rtu-board"]');
    const mark = emulator.output().length;
    await (await shown(driver, '[data-testid="rtu-menu-1"]')).click();
    await (await shown(driver, '[data-testid="rtu-action-1-1"]')).click();
    await waitFor('relay frame at the device', async () => /<< CE DE B5 01 01 /.test(emulator.output().slice(mark)), 15000, 100);
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal((await driver.findElements(By.css('.app-toast--error'))).length, 0, 'no error toast');
    await shot(driver, 'rtu-relay');
  });
});
