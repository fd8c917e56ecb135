// A DTU collection plan edited and saved in the real app, driven through the
// WebDriver endpoint: an emulated DTU of protocol 7 on a pseudo-terminal,
// "去配置" on the home page, the round editor switched to combined collection
// with one task of three registers, the save (task, field and control records
// in that order), the serial port test right after it (twice), and a fresh
// read that shows the plan back.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { configOperation as op, configureFromHome, framesSince, screenshot, shown } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By, Key } = require('selenium-webdriver');

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const shot = (driver, name) => screenshot(driver, `dtu-round-app-${name}`);

describe('DTU round plan', () => {
  let dtu, session;
  before(async () => {
    dtu = await startEmulator(['--device-type', 'dtu_round'], { verbose: true });
    session = await driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: dtu.port } });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    dtu?.stop();
  });

  it('is edited in the round editor, saved record by record and read back', async () => {
    const { driver } = session;
    await configureFromHome(driver, dtu.port);
    await (await shown(driver, '[data-testid="config-tab-app"]')).click();
    await (await shown(driver, '[data-testid="dtu-mode"] [data-value="1"]')).click();
    await waitFor('combined collection', async () =>
      (await driver.findElement(By.css('[data-testid="dtu-mode"]')).getAttribute('data-value')) === '1', 10000, 100);
    await (await shown(driver, '[data-testid="dtu-add-task"]')).click();
    const count = await shown(driver, '[data-testid="dtu-task-1-count"]');
    await count.click();
    // The count is taken when the field is left; Enter leaves it (Tab keeps the focus in this web engine).
    await count.sendKeys(Key.chord(Key.CONTROL, 'a'), '3', Key.ENTER);
    await waitFor('three registers selected', async () =>
      (await driver.findElements(By.css('[data-testid^="register-1-"][aria-pressed="true"]'))).length === 3, 10000, 100);
    await shown(driver, '[data-testid="packet-fragment-0"]');
    await shot(driver, '1-edited');

    const mark = dtu.output().length;
    await driver.findElement(By.css('[data-testid="config-write-pending"]')).click();
    await waitFor('saved', async () => (await op(driver))?.result === 'succeeded', 60000, 200);
    const frames = framesSince(dtu.output(), mark);
    const writes = frames.map((f) => f.slice(6, 8)).filter((c) => ['3A', '3B', '39'].includes(c));
    console.log('plan records written: ' + writes.join(' '));
    assert.deepEqual(writes, ['3A', '3B', '39']);
    await shot(driver, '2-saved');

    const later = await driver.findElements(By.css('.app-toast--restart-required .app-toast__action--later'));
    if (later.length) await later[0].click();

    // The serial port test right after the save, and once more: it runs against the committed plan.
    await (await shown(driver, '[data-testid="dtu-script-test"]')).click();
    await shown(driver, '[data-testid="link-test-round"]');
    const roundOutcome = () => waitFor('round test outcome', async () => {
      if ((await driver.findElements(By.css('[data-testid="link-test-round-message"]'))).length) {
        return driver.findElement(By.css('[data-testid="link-test-round-message"]')).getText();
      }
      return (await driver.findElements(By.css('[data-testid="link-test-round-summary"]'))).length ? 'ran' : null;
    }, 60000, 200);
    assert.equal(await roundOutcome(), 'ran', 'the test right after the save runs');
    await shot(driver, '2b-tested');
    await (await shown(driver, '[data-testid="link-test-round-again"]')).click();
    await waitFor('second run started', async () => (await driver.findElements(By.css('[data-testid="link-test-round-summary"]'))).length === 0, 30000, 50).catch(() => {});
    assert.equal(await roundOutcome(), 'ran', 'test again runs too');
    await (await shown(driver, '[data-testid="link-test-close"]')).click();
    await driver.findElement(By.css('[data-testid="config-read"]')).click();
    await waitFor('re-read', async () => (await driver.executeScript(
      `return document.querySelector('[data-ks-id="terminal.config.read.operation"]')?.getAttribute('data-state')`)) === 'succeeded', 60000, 200);
    await (await shown(driver, '[data-testid="config-tab-app"]')).click();
    assert.equal(await (await shown(driver, '[data-testid="dtu-task-1-count"]')).getAttribute('value'), '3');
    const pressed = await driver.findElements(By.css('[data-testid^="register-1-"][aria-pressed="true"]'));
    assert.equal(pressed.length, 3);
    await shot(driver, '3-reread');
  });
});
