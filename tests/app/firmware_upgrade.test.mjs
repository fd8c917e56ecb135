// A two-image firmware upgrade in the real app, driven through the WebDriver
// endpoint: an emulated sensor on a pseudo-terminal that takes firmware
// transfers (it deciphers, checks and reassembles each image with its own
// cipher and CRC and writes what reached its flash to files), a .otapack made
// here with the xz, openssl and zip programs, the file chosen through the
// scripted file dialog, and the transfer key prefix in the configuration
// folder. The emulator injects a check error and a lost answer on the way.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { repoRoot, startXvfb, tempHome, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
const artifacts = path.join(repoRoot, 'artifacts');
const PREFIX = 'a55a0102030405060708c33c';
const MARKER = 'This is an upgrade package by brenmoltavic';
const KEY = '00112233445566778899aabbccddeeff';

function crc32(bytes) {
  return zlib.crc32 ? zlib.crc32(bytes) >>> 0 : Number(execFileSync('python3', ['-c', 'import sys,zlib;print(zlib.crc32(sys.stdin.buffer.read()))'], { input: bytes }));
}

function imageBytes(target, size) {
  const b = Buffer.alloc(size + 4);
  for (let i = 0; i < size; i++) b[i] = (i * 29 + (target === 'app' ? 3 : 4)) & 0xff;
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

let x;
before(async () => { x = await startXvfb(); fs.mkdirSync(artifacts, { recursive: true }); });
after(() => x?.stop());

async function shot(driver, name) {
  await new Promise((r) => setTimeout(r, 800));
  fs.writeFileSync(path.join(artifacts, `firmware-app-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}
// Menus and dialogs slide in: wait until the control is shown.
async function shown(driver, css, timeout = 20000) {
  return waitFor(css, async () => {
    for (const e of await driver.findElements(By.css(css))) if (await e.isDisplayed()) return e;
    return null;
  }, timeout, 100);
}
const stage = (driver) => driver.executeScript(`const e = document.querySelector('[data-testid="ota-dialog"]'); return e ? e.dataset.stage : null;`);

describe('firmware upgrade', () => {
  let sensor, session, work, app, boot;
  before(async () => {
    work = tempHome('belvarin-fw-pkg-');
    app = imageBytes('app', 20000);
    boot = imageBytes('bootloader', 3000);
    legacyPackage(work, 'app.ota', app, 'lzma');
    legacyPackage(work, 'bl.ota', boot, 'xz');
    fs.writeFileSync(path.join(work, 'manifest.json'), JSON.stringify({
      format: 'quorvanta.otapack', format_version: 1, device: 'node', region: 'EU868', upgrade_order: ['app', 'bootloader'],
      images: [
        { target: 'app', file: 'app.ota', version: '2.1.0', size: 20000, crc32: `0x${crc32(app.subarray(0, 20000)).toString(16)}` },
        { target: 'bootloader', file: 'bl.ota', version: '1.4.0', size: 3000, crc32: crc32(boot.subarray(0, 3000)).toString(16) },
      ],
    }));
    execFileSync('zip', ['-0', '-X', '-q', 'node.otapack', 'manifest.json', 'app.ota', 'bl.ota'], { cwd: work });
    fs.mkdirSync(path.join(work, 'flash'));

    const home = tempHome();
    const configDir = path.join(home, '.config', 'com.kx.belvarin.windows');
    fs.mkdirSync(configDir, { recursive: true });
    fs.writeFileSync(path.join(configDir, 'ota_transfer_key.txt'), `${PREFIX}\n`);

    sensor = await startEmulator(['--device-type', 'sht3x', '--firmware', PREFIX, '--firmware-out', path.join(work, 'flash'),
      '--firmware-fault', 'xor:7:1', '--firmware-fault', 'lose:12'], { verbose: false });
    session = await driveApp({
      display: x.display,
      home,
      env: {
        BELVARIN_EXTRA_SERIAL_PORTS: sensor.port,
        BELVARIN_TEST_DIALOGS: JSON.stringify([{ open: path.join(work, 'node.otapack') }]),
      },
    });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    sensor?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('checks both images, sends them through a check error and a lost answer, and the device holds both byte for byte', async () => {
    const { driver } = session;
    await driver.executeScript("localStorage.setItem('startup_animation_done', 'true'); location.replace('/home');");
    const configure = await waitFor('configure button', async () =>
      (await driver.findElements(By.css(`[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${sensor.port}"]`)))[0] ?? null,
    120000, 500);
    await configure.click();
    await waitFor('form read', async () => (await driver.findElements(By.css('[data-testid="config-operation-ready"]'))).length === 1, 120000, 250);

    await driver.findElement(By.css('[data-testid="ks-action--terminal.config.actions.open"]')).click();
    await (await shown(driver, '[data-testid="config-menu-ota"]')).click();
    await (await shown(driver, '[data-testid="ota-choose"]')).click();
    await waitFor('checked', async () => driver.executeScript(`const b = document.querySelector('[data-testid="ota-start"]');
      return !!b && !b.disabled && b.getAttribute('aria-disabled') !== 'true';`), 60000, 200).catch(async (error) => {
      await shot(driver, '0-not-ready');
      const message = await driver.executeScript(`return document.querySelector('[data-testid="ota-message"]')?.textContent;`);
      throw new Error(`${error.message}; dialog says: ${message}`);
    });
    const contents = await driver.findElement(By.css('.ota-steps')).getText();
    await shot(driver, '1-ready');

    const started = Date.now();
    await driver.findElement(By.css('[data-testid="ota-start"]')).click();
    await waitFor('sending', async () => (await stage(driver)) === 'sending', 60000, 100);
    await shot(driver, '2-sending');
    await waitFor('terminal stage', async () => ['success', 'failed', 'finished_without_status'].includes(await stage(driver)), 180000, 250);
    const seconds = (Date.now() - started) / 1000;
    await shot(driver, '3-done');
    console.log(`package contents shown: ${contents.replace(/\n/g, ' | ')}`);
    console.log(`two-image upgrade (20,000 + 3,000 bytes, one resend after a check error, one lost answer): ${seconds.toFixed(1)} s`);
    assert.equal(await stage(driver), 'success');

    assert.deepEqual(fs.readFileSync(path.join(work, 'flash', 'app.bin')), app);
    assert.deepEqual(fs.readFileSync(path.join(work, 'flash', 'bootloader.bin')), boot);

    // The terminal stage offers only the disconnect, which restarts the device and closes the link.
    assert.equal((await driver.findElements(By.css('[data-testid="ota-start"]'))).length, 0);
    await driver.findElement(By.css('[data-testid="ota-disconnect"]')).click();
    await waitFor('dialog closed', async () => (await driver.findElements(By.css('[data-testid="ota-dialog"]'))).length === 0, 20000, 100);
  });
});
