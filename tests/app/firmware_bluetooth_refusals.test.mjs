// The Bluetooth upgrade dialog's refusals in the real app, over the test-only
// Bluetooth platform bridged to the emulated sensor: no transfer key file
// (the reason shown, nothing sent, the device not even read for it), refused
// files (5 MiB of noise, an application whose CRC no longer matches its
// footer) around a good package, the dialog going back to "choose a file" each
// time; a package made for another device asked about as soon as it is chosen,
// nothing of it sent before the answer, nothing at all after Cancel; and a task stored by an earlier run offered again right after the
// front-end starts, on the home page, without a visit to the Bluetooth page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, startXvfb, tempHome, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { openBluetoothPanel, waitForBluetoothRead } from './lib/page.mjs';
import {
  PREFIX, imageBytes, twoImagePackage, homeWithKeyPrefix, homeWithoutKey, shown, flipped, shotsInEveryLook, startFrameSeen,
  refusalShot,
} from './lib/firmware.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
const ADDRESS = 'C8:47:8C:01:2A:F0';

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const phase = (driver) => driver.executeScript(`return document.querySelector('[data-testid="mobile-ota-dialog"]')?.dataset.phase ?? null;`);
const text = (driver, id) => driver.executeScript(`return document.querySelector('[data-testid="${id}"]')?.textContent.trim() ?? null;`);
const refusal = (driver) => driver.executeScript(`const e = document.querySelector('[data-testid="mobile-ota-refusal"]');
  return e ? { kind: e.dataset.kind, text: e.querySelector('[data-testid="mobile-ota-refusal-text"]').textContent.trim() } : null;`);
const busy = (driver) => driver.executeScript(`const c = document.querySelector('[data-testid="mobile-ota-clear"]');
  return !c || c.disabled || c.getAttribute('aria-disabled') === 'true';`);

/** Chooses the next scripted file and waits until the task has judged it: refused, or ready. */
async function choose(driver) {
  // The dialog may still show the previous file's verdict for a moment after the
  // click: only a verdict that differs from the one before counts as this file's.
  const before = { refusal: JSON.stringify(await refusal(driver)), phase: await phase(driver) };
  await driver.findElement(By.css('[data-testid="mobile-ota-choose"]')).click();
  await waitFor('file judged', async () => {
    if (await busy(driver)) return false;
    const seen = await refusal(driver);
    if (seen !== null) return JSON.stringify(seen) !== before.refusal;
    return (await phase(driver)) === 'ready' && before.phase !== 'ready';
  }, 120000, 250).catch(async (error) => {
    await refusalShot(driver, 'ble-not-judged');
    throw error;
  });
  return refusal(driver);
}

/** Chooses the next scripted file, a package for another device: the question comes before it is checked. */
async function chooseUntilAsked(driver) {
  await driver.findElement(By.css('[data-testid="mobile-ota-choose"]')).click();
  await shown(driver, '[data-testid="mobile-ota-device-confirm"]', 120000);
}

async function toDialog(driver) {
  await driver.executeScript(`localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('app_lang', 'en');
    localStorage.setItem('app_theme', 'light');`);
  await openBluetoothPanel(driver);
  await (await shown(driver, `[data-testid="bluetooth-candidate"][data-device-id="${ADDRESS}"] [data-testid="bluetooth-go-config"]`, 60000)).click();
  await waitForBluetoothRead(driver);
  await (await shown(driver, '[data-testid="ks-action--terminal.config.actions.open"]')).click();
  await (await shown(driver, '[data-testid="config-menu-ota"]')).click();
  await shown(driver, '[data-testid="mobile-ota-choose"]');
}

async function rig(prefix, home, files) {
  const work = tempHome(prefix);
  const sensor = await startEmulator(['--device-type', 'sht3x', '--firmware', PREFIX], { verbose: true });
  const scenarioDir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const scenario = path.join(scenarioDir, 'scenario.json');
  fs.writeFileSync(scenario, JSON.stringify({
    adapters: [{ state: 'on' }],
    devices: [{ address: ADDRESS, name: 'K-VAK-00112233AABBCCDD', rssi: -58, mtu: 247, uart: sensor.port }],
  }));
  const env = { BELVARIN_TEST_BLUETOOTH: scenario, BELVARIN_TEST_DIALOGS: JSON.stringify(files(work).map((open) => ({ open }))) };
  const session = await driveApp({ display: x.display, home, env });
  return { work, sensor, scenarioDir, session, home, env };
}

async function stop(r) {
  await r?.session?.driver.quit().catch(() => {});
  await r?.session?.app.stop();
  r?.sensor?.stop();
  for (const dir of [r?.work, r?.scenarioDir]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
}

describe('Bluetooth upgrade dialog without the transfer key', () => {
  let r;
  before(async () => {
    r = await rig('belvarin-fw-ble-nokey-', homeWithoutKey(), (work) => [twoImagePackage(work, imageBytes('app', 12000), imageBytes('bootloader', 2000))]);
  });
  after(() => stop(r));

  it('says so before the device is checked, and stays at "choose a file"', async () => {
    const { driver } = r.session;
    await toDialog(driver);
    const mark = r.sensor.output().length;
    const seen = await choose(driver);
    assert.equal(seen?.kind, 'key', JSON.stringify(seen));
    assert.match(seen.text, /^The firmware transfer key is not set up, so nothing was sent to the device\. Write the key's 24 hexadecimal digits into .*ota_transfer_key\.txt, then choose the firmware again\.$/);
    assert.equal(await phase(driver), 'idle');
    assert.equal(await text(driver, 'mobile-ota-file'), 'No firmware file selected yet');
    assert.equal(await text(driver, 'mobile-ota-main'), 'Start Upgrade');
    assert.equal(startFrameSeen(r.sensor.output().slice(mark)), false, 'the emulator received no firmware frame');
    await shotsInEveryLook(driver, 'bluetooth-key-missing');
  });
});

describe('Bluetooth upgrade dialog refusing files, and its stored task at start-up', () => {
  let r;
  let pkgBytes;
  before(async () => {
    r = await rig('belvarin-fw-ble-refuse-', homeWithKeyPrefix(), (work) => {
      const app = imageBytes('app', 12000, 4);
      const noise = path.join(work, 'noise.bin');
      fs.writeFileSync(noise, crypto.randomBytes(5 * 1024 * 1024));
      const damaged = path.join(work, 'damaged.bin');
      fs.writeFileSync(damaged, flipped(app, 12002));
      // Made for another device: asked about when chosen, declined, then chosen again and taken.
      const good = twoImagePackage(work, app, imageBytes('bootloader', 2000, 4), { device: 'SOME-OTHER-GATEWAY-X9' });
      pkgBytes = fs.readFileSync(good);
      return [noise, good, good, damaged];
    });
  });
  after(() => stop(r));

  it('refuses a file too large, asks about a package for another device as it is chosen, then refuses a damaged image and goes back to "choose a file"', async () => {
    const { driver } = r.session;
    await toDialog(driver);
    const mark = r.sensor.output().length;
    let seen = await choose(driver);
    assert.equal(seen?.kind, 'file', JSON.stringify(seen));
    assert.equal(seen.text, 'The firmware file is larger than 4194304 bytes.');
    assert.equal(await text(driver, 'mobile-ota-refusal-file'), 'Refused file: noise.bin');
    assert.equal(await phase(driver), 'idle');
    assert.equal(startFrameSeen(r.sensor.output().slice(mark)), false);
    await shotsInEveryLook(driver, 'bluetooth-refused-noise');

    // A package for another device: the question comes at once, naming both
    // devices, before any frame of the package (its check frames included).
    const chosen = r.sensor.output().length;
    await chooseUntilAsked(driver);
    assert.match(await text(driver, 'mobile-ota-device-confirm-text'),
      /^This package is made for SOME-OTHER-GATEWAY-X9, but the connected device is \S+\. Write it to this device anyway\?$/);
    assert.equal(await text(driver, 'mobile-ota-file'), 'node.otapack');
    assert.equal(await text(driver, 'mobile-ota-package-device'), 'SOME-OTHER-GATEWAY-X9');
    assert.equal(await text(driver, 'mobile-ota-package-region'), 'EU868');
    assert.equal(await text(driver, 'mobile-ota-version-app'), '2.1.0');
    assert.equal(startFrameSeen(r.sensor.output().slice(chosen)), false, 'a frame of the package went before the answer');
    await shotsInEveryLook(driver, 'bluetooth-other-device');
    // Cancel: nothing of it is sent, and the dialog is back at "choose a file".
    await driver.findElement(By.css('[data-testid="mobile-ota-device-decline"]')).click();
    await waitFor('question gone', async () =>
      (await driver.findElements(By.css('[data-testid="mobile-ota-device-confirm"]'))).length === 0, 20000, 100);
    await waitFor('back at the choice', async () => !(await busy(driver)) && (await phase(driver)) === 'idle', 20000, 100);
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.equal(await text(driver, 'mobile-ota-file'), 'No firmware file selected yet');
    assert.equal(startFrameSeen(r.sensor.output().slice(chosen)), false, 'a declined package sent frames to the device');
    assert.equal(await driver.executeScript(`return localStorage.getItem('mobile-ota-task-v1');`), null);

    // Chosen again and confirmed: now it is checked, and ready.
    const again = r.sensor.output().length;
    await chooseUntilAsked(driver);
    assert.equal(startFrameSeen(r.sensor.output().slice(again)), false, 'a frame of the package went before the answer');
    await driver.findElement(By.css('[data-testid="mobile-ota-device-accept"]')).click();
    await waitFor('checked and ready', async () => !(await busy(driver)) && (await phase(driver)) === 'ready', 120000, 250);
    assert.equal(startFrameSeen(r.sensor.output().slice(again)), true, 'the confirmed package was checked');
    const checked = r.sensor.output().length;

    seen = await choose(driver);
    assert.equal(seen?.kind, 'file', JSON.stringify(seen));
    assert.match(seen.text, /^The firmware image failed its CRC check: the footer says 0x[0-9A-F]{8}, the content gives 0x[0-9A-F]{8}\./);
    // Not the previous package shown as validated with Start enabled: back to the choice.
    assert.equal(await phase(driver), 'idle');
    assert.equal(await text(driver, 'mobile-ota-file'), 'No firmware file selected yet');
    assert.equal(startFrameSeen(r.sensor.output().slice(checked)), false);
    assert.equal(await driver.executeScript(`return localStorage.getItem('mobile-ota-task-v1');`), null);
    await shotsInEveryLook(driver, 'bluetooth-refused-crc');
  });

  it('a task stored by an earlier run is offered again right after the front-end starts, on the home page', async () => {
    const { driver } = r.session;
    const task = {
      format: 1, fileName: 'node.otapack', bytes: Array.from(pkgBytes),
      identity: { id: ADDRESS, eui: '', model: 'VAK', type: 0, software: '' },
      index: 0, checks: { app: 'required', bootloader: 'required' }, phase: 'transferring', restoreConfig: false, started: true,
    };
    // The front-end starts afresh on the home page with the task in its storage.
    // (Not a process restart: local storage written in the app's last seconds
    // is lost when its shutdown is cut short by the harness's kill.)
    await driver.executeScript(`localStorage.setItem('mobile-ota-task-v1', arguments[0]); location.replace('/home');`, JSON.stringify(task));
    const again = r.session.driver;
    await waitFor('dialog offered', async () => (await phase(again)) === 'unconfirmed', 120000, 250).catch(async (error) => {
      await refusalShot(again, 'ble-not-offered');
      const kept = await again.executeScript(`return (localStorage.getItem('mobile-ota-task-v1') || '').length;`);
      throw new Error(`${error.message}; stored task of ${kept} characters; phase ${await phase(again)}`);
    });
    assert.match(await again.executeScript('return location.pathname;'), /^\/(home|desktop\/home)?$/);
    assert.equal(await text(again, 'mobile-ota-file'), 'node.otapack');
    await refusalShot(again, 'bluetooth-task-offered-at-start-en-light');
  });
});
