// Configuration files in the real app, driven through the WebDriver endpoint,
// with an emulated DTU and an emulated sensor on pseudo-terminals and the file
// dialog answered by script: a 40 MB file is refused from its size without being
// read (the window stays responsive), and a file whose script slot holds text
// that is not hexadecimal is refused naming the slot. Then a table on the
// sensor, in zh and en: a fraction in a whole-number field, a channel start
// above the end and a key given twice are refused by the field's label in the
// transfer dialog, which stays open on it, and no write reaches the device; a
// good file is then written exactly as it says.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { setLook } from './lib/firmware.mjs';
import { configOperation, configureFromHome, framesSince, screenshot, shown } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-import-'));
const big = path.join(dir, 'big.json');
const badHex = path.join(dir, 'bad-hex.json');
const fileAt = (name, text) => {
  const at = path.join(dir, name);
  fs.writeFileSync(at, text);
  return at;
};
const wrapped = (config) => JSON.stringify({ schema: 'belvarin-config.v1', config }, null, 2);

// The sensor's table: each file refused by the field it names, in both languages.
const REFUSED = [
  {
    name: 'a fraction in a whole-number field',
    id: 'fraction',
    text: wrapped({ sensor: { send_period: 1234.7 } }),
    zh: '上报周期：1234.7 不是整数',
    en: 'Send Period: 1234.7 is not a whole number',
  },
  {
    name: 'a channel start above the end',
    id: 'channel',
    text: wrapped({ lorawan: { channel: { start: 30 } } }),
    zh: '起始信道：30 大于结束信道（7）',
    en: 'Start Channel: 30 is above End Channel (7)',
  },
  {
    // Refused as it is read: the groups are never offered.
    name: 'a key given twice',
    id: 'repeated',
    text: '{"schema":"belvarin-config.v1","config":{"lorawan":{"sf":9,"sf":10}}}',
    zh: '扩频因子：在文件中出现了不止一次（config.lorawan.sf）',
    en: 'Spreading Factor: given more than once in the file (config.lorawan.sf)',
    onRead: true,
  },
];
const LANGS = ['zh', 'en'];
const ACCEPTED = wrapped({ sensor: { send_period: 1200 } });

async function importFile(driver) {
  await (await shown(driver, '[data-testid="ks-action--terminal.config.actions.open"]')).click();
  await (await shown(driver, '[data-testid="config-menu-transfer"]')).click();
  await (await shown(driver, '[data-testid="config-transfer-import"]')).click();
}

/** The refusal the transfer dialog shows, once it names `expected`. */
async function dialogRefusal(driver, expected, shot) {
  const text = () => driver.executeScript("return document.querySelector('[data-testid=\"config-transfer-refusal-text\"]')?.innerText ?? ''");
  try {
    return await waitFor(`refusal "${expected}"`, async () => ((await text()).includes(expected) ? text() : null), 30000, 100);
  } catch (error) {
    await screenshot(driver, `${shot}-no-refusal`, 0);
    throw new Error(`${error.message}; in the dialog: ${JSON.stringify(await text())}`);
  }
}

/** Frames that change something: every frame but reads of values (0x02) and the entry's network test query (0x06). */
const writesSince = (device, mark) => framesSince(device.output(), mark).filter((f) => !f.startsWith('CE DE 02 ') && !f.startsWith('CE DE 06 '));

describe('configuration import', () => {
  let dtu, sensor, session;
  before(async () => {
    // Sparse: 40 MB on paper, nothing on the disk.
    fs.closeSync(fs.openSync(big, 'w'));
    fs.truncateSync(big, 40 * 1024 * 1024);
    fs.writeFileSync(badHex, JSON.stringify({ schema: 'belvarin-config.v1', config: { script: [null, { script: '', hex: 'zz-not-hex' }] } }));
    dtu = await startEmulator(['--device-type', 'dtu'], { verbose: true });
    sensor = await startEmulator(['--device-type', 'sht3x'], { verbose: true });
    session = await openApp(dtu, [{ open: big }, { open: badHex }]);
  });
  after(async () => {
    await closeApp(session);
    dtu?.stop();
    sensor?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  /** The app with one device on its serial list and the file dialog's answers in the order the check asks for them. */
  const openApp = (device, dialogs) =>
    driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: device.port, BELVARIN_TEST_DIALOGS: JSON.stringify(dialogs) } });
  async function closeApp(s) {
    await s?.driver.quit().catch(() => {});
    await s?.app.stop();
  }

  it('refuses a 40 MB file unread and a script slot with bad hex by its name, writing nothing', async () => {
    const { driver } = session;
    await configureFromHome(driver, dtu.port);
    const mark = dtu.output().length;

    await importFile(driver);
    const size = await dialogRefusal(driver, 'too large', 'config-import-app-too-large');
    assert.match(size, /The configuration file is too large \(at most 1024 KB\); it was not read/);
    // The window answers at once: the dialog is still there to choose another file.
    await shown(driver, '[data-testid="config-transfer-import"]', 5000);
    await screenshot(driver, 'config-import-app-too-large', 300);
    await (await shown(driver, '[data-testid="config-transfer-close"]')).click();

    await importFile(driver);
    await (await shown(driver, '[data-testid="config-transfer-apply"]')).click();
    const hex = await dialogRefusal(driver, 'Script 1', 'config-import-app-bad-hex');
    assert.match(hex, /Script 1: contains characters that are not hexadecimal/);
    assert.doesNotMatch(hex, /script\[|zz-not-hex/);
    await screenshot(driver, 'config-import-app-bad-hex', 300);
    await (await shown(driver, '[data-testid="config-transfer-close"]')).click();

    // Reads of live values and the entry's own network test query go on; no write reached the device.
    assert.deepEqual(writesSince(dtu, mark), []);
  });

  it('refuses on a sensor, by the field\'s label in zh and en, what the device cannot hold or the form never makes; a good file is written exactly', async () => {
    await closeApp(session);
    const table = LANGS.flatMap(() => REFUSED.map((c) => ({ open: fileAt(`${c.id}.json`, c.text) })));
    session = await openApp(sensor, [...table, { open: fileAt('period.json', ACCEPTED) }]);
    const { driver } = session;
    await configureFromHome(driver, sensor.port);
    const mark = sensor.output().length;
    for (const lang of LANGS) {
      await setLook(driver, lang, 'light');
      for (const c of REFUSED) {
        await importFile(driver);
        if (!c.onRead) await (await shown(driver, '[data-testid="config-transfer-apply"]')).click();
        const shot = `config-import-app-${c.id}-${lang}`;
        const text = await dialogRefusal(driver, c[lang], shot);
        // Named by the label, never by the internal path (a repeated key also by where it stands in the file).
        assert.doesNotMatch(text.replace(/config\.lorawan\.sf/, ''), /sensor\.|lorawan\.|send_period/, `${c.name}: ${text}`);
        // The dialog stays on the refusal, to choose another file.
        await shown(driver, c.onRead ? '[data-testid="config-transfer-import"]' : '[data-testid="config-transfer-reselect"]', 5000);
        await screenshot(driver, `${shot}-light`, 300);
        if (c === REFUSED[0]) {
          await setLook(driver, lang, 'dark');
          await screenshot(driver, `${shot}-dark`, 300);
          await setLook(driver, lang, 'light');
        }
        await (await shown(driver, '[data-testid="config-transfer-close"]')).click();
      }
    }
    assert.deepEqual(writesSince(sensor, mark), [], 'a write left for a refused file');
    const pending = await driver.executeScript("return document.querySelector('[data-ks-id=\"terminal.config.pending_changes\"]')?.dataset.state");
    assert.equal(pending, 'clean', 'a refused file reached the working copy');

    // A good file: the send period alone, as the file says (1200 s, the collect period kept at 60 s).
    await importFile(driver);
    await (await shown(driver, '[data-testid="config-transfer-apply"]')).click();
    await waitFor('save succeeded', async () => (await configOperation(driver))?.result === 'succeeded', 60000, 100);
    const writes = writesSince(sensor, mark);
    assert.equal(writes.length, 1, `writes ${JSON.stringify(writes)}`);
    assert.match(writes[0], /^CE DE 50 01 00 04 B0 00 00 3C [0-9A-F]{2} EC ED$/);
  });
});
