// Configuration files in the real app, driven through the WebDriver endpoint,
// with an emulated DTU on a pseudo-terminal and the file dialog answered by
// script: a 40 MB file is refused from its size without being read (the window
// stays responsive), and a file whose script slot holds text that is not
// hexadecimal is refused naming the slot. The device receives no write.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { configureFromHome, framesSince, screenshot, shown } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-import-'));
const big = path.join(dir, 'big.json');
const badHex = path.join(dir, 'bad-hex.json');

async function importFile(driver) {
  await (await shown(driver, '[data-testid="ks-action--terminal.config.actions.open"]')).click();
  await (await shown(driver, '[data-testid="config-menu-transfer"]')).click();
  await (await shown(driver, '[data-testid="config-transfer-import"]')).click();
}

/** The text of the error toast that names `expected`, once it shows. */
async function refusal(driver, expected) {
  const shownToasts = () => driver.executeScript("return [...document.querySelectorAll('.q-notification')].map((e) => e.innerText)");
  try {
    return await waitFor(`refusal "${expected}"`, async () => (await shownToasts()).find((t) => t.includes(expected)) ?? null, 30000, 100);
  } catch (error) {
    await screenshot(driver, `config-import-app-no-refusal`, 0);
    throw new Error(`${error.message}; on screen: ${JSON.stringify(await shownToasts())}`);
  }
}

describe('configuration import', () => {
  let dtu, session;
  before(async () => {
    // Sparse: 40 MB on paper, nothing on the disk.
    fs.closeSync(fs.openSync(big, 'w'));
    fs.truncateSync(big, 40 * 1024 * 1024);
    fs.writeFileSync(badHex, JSON.stringify({ schema: 'belvarin-config.v1', config: { script: [null, { script: '', hex: 'zz-not-hex' }] } }));
    dtu = await startEmulator(['--device-type', 'dtu'], { verbose: true });
    session = await driveApp({
      display: x.display,
      env: { BELVARIN_EXTRA_SERIAL_PORTS: dtu.port, BELVARIN_TEST_DIALOGS: JSON.stringify([{ open: big }, { open: badHex }]) },
    });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    dtu?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('refuses a 40 MB file unread and a script slot with bad hex by its name, writing nothing', async () => {
    const { driver } = session;
    await configureFromHome(driver, dtu.port);
    const mark = dtu.output().length;

    await importFile(driver);
    const size = await refusal(driver, 'too large');
    assert.match(size, /The configuration file is too large \(at most 1024 KB\); it was not read/);
    // The window answers at once: the dialog is still there to choose another file.
    await shown(driver, '[data-testid="config-transfer-import"]', 5000);
    await screenshot(driver, 'config-import-app-too-large', 300);
    await (await shown(driver, '[data-testid="config-transfer-close"]')).click();

    await importFile(driver);
    await (await shown(driver, '[data-testid="config-transfer-apply"]')).click();
    const hex = await refusal(driver, 'Script 1');
    assert.match(hex, /Script 1: contains characters that are not hexadecimal/);
    assert.doesNotMatch(hex, /script\[|zz-not-hex/);
    await screenshot(driver, 'config-import-app-bad-hex', 300);

    // Reads of live values (0x02) and the entry's own network test query (0x06) go on; no write reached the device.
    const writes = framesSince(dtu.output(), mark).filter((f) => !f.startsWith('CE DE 02 ') && !f.startsWith('CE DE 06 '));
    assert.deepEqual(writes, []);
  });
});
