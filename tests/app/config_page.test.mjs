// The configuration page in the real app, driven through the WebDriver
// endpoint: an emulated sensor on a pseudo-terminal, "去配置" on the home page,
// the page's read, two edits, a save whose frames the emulator lists, and a
// fresh read that shows the saved values.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { configOperation as op, configureFromHome, framesSince, screenshot, shown } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By, Key } = require('selenium-webdriver');

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const drive = (env) => driveApp({ display: x.display, env });
const shot = (driver, name) => screenshot(driver, `config-page-app-${name}`, 1500);
const attr = (driver, css, name) => driver.executeScript(
  `const e = document.querySelector(${JSON.stringify(css)}); return e ? e.getAttribute(${JSON.stringify(name)}) : null;`);

describe('configuration page', () => {
  let sensor, session;
  before(async () => {
    sensor = await startEmulator(['--device-type', 'sht3x'], { verbose: true });
    session = await drive({ BELVARIN_EXTRA_SERIAL_PORTS: sensor.port });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    sensor?.stop();
  });

  it('reads, saves two edited fields as exactly their frames, and reads them back', async () => {
    const { driver } = session;
    // This web engine has no GPU here: the page comes in without the animated
    // transition, which in software held back the frame that shows the values read.
    await configureFromHome(driver, sensor.port, () => driver.executeScript(`window.__pageAnimations = [];
      const entering = '.page-drop-enter-active, .page-flip-enter-active, .page-zoom-enter-active';
      new MutationObserver(() => { for (const e of document.querySelectorAll(entering)) window.__pageAnimations.push(e.className); })
        .observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });`));
    assert.deepEqual(await driver.executeScript('return window.__pageAnimations'), []);
    // The home page's connect is handed over under its fixed id; the read after it is an operation of its own.
    assert.notEqual((await op(driver)).id, 'serial-config-home-entry');
    await shot(driver, '1-read');

    // Spreading factor 9 and a report period of 300 s.
    await driver.findElement(By.css('[data-testid="config-tab-overview"]')).click();
    await (await shown(driver, '[data-testid="ks-parameter--lorawan.sf"]')).click();
    await (await shown(driver, '.card-select__list [role="option"][data-value="9"]')).click();
    await driver.findElement(By.css('[data-testid="config-tab-app"]')).click();
    const period = await shown(driver, '[data-testid="ks-parameter--sensor.send_period"]');
    await period.click();
    await period.sendKeys(Key.chord(Key.CONTROL, 'a'), '300', Key.TAB);
    await waitFor('pending bar', async () => (await driver.findElements(By.css('[data-testid="config-pending-bar"]'))).length === 1, 10000, 100);
    await shot(driver, '2-edited');

    const mark = sensor.output().length;
    await driver.findElement(By.css('[data-testid="config-write-pending"]')).click();
    await waitFor('saved', async () => (await op(driver))?.result === 'succeeded', 60000, 200);
    const frames = framesSince(sensor.output(), mark);
    console.log('frames the emulator received for the save:\n  ' + frames.join('\n  '));
    // One write, a batch of Period (0x50: flag 1, send 300 s and collect 60 s, 3 bytes each) and SF 9 (0x1C);
    // the rest are reads (0x02) of base information and sensor values that follow every exchange.
    const writes = frames.filter((f) => !f.startsWith('CE DE 02 '));
    assert.deepEqual(writes, ['CE DE FF 0A 50 01 00 01 2C 00 00 3C 1C 09 A0 EC ED']);
    await shot(driver, '3-saved');

    // The restart notice stays until answered; "later" leaves the device as it is.
    await (await shown(driver, '.app-toast--restart-required .app-toast__action--later')).click();
    await waitFor('notice gone', async () => (await driver.findElements(By.css('.q-notification'))).length === 0, 10000, 100);
    // Read again from the device: the form shows what the device now holds.
    await driver.findElement(By.css('[data-testid="config-read"]')).click();
    await waitFor('re-read', async () => (await attr(driver, '[data-ks-id="terminal.config.read.operation"]', 'data-state')) === 'succeeded', 60000, 200);
    await driver.findElement(By.css('[data-testid="config-tab-overview"]')).click();
    assert.equal(await attr(driver, '[data-testid="ks-parameter--lorawan.sf"]', 'data-value'), '9');
    await driver.findElement(By.css('[data-testid="config-tab-app"]')).click();
    assert.equal(await (await shown(driver, '[data-testid="ks-parameter--sensor.send_period"]')).getAttribute('value'), '300');
    assert.equal(await attr(driver, '[data-ks-id="terminal.config.pending_changes"]', 'data-state'), 'clean');
    await shot(driver, '4-reread');
  });
});
