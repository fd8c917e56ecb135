// Screenshots of the home page and the shell as a user sees them, in the real
// app under Xvfb: home with a found device, the connecting box, a failure
// toast, About and the title-bar menus, in light and dark, zh and en.
// Writes artifacts/home-<lang>-<theme>-<what>.png.
//
//   BELVARIN_EXE=build/src/belvarin NODE_PATH=web/node_modules node bench/home_screenshots.mjs
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { launchApp, repoRoot, sleep, startXvfb, tempHome, waitFor, ptyPair } from '../tests/app/lib/app.mjs';
import { startEmulator } from '../tests/app/lib/emulator.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { Builder } = require('selenium-webdriver');
const artifacts = path.join(repoRoot, 'artifacts');
fs.mkdirSync(artifacts, { recursive: true });

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

const x = await startXvfb();
const sensor = await startEmulator(['--device-type', 'sht3x']);
const silent = await ptyPair();
const port = await freePort();
const app = launchApp({ home: tempHome(), display: x.display, env: { BELVARIN_WEBDRIVER_PORT: String(port), BELVARIN_EXTRA_SERIAL_PORTS: [sensor.port, silent.b].join(':') } });
const ready = "return document.querySelector('[data-ks-id=\"terminal.home.ready\"]')?.getAttribute('data-state')";
try {
  const driver = await waitFor('WebDriver session', async () => {
    try { return await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({ browserName: 'belvarin' }).build(); } catch { return null; }
  }, 120000, 250);
  await waitFor('main window', async () => (await driver.getAllWindowHandles()).includes('main'), 120000, 200);
  await driver.switchTo().window('main');
  await waitFor('page', async () => (await driver.getCurrentUrl()).startsWith('app://localhost/'), 120000, 250);
  const shot = async (name) => {
    await sleep(900);
    fs.writeFileSync(path.join(artifacts, `home-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
  };
  const js = (code, ...args) => driver.executeScript(code, ...args);
  for (const lang of ['zh', 'en']) {
    for (const theme of ['light', 'dark']) {
      const tag = `${lang}-${theme}`;
      await js(`localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('app_lang', '${lang}');
        localStorage.setItem('app_theme', '${theme}'); location.replace('/home');`);
      await sleep(1500);
      await waitFor('home', async () => (await js(ready)) === 'ready', 120000, 250);
      await waitFor('device card', async () => (await js(`return document.querySelectorAll('[data-ks-id="terminal.home.serial.candidate"]').length`)) > 0, 90000, 300);
      await waitFor('scan over', async () => (await js(`return document.querySelector('[data-ks-id="terminal.home.scan-pending"]').getAttribute('data-state')`)) === 'ready', 60000, 200);
      await shot(`${tag}-home`);
      // The tool cards' names in full, as their tooltip shows them.
      await js(`document.querySelector('.panel-manual').click()`);
      await sleep(500);
      await js(`const s = document.querySelector('[data-testid="serial-manual-dialog"] [data-testid="serial-form-port"]');
        s.value = arguments[0]; s.dispatchEvent(new Event('change'));`, silent.b);
      await shot(`${tag}-manual-dialog`);
      await js(`document.querySelector('[data-testid="serial-manual-dialog"] .manual-connect').click()`);
      await waitFor('connecting box', async () => (await js(`return !!document.querySelector('.activity-card')`)), 10000, 50);
      await shot(`${tag}-connecting`);
      await waitFor('failure toast', async () => (await js(`return [...document.querySelectorAll('.q-notification')].some((n) => n.textContent.includes(arguments[0]))`, silent.b)), 15000, 100);
      await sleep(300);
      await shot(`${tag}-failure-toast`);
      await sleep(5000);
      await js(`document.querySelector('.bar-menu-btn--menu').click()`);
      await sleep(700);
      await shot(`${tag}-menu`);
      await js(`document.querySelector('[data-menu-id="language"]').dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
        document.querySelector('[data-menu-id="language"]').click()`);
      await sleep(700);
      await shot(`${tag}-menu-language`);
      await js(`document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true }))`);
      await sleep(400);
      await js(`const m = document.querySelector('[data-menu-id="theme"]'); if (m) m.click(); else document.querySelector('.bar-menu-btn--menu').click()`);
      await sleep(700);
      if (!(await js(`return !!document.querySelector('[data-menu-id="theme"]')`))) {
        await js(`document.querySelector('.bar-menu-btn--menu').click()`);
        await sleep(700);
        await js(`document.querySelector('[data-menu-id="theme"]').click()`);
        await sleep(700);
      }
      await shot(`${tag}-menu-theme`);
      await js(`location.replace('/home')`);
      await sleep(1500);
      await waitFor('home', async () => (await js(ready)) === 'ready', 120000, 250);
      await js(`document.querySelector('.bar-menu-btn--menu').click()`);
      await sleep(700);
      await js(`document.querySelector('[data-menu-id="about"]').click()`);
      await sleep(800);
      await shot(`${tag}-about`);
      console.log('shots', tag);
    }
  }
  await driver.quit().catch(() => {});
} finally {
  await app.stop();
  sensor.stop();
  silent.stop();
  x.stop();
}
