// The Bluetooth page in the real app, on the test-only fake platform
// (BELVARIN_TEST_BLUETOOTH), which keeps QtBluetooth's life cycle: the
// services of a connection are gone when it ends. Connect and read, Disconnect
// (which restarts the device), connect again and read again: the second
// connection discovers the services anew and reads the same values. And a
// machine without a Bluetooth adapter: the panel says so, and keeps saying so.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { logFiles, repoRoot, sleep, startXvfb, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { openBluetoothPanel, screenshot, shown, waitForBluetoothRead } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
const ADDRESS = 'C8:47:8C:01:2A:F0';

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

async function withScenario(scenario) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-ble-re-'));
  const file = path.join(dir, 'scenario.json');
  fs.writeFileSync(file, JSON.stringify(scenario));
  const session = await driveApp({ display: x.display, env: { BELVARIN_TEST_BLUETOOTH: file } });
  return { session, dir };
}

// What the page shows of the device: the version and every field of the
// overview tab, by its automation id.
async function shownValues(driver) {
  await (await shown(driver, '[data-testid="config-tab-overview"]')).click();
  await sleep(500);
  return driver.executeScript(`
    const out = { version: document.querySelector('[data-testid="config-version"]')?.textContent.trim() };
    for (const e of document.querySelectorAll('[data-testid^="config-field-"]')) {
      const inputs = [...e.querySelectorAll('input, textarea')].map((i) => i.type === 'checkbox' ? String(i.checked) : i.value);
      out[e.dataset.testid] = [e.innerText.replace(/\\s+/g, ' ').trim(), ...inputs].join(' | ');
    }
    return out;`);
}

const platformLines = (home, text) =>
  logFiles(home).flatMap((f) => fs.readFileSync(f, 'utf8').split('\n')).filter((l) => l.includes(text)).length;

describe('Bluetooth page: connect again after Disconnect', () => {
  let emulator, session, dir;
  before(async () => {
    emulator = await startEmulator(['--device-type', 'sht3x'], { verbose: true });
    ({ session, dir } = await withScenario({
      adapters: [{ state: 'on' }],
      devices: [{ address: ADDRESS, name: 'K-VAK-00112233AABBCCDD', rssi: -61, mtu: 23, uart: emulator.port }],
    }));
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    emulator?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it('connects, reads, disconnects, connects again and reads the same values', async () => {
    const { driver, home } = session;
    const connectAndRead = async () => {
      const go = `[data-testid="bluetooth-candidate"][data-device-id="${ADDRESS}"] [data-testid="bluetooth-go-config"]`;
      await (await shown(driver, go, 60000)).click();
      await waitForBluetoothRead(driver);
      return shownValues(driver);
    };
    await openBluetoothPanel(driver);
    const first = await connectAndRead();
    assert.ok(first.version, 'the read filled the page');
    assert.ok(Object.keys(first).length > 3, `fields shown: ${JSON.stringify(first)}`);

    await (await shown(driver, '[data-testid="config-disconnect"]')).click();
    await waitFor('disconnected', async () => (await driver.executeScript(`
      const s = document.querySelector('[data-testid="config-link-state"]');
      return /\\/home$/.test(location.pathname) || (s && /未连接|断开|Disconnected/.test(s.textContent));`)), 30000, 200);
    if (!/\/home$/.test(await driver.getCurrentUrl())) await openBluetoothPanel(driver);
    await shown(driver, '[data-testid="bluetooth-home-panel"]', 30000);

    const second = await connectAndRead();
    assert.deepEqual(second, first);
    await screenshot(driver, 'bluetooth-reconnect-config');
    // Each connection discovered the services of its own.
    await waitFor('log written', async () => platformLines(home, 'BLE desktop connect: discover_services start') >= 2, 10000, 200);
    assert.equal(platformLines(home, 'BLE desktop connect: discover_services start'), 2);
    assert.equal(platformLines(home, 'using cached services'), 0);
    assert.equal((await driver.findElements(By.css('.app-toast--error'))).length, 0, 'no error toast');
  });
});

describe('Bluetooth page without an adapter', () => {
  let session, dir;
  before(async () => {
    ({ session, dir } = await withScenario({ adapters: [], devices: [] }));
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  for (const [lang, text] of [['zh', '未找到蓝牙适配器'], ['en', 'No Bluetooth adapters found']]) {
    it(`says so and keeps saying so (${lang})`, async () => {
      const { driver } = session;
      await driver.executeScript(`localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('app_lang', '${lang}');
        localStorage.setItem('app_theme', 'light'); location.replace('/home');`);
      await openBluetoothPanel(driver);
      await (await shown(driver, '[data-testid="bluetooth-refresh"]:not([disabled])', 60000)).click();
      const notice = await shown(driver, '[data-testid="bluetooth-no-adapter"]', 60000);
      assert.match(await notice.getText(), new RegExp(text));
      // Long after any toast has faded, it is still there.
      await waitFor('toasts gone', async () => (await driver.findElements(By.css('.app-toast'))).length === 0, 30000, 250);
      assert.equal((await driver.findElements(By.css('[data-testid="bluetooth-no-adapter"]'))).length, 1);
      await screenshot(driver, `bluetooth-no-adapter-${lang}-light`);
      await driver.executeScript(`localStorage.setItem('app_theme', 'dark'); location.replace('/home');`);
      await openBluetoothPanel(driver);
      await (await shown(driver, '[data-testid="bluetooth-refresh"]:not([disabled])', 60000)).click();
      await shown(driver, '[data-testid="bluetooth-no-adapter"]', 60000);
      await screenshot(driver, `bluetooth-no-adapter-${lang}-dark`);
    });
  }
});
