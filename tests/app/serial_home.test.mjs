// The serial home page in the real app, driven through the WebDriver
// endpoint as the harness drives it: emulated devices on pseudo-terminals,
// found by the page's own auto-detection, "去配置" connecting and waking the
// device, a pulled adapter, and the safe-bound start. Screenshots of each
// step go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, ptyPair, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { painted } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
const artifacts = path.join(repoRoot, 'artifacts');

let x;
before(async () => { x = await startXvfb(); fs.mkdirSync(artifacts, { recursive: true }); });
after(() => x?.stop());


const drive = (env, args = []) => driveApp({ display: x.display, env, args });

async function shot(driver, name) {
  // The web view paints a moment after the DOM settles.
  await painted(driver, 1500);
  fs.writeFileSync(path.join(artifacts, `serial-home-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

// The page's own state markers, as the harness reads them.
const state = (driver, ksId) => driver.executeScript(
  `const e = document.querySelector('[data-ks-id="${ksId}"]'); return e ? e.getAttribute('data-state') : null;`);

// The first start asks for an interface; the harness answers it once.
async function passFirstStart(driver) {
  await driver.executeScript("localStorage.setItem('startup_animation_done', 'true'); location.replace('/home');");
  await waitFor('home page', async () => (await state(driver, 'terminal.home.ready')) === 'ready', 120000, 250);
}

describe('serial home page', () => {
  let sensor, silent, session;
  before(async () => {
    // The device also prints console text with colours between its frames.
    sensor = await startEmulator(['--device-type', 'sht3x', '--stream', '\\e[32mgreen\\e[0m ok\\r\\n', '--stream-ms', '700'], { verbose: true });
    silent = await ptyPair();
    session = await drive({ BELVARIN_EXTRA_SERIAL_PORTS: [sensor.port, silent.b].join(':') });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    sensor?.stop(); silent?.stop();
  });

  it('finds the emulated device, configures it, and notices the pulled adapter', async () => {
    const { driver } = session;
    await passFirstStart(driver);
    const card = await waitFor('candidate card', async () => {
      const cards = await driver.findElements(By.css(`[data-ks-id="terminal.home.serial.candidate"][data-serial-path="${sensor.port}"]`));
      return cards[0] ?? null;
    }, 120000, 500);
    const text = await card.getText();
    assert.match(text, /EUI: [0-9A-F]{16}/);
    assert.match(text, /115200/);
    assert.equal((await driver.findElements(By.css(`[data-ks-id="terminal.home.serial.candidate"][data-serial-path="${silent.b}"]`))).length, 0);
    await shot(driver, '1-found');

    const framesBefore = sensor.output().split('<< ').length;
    await driver.findElement(By.css(`[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${sensor.port}"]`)).click();
    await waitFor('configuration page', async () => (await driver.getCurrentUrl()).includes('/desktop/serial-config'), 120000, 250);
    // The device was woken over the link: the emulator received and answered frames.
    assert.ok(sensor.output().split('<< ').length > framesBefore, 'frames reached the device');
    assert.match(sensor.output(), /<< CE DE/);
    assert.match(sensor.output(), />> CE DE/);
    await shot(driver, '2-config');
    const connected = await driver.executeScript("return window.__BELVARIN_IPC__.invoke('transport_status', { source: 0 })");
    assert.equal(connected, true);
    // The serial terminal log (what the serial assistant shows) holds the
    // device's console text with its colour.
    const green = await waitFor('coloured console text in the terminal log', () => driver.executeScript(`
      const serial = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('serial');
      const hit = serial.logs.find((e) => e.direction === 'rx' && (e.segments || []).some((s) => s.text === 'green'));
      return hit ? hit.segments.find((s) => s.text === 'green') : null;`), 30000, 300);
    assert.equal(green.fg, 32);

    sensor.pull();
    await waitFor('link reported down', async () =>
      (await driver.executeScript("return window.__BELVARIN_IPC__.invoke('transport_status', { source: 0 })")) === false, 30000, 250);
    // The lost link takes the user back home, where the card no longer shows a link.
    await waitFor('back home', async () => (await driver.getCurrentUrl()).endsWith('/home'), 30000, 250);
    assert.equal(await state(driver, 'terminal.home.connection'), 'disconnected');
    await shot(driver, '3-pulled');
  });
});

describe('safe-bound start', () => {
  it('connects only the bound port', async () => {
    const bound = await startEmulator(['--device-type', 'sht3x']);
    const other = await startEmulator(['--device-type', 'sht3x']);
    const args = ['--korvanstep-safe-serial-v1', '--korvanstep-serial-path', bound.port, '--korvanstep-serial-baud', '115200',
      '--korvanstep-serial-data-bits', '8', '--korvanstep-serial-stop-bits', '1', '--korvanstep-serial-parity', 'none',
      '--korvanstep-serial-flow-control', 'none'];
    const { app, driver } = await drive({ BELVARIN_EXTRA_SERIAL_PORTS: [bound.port, other.port].join(':') }, args);
    try {
      await passFirstStart(driver);
      // No port list and no auto-detection in this mode.
      assert.deepEqual(await driver.executeScript("return window.__BELVARIN_IPC__.invoke('get_serial_ports')"), []);
      const refused = await driver.executeScript(`return window.__BELVARIN_IPC__.invoke('transport_connect', { config: {
        source: 0, serial: { port: ${JSON.stringify(other.port)}, baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 }, bluetooth: null } })
        .then(() => 'connected', (e) => e)`);
      assert.equal(refused, 'serial I/O binding differs from the authorized Korvanstep safe serial binding');
      await shot(driver, '4-safe-bound');
      const open = await driver.findElements(By.css('[data-ks-id="terminal.home.open_config"]'));
      assert.equal(open.length, 1, 'the harness entry is offered');
      await open[0].click();
      await waitFor('bound port connected', async () =>
        (await driver.executeScript("return window.__BELVARIN_IPC__.invoke('get_korvanstep_safe_serial_status')")).connection === 'connected', 120000, 250);
      assert.equal(await driver.executeScript("return window.__BELVARIN_IPC__.invoke('transport_status', { source: 0 })"), true);
      await shot(driver, '5-safe-bound-connected');
    } finally {
      await driver.quit().catch(() => {});
      await app.stop();
      bound.stop(); other.stop();
    }
  });
});
