// Steps the whole-app checks share when they drive a page through WebDriver.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { repoRoot, sleep, waitFor } from './app.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');

export const artifacts = path.join(repoRoot, 'artifacts');

/**
 * The first element under `css` that is shown. Menus, dialogs and sections
 * fade or slide in, and WebDriver refuses clicks on them until they are.
 */
export function shown(driver, css, timeoutMs = 20000) {
  return waitFor(css, async () => {
    for (const e of await driver.findElements(By.css(css))) if (await e.isDisplayed()) return e;
    return null;
  }, timeoutMs, 100);
}

/**
 * Waits until what the last step set moving has come to rest and is on
 * screen: no finite animation or transition runs (spinners run for ever and
 * are not waited for), then two frames more. `boundMs` caps the wait like the
 * fixed pause it replaces; a page that has not painted by then (a hidden
 * window draws no frames) is taken as it stands.
 */
export async function painted(driver, boundMs = 1000) {
  const started = Date.now();
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const bound = arguments[0];
    const end = Date.now() + bound;
    let over = false;
    const finish = () => { if (!over) { over = true; done(true); } };
    const frames = (n, then) => (n ? requestAnimationFrame(() => frames(n - 1, then)) : then());
    const still = () => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity);
    const step = () => (still() || Date.now() > end ? frames(2, finish) : requestAnimationFrame(step));
    setTimeout(finish, bound + 500);
    frames(2, step);`, boundMs).catch(() => sleep(Math.max(0, boundMs - (Date.now() - started))));
}

/** A screenshot under artifacts/, taken once toasts and transitions have settled. */
export async function screenshot(driver, name, settleMs = 1000) {
  fs.mkdirSync(artifacts, { recursive: true });
  await painted(driver, settleMs);
  fs.writeFileSync(path.join(artifacts, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

/** The configuration page's operation state, as its automation marker shows it. */
export function configOperation(driver) {
  return driver.executeScript(`const e = document.querySelector('[data-testid="ks-state--terminal.config.operation"]');
    return e ? { state: e.dataset.state, id: e.dataset.operationId, result: e.dataset.result, code: e.dataset.errorCode } : null;`);
}

/** The frames the emulator received after `from` characters of its log, whole frames in order. */
export function framesSince(output, from) {
  const hex = output.slice(from).split('\n').filter((l) => l.includes('<< ')).map((l) => l.slice(l.indexOf('<< ') + 3).trim()).join(' ');
  return hex.split(/(?<=EC ED)\s*/).map((f) => f.trim()).filter(Boolean);
}

/** The home page, and on it the "configure" button of the serial candidate at `port` once the scan lists it. */
export async function homeConfigureButton(driver, port, timeoutMs = 120000) {
  await driver.executeScript("localStorage.setItem('startup_animation_done', 'true'); location.replace('/home');");
  return waitFor('configure button', async () =>
    (await driver.findElements(By.css(`[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${port}"]`)))[0] ?? null,
  timeoutMs, 250);
}

/**
 * From the home page, "configure" on the serial candidate at `port`, then the page's own read.
 * `beforeClick` runs on the home page once the button is there (a probe to install, say).
 */
export async function configureFromHome(driver, port, beforeClick = async () => {}) {
  const configure = await homeConfigureButton(driver, port);
  await beforeClick();
  await configure.click();
  await waitFor('form read', async () => (await driver.findElements(By.css('[data-testid="config-operation-ready"]'))).length === 1, 120000, 250);
}

/** On the home page (choosing the new interface at a first start), open the Bluetooth panel. */
export async function openBluetoothPanel(driver) {
  await waitFor('home page', () => driver.executeScript(`
    const modern = [...document.querySelectorAll('button')].find((b) => /New Interface|新界面/.test(b.textContent));
    if (modern) { modern.click(); return false; }
    return !!document.querySelector('.home-module[data-panel="bluetoothConfig"]');`), 120000, 250);
  await (await shown(driver, '.home-module[data-panel="bluetoothConfig"]')).click();
}

/** After "configure": the Bluetooth configuration page with its one read finished. */
export async function waitForBluetoothRead(driver) {
  await waitFor('configuration page', async () => (await driver.getCurrentUrl()).includes('/desktop/bluetooth-config'), 60000, 100);
  await shown(driver, '[data-testid="config-version"]', 120000);
  await waitFor('read finished', async () => (await driver.findElements(By.css('[data-testid="config-activity-mask"]'))).length === 0, 120000, 100);
}


/** Whether the page shown is the home page. */
export const onHome = async (driver) => /\/home$/.test(await driver.getCurrentUrl());

/** Home through the title bar, the way a user leaves a page (the page stays alive behind it). */
export async function homeInApp(driver) {
  await waitFor('home button enabled', async () => {
    const [button] = await driver.findElements(By.css('.bar-menu-slot:first-child .bar-menu-btn'));
    if (!button || (await button.getAttribute('disabled')) !== null) return false;
    await button.click();
    return true;
  }, 60000, 200);
  await waitFor('home page', () => onHome(driver), 60000, 100);
}
