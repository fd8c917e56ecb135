// The serial upgrade dialog's refusals in the real app: no transfer key file
// (the reason shown before any frame, the emulator receiving none), files the
// reader refuses (5 MiB of noise, a cut .otapack, an application whose CRC no
// longer matches its footer) followed by a good one, and the header's close
// during the device check (the check stops; the device is not restarted and
// the link stays up). Pictures of each refusal in zh and en, light and dark.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp, tempHome } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import {
  PREFIX, imageBytes, twoImagePackage, homeWithKeyPrefix, homeWithoutKey, shown, stage, dialogText, flipped,
  shotsInEveryLook, startFrameSeen, refusalShot, startEnabled, openUpgradeDialog as openDialog,
} from './lib/firmware.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const refusal = (driver) => driver.executeScript(`const e = document.querySelector('[data-testid="ota-refusal"]');
  return e ? { kind: e.dataset.kind, text: e.querySelector('[data-testid="ota-refusal-text"]').textContent.trim() } : null;`);

/** Chooses the next scripted file and waits until the dialog has judged it. */
async function choose(driver) {
  await driver.findElement(By.css('[data-testid="ota-choose"]')).click();
  await waitFor('file judged', async () => (await refusal(driver)) !== null || (await startEnabled(driver)), 60000, 200).catch(async (error) => {
    await refusalShot(driver, 'not-judged');
    throw new Error(`${error.message}; dialog: ${await dialogText(driver, 'ota-dialog')}`);
  });
  return refusal(driver);
}

async function setup(prefix, home, files) {
  const work = tempHome(prefix);
  const sensor = await startEmulator(['--device-type', 'sht3x', '--firmware', PREFIX], { verbose: true });
  const session = await driveApp({
    display: x.display,
    home,
    env: { BELVARIN_EXTRA_SERIAL_PORTS: sensor.port, BELVARIN_TEST_DIALOGS: JSON.stringify(files(work).map((open) => ({ open }))) },
  });
  return { work, sensor, session };
}

async function teardown({ work, sensor, session } = {}) {
  await session?.driver.quit().catch(() => {});
  await session?.app.stop();
  sensor?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
}

describe('serial upgrade dialog without the transfer key', () => {
  let rig;
  before(async () => {
    rig = await setup('belvarin-fw-nokey-', homeWithoutKey(), (work) => [twoImagePackage(work, imageBytes('app', 12000), imageBytes('bootloader', 2000))]);
  });
  after(() => teardown(rig));

  it('says so, with the file to fill, before the device is asked anything', async () => {
    const { driver } = rig.session;
    await openDialog(driver, rig.sensor.port);
    const mark = rig.sensor.output().length;
    const seen = await choose(driver);
    assert.equal(seen?.kind, 'key', JSON.stringify(seen));
    assert.match(seen.text, /^The firmware transfer key is not set up, so nothing was sent to the device\. Write the key's 24 hexadecimal digits into .*ota_transfer_key\.txt, then choose the firmware again\.$/);
    assert.equal(await startEnabled(driver), false);
    assert.equal(await stage(driver), 'idle');
    assert.equal(await driver.executeScript(`return document.querySelector('[data-testid="ota-remote"]');`), null, 'no device status is shown');
    assert.equal(startFrameSeen(rig.sensor.output().slice(mark)), false, 'the emulator received no firmware frame');
    await shotsInEveryLook(driver, 'serial-key-missing');
    // Not a finished flow: the footer still offers Cancel, and closing does not restart the device.
    await driver.findElement(By.css('[data-testid="ota-close"]')).click();
    await waitFor('dialog closed', async () => (await driver.findElements(By.css('[data-testid="ota-dialog"]'))).length === 0, 20000, 100);
    assert.equal(await driver.executeScript("return window.__BELVARIN_IPC__.invoke('transport_status', { source: 0 })"), true);
  });
});

describe('serial upgrade dialog refusing files', () => {
  let rig;
  let appImage;
  before(async () => {
    rig = await setup('belvarin-fw-refuse-', homeWithKeyPrefix(), (work) => {
      appImage = imageBytes('app', 12000, 9);
      const noise = path.join(work, 'noise.bin');
      fs.writeFileSync(noise, crypto.randomBytes(5 * 1024 * 1024));
      const good = twoImagePackage(work, appImage, imageBytes('bootloader', 2000, 9));
      const cut = path.join(work, 'cut.otapack');
      fs.writeFileSync(cut, fs.readFileSync(good).subarray(0, 900));
      const damagedBody = path.join(work, 'body.bin');
      fs.writeFileSync(damagedBody, flipped(appImage, 700));
      const damagedFooter = path.join(work, 'footer.bin');
      fs.writeFileSync(damagedFooter, flipped(appImage, 12001));
      const raw = path.join(work, 'app.bin');
      fs.writeFileSync(raw, appImage);
      return [noise, cut, damagedBody, damagedFooter, good, raw];
    });
  });
  after(() => teardown(rig));

  it('refuses each bad file with its reason, back at "choose a file", then takes a good one; closing mid-check restarts nothing', async () => {
    const { driver } = rig.session;
    await openDialog(driver, rig.sensor.port);
    const mark = rig.sensor.output().length;
    const expected = [
      ['noise', /^The firmware file is larger than 4194304 bytes\.$/],
      ['cut-package', /^The \.otapack archive is cut short: /],
      ['crc-body', /^The firmware image failed its CRC check: the footer says 0x[0-9A-F]{8}, the content gives 0x[0-9A-F]{8}\. The file is damaged; use an intact copy\.$/],
      ['crc-footer', /^The firmware image failed its CRC check: /],
    ];
    for (const [name, text] of expected) {
      const seen = await choose(driver);
      assert.equal(seen?.kind, 'file', `${name}: ${JSON.stringify(seen)}`);
      assert.match(seen.text, text, name);
      assert.equal(await dialogText(driver, 'ota-path'), 'No firmware file selected yet', name);
      assert.equal(await startEnabled(driver), false, name);
      assert.equal(await stage(driver), 'idle', name);
      if (name === 'noise' || name === 'crc-body') await shotsInEveryLook(driver, `serial-refused-${name}`);
    }
    assert.equal(startFrameSeen(rig.sensor.output().slice(mark)), false, 'no refused file reached the device');

    // A good package: the refusal goes, the device is checked, Start is offered.
    assert.equal(await choose(driver), null);
    assert.equal(await startEnabled(driver), true);
    assert.ok(startFrameSeen(rig.sensor.output().slice(mark)), 'the good package was checked with the device');
    // The check's start frame carries the CRC Python's zlib computes over the image's bytes.
    const crc = Number(execFileSync('python3', ['-c', 'import sys, zlib; print(zlib.crc32(sys.stdin.buffer.read()[:12000]))'], { input: appImage }));
    const hex = crc.toString(16).toUpperCase().padStart(8, '0').match(/../g).join(' ');
    assert.match(rig.sensor.output().slice(mark), new RegExp(`<< CE DE 90 0[01] 00 00 2E E0 ${hex}`));

    // The next file is chosen, and the dialog closed while its check runs.
    const before = rig.sensor.output().length;
    const closed = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      document.querySelector('[data-testid="ota-choose"]').click();
      const t0 = Date.now();
      const tick = () => {
        const d = document.querySelector('[data-testid="ota-dialog"]');
        const x = document.querySelector('[data-testid="ota-close"]');
        if (d && d.dataset.stage === 'preparing' && x && !x.disabled && x.getAttribute('aria-disabled') !== 'true') { x.click(); done(true); }
        else if (Date.now() - t0 > 30000) done(false);
        else setTimeout(tick, 5);
      };
      tick();`);
    assert.equal(closed, true, 'the close button was offered during the check');
    await waitFor('dialog closed', async () => (await driver.findElements(By.css('[data-testid="ota-dialog"]'))).length === 0, 20000, 100);
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(await driver.executeScript("return window.__BELVARIN_IPC__.invoke('transport_status', { source: 0 })"), true, 'the link is still up');
    assert.doesNotMatch(rig.sensor.output().slice(before), /<< CE DE 04/, 'no reset frame reached the device');
    assert.equal(await driver.executeScript(`return document.querySelector('[data-testid="config-operation-ready"]') !== null;`), true,
      'the configuration page is still on the device');
  });
});
