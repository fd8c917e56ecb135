// One visit in the real app, against the emulator on a pseudo-terminal, with
// the device changed at its own end between saves: each save writes only what
// it changed since the one before, never puts back the value the device holds
// now, and the preview lists exactly what the save then sends. In the modern
// layout, after an import of a file the app exported, and in the classic layout.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { configOperation as op, configureFromHome, framesSince, screenshot, shown } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By, Key } = require('selenium-webdriver');

const SF = 0x1c;
const PERIOD = 0x50;
// Value bytes after an item's code inside a batch write, for the items this visit writes.
const ITEM_LENGTH = { [SF]: 1, [PERIOD]: 7 };

/**
 * The write items of frames in hex text ("CE DE …"), each as "CODE VALUE…"; reads (02) and the
 * entry's own network test query (06), which a loaded machine can retry late, left out, and a frame
 * sent again right after itself (a retry of a slow answer) counted once.
 */
function writeItems(frames) {
  const items = [];
  for (const [i, frame] of frames.entries()) {
    if (i > 0 && frame === frames[i - 1]) continue;
    const bytes = frame.split(' ').map((b) => parseInt(b, 16));
    const [cmd, data] = [bytes[2], bytes.slice(3, -3)];
    if (cmd === 0x02 || cmd === 0x06) continue;
    if (cmd !== 0xff) {
      items.push(frame.split(' ').slice(2, -3).join(' '));
      continue;
    }
    const end = 1 + data[0];
    for (let pos = 1; pos < end;) {
      const code = data[pos];
      if (code === 0x02) { pos += 3; continue; }
      // An item of unknown length is the last one this visit expects in its batch.
      const length = ITEM_LENGTH[code] ?? end - pos - 1;
      items.push(data.slice(pos, pos + 1 + length).map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' '));
      pos += 1 + length;
    }
  }
  return items;
}

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const attr = (driver, css, name) => driver.executeScript(
  `const e = document.querySelector(${JSON.stringify(css)}); return e ? e.getAttribute(${JSON.stringify(name)}) : null;`);
const pending = (driver) => attr(driver, '[data-ks-id="terminal.config.pending_changes"]', 'data-state');
const readState = (driver) => attr(driver, '[data-ks-id="terminal.config.read.operation"]', 'data-state');

describe('saves in one visit', () => {
  let device, session, work;
  const exported = () => path.join(work, 'exported.json');
  const imported = () => path.join(work, 'imported.json');
  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-save-baseline-'));
    device = await startEmulator(['--device-type', 'sht3x'], { verbose: true });
    session = await driveApp({
      display: x.display,
      env: {
        BELVARIN_EXTRA_SERIAL_PORTS: device.port,
        BELVARIN_TEST_DIALOGS: JSON.stringify([{ save: exported() }, { open: imported() }]),
      },
    });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    device?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  const shot = (name) => screenshot(session.driver, `config-save-baseline-${name}`, 1200);

  /**
   * Runs a save (started by `start`) and answers the write items the device received for it.
   * The classic layout publishes no operation record: there the restart notice tells the save succeeded.
   */
  async function saved(start, { classic = false } = {}) {
    const { driver } = session;
    const toasts = () => driver.executeScript(`return [...document.querySelectorAll('.q-notification')].map((e) => e.textContent.trim());`);
    const before = (await op(driver))?.id;
    const mark = device.output().length;
    await start();
    if (classic) {
      await waitFor('restart notice', async () => {
        const now = await toasts();
        assert.ok(!now.some((t) => /fail|失败/i.test(t)), `save: ${JSON.stringify(now)}`);
        return (await driver.findElements(By.css('.app-toast--restart-required'))).length > 0;
      }, 90000, 200);
    } else {
      const ended = await waitFor('save ended', async () => {
        const now = await op(driver);
        return now && now.id !== before && now.state !== 'busy' && now.result !== 'none' ? now : null;
      }, 90000, 200);
      assert.equal(ended.result, 'succeeded', `save: ${JSON.stringify(ended)}; toasts: ${JSON.stringify(await toasts())}`);
    }
    await waitFor('clean', async () => (await pending(driver)) === 'clean', 30000, 200);
    await (await shown(driver, '.app-toast--restart-required .app-toast__action--later', 30000)).click();
    await waitFor('notice gone', async () => (await driver.findElements(By.css('.app-toast--restart-required'))).length === 0, 30000, 100);
    return writeItems(framesSince(device.output(), mark));
  }

  async function readAgain(button) {
    const { driver } = session;
    const before = await attr(driver, '[data-ks-id="terminal.config.read.operation"]', 'data-operation-id');
    await (await shown(driver, button)).click();
    await waitFor('read again', async () =>
      (await attr(driver, '[data-ks-id="terminal.config.read.operation"]', 'data-operation-id')) !== before && (await readState(driver)) === 'succeeded', 90000, 200);
  }

  async function pickSf(value) {
    const { driver } = session;
    await (await shown(driver, '[data-testid="config-tab-overview"]')).click();
    await (await shown(driver, '[data-testid="ks-parameter--lorawan.sf"]')).click();
    await (await shown(driver, `.card-select__list [role="option"][data-value="${value}"]`)).click();
    await waitFor('pending', async () => (await pending(driver)) === 'dirty', 20000, 100);
  }

  async function typePeriod(value) {
    const { driver } = session;
    await (await shown(driver, '[data-testid="config-tab-app"]')).click();
    const period = await shown(driver, '[data-testid="ks-parameter--sensor.send_period"]');
    await period.click();
    await period.sendKeys(Key.chord(Key.CONTROL, 'a'), String(value), Key.TAB);
    await waitFor('pending', async () => (await pending(driver)) === 'dirty', 20000, 100);
  }

  async function moreMenu(item) {
    const { driver } = session;
    await (await shown(driver, '[data-testid="ks-action--terminal.config.actions.open"]')).click();
    await (await shown(driver, `[data-testid="${item}"]`)).click();
  }

  it('writes only what each save changed, in the modern layout, after an import and in the classic layout', async () => {
    const { driver } = session;
    await configureFromHome(driver, device.port);

    // Modern layout. Save A: SF 9.
    await pickSf(9);
    assert.deepEqual(await saved(async () => (await shown(driver, '[data-testid="config-write-pending"]')).click()), ['1C 09']);
    // The device is set to SF 10 at its own end. Edit B: a report period of 300 s.
    await device.command(`set ${SF} 0 10`);
    await typePeriod(300);
    await moreMenu('config-menu-preview');
    await shown(driver, '[data-testid="config-command-preview"]');
    const preview = await driver.executeScript(`return [...document.querySelectorAll('[data-testid="config-command-preview"] pre')].map((e) => e.textContent.trim());`);
    await shot('1-preview');
    assert.deepEqual(writeItems(preview), ['50 01 00 01 2C 00 00 3C'], `the preview lists only the period: ${preview}`);
    await (await shown(driver, '[data-testid="config-command-preview"] .preview-actions button')).click();
    await waitFor('preview closed', async () => (await driver.findElements(By.css('.q-dialog__backdrop'))).length === 0, 20000, 100);
    const second = await saved(async () => (await shown(driver, '[data-testid="config-write-pending"]')).click());
    assert.deepEqual(second, ['50 01 00 01 2C 00 00 3C'], 'the second save holds only the period');
    await readAgain('[data-testid="config-read"]');
    await (await shown(driver, '[data-testid="config-tab-overview"]')).click();
    assert.equal(await attr(driver, '[data-testid="ks-parameter--lorawan.sf"]', 'data-value'), '10', 'the SF the device was set to stays');
    await shot('2-reread');

    // After an import. The device's period becomes 1500 s at its end; a file exported
    // now (period 300, SF 10) is imported with SF 8: only the SF is written.
    await device.command(`set ${PERIOD} 0 1 0 5 220 0 0 60`);
    await moreMenu('config-menu-transfer');
    await (await shown(driver, '[data-testid="config-transfer-export"]')).click();
    await waitFor('exported file', () => fs.existsSync(exported()) && fs.statSync(exported()).size > 0, 30000, 200);
    const text = fs.readFileSync(exported(), 'utf8');
    const file = JSON.parse(text.replace(/^\uFEFF/, ''));
    const lorawan = file.lorawan ?? file.config?.lorawan;
    assert.equal(lorawan?.sf, 10, `the export holds the SF: ${text.slice(0, 400)}`);
    lorawan.sf = 8;
    fs.writeFileSync(imported(), JSON.stringify(file, null, 2));
    await waitFor('export dialog closed', async () => {
      for (const e of await driver.findElements(By.css('[data-testid="config-transfer-dialog"]'))) if (await e.isDisplayed()) return false;
      return true;
    }, 30000, 200);
    await moreMenu('config-menu-transfer');
    const third = await saved(async () => {
      await (await shown(driver, '[data-testid="config-transfer-import"]')).click();
      await (await shown(driver, '[data-testid="config-transfer-apply"]')).click();
    });
    assert.deepEqual(third, ['1C 08'], 'the import writes only the SF');
    await readAgain('[data-testid="config-read"]');
    await (await shown(driver, '[data-testid="config-tab-app"]')).click();
    assert.equal(await (await shown(driver, '[data-testid="ks-parameter--sensor.send_period"]')).getAttribute('value'), '1500', 'the period the device was set to stays');
    await shot('3-imported');

    // Classic layout, the same visit. Save A: SF 7; the device is set to SF 11; edit B: SF stays, the period 600 s.
    await (await shown(driver, '.bar-menu-btn--menu')).click();
    await (await shown(driver, '[data-menu-id="config-view"]')).click();
    await shown(driver, '[data-testid="classic-config-page"]', 60000);
    await waitFor('classic read', async () => (await readState(driver)) === 'succeeded' && (await pending(driver)) === 'clean', 90000, 200);
    const chooseSf = async (value) => {
      // A native drop-down list is drawn outside the page; the choice arrives as its change event.
      await shown(driver, '[data-testid="classic-sf"]');
      await driver.executeScript(`const s = document.querySelector('[data-testid="classic-sf"]'); s.value = '${value}'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
      await waitFor('pending', async () => (await pending(driver)) === 'dirty', 20000, 100);
    };
    await chooseSf(7);
    assert.deepEqual(await saved(async () => (await shown(driver, '[data-testid="classic-save"]')).click(), { classic: true }), ['1C 07']);
    await device.command(`set ${SF} 0 11`);
    await device.command(`set ${PERIOD} 0 1 0 2 88 0 0 60`);
    await readAgain('[data-testid="classic-read"]');
    assert.equal(await driver.executeScript(`return document.querySelector('[data-testid="classic-sf"]').value;`), '11');
    // The device goes on to SF 12 at its end; the engineer edits the period only.
    await device.command(`set ${SF} 0 12`);
    const periodInput = await shown(driver, '[data-testid="classic-sensor-send_period"]');
    assert.equal(await periodInput.getAttribute('value'), '600');
    await periodInput.click();
    await periodInput.sendKeys(Key.chord(Key.CONTROL, 'a'), '900', Key.TAB);
    await waitFor('pending', async () => (await pending(driver)) === 'dirty', 20000, 100);
    const classic = await saved(async () => (await shown(driver, '[data-testid="classic-save"]')).click(), { classic: true });
    assert.deepEqual(classic, ['50 01 00 03 84 00 00 3C'], 'the classic save holds only the period');
    await readAgain('[data-testid="classic-read"]');
    assert.equal(await driver.executeScript(`return document.querySelector('[data-testid="classic-sf"]').value;`), '12', 'the SF the device was set to stays');
    await shot('4-classic');
  });
});

// Cancel on "Saving…" after the device acknowledged part of the save: an RTU whose
// heartbeat record never reaches it, so the save waits on it after the spreading
// factor was acknowledged.
describe('a save cancelled part-way', () => {
  let device, session;
  before(async () => {
    device = await startEmulator(['--device-type', 'rtu_haq'], { verbose: true });
    session = await driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: device.port } });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    device?.stop();
  });

  it('keeps what the device acknowledged as saved, the rest pending, and says it was cancelled', async () => {
    const { driver } = session;
    const shot = (name) => screenshot(driver, `config-save-baseline-cancel-${name}`, 1200);
    await configureFromHome(driver, device.port);
    await (await shown(driver, '[data-testid="config-tab-overview"]')).click();
    await (await shown(driver, '[data-testid="ks-parameter--lorawan.sf"]')).click();
    await (await shown(driver, '.card-select__list [role="option"][data-value="9"]')).click();
    let heartbeat = null;
    for (const tab of ['config-tab-app', 'config-tab-ext']) {
      await (await shown(driver, `[data-testid="${tab}"]`)).click();
      heartbeat = await shown(driver, '[data-testid="rtu-heartbeat"]', 5000).catch(() => null);
      if (heartbeat) break;
    }
    assert.ok(heartbeat, 'the heartbeat field');
    await heartbeat.click();
    await heartbeat.sendKeys(Key.chord(Key.CONTROL, 'a'), '901', Key.ENTER);
    await waitFor('pending', async () => (await pending(driver)) === 'dirty', 20000, 100);

    await device.command('fault drop:176');
    const mark = device.output().length;
    await (await shown(driver, '[data-testid="config-write-pending"]')).click();
    await waitFor('heartbeat record sent', () => /<< CE DE B0 /.test(device.output().slice(mark)), 60000, 50);
    assert.match(device.output().slice(mark), /<< CE DE (FF .*)?1C 09/, 'the spreading factor went first');
    await (await shown(driver, '[data-testid="config-busy-cancel"]')).click();
    const toast = await waitFor('cancel notice', async () => {
      const texts = await driver.executeScript(`return [...document.querySelectorAll('.q-notification')].map((e) => e.textContent.trim());`);
      return texts.find((t) => t.includes('Save cancelled')) ?? null;
    }, 30000, 100);
    await shot('1-cancelled');
    // The spreading factor was answered; the heartbeat record left and was never answered.
    assert.match(toast, /Saved on the device: .*Sent, not confirmed: .*the device may hold them/s, toast);
    assert.doesNotMatch(toast, /Save failed/);
    assert.equal((await op(driver))?.result, 'cancelled');
    assert.equal(await pending(driver), 'dirty', 'the heartbeat is still to be saved');

    // The device took the spreading factor only; a fresh read shows it, and nothing is pending.
    await device.command('clear-faults');
    const before = await attr(driver, '[data-ks-id="terminal.config.read.operation"]', 'data-operation-id');
    await (await shown(driver, '[data-testid="config-read"]')).click();
    await waitFor('read again', async () =>
      (await attr(driver, '[data-ks-id="terminal.config.read.operation"]', 'data-operation-id')) !== before && (await readState(driver)) === 'succeeded', 90000, 200);
    await (await shown(driver, '[data-testid="config-tab-overview"]')).click();
    assert.equal(await attr(driver, '[data-testid="ks-parameter--lorawan.sf"]', 'data-value'), '9');
    assert.equal(await pending(driver), 'clean');
    for (const tab of ['config-tab-app', 'config-tab-ext']) {
      await (await shown(driver, `[data-testid="${tab}"]`)).click();
      heartbeat = await shown(driver, '[data-testid="rtu-heartbeat"]', 5000).catch(() => null);
      if (heartbeat) break;
    }
    assert.equal(await heartbeat.getAttribute('value'), '60', 'the heartbeat the device kept');
    await shot('2-reread');
  });
});
