// A DTU collection plan edited and saved in the real app, driven through the
// WebDriver endpoint: an emulated DTU of protocol 7 on a pseudo-terminal,
// "去配置" on the home page, the round editor switched to combined collection
// with one task of three registers, the save (task, field and control records
// in that order), and a fresh read that shows the plan back.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By, Key } = require('selenium-webdriver');
const artifacts = path.join(repoRoot, 'artifacts');

let x;
before(async () => { x = await startXvfb(); fs.mkdirSync(artifacts, { recursive: true }); });
after(() => x?.stop());

async function shot(driver, name) {
  await new Promise((r) => setTimeout(r, 1000));
  fs.writeFileSync(path.join(artifacts, `dtu-round-app-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}
const op = (driver) => driver.executeScript(`const e = document.querySelector('[data-testid="ks-state--terminal.config.operation"]');
  return e ? { result: e.dataset.result } : null;`);
async function shown(driver, css) {
  return waitFor(css, async () => {
    for (const e of await driver.findElements(By.css(css))) if (await e.isDisplayed()) return e;
    return null;
  }, 10000, 100);
}
function framesSince(output, from) {
  const hex = output.slice(from).split('\n').filter((l) => l.includes('<< ')).map((l) => l.slice(l.indexOf('<< ') + 3).trim()).join(' ');
  return hex.split(/(?<=EC ED)\s*/).map((f) => f.trim()).filter(Boolean);
}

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
    await driver.executeScript("localStorage.setItem('startup_animation_done', 'true'); location.replace('/home');");
    const configure = await waitFor('configure button', async () =>
      (await driver.findElements(By.css(`[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${dtu.port}"]`)))[0] ?? null,
    120000, 500);
    await configure.click();
    await waitFor('form read', async () => (await driver.findElements(By.css('[data-testid="config-operation-ready"]'))).length === 1, 120000, 250);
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
