// A firmware transfer started from a browser-access page in Debian's chromium:
// the desktop holds the serial device, the browser page opens its upgrade
// dialog, the package is chosen in the desktop's file dialog, and the transfer
// key is read by the desktop from its configuration folder (the browser's own
// file reads are kept out of that folder). The emulated device ends up holding
// the image byte for byte.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, waitFor, driveApp, tempHome } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { configureFromHome } from './lib/page.mjs';
import { START_BROWSER_SERVICE } from './lib/browserService.mjs';
import { PREFIX, imageBytes, homeWithKeyPrefix } from './lib/firmware.mjs';

const { chromium } = createRequire(import.meta.url)('playwright-core');

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

describe('firmware upgrade from a browser-access page', () => {
  let sensor, session, work, browser, image;
  before(async () => {
    work = tempHome('belvarin-fw-browser-');
    image = imageBytes('app', 12000, 21);
    const file = path.join(work, 'app.bin');
    fs.writeFileSync(file, image);
    fs.mkdirSync(path.join(work, 'flash'));
    sensor = await startEmulator(['--device-type', 'sht3x', '--firmware', PREFIX, '--firmware-out', path.join(work, 'flash')], { verbose: true });
    session = await driveApp({
      display: x.display,
      home: homeWithKeyPrefix(),
      env: { BELVARIN_EXTRA_SERIAL_PORTS: sensor.port, BELVARIN_TEST_DIALOGS: JSON.stringify([{ open: file }]) },
    });
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  });
  after(async () => {
    await browser?.close();
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    sensor?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('checks and sends the image with the key the desktop read', async () => {
    const { driver } = session;
    await driver.executeScript(`localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('app_lang', 'en');`);
    await configureFromHome(driver, sensor.port);
    const url = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; ${START_BROWSER_SERVICE}.then(done, () => done(null));`);
    assert.match(url ?? '', /^http:\/\/127\.0\.0\.1:\d+\/#[0-9a-f]{64}$/);
    // The desktop's own dialog is closed again; the browser drives from here.
    await driver.executeScript(`document.querySelector('.browser-service-card button[aria-label], .browser-service-card .q-btn')?.click();`);

    const page = await browser.newPage({ viewport: { width: 1200, height: 820 } });
    await page.goto(url);
    await page.waitForSelector('[data-testid="config-operation-ready"]', { state: 'attached', timeout: 60000 });
    await page.click('[data-testid="ks-action--terminal.config.actions.open"]');
    await page.click('[data-testid="config-menu-ota"]');
    await page.click('[data-testid="ota-choose"]');
    const ready = await page.waitForFunction(() => {
      const refused = document.querySelector('[data-testid="ota-refusal-text"]')?.textContent;
      if (refused) return `refused: ${refused}`;
      const b = document.querySelector('[data-testid="ota-start"]');
      return b && !b.disabled && b.getAttribute('aria-disabled') !== 'true' ? 'ready' : false;
    }, null, { timeout: 90000 }).then((h) => h.jsonValue());
    assert.equal(ready, 'ready');
    await page.click('[data-testid="ota-start"]');
    const end = await page.waitForFunction(() => {
      const s = document.querySelector('[data-testid="ota-dialog"]')?.dataset.stage;
      return ['success', 'failed', 'finished_without_status'].includes(s) ? s : false;
    }, null, { timeout: 240000 }).then((h) => h.jsonValue());
    const message = await page.textContent('[data-testid="ota-message"]');
    fs.mkdirSync(process.env.BELVARIN_SHOTS_DIR || 'artifacts', { recursive: true });
    await page.screenshot({ path: path.join(process.env.BELVARIN_SHOTS_DIR || 'artifacts', 'browser-page-upgrade-done-en-light.png') });
    assert.equal(end, 'success', message);
    await waitFor('image in flash', () => fs.existsSync(path.join(work, 'flash', 'app.bin')), 60000, 250);
    assert.deepEqual(fs.readFileSync(path.join(work, 'flash', 'app.bin')), image);
  });
});
