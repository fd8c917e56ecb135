// Frames per second of the real app without a GPU (Xvfb, software
// compositing), counted with requestAnimationFrame through the WebDriver
// endpoint: the idle home page, the home page scanning, the connecting box
// open (a manual connect to a silent port), and About open. Also the CPU the
// app's processes take on the scanning home page. Prints one line per case.
//
//   BELVARIN_EXE=build/src/belvarin NODE_PATH=web/node_modules node bench/render_bench.mjs [label]
//
// Give BELVARIN_EXE another build to compare two front-ends.
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { launchApp, repoRoot, sleep, startXvfb, tempHome, waitFor, ptyPair } from '../tests/app/lib/app.mjs';
import { treeCpuSeconds } from './lib/proc.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { Builder, By } = require('selenium-webdriver');
const label = process.argv[2] ?? path.basename(process.env.BELVARIN_EXE ?? 'belvarin');
const SAMPLE_MS = 3000;

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// Frames the page paints in `ms`, counted in the page itself.
const fps = async (driver, ms = SAMPLE_MS) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  let frames = 0; const start = performance.now();
  const tick = (now) => { frames++; if (now - start < ${ms}) requestAnimationFrame(tick); else done(frames * 1000 / (now - start)); };
  requestAnimationFrame(tick);`);

const x = await startXvfb();
const silent = await ptyPair();
const port = await freePort();
const app = launchApp({ home: tempHome(), display: x.display, env: { BELVARIN_WEBDRIVER_PORT: String(port), BELVARIN_EXTRA_SERIAL_PORTS: silent.b } });
try {
  const driver = await waitFor('WebDriver session', async () => {
    try { return await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({ browserName: 'belvarin' }).build(); } catch { return null; }
  }, 120000, 250);
  await waitFor('main window', async () => (await driver.getAllWindowHandles()).includes('main'), 120000, 200);
  await driver.switchTo().window('main');
  await waitFor('page', async () => (await driver.getCurrentUrl()).startsWith('app://localhost/'), 120000, 250);
  await driver.executeScript("localStorage.setItem('startup_animation_done', 'true'); location.replace('/home');");
  await waitFor('home', async () => (await driver.executeScript(
    "return document.querySelector('[data-ks-id=\"terminal.home.ready\"]')?.getAttribute('data-state')")) === 'ready', 120000, 250);
  await driver.manage().setTimeouts({ script: 60000 });
  await sleep(3000);
  const results = {};
  results['idle home'] = await fps(driver);

  // The scanning animations alone: the store's scan flag held on, CPU measured over the sample.
  await driver.executeScript(`
    const s = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('serial');
    s.$patch({ autoDetectCandidates: [] }); window.__benchScan = s;`);
  await driver.executeScript("window.__benchScan.autoDetecting = true");
  await sleep(500);
  results['scanning home'] = await fps(driver);
  // CPU with nothing but the page's own animations running (no frame counting).
  const cpuOver = async (ms) => {
    const c0 = treeCpuSeconds(app.child.pid); const t0 = Date.now();
    await sleep(ms);
    return (100 * (treeCpuSeconds(app.child.pid) - c0)) / ((Date.now() - t0) / 1000);
  };
  results['scanning home cpu %'] = await cpuOver(5000);
  await driver.executeScript('window.__benchScan.autoDetecting = false');
  await sleep(500);
  results['idle home cpu %'] = await cpuOver(5000);
  await driver.executeScript('window.__benchScan.autoDetecting = true');
  await sleep(300);
  await driver.executeScript('window.__benchScan.autoDetecting = false');
  await sleep(500);

  // The connecting box: a manual connect to a port with nothing on it (the wake waits its time-out).
  await driver.executeScript(`document.querySelector('.panel-manual').click()`);
  await sleep(800);
  await driver.executeScript(`
    const s = document.querySelector('[data-testid="serial-manual-dialog"] [data-testid="serial-form-port"]');
    s.value = arguments[0]; s.dispatchEvent(new Event('change'));`, silent.b);
  results['manual connect dialog'] = await fps(driver, 2000);
  // Clicked in the page: under a slow compositor the dialog may still be in its entry transition.
  await driver.executeScript(`document.querySelector('[data-testid="serial-manual-dialog"] .manual-connect').click()`);
  await waitFor('connecting box', async () => (await driver.findElements(By.css('.activity-card'))).length > 0, 10000, 50);
  await sleep(300);
  results['connecting box'] = await fps(driver);
  await waitFor('box closed', async () => (await driver.findElements(By.css('.activity-card'))).length === 0, 30000, 200);
  await sleep(2500);

  // About, from the title-bar menu.
  await driver.executeScript(`document.querySelector('.bar-menu-btn--menu').click()`);
  await sleep(600);
  results['menu open'] = await fps(driver, 2000);
  await driver.executeScript(`document.querySelector('[data-menu-id="about"]').click()`);
  await waitFor('about', async () => (await driver.findElements(By.css('.about-dialog'))).length > 0, 10000, 50);
  await sleep(600);
  results.about = await fps(driver);

  for (const [k, v] of Object.entries(results)) console.log(`${label}\t${k}\t${v.toFixed(1)}${k.includes('%') ? '' : ' fps'}`);
  await driver.quit().catch(() => {});
} finally {
  await app.stop();
  silent.stop();
  x.stop();
}
