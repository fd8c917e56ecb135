// A task after a cancelled one, in the real app against the emulator on a
// pseudo-terminal (serial) and behind the test Bluetooth platform: the device
// answers slowly, a save (or a read) is cancelled while it runs, the device is
// quick again, and the next save's frames reach the device and it succeeds. A
// Network Test after a cancelled save goes out too. A
// device that stops answering is shown as such on the page, and a restart
// (Disconnect Device) to it never reports a restart that was not sent.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp, driveAppOnBluetooth, bluetoothDevice } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { setLook } from './lib/firmware.mjs';
import {
  configOperation as op, configureFromHome, framesSince, openBluetoothPanel, screenshot, shown, waitForBluetoothRead,
} from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By, Key } = require('selenium-webdriver');
const ADDRESS = 'C8:47:8C:01:2A:F0';

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const attr = (driver, css, name) => driver.executeScript(
  `const e = document.querySelector(${JSON.stringify(css)}); return e ? e.getAttribute(${JSON.stringify(name)}) : null;`);
const pending = (driver) => attr(driver, '[data-ks-id="terminal.config.pending_changes"]', 'data-state');
const toasts = (driver) => driver.executeScript(`return [...document.querySelectorAll('.q-notification')].map((e) => e.textContent.trim());`);
const linkState = (driver) => driver.executeScript(`return [...document.querySelectorAll('[data-testid="config-link-state"]')]
  .filter((e) => e.offsetParent !== null).map((e) => ({ text: e.textContent.trim(), state: e.dataset.state }))[0] ?? null;`);
/** The write frames (not reads 02, not the entry's network test 06) among `frames`. */
const writes = (frames) => frames.filter((f) => !/^CE DE (02|06) /.test(f));
/** The send period's write item (50 01 …) in a frame, alone or inside a batch. */
const periodWrite = (value) => new RegExp(`CE DE (FF [0-9A-F]{2} )?50 01 00 ${[(value >> 8) & 0xff, value & 0xff]
  .map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ')} `);

async function typePeriod(driver, value) {
  await (await shown(driver, '[data-testid="config-tab-app"]')).click();
  const period = await shown(driver, '[data-testid="ks-parameter--sensor.send_period"]');
  await period.click();
  await period.sendKeys(Key.chord(Key.CONTROL, 'a'), String(value), Key.TAB);
  await driver.executeScript('arguments[0].blur();', period);
  await waitFor('pending', async () => (await pending(driver)) === 'dirty', 20000, 100);
}

async function dismissRestartNotice(driver) {
  const later = await shown(driver, '.app-toast--restart-required .app-toast__action--later', 30000);
  await later.click();
  await waitFor('notice gone', async () => (await driver.findElements(By.css('.app-toast--restart-required'))).length === 0, 30000, 100);
}

/**
 * One visit: a slow device (every reply 1.5 s late), a save cancelled while
 * it runs, the device quick again, then a save: its frame reaches the device and
 * the page says it saved. Then the same after a read cancelled while it runs.
 */
/** A save of the send period `value` cancelled while the slow device holds it; the device is quick again after. */
async function cancelledSave(driver, device, value) {
  await typePeriod(driver, value);
  await device.command('fault late:1500');
  const mark = device.output().length;
  await (await shown(driver, '[data-testid="config-write-pending"]')).click();
  await waitFor('the write reached the device', () => periodWrite(value).test(device.output().slice(mark)), 30000, 50);
  await (await shown(driver, '[data-testid="config-busy-cancel"]')).click();
  const cancelled = await waitFor('cancel notice', async () => (await toasts(driver)).find((t) => t.includes('Save cancelled')), 30000, 100);
  // The write reached the device before the cancel: it may hold it, so nothing is called unsaved.
  assert.match(cancelled, /Sent, not confirmed: Send Period/);
  assert.doesNotMatch(cancelled, /nothing was saved/);
  // The cancel's notice stays until it is read and closed, as the engineer does before going on.
  await (await shown(driver, '.app-toast--save-outcome .app-toast__close')).click();
  await waitFor('cancel notice closed', async () => (await driver.findElements(By.css('.app-toast--save-outcome'))).length === 0, 10000, 100);
  await device.command('clear-faults');
  await polledAgain(driver, device);
}

/**
 * After a cancel the device is woken and polled again, and a page that shows
 * the device (a cancelled read leaves none to show) shows it answering.
 */
async function polledAgain(driver, device, { shown: withDevice = true } = {}) {
  const mark = device.output().length;
  await waitFor('the device polled again', () => /<< CE DE 02 /.test(device.output().slice(mark)), 30000, 100);
  if (withDevice) await waitFor('shown answering', async () => (await linkState(driver))?.state === 'connected', 30000, 100);
}

async function cancelThenSave(driver, device, { saved }) {
  await cancelledSave(driver, device, 300);
  await typePeriod(driver, 400);
  let mark = device.output().length;
  await saved(async () => (await shown(driver, '[data-testid="config-write-pending"]')).click());
  const sent = framesSince(device.output(), mark);
  assert.ok(sent.some((f) => periodWrite(400).test(f)), `the save's frame reached the device: ${sent.join(' | ')}`);
  await dismissRestartNotice(driver);

  // A read cancelled while the slow device holds it, then a save.
  await device.command('fault late:1500');
  mark = device.output().length;
  await (await shown(driver, '[data-testid="config-read"]')).click();
  await waitFor('the read reached the device', () => /<< CE DE 02 /.test(device.output().slice(mark)), 30000, 50);
  await (await shown(driver, '[data-testid="config-busy-cancel"]')).click();
  await waitFor('read ended', async () => (await driver.findElements(By.css('[data-testid="config-busy-cancel"]'))).length === 0, 30000, 100);
  await device.command('clear-faults');
  await polledAgain(driver, device, { shown: false });
  return async (afterRead) => {
    // A cancelled read leaves the page without the device's values: it is read again first.
    await afterRead();
    await typePeriod(driver, 500);
    mark = device.output().length;
    await saved(async () => (await shown(driver, '[data-testid="config-write-pending"]')).click());
    const again = framesSince(device.output(), mark);
    assert.ok(again.some((f) => periodWrite(500).test(f)), `the save after a cancelled read reached the device: ${again.join(' | ')}`);
    await dismissRestartNotice(driver);
  };
}

/** Silences the device and waits for the page to say the link does not answer. */
async function silence(driver, device) {
  await device.command('fault silence');
  return waitFor('link shown silent', async () => {
    const s = await linkState(driver);
    return s?.state === 'silent' ? s : null;
  }, 60000, 200);
}

/**
 * Pictures in light and dark in `lang`, the language the page's notices were
 * raised in (a notice keeps the text it was raised with), then back to light.
 */
async function looks(driver, name, lang) {
  for (const theme of ['dark', 'light']) {
    await setLook(driver, lang, theme);
    await screenshot(driver, `config-after-cancel-${name}-${lang}-${theme}`, 600);
  }
}

describe('serial: a task after a cancelled one', () => {
  let device, session;
  before(async () => {
    device = await startEmulator(['--device-type', 'sht3x'], { verbose: true });
    session = await driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: device.port } });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    device?.stop();
  });

  it('saves after a cancelled save and after a cancelled read; a silent device is shown and gets no restart', async () => {
    const { driver } = session;
    await driver.executeScript("localStorage.setItem('app_lang', 'en');");
    await configureFromHome(driver, device.port);
    const saved = async (start) => {
      const before = (await op(driver))?.id;
      await start();
      const ended = await waitFor('save ended', async () => {
        const now = await op(driver);
        return now && now.id !== before && now.state !== 'busy' && now.result !== 'none' ? now : null;
      }, 90000, 200);
      assert.equal(ended.result, 'succeeded', `save: ${JSON.stringify(ended)}; toasts: ${JSON.stringify(await toasts(driver))}`);
    };
    const afterRead = await cancelThenSave(driver, device, { saved });
    await afterRead(async () => {
      const before = await attr(driver, '[data-ks-id="terminal.config.read.operation"]', 'data-operation-id');
      await (await shown(driver, '[data-testid="config-read"]')).click();
      await waitFor('read again', async () =>
        (await attr(driver, '[data-ks-id="terminal.config.read.operation"]', 'data-operation-id')) !== before
        && (await attr(driver, '[data-ks-id="terminal.config.read.operation"]', 'data-state')) === 'succeeded', 90000, 200);
    });
    assert.equal((await linkState(driver))?.state, 'connected');

    // A Network Test after a cancelled save goes out and ends on the device's answer.
    await cancelledSave(driver, device, 700);
    const testMark = device.output().length;
    await (await shown(driver, '[data-testid="config-network-test"]')).click();
    await waitFor('the network test reached the device', () => framesSince(device.output(), testMark).some((f) => /^CE DE 06 /.test(f)), 30000, 100);
    const result = await waitFor('the network test ended', async () => {
      const text = await driver.executeScript(`const e = document.querySelector('[data-testid="link-test-lorawan"]'); return e ? e.innerText : '';`);
      return /Success|No valid test response/.test(text) ? text : null;
    }, 60000, 200);
    assert.match(result, /Success[\s\S]*-60 dBm/, `network test: ${result}; toasts: ${JSON.stringify(await toasts(driver))}`);
    await screenshot(driver, 'config-after-cancel-network-test', 300);
    await (await shown(driver, '[data-testid="link-test-close"]')).click();
    await waitFor('result closed', async () => (await driver.findElements(By.css('[data-testid="link-test-dialog"]'))).length === 0, 10000, 100);
    // The cancelled edit goes with a read, so the page is the device's again.
    await (await shown(driver, '[data-testid="config-read"]')).click();
    await waitFor('read after the test', async () => (await pending(driver)) === 'clean', 90000, 200);

    // The device stops answering: the page says so (here in Chinese), and a restart is not sent to it.
    await setLook(driver, 'zh', 'light');
    const silent = await silence(driver, device);
    assert.equal(silent.text, '已连接，设备无应答');
    await looks(driver, 'serial-silent', 'zh');
    const mark = device.output().length;
    await (await shown(driver, '[data-testid="config-disconnect"]')).click();
    const refusal = await waitFor('restart refused', async () =>
      (await toasts(driver)).find((t) => /重启失败/.test(t)) ?? null, 60000, 200);
    assert.match(refusal, /设备无应答（唤醒无回复），本次操作未发送任何指令/);
    assert.ok(!(await toasts(driver)).some((t) => /重启成功/.test(t)), 'no restart is reported');
    assert.ok(!writes(framesSince(device.output(), mark)).some((f) => /^CE DE 04 /.test(f)), 'no restart frame was sent');
    await looks(driver, 'serial-restart-refused', 'zh');
  });
});

describe('Bluetooth: a task after a cancelled one', () => {
  let device, session, dir;
  before(async () => {
    device = await startEmulator(['--device-type', 'sht3x'], { verbose: true });
    ({ session, scenarioDir: dir } = await driveAppOnBluetooth({ display: x.display, devices: [bluetoothDevice(device.port, ADDRESS)] }));
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    device?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  const connectAndRead = async (driver) => {
    await (await shown(driver, `[data-testid="bluetooth-candidate"][data-device-id="${ADDRESS}"] [data-testid="bluetooth-go-config"]`, 60000)).click();
    await waitForBluetoothRead(driver);
  };

  it('saves after a cancelled save and after a cancelled read; Disconnect restarts only what it reached', async () => {
    const { driver } = session;
    await driver.executeScript("localStorage.setItem('app_lang', 'en');");
    await openBluetoothPanel(driver);
    await connectAndRead(driver);
    // The Bluetooth page publishes no operation record: the restart notice says the save succeeded.
    const saved = async (start) => {
      await start();
      await waitFor('restart notice', async () => {
        const now = await toasts(driver);
        assert.ok(!now.some((t) => /Save failed|失败/.test(t)), `save: ${JSON.stringify(now)}`);
        return (await driver.findElements(By.css('.app-toast--restart-required'))).length > 0;
      }, 90000, 200);
    };
    const afterRead = await cancelThenSave(driver, device, { saved });
    await afterRead(async () => {
      await (await shown(driver, '[data-testid="config-read"]')).click();
      await waitFor('read again', async () => (await pending(driver)) === 'clean', 90000, 200);
    });

    // A save cancelled on the slow device, then Disconnect: the restart reaches the device.
    await cancelledSave(driver, device, 600);
    let mark = device.output().length;
    await (await shown(driver, '[data-testid="config-disconnect"]')).click();
    await waitFor('restart reported', async () => (await toasts(driver)).some((t) => /Restart successful/.test(t)), 60000, 200);
    assert.ok(framesSince(device.output(), mark).includes('CE DE 04 00 04 EC ED'), 'the restart frame reached the device');
    await waitFor('back home', async () => /\/home$/.test(await driver.getCurrentUrl()), 30000, 200);

    // Connected again, the device stops answering: shown so, and Disconnect says the restart was not sent.
    await connectAndRead(driver);
    const silent = await silence(driver, device);
    assert.equal(silent.text, 'Connected, not answering');
    await looks(driver, 'bluetooth-silent', 'en');
    mark = device.output().length;
    await (await shown(driver, '[data-testid="config-disconnect"]')).click();
    const notice = await waitFor('restart not sent', async () =>
      (await toasts(driver)).find((t) => /restart was not sent/.test(t)) ?? null, 60000, 200);
    assert.ok(!(await toasts(driver)).some((t) => /Restart successful/.test(t)), `no restart is reported: ${notice}`);
    assert.ok(!framesSince(device.output(), mark).some((f) => /^CE DE 04 /.test(f)), 'no restart frame was sent');
    await looks(driver, 'bluetooth-restart-not-sent', 'en');
  });
});
