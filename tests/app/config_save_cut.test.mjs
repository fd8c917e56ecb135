// Saves the lost link cuts short after the device took a frame, in the real app
// against the emulator (on a pseudo-terminal, and behind the Bluetooth test
// platform): the device applies what it receives and never answers, then its
// link goes. The page says which items were sent without an answer, which were
// never sent, by label (script slots by number), offers a re-read, and keeps the
// edits the device did not confirm. And a collection plan the device holds with
// packet ids 1, saved with a new period and one task's new register count,
// keeps its packet ids.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp, driveAppOnBluetooth, bluetoothDevice } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { configOperation as op, configureFromHome, framesSince, openBluetoothPanel, screenshot, shown, waitForBluetoothRead } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By, Key } = require('selenium-webdriver');

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const pending = (driver) => driver.executeScript(
  `const e = document.querySelector('[data-ks-id="terminal.config.pending_changes"]'); return e ? e.getAttribute('data-state') : null;`);
const notice = (driver) => driver.executeScript(
  `const e = document.querySelector('.app-toast--save-outcome'); return e ? e.innerText : null;`);

/** The language and theme of the interface, stored as the settings keep them; the home page loaded anew. */
async function lookAs(driver, { lang, dark }) {
  await driver.executeScript(`localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('app_lang', ${JSON.stringify(lang)});
    localStorage.setItem('app_theme', ${JSON.stringify(dark ? 'dark' : 'light')}); location.replace('/home');`);
}

/** The write items of frames ("CE DE …" hex texts): "CODE VALUE…" each, a batch opened, reads left out. */
function writeItems(frames, lengthOf) {
  const items = [];
  for (const frame of frames) {
    const bytes = frame.split(' ').map((b) => parseInt(b, 16));
    const [cmd, data] = [bytes[2], bytes.slice(3, -3)];
    if (cmd === 0x02 || cmd === 0x06) continue;
    if (cmd !== 0xff) {
      items.push([cmd, ...data]);
      continue;
    }
    for (let pos = 1; pos < 1 + data[0];) {
      const code = data[pos];
      const length = lengthOf(code, data.slice(pos + 1));
      items.push(data.slice(pos, pos + 1 + length));
      pos += 1 + length;
    }
  }
  return items;
}

// A script write item: 30, the length of slot and bytes, the slot, the bytes.
const scriptLength = (code, rest) => (code === 0x30 ? rest[0] + 1 : code === 0x02 ? 2 : 1);

describe('a save cut by the lost serial link', () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-save-cut-'));
  const port = path.join(work, 'ttyDTU');
  const file = path.join(work, 'scripts.json');
  // Twelve slots of 36 bytes each: four slots to a frame, three frames.
  const hex = (slot) => Array.from({ length: 36 }, (_, i) => (slot + i).toString(16).padStart(2, '0')).join('');
  const SLOTS = Array.from({ length: 12 }, (_, i) => i + 1);
  let dtu, session;
  before(async () => {
    fs.writeFileSync(file, JSON.stringify({ schema: 'belvarin-config.v1', config: { script: [null, ...SLOTS.map((n) => ({ script: '', hex: hex(n) }))] } }));
    dtu = await startEmulator(['--device-type', 'dtu'], { verbose: true, link: port });
    session = await driveApp({
      display: x.display,
      env: { BELVARIN_EXTRA_SERIAL_PORTS: port, BELVARIN_TEST_DIALOGS: JSON.stringify([{ open: file }]) },
    });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    dtu?.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });

  it('names the slots sent without an answer and those never sent, and brings the unconfirmed edits back after a re-read', async () => {
    const { driver } = session;
    await lookAs(driver, { lang: 'en', dark: false });
    await configureFromHome(driver, port);
    // The device takes every batch and never answers one; it still answers its heartbeat.
    await dtu.command('fault mute:255');
    const mark = dtu.output().length;
    await (await shown(driver, '[data-testid="ks-action--terminal.config.actions.open"]')).click();
    await (await shown(driver, '[data-testid="config-menu-transfer"]')).click();
    await (await shown(driver, '[data-testid="config-transfer-import"]')).click();
    await (await shown(driver, '[data-testid="config-transfer-apply"]')).click();
    await waitFor('first frame at the device', () => framesSince(dtu.output(), mark).some((f) => f.startsWith('CE DE FF')), 60000, 20).catch(async (error) => {
      await screenshot(driver, 'config-save-cut-serial-no-frame');
      const texts = await driver.executeScript("return [...document.querySelectorAll('.q-notification, [data-testid=\"config-transfer-dialog\"]')].map((e) => e.innerText)");
      throw new Error(`${error.message}; on screen: ${JSON.stringify(texts)}; frames: ${JSON.stringify(framesSince(dtu.output(), mark))}`);
    });
    const first = writeItems(framesSince(dtu.output(), mark).filter((f) => f.startsWith('CE DE FF')).slice(0, 1), scriptLength);
    assert.deepEqual(first.map((item) => item[2]), [1, 2, 3, 4], 'the first frame holds slots 1-4');
    // The adapter is pulled while the device holds the first frame unanswered.
    dtu.pull();

    const text = await waitFor('save outcome', () => notice(driver), 60000, 100);
    await screenshot(driver, 'config-save-cut-serial-en');
    assert.match(text, /Save failed/);
    assert.match(text, /The link was lost during the save/);
    assert.match(text, /Sent, not confirmed: Script 1、Script 2、Script 3、Script 4 \(the device may hold them; read again after reconnecting\)/);
    assert.match(text, /Never sent: Script 5、Script 6、Script 7、Script 8、Script 9、Script 10、Script 11、Script 12/);
    assert.doesNotMatch(text, /nothing was saved/);
    assert.match(text, /Read Again/);
    // The notice stays over the home page the lost link leads to.
    await waitFor('home', async () => /\/home$/.test(await driver.getCurrentUrl()), 30000, 200);
    assert.ok(await notice(driver), 'the outcome is still on screen at home');

    // The device comes back holding what it received (slots 1-4); the page reads it on entry.
    dtu = await startEmulator(['--device-type', 'dtu'], { verbose: true, link: port });
    for (const item of first) await dtu.command(`set ${0x30} ${item[2]} ${item.slice(1).join(' ')}`);
    // From the home page the lost link led to, as the engineer goes on (the window is not loaded anew).
    const configure = await waitFor('configure button', async () =>
      (await driver.findElements(By.css(`[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${port}"]`)))[0] ?? null, 120000, 250);
    await configure.click();
    await waitFor('form read', async () => (await driver.findElements(By.css('[data-testid="config-operation-ready"]'))).length === 1, 120000, 250);
    await waitFor('the read answered the outcome', async () => (await notice(driver)) === null, 10000, 100);
    await waitFor('edits back', async () => (await pending(driver)) === 'dirty', 30000, 200).catch(async (error) => {
      await screenshot(driver, 'config-save-cut-serial-no-edits');
      const toasts = await driver.executeScript("return [...document.querySelectorAll('.q-notification')].map((e) => e.innerText)");
      throw new Error(`${error.message}; on screen: ${JSON.stringify(toasts)}`);
    });
    await (await shown(driver, '[data-testid="ks-action--terminal.config.actions.open"]')).click();
    await (await shown(driver, '[data-testid="config-menu-preview"]')).click();
    await shown(driver, '[data-testid="config-command-preview"]');
    const preview = await driver.executeScript(`return [...document.querySelectorAll('[data-testid="config-command-preview"] pre')].map((e) => e.textContent.trim());`);
    await screenshot(driver, 'config-save-cut-serial-preview');
    assert.deepEqual(writeItems(preview, scriptLength).map((item) => item[2]), [5, 6, 7, 8, 9, 10, 11, 12], 'slots 5-12 are still to be saved');
  });
});

// The notice as the engineer reads it, in each language and theme.
const BLUETOOTH_LOOKS = [
  { lang: 'zh', dark: true, failed: /保存失败/, unconfirmed: /已发送、未确认：(.+)（设备可能已保存；重新连接后请重新读取）/, none: /没有保存任何设置/ },
  { lang: 'en', dark: true, failed: /Save failed/, unconfirmed: /Sent, not confirmed: (.+) \(the device may hold them; read again after reconnecting\)/, none: /nothing was saved/ },
  { lang: 'zh', dark: false, failed: /保存失败/, unconfirmed: /已发送、未确认：(.+)（设备可能已保存；重新连接后请重新读取）/, none: /没有保存任何设置/ },
];

for (const look of BLUETOOTH_LOOKS) describe(`a save cut by the lost Bluetooth link (${look.lang}, ${look.dark ? 'dark' : 'light'})`, () => {
  const ADDRESS = 'C8:47:8C:01:2A:F0';
  let emulator, session, scenarioDir;
  before(async () => {
    emulator = await startEmulator(['--device-type', 'sht3x'], { verbose: true });
    ({ session, scenarioDir } = await driveAppOnBluetooth({ display: x.display, devices: [bluetoothDevice(emulator.port, ADDRESS)] }));
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    emulator?.stop();
    if (scenarioDir) fs.rmSync(scenarioDir, { recursive: true, force: true });
  });

  it('names the send period as sent and not confirmed', async () => {
    const { driver } = session;
    await lookAs(driver, look);
    await openBluetoothPanel(driver);
    await (await shown(driver, `[data-testid="bluetooth-candidate"][data-device-id="${ADDRESS}"] [data-testid="bluetooth-go-config"]`, 30000)).click();
    await waitForBluetoothRead(driver);
    await (await shown(driver, '[data-testid="config-tab-app"]')).click();
    const period = await shown(driver, '[data-testid="ks-parameter--sensor.send_period"]');
    await period.click();
    await period.sendKeys(Key.chord(Key.CONTROL, 'a'), '1900', Key.TAB);
    await driver.executeScript('arguments[0].blur();', period);
    await waitFor('pending', async () => (await pending(driver)) === 'dirty', 20000, 100);

    await emulator.command('fault mute:255');
    await emulator.command('fault mute:80');
    const mark = emulator.output().length;
    await (await shown(driver, '[data-testid="config-write"]')).click();
    await waitFor('period frame at the device', () => /<< CE DE (FF [0-9A-F]{2} )?50 01 00 07 6C/.test(emulator.output().slice(mark)), 60000, 20);
    emulator.pull();

    const text = await waitFor('save outcome', () => notice(driver), 60000, 100);
    await screenshot(driver, `config-save-cut-bluetooth-${look.lang}-${look.dark ? 'dark' : 'light'}`);
    assert.match(text, look.failed);
    assert.match(text, look.unconfirmed);
    assert.doesNotMatch(text, look.none);
    // The field by the label the form gives it.
    const label = JSON.parse(fs.readFileSync(path.join(repoRoot, `web/src/i18n/lang/${look.lang}/fields.json`), 'utf8')).sensor.send_period;
    assert.equal(look.unconfirmed.exec(text)[1], label);
  });
});

describe('a collection plan held with packet ids 1', () => {
  const TASKS = [
    { id: 1, port: 0, slave: 1, function: 3, retries: 1, start: 0, count: 4, timeout_ms: 500 },
    { id: 2, port: 0, slave: 2, function: 3, retries: 1, start: 10, count: 2, timeout_ms: 500 },
  ];
  const FIELDS = [
    { task_id: 1, packet_id: 1, offset: 0, count: 4 },
    { task_id: 2, packet_id: 1, offset: 0, count: 2 },
  ];
  let dtu, session;
  before(async () => {
    dtu = await startEmulator(['--device-type', 'dtu_round'], { verbose: true });
    await dtu.command(`plan ${JSON.stringify({ mode: 1, period_s: 60, revision: 5, tasks: TASKS, fields: FIELDS })}`);
    session = await driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: dtu.port } });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    dtu?.stop();
  });

  it('saved with a new period and a new register count, writes its field records in packet 1', async () => {
    const { driver } = session;
    await lookAs(driver, { lang: 'en', dark: false });
    await configureFromHome(driver, dtu.port);
    await (await shown(driver, '[data-testid="config-tab-app"]')).click();
    const periodInput = await shown(driver, '[data-testid="dtu-period"]');
    await periodInput.click();
    await periodInput.sendKeys(Key.chord(Key.CONTROL, 'a'), '120', Key.ENTER);
    const count = await shown(driver, '[data-testid="dtu-task-2-count"]');
    await count.click();
    await count.sendKeys(Key.chord(Key.CONTROL, 'a'), '3', Key.ENTER);
    await waitFor('three registers of task 2 selected', async () =>
      (await driver.findElements(By.css('[data-testid^="register-2-"][aria-pressed="true"]'))).length === 3, 10000, 100);
    await waitFor('pending', async () => (await pending(driver)) === 'dirty', 20000, 100);
    await screenshot(driver, 'config-save-cut-plan-edited');

    const mark = dtu.output().length;
    await driver.findElement(By.css('[data-testid="config-write-pending"]')).click();
    await waitFor('saved', async () => (await op(driver))?.result === 'succeeded', 90000, 200);
    // A field record: 3B, its index, the task, the packet, ….
    const fields = framesSince(dtu.output(), mark)
      .map((f) => f.split(' ').map((b) => parseInt(b, 16)))
      .filter((b) => b[2] === 0x3b && b.length >= 14)
      .map((b) => ({ task: b[4], packet: b[5] }));
    console.log(`field records written: ${JSON.stringify(fields)}`);
    assert.deepEqual(fields, [{ task: 1, packet: 1 }, { task: 2, packet: 1 }]);
  });
});
