// What the whole-app firmware checks share: a two-image .otapack made with the
// xz, openssl and zip programs, a home whose configuration folder holds the
// transfer key prefix, and the steps a user takes from the home page to the
// upgrade dialog of a serial device.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { repoRoot, tempHome, waitFor } from './app.mjs';
import { painted, shown } from './page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
export const artifacts = path.join(repoRoot, 'artifacts');
export const PREFIX = 'a55a0102030405060708c33c';
const MARKER = 'This is an upgrade package by brenmoltavic';
const KEY = '00112233445566778899aabbccddeeff';

export function crc32(bytes) {
  return zlib.crc32 ? zlib.crc32(bytes) >>> 0 : Number(execFileSync('python3', ['-c', 'import sys,zlib;print(zlib.crc32(sys.stdin.buffer.read()))'], { input: bytes }));
}

/** An image with its CRC-32 footer; an application also carries its size at 8192. */
export function imageBytes(target, size, seed = 0) {
  const b = Buffer.alloc(size + 4);
  for (let i = 0; i < size; i++) b[i] = (i * 29 + seed + (target === 'app' ? 3 : 4)) & 0xff;
  if (target === 'app') b.writeUInt32LE(size, 8192);
  b.writeUInt32LE(crc32(b.subarray(0, size)), size);
  return b;
}

/** A legacy package: marker, key, the image enciphered by openssl, compressed by xz. */
function legacyPackage(dir, name, image, format) {
  const padded = Buffer.alloc(Math.ceil(image.length / 16) * 16);
  image.copy(padded);
  fs.writeFileSync(path.join(dir, `${name}.plain`), padded);
  execFileSync('openssl', ['enc', '-aes-128-ecb', '-nopad', '-K', KEY, '-in', `${name}.plain`, '-out', `${name}.cipher`], { cwd: dir });
  const content = Buffer.concat([Buffer.from(MARKER), Buffer.from(KEY, 'hex'), fs.readFileSync(path.join(dir, `${name}.cipher`))]);
  fs.writeFileSync(path.join(dir, name), execFileSync('xz', [`--format=${format}`, '-c'], { input: content }));
}

/**
 * `dir/node.otapack` holding the application (LZMA-alone) and the bootloader (XZ), app first, made for
 * `device` (by default VAK, a model of the emulated sht3x sensor, so Start asks nothing).
 */
export function twoImagePackage(dir, app, boot, { device = 'VAK', name = 'node.otapack' } = {}) {
  legacyPackage(dir, 'app.ota', app, 'lzma');
  legacyPackage(dir, 'bl.ota', boot, 'xz');
  const size = (b) => b.length - 4;
  fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({
    format: 'quorvanta.otapack', format_version: 1, device, region: 'EU868', upgrade_order: ['app', 'bootloader'],
    images: [
      { target: 'app', file: 'app.ota', version: '2.1.0', size: size(app), crc32: `0x${crc32(app.subarray(0, size(app))).toString(16)}` },
      { target: 'bootloader', file: 'bl.ota', version: '1.4.0', size: size(boot), crc32: crc32(boot.subarray(0, size(boot))).toString(16) },
    ],
  }));
  fs.rmSync(path.join(dir, name), { force: true });
  execFileSync('zip', ['-0', '-X', '-q', name, 'manifest.json', 'app.ota', 'bl.ota'], { cwd: dir });
  return path.join(dir, name);
}

/** A home whose configuration folder holds the transfer key prefix. */
export function homeWithKeyPrefix() {
  const home = tempHome();
  const configDir = path.join(home, '.config', 'com.kx.belvarin.windows');
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(path.join(configDir, 'ota_transfer_key.txt'), `${PREFIX}\n`);
  return home;
}

export async function shot(driver, name) {
  await painted(driver, 800);
  fs.mkdirSync(artifacts, { recursive: true });
  fs.writeFileSync(path.join(artifacts, `firmware-app-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

// The firmware checks take it from here with the rest of their steps.
export { shown };

export const stage = (driver) => driver.executeScript(`const e = document.querySelector('[data-testid="ota-dialog"]'); return e ? e.dataset.stage : null;`);
export const dialogText = (driver, testId) => driver.executeScript(`return document.querySelector('[data-testid="${testId}"]')?.textContent?.trim() ?? null;`);
export const TERMINAL = ['success', 'failed', 'finished_without_status', 'latest_version'];

export async function waitStage(driver, stages, timeout) {
  await waitFor(`stage ${stages.join('|')}`, async () => stages.includes(await stage(driver)), timeout, 250);
  return stage(driver);
}

/** What the package's step of `target` says about it. */
export const targetStatus = (driver, target) => driver.executeScript(
  `return document.querySelector('[data-testid="ota-target-${target}"] .ota-step-status')?.textContent.trim() ?? null;`);

// Home, configure the device on `port`, the form read, the menu entry: the
// upgrade dialog, no file chosen yet. `lang` and `theme` set the look the page
// comes back with; left out, it keeps the one it has.
async function toUpgradeDialog(driver, port, { lang, theme }) {
  await driver.executeScript(`localStorage.setItem('startup_animation_done', 'true');
    ${lang ? `localStorage.setItem('app_lang', '${lang}');` : ''} ${theme ? `localStorage.setItem('app_theme', '${theme}');` : ''}
    location.replace('/home');`);
  const configure = await waitFor('configure button', async () =>
    (await driver.findElements(By.css(`[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${port}"]`)))[0] ?? null,
  120000, 500).catch(async (error) => {
    await shot(driver, 'no-candidate');
    throw error;
  });
  await configure.click();
  await waitFor('form read', async () => (await driver.findElements(By.css('[data-testid="config-operation-ready"]'))).length === 1, 120000, 250);
  await driver.findElement(By.css('[data-testid="ks-action--terminal.config.actions.open"]')).click();
  await (await shown(driver, '[data-testid="config-menu-ota"]')).click();
  return shown(driver, '[data-testid="ota-choose"]');
}

/** Whether the upgrade dialog's Start can be pressed. */
export const startEnabled = (driver) => driver.executeScript(`const b = document.querySelector('[data-testid="ota-start"]');
  return !!b && !b.disabled && b.getAttribute('aria-disabled') !== 'true';`);

/**
 * From anywhere to the upgrade dialog of the device on `port`, with the next
 * scripted file chosen. Resolves once the dialog has left its checking stage.
 * `lang` and `theme` set the look the page comes back with.
 */
export async function openUpgrade(driver, port, { lang, theme } = {}) {
  await (await toUpgradeDialog(driver, port, { lang, theme })).click();
  await waitFor('package checked', async () => (await stage(driver)) === 'latest_version' || (await startEnabled(driver)), 60000, 200)
    .catch(async (error) => {
      await shot(driver, 'not-ready');
      throw new Error(`${error.message}; dialog says: ${await dialogText(driver, 'ota-message')}`);
    });
}

/** The upgrade dialog of the device on `port` (in English, light), no file chosen yet. */
export async function openUpgradeDialog(driver, port) {
  await toUpgradeDialog(driver, port, { lang: 'en', theme: 'light' });
}

/** The terminal stage's only way out: the dialog closes, the page restarts the device and closes the link. */
export async function disconnectFromDialog(driver) {
  assert(await driver.findElements(By.css('[data-testid="ota-start"]')), 0);
  await driver.findElement(By.css('[data-testid="ota-disconnect"]')).click();
  await waitFor('dialog closed', async () => (await driver.findElements(By.css('[data-testid="ota-dialog"]'))).length === 0, 20000, 100);
  // The restart waits for the engine's work in hand; leaving the page before
  // the link is down would cut the disconnect short.
  await waitFor('link closed', async () =>
    (await driver.executeScript("return window.__BELVARIN_IPC__.invoke('transport_status', { source: 0 })")) === false, 60000, 250);
}

function assert(list, n) {
  if (list.length !== n) throw new Error(`expected ${n} start buttons in a terminal stage, found ${list.length}`);
}

/** The texts of an upgrade catalog key ("dialog.finished_hint") in every language the app speaks. */
export function otaTexts(key) {
  return ['zh', 'en', 'cht'].map((lang) => key.split('.').reduce((o, k) => o?.[k],
    JSON.parse(fs.readFileSync(path.join(repoRoot, 'web/src/i18n/lang', lang, 'ota.json'), 'utf8'))));
}

/** Where the refusal checks put their pictures: BELVARIN_SHOTS_DIR when set, else the artifacts folder. */
export async function refusalShot(driver, name) {
  await new Promise((r) => setTimeout(r, 800));
  const dir = process.env.BELVARIN_SHOTS_DIR || artifacts;
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

/** Switches the open page's language and theme in place, so an open dialog keeps its state. */
export async function setLook(driver, lang, theme) {
  await driver.executeScript(`const gp = document.querySelector('#app').__vue_app__.config.globalProperties;
    if (gp.$i18n.locale && typeof gp.$i18n.locale === 'object') gp.$i18n.locale.value = arguments[0]; else gp.$i18n.locale = arguments[0];
    document.documentElement.setAttribute('data-theme', arguments[1]);
    gp.$q.dark.set(arguments[1] === 'dark');`, lang, theme);
}

/** Pictures of the page in zh and en (light), and en dark, then back to en light. */
export async function shotsInEveryLook(driver, name) {
  for (const [lang, theme] of [['zh', 'light'], ['en', 'light'], ['en', 'dark']]) {
    await setLook(driver, lang, theme);
    await refusalShot(driver, `${name}-${lang}-${theme}`);
  }
  await setLook(driver, 'en', 'light');
}

/** A home without the transfer key file. */
export function homeWithoutKey() {
  return tempHome();
}

/** Damaged copies of an image: one byte flipped in the body or in the footer. */
export function flipped(image, at) {
  const b = Buffer.from(image);
  b[at] ^= 0x01;
  return b;
}

/** Whether the emulator's log shows a firmware start frame (the check or the transfer) from the app. */
export const startFrameSeen = (output) => /<< CE DE 90/.test(output);
