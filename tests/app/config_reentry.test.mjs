// An engineer's visit in one app session per device type, against the emulator
// on a pseudo-terminal: configure from home, save an edit, go home; the device
// is changed at its own end meanwhile; configure again (the device's new value
// shows, not the earlier visit's); another device is put on the same port;
// disconnect and configure again; and the adapter pulled during a read leaves
// nothing on screen that looks like a saveable configuration, nor any value of
// the read that did not finish.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp, driveAppOnBluetooth, bluetoothDevice } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { configOperation as op, configureFromHome, homeInApp, onHome, openBluetoothPanel, screenshot, shown } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');

const SF = 0x1c;
// Each type with the one it is swapped for on the same port.
const VISITS = [
  { type: 'sht3x', swap: 'dtu' },
  { type: 'dtu', swap: 'sht3x' },
  { type: 'rtu_haq', swap: 'sound_light_alarm' },
  { type: 'sound_light_alarm', swap: 'rtu_haq' },
];

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const attr = (driver, css, name) => driver.executeScript(
  `const e = document.querySelector(${JSON.stringify(css)}); return e ? e.getAttribute(${JSON.stringify(name)}) : null;`);
const text = (driver, css) => driver.executeScript(
  `const e = document.querySelector(${JSON.stringify(css)}); return e ? e.textContent.trim() : null;`);
const readState = (driver) => attr(driver, '[data-ks-id="terminal.config.read.operation"]', 'data-state');
const pending = (driver) => attr(driver, '[data-ks-id="terminal.config.pending_changes"]', 'data-state');

/** The spreading factor the form shows, from the overview tab. */
async function shownSf(driver) {
  await (await shown(driver, '[data-testid="config-tab-overview"]')).click();
  await shown(driver, '[data-testid="ks-parameter--lorawan.sf"]');
  return attr(driver, '[data-testid="ks-parameter--lorawan.sf"]', 'data-value');
}

/** "Configure" on the port's candidate again, in the same app session; resolves once a new operation ended. */
async function configureAgain(driver, port) {
  const before = (await op(driver))?.id ?? '';
  const configure = await waitFor('configure button', async () => {
    for (const e of await driver.findElements(By.css(`[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${port}"]`))) {
      if (await e.isDisplayed()) return e;
    }
    return null;
  }, 120000, 250);
  await configure.click();
  await waitFor('configuration page', async () => (await driver.getCurrentUrl()).includes('/desktop/serial-config'), 60000, 100);
  return waitFor('entry read ended', async () => {
    const now = await op(driver);
    return now && now.id !== before && now.id !== 'serial-config-home-entry' && !['busy', 'ready'].includes(now.state) ? now : null;
  }, 120000, 200);
}

async function dismissRestartNotice(driver) {
  await (await shown(driver, '.app-toast--restart-required .app-toast__action--later', 30000)).click();
}

// CONFIG_REENTRY_TYPES=sht3x,dtu runs only those visits.
const only = process.env.CONFIG_REENTRY_TYPES?.split(',');
for (const visit of VISITS.filter((v) => !only || only.includes(v.type))) {
  describe(`a visit to a ${visit.type}`, () => {
    let device, session;
    const shot = (name) => screenshot(session.driver, `config-reentry-${visit.type}-${name}`, 1200);
    before(async () => {
      device = await startEmulator(['--device-type', visit.type], { verbose: true });
      session = await driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: device.port } });
    });
    after(async () => {
      await session?.driver.quit().catch(() => {});
      await session?.app.stop();
      device?.stop();
    });

    it('reads the device on every entry, refuses nothing it should save, and never offers a half read', async () => {
      const { driver } = session;
      // 1. Configure from home; save SF 9.
      await configureFromHome(driver, device.port);
      assert.equal(await shownSf(driver), '12');
      await (await shown(driver, '[data-testid="ks-parameter--lorawan.sf"]')).click();
      await (await shown(driver, '.card-select__list [role="option"][data-value="9"]')).click();
      await waitFor('pending', async () => (await pending(driver)) === 'dirty', 20000, 100);
      await (await shown(driver, '[data-testid="config-write-pending"]')).click();
      await waitFor('saved', async () => (await op(driver))?.result === 'succeeded', 90000, 200);
      await dismissRestartNotice(driver);
      await waitFor('device holds SF 9', () => /<< CE DE .*1C 09/.test(device.output()), 10000, 100);

      // 2. Home; the device is set to SF 10 at its own end; configure again: the device's value shows.
      await homeInApp(driver);
      await device.command(`set ${SF} 0 10`);
      const again = await configureAgain(driver, device.port);
      assert.equal(again.state, 'succeeded', `entry read: ${JSON.stringify(again)}`);
      assert.equal(await shownSf(driver), '10', 'the value the device now holds, not the one saved earlier');
      assert.equal(await pending(driver), 'clean');
      await shot('1-reentry');

      // 3. Another device on the same port: its own values and product, nothing of the first one.
      const product = await text(driver, '.cfg-card__product');
      await homeInApp(driver);
      await device.command(`swap ${visit.swap}`);
      const swapped = await configureAgain(driver, device.port);
      assert.equal(swapped.state, 'succeeded', `read after the swap: ${JSON.stringify(swapped)}`);
      assert.equal(await shownSf(driver), '12');
      assert.notEqual(await text(driver, '.cfg-card__product'), product, 'the card names the new device');
      assert.equal(await pending(driver), 'clean');
      await shot('2-swapped');

      // 4. Disconnect from the page (the device restarts), then configure again from home.
      await (await shown(driver, '[data-testid="config-disconnect"]')).click();
      await waitFor('disconnected', async () => (await attr(driver, '[data-ks-id="terminal.config.disconnect.operation"]', 'data-state')) === 'succeeded', 60000, 200);
      await homeInApp(driver);
      const reconnected = await configureAgain(driver, device.port);
      assert.equal(reconnected.state, 'succeeded', `read after the reconnect: ${JSON.stringify(reconnected)}`);
      assert.equal(await shownSf(driver), '12');

      // 5. The device taken off the adapter during a read started with an edit on screen: the
      // port stays, the read fails, and the page says its values are incomplete and refuses to save.
      await (await shown(driver, '[data-testid="ks-parameter--lorawan.sf"]')).click();
      await (await shown(driver, '.card-select__list [role="option"][data-value="8"]')).click();
      await waitFor('pending', async () => (await pending(driver)) === 'dirty', 20000, 100);
      await device.command('fault late:400');
      await (await shown(driver, '[data-testid="config-read"]')).click();
      await waitFor('read running', async () => (await readState(driver)) === 'busy', 60000, 50);
      await device.command('fault silence');
      await waitFor('read failed', async () => ['failed', 'cancelled'].includes(await readState(driver)), 120000, 200);
      await shown(driver, '[data-testid="config-read-incomplete"]', 30000);
      assert.equal((await driver.findElements(By.css('[data-testid="config-operation-ready"]'))).length, 0, 'no operation-ready form');
      assert.equal(await pending(driver), 'unknown');
      // Nothing of the half read is shown as the device's: no device card, no form values.
      assert.equal((await driver.findElements(By.css('[data-testid="config-device-card"]'))).length, 0, 'no device card');
      assert.equal((await driver.findElements(By.css('[data-testid="ks-parameter--lorawan.sf"]'))).length, 0, 'no form values');
      await waitFor('read toasts gone', async () => (await driver.findElements(By.css('.q-notification'))).length === 0, 30000, 200);
      await shot('3-incomplete');
      const mark = device.output().length;
      await (await shown(driver, '[data-testid="config-write"]')).click();
      await shown(driver, '.app-toast--error', 10000);
      await shot('4-refused');
      assert.doesNotMatch(device.output().slice(mark), /<< CE DE (?!02 )/, 'no frame but reads reached the device');
      // Back on the adapter: one complete read, and the page is the device's again.
      await device.command('clear-faults');
      await waitFor('toasts gone', async () => (await driver.findElements(By.css('.q-notification'))).length === 0, 30000, 200);
      await (await shown(driver, '[data-testid="config-read-incomplete-read"]')).click();
      await waitFor('read again', async () => (await readState(driver)) === 'succeeded', 120000, 200);
      assert.equal((await driver.findElements(By.css('[data-testid="config-read-incomplete"]'))).length, 0);
      assert.equal(await shownSf(driver), '12');
      assert.equal(await pending(driver), 'clean');

      // 6. The adapter pulled while a read runs: the page never offers what it got as the device's values.
      await device.command('fault late:600');
      await homeInApp(driver);
      const configure = await shown(driver, `[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${device.port}"]`, 120000);
      await configure.click();
      await waitFor('read running', async () => (await readState(driver)) === 'busy', 60000, 50);
      device.pull();
      await waitFor('read over', async () => (await onHome(driver)) || ['failed', 'cancelled'].includes(await readState(driver)), 120000, 200);
      // Whatever the page shows afterwards, it is not a form that could be saved as the device's.
      for (let i = 0; i < 10; i += 1) {
        if (await onHome(driver)) break;
        assert.equal((await driver.findElements(By.css('[data-testid="config-operation-ready"]'))).length, 0, 'no operation-ready form');
        assert.notEqual(await pending(driver), 'clean');
        assert.notEqual(await pending(driver), 'dirty');
        await new Promise((r) => setTimeout(r, 300));
      }
      await shot('5-pulled');
    });
  });
}

// The same re-entry over Bluetooth LE, on the test-only fake platform whose
// device is bridged to the emulator.
describe('a visit over Bluetooth', { skip: only && !only.includes('bluetooth') }, () => {
  const ADDRESS = 'C8:47:8C:01:2A:F0';
  let device, session, scenarioDir;
  before(async () => {
    device = await startEmulator(['--device-type', 'sht3x'], { verbose: true });
    ({ session, scenarioDir } = await driveAppOnBluetooth({ display: x.display, devices: [bluetoothDevice(device.port, ADDRESS)] }));
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    device?.stop();
    if (scenarioDir) fs.rmSync(scenarioDir, { recursive: true, force: true });
  });

  /** "Configure" on the home page's Bluetooth candidate; resolves with the page's read once it ended. */
  async function configureOverBluetooth(driver) {
    const before = (await attr(driver, '[data-ks-id="terminal.config.read.operation"]', 'data-operation-id')) ?? '';
    await openBluetoothPanel(driver);
    await (await shown(driver, `[data-testid="bluetooth-candidate"][data-device-id="${ADDRESS}"] [data-testid="bluetooth-go-config"]`, 60000)).click();
    await waitFor('configuration page', async () => (await driver.getCurrentUrl()).includes('/desktop/bluetooth-config'), 60000, 100);
    return waitFor('the page\'s read', async () => {
      const id = await attr(driver, '[data-ks-id="terminal.config.read.operation"]', 'data-operation-id');
      const state = await readState(driver);
      return id && id !== before && !['busy', 'ready'].includes(state) ? state : null;
    }, 120000, 200);
  }

  it('reads the device on every entry, after a change at the device, a swap and a reconnect', async () => {
    const { driver } = session;
    const shot = (name) => screenshot(driver, `config-reentry-bluetooth-${name}`, 1200);
    assert.equal(await configureOverBluetooth(driver), 'succeeded');
    assert.equal(await shownSf(driver), '12');

    await homeInApp(driver);
    await device.command(`set ${SF} 0 10`);
    assert.equal(await configureOverBluetooth(driver), 'succeeded');
    assert.equal(await shownSf(driver), '10', 'the value the device now holds');
    assert.equal(await pending(driver), 'clean');
    await shot('1-reentry');

    const product = await text(driver, '.cfg-card__product');
    await homeInApp(driver);
    await device.command('swap dtu');
    assert.equal(await configureOverBluetooth(driver), 'succeeded');
    assert.equal(await shownSf(driver), '12');
    assert.notEqual(await text(driver, '.cfg-card__product'), product, 'the card names the new device');
    await shot('2-swapped');

    // Disconnect from the page (the device restarts first), then connect and configure again from home.
    await (await shown(driver, '[data-testid="config-disconnect"]')).click();
    await waitFor('device left', async () => (await driver.findElements(By.css('[data-testid="config-device-card"]'))).length === 0, 60000, 200);
    await homeInApp(driver);
    await device.command(`set ${SF} 0 11`);
    assert.equal(await configureOverBluetooth(driver), 'succeeded');
    assert.equal(await shownSf(driver), '11');
    assert.equal(await pending(driver), 'clean');
  });
});
