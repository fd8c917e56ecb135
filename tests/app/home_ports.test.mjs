// Ports that come and go under the home page, in the real app under Xvfb
// driven through its WebDriver endpoint: emulated devices on pseudo-terminals
// that "appear" when a link to them is created after the start (the extra-ports
// list names paths that do not exist yet), a silent port that keeps the entry
// scan busy, and another device put on a port the app is connected to.
// - a device that appears while a scan runs is on the page when that scan is
//   over, without a click, and the card found before it never leaves the page;
// - a device that appears once all is quiet is probed alone;
// - after a device swap on the connected port, the card names the new device;
// - pictures of the page with its cards in zh and en, light and dark.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { logFiles, repoRoot, startXvfb, waitFor, ptyPair, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { homeInApp, screenshot, shown } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const state = (driver, ksId) => driver.executeScript(
  `const e = document.querySelector('[data-ks-id="${ksId}"]'); return e ? e.getAttribute('data-state') : null;`);
const cardText = (driver, port) => driver.executeScript(`
  const c = [...document.querySelectorAll('[data-ks-id="terminal.home.serial.candidate"]')].find((e) => e.dataset.serialPath === arguments[0]);
  return c ? c.textContent : null;`, port);
const waitForCard = (driver, port, timeoutMs = 120000) =>
  waitFor(`card of ${port}`, async () => (await cardText(driver, port)) ?? null, timeoutMs, 250);
const log = (home) => logFiles(home).map((f) => fs.readFileSync(f, 'utf8')).join('\n');
/** The ports each detection of this app run was started on, as its log line names them. */
const probedPorts = (home) => [...log(home).matchAll(/serial auto-detect start: session=\d+ concurrency=\d+ ports=\[([^\]]*)\]/g)]
  .map((m) => m[1].split(',').map((p) => p.trim().replace(/^"|"$/g, '')).filter(Boolean));

describe('ports that appear on the home page', () => {
  let first, second, third, silent, session, dir, late2, late3;
  before(async () => {
    first = await startEmulator(['--device-type', 'sht3x'], { verbose: true });
    second = await startEmulator(['--device-type', 'dtu']);
    third = await startEmulator(['--device-type', 'rtu_haq']);
    silent = await ptyPair();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-late-ports-'));
    late2 = path.join(dir, 'late-2');
    late3 = path.join(dir, 'late-3');
    session = await driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: [first.port, silent.b, late2, late3].join(':') } });
    await session.driver.executeScript("localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('app_lang', 'en'); location.replace('/home');");
    await waitFor('home page', async () => (await state(session.driver, 'terminal.home.ready')) === 'ready', 120000, 250);
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    first?.stop(); second?.stop(); third?.stop(); silent?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it('probes a device that appears during a scan once that scan is over, keeping the cards found', async () => {
    const { driver, home } = session;
    await waitForCard(driver, first.port);
    // The silent port keeps the entry scan running for several seconds.
    assert.equal(await state(driver, 'terminal.home.scan-pending'), 'busy', 'the entry scan still runs');
    // From now on the page notes whether the first card ever leaves it.
    await driver.executeScript(`
      window.__firstCardLeft = false;
      const here = () => [...document.querySelectorAll('[data-ks-id="terminal.home.serial.candidate"]')].some((e) => e.dataset.serialPath === arguments[0]);
      new MutationObserver(() => { if (!here()) window.__firstCardLeft = true; }).observe(document.body, { childList: true, subtree: true });`, first.port);
    fs.symlinkSync(second.port, late2);
    const text = await waitForCard(driver, late2);
    assert.match(text, /EUI: [0-9A-F]{16}/);
    assert.equal(await driver.executeScript('return window.__firstCardLeft'), false, 'the first card stayed on the page');
    const runs = await waitFor('the log of that probe', () => (probedPorts(home).at(-1)?.includes(late2) ? probedPorts(home) : null), 10000, 200);
    assert.deepEqual(runs.at(-1), [late2], 'the new port was probed on its own');
    assert.ok(runs.length >= 2 && runs[0].includes(silent.b), 'the first scan covered the silent port');

    // All quiet now: one more device appears and is probed alone, the others stay.
    await waitFor('scan over', async () => (await state(driver, 'terminal.home.scan-pending')) === 'ready', 120000, 250);
    fs.symlinkSync(third.port, late3);
    await waitForCard(driver, late3);
    await waitFor('the log of that probe', () => probedPorts(home).at(-1)?.includes(late3), 10000, 200);
    assert.deepEqual(probedPorts(home).at(-1), [late3]);
    assert.equal(await driver.executeScript('return window.__firstCardLeft'), false, 'the first card stayed on the page');
    assert.ok(await cardText(driver, late2), 'the second card stayed on the page');
  });

  it('names the device now on the connected port after a swap', async () => {
    const { driver } = session;
    await waitFor('scan over', async () => (await state(driver, 'terminal.home.scan-pending')) === 'ready', 120000, 250);
    await (await shown(driver, `[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${first.port}"]`, 60000)).click();
    await waitFor('form read', async () => (await driver.findElements(By.css('[data-testid="config-operation-ready"]'))).length === 1, 120000, 250);
    await homeInApp(driver);
    assert.match(await waitForCard(driver, first.port), /K-VAK-01/);

    // Another device on the same line, with its own model; the configuration page reads it.
    await first.command('swap dtu');
    await first.command(`set 9 0 ${[...Buffer.from('NOJ-T1\0\0')].join(' ')}`);
    await (await shown(driver, `[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${first.port}"]`, 60000)).click();
    await waitFor('form read', async () => (await driver.findElements(By.css('[data-testid="config-operation-ready"]'))).length === 1, 120000, 250);
    await homeInApp(driver);
    const card = await waitForCard(driver, first.port);
    assert.match(card, /NOJ-T1/);
    assert.doesNotMatch(card, /K-VAK-01/);
    await screenshot(driver, 'home-ports-swapped-en-light');
    // Disconnected, the page looks again and lists what answers on each port.
    await (await shown(driver, '.candidate-card--connected .candidate-disconnect', 30000)).click();
    await waitFor('disconnected', async () => (await state(driver, 'terminal.home.connection')) === 'disconnected', 60000, 250);
  });

  for (const [lang, theme] of [['zh', 'light'], ['zh', 'dark'], ['en', 'dark'], ['en', 'light']]) {
    it(`shows its cards (${lang}, ${theme})`, async () => {
      const { driver } = session;
      await driver.executeScript(`localStorage.setItem('app_lang', '${lang}'); localStorage.setItem('app_theme', '${theme}'); location.replace('/home');`);
      await waitFor('home page', async () => (await state(driver, 'terminal.home.ready')) === 'ready', 120000, 250);
      for (const port of [late2, late3]) {
        const text = await waitForCard(driver, port);
        assert.equal(/\p{Script=Han}/u.test(text), lang === 'zh', `card of ${port} in ${lang}: ${text}`);
      }
      assert.equal(await driver.executeScript("return document.body.classList.contains('body--dark')"), theme === 'dark', `${theme} theme`);
      await screenshot(driver, `home-ports-cards-${lang}-${theme}`, 1500);
    });
  }
});
