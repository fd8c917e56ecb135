// The browser page against the real app: the service is switched on in the
// main window's own dialog (so the window's bridge answers), then Debian's
// chromium opens the service address and works against the desktop.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { evaluate, launchApp, startXvfb, tempHome, waitFor } from './lib/app.mjs';
import { START_BROWSER_SERVICE } from './lib/browserService.mjs';

// ESM ignores NODE_PATH; the front-end's playwright-core is found through it by require.
const { chromium } = createRequire(import.meta.url)('playwright-core');

const MAIN = 'app://localhost/';

const flipToggle = START_BROWSER_SERVICE;

// Off and on again in the open dialog: a new session with a new token.
const restart = `(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const url = () => document.querySelector('.browser-service-card .bs-url-text')?.textContent;
  document.querySelector('.browser-service-card .q-toggle').click();
  for (let i = 0; i < 100 && url(); i++) await sleep(100);
  document.querySelector('.browser-service-card .q-toggle').click();
  for (let i = 0; i < 100 && !url(); i++) await sleep(100);
  return url();
})()`;

describe('browser page', () => {
  let x;
  let app;
  let browser;
  let home;

  before(async () => {
    x = await startXvfb();
    home = tempHome();
    app = launchApp({ home, display: x.display });
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    x?.stop();
  });

  it('boots from the service address, mirrors the serial store and keeps the desktop in charge of files', async () => {
    // Past the first-start choice, so the title bar's menu is free.
    await waitFor('main page', () => evaluate(app, MAIN, "localStorage.setItem('startup_animation_done', 'true'); location.replace('/home'); true"), 60000, 500);
    await new Promise((r) => setTimeout(r, 3000));
    const url = await waitFor('service url', () => evaluate(app, MAIN, flipToggle), 60000, 500);
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/#[0-9a-f]{64}$/);
    const token = url.split('#')[1];
    const page = await browser.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(url);
    await page.waitForURL(/\/(home|desktop\/).*#[0-9a-f]{64}$/, { timeout: 30000 });
    assert.ok(page.url().endsWith(`#${token}`));
    // It opens where the main window is, the home page, whose safe-start gate
    // reads its status through the desktop's native side.
    assert.match(page.url(), /\/home#/);
    await page.waitForSelector('[data-korvanstep-safe-serial-mode="production"]', { state: 'attached', timeout: 15000 });

    const api = (method, args) =>
      page.evaluate(
        async ([m, a, t]) => {
          const r = await fetch('/api/call', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${t}` },
            body: JSON.stringify({ method: m, args: a }),
          });
          return r.json();
        },
        [method, args, token],
      );

    // The mirrored serial store: the snapshot carries the desktop's values.
    const state = await api('state', { cursor: 0 });
    assert.equal(state.ok, true);
    assert.equal(state.value.stores.serial.serialCfg.baud, 115200);
    assert.equal(state.value.stores.serial.__identity, '');

    // A write while the desktop holds no device is refused as a changed device.
    const write = await api('store', { store: 'serial', action: 'writeConfig', params: [{ a: 1 }], baseline: { a: 0 }, identity: 'x', patch: { rxShowHex: true } });
    assert.deepEqual(write, { ok: false, error: 'Device changed. Read again before saving.' });
    const after = await api('state', { cursor: 0 });
    assert.equal(after.value.stores.serial.rxShowHex, true, 'the patch reached the desktop store');

    // A resources file reads; an unchosen path is refused.
    const configDir = (await api('bootstrap', {})).value.configDir;
    const resources = path.join(configDir, 'resources');
    mkdirSync(path.join(resources, 'config'), { recursive: true });
    writeFileSync(path.join(resources, 'config', 'probe.json'), '{"probe":1}');
    assert.deepEqual(await api('file', { action: 'readTextFile', path: path.join(resources, 'config', 'probe.json') }), { ok: true, value: '{"probe":1}' });
    assert.deepEqual(await api('file', { action: 'readTextFile', path: path.join(home, 'secret.txt') }), { ok: false, error: 'Select the file in the file dialog first' });
    assert.deepEqual(await api('file', { action: 'readTextFile', path: `${resources}/../secret.txt` }), { ok: false, error: 'Invalid file path' });
    assert.deepEqual(await api('native', { command: 'start_browser_service', params: {} }), { ok: false, error: 'Unsupported browser command' });

    // The page's own serial store mirrors the desktop's, patch included.
    await page.waitForFunction(() => {
      const serial = document.querySelector('#app').__vue_app__?.config.globalProperties.$pinia._s.get('serial');
      return serial && serial.rxShowHex === true && serial.serialCfg.baud === 115200;
    }, null, { timeout: 10000 });

    // A refusal reaches the engineer as the page's own toast: Read with no device
    // on the desktop is refused, and says so (the toasts once threw on this page).
    await page.evaluate(() => document.querySelector('#app').__vue_app__.config.globalProperties.$router.push({ path: '/desktop/serial-config', hash: location.hash }));
    await page.click('[data-testid="config-read"]', { timeout: 30000 });
    await page.waitForSelector('.q-notification.app-toast--warning', { timeout: 30000 });
    assert.deepEqual(pageErrors, []);

    // A service restart leaves this page on the old token: the dialog shows.
    await evaluate(app, MAIN, restart);
    await page.waitForSelector('text=/无法连接上位机|Desktop connection unavailable/', { timeout: 10000 });
  });
});
