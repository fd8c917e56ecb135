// The engineering unlock in the real app, driven through the WebDriver
// endpoint: seven clicks on About's version line, the password checked by the
// native side (wrong, then the delivered one), the statistics dialog, and a
// changed password stored as a digest only. Neither password may reach a log.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { driveApp, logFiles, repoRoot, startXvfb, waitFor } from './lib/app.mjs';
import { shown } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By, Key } = require('selenium-webdriver');

const DELIVERED = 'Kov908172';
const CHANGED = 'Site-visit-2027';

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const visible = (driver, css) => driver.executeScript(
  `const e = document.querySelector(${JSON.stringify(css)}); return !!e && e.getBoundingClientRect().height > 0;`);
const ipc = (driver, cmd, args) => driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
  window.__BELVARIN_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then((value) => done({ value }), (error) => done({ error: String(error?.message ?? error) }));`);

async function openUnlock(driver) {
  await driver.executeScript(`document.querySelector('.bar-menu-btn--menu').click()`);
  const about = await shown(driver, '.bar-popover [data-menu-id="about"]');
  await about.click();
  const version = await shown(driver, '.about-version');
  for (let i = 0; i < 7; i++) await version.click();
  await waitFor('unlock prompt', () => visible(driver, '[data-testid="lifecycle-unlock"]'), 10000, 100);
  return driver.findElement(By.css('input[data-testid="lifecycle-password"], [data-testid="lifecycle-password"] input'));
}

describe('engineering unlock', () => {
  let session;
  before(async () => {
    session = await driveApp({ display: x.display });
    await session.driver.executeScript(`localStorage.setItem('startup_animation_done', 'true'); location.replace('/home');`);
    await waitFor('home', () => visible(session.driver, '.bar-menu-btn--menu'), 60000, 200);
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
  });

  it('refuses a wrong password and opens the statistics with the delivered one', async () => {
    const { driver } = session;
    const field = await openUnlock(driver);
    await field.sendKeys('kov908172', Key.ENTER);
    await waitFor('error state', () => driver.executeScript(
      `return /密码错误|Incorrect password/.test(document.querySelector('[data-testid="lifecycle-unlock"]')?.textContent ?? '')`), 10000, 100);
    assert.equal(await visible(driver, '[data-testid="lifecycle-stats"]'), false);
    await field.clear();
    await driver.executeScript('arguments[0].value = ""; arguments[0].dispatchEvent(new Event("input"))', field);
    await field.sendKeys(DELIVERED, Key.ENTER);
    await waitFor('statistics dialog', () => visible(driver, '[data-testid="lifecycle-stats"]'), 10000, 100);
    assert.match(await driver.executeScript(`return document.querySelector('[data-testid="lifecycle-empty"]')?.textContent ?? ''`), /尚未读取统计数据|Statistics have not been read yet/);
    // The dialog fades in: its buttons take clicks only once they are shown.
    await (await shown(driver, '[data-testid="lifecycle-read"]')).click();
    await waitFor('not-connected warning', () => driver.executeScript(
      `return [...document.querySelectorAll('.app-toast--warning')].some((e) => /请先连接设备|Connect a device first/.test(e.textContent))`), 10000, 100);
    await (await shown(driver, '[data-testid="lifecycle-close"]')).click();
  });

  it('a changed password is stored as a digest and replaces the delivered one', async () => {
    const { driver, home } = session;
    assert.deepEqual(await ipc(driver, 'change_engineering_password', { current: 'wrong', password: CHANGED }), { error: 'Incorrect password' });
    assert.deepEqual(await ipc(driver, 'change_engineering_password', { current: DELIVERED, password: CHANGED }), { value: null });
    const file = path.join(home, '.config/com.kx.belvarin.windows/engineering_password.json');
    const stored = fs.readFileSync(file, 'utf8');
    assert.ok(!stored.includes(CHANGED) && /pbkdf2-hmac-sha256/.test(stored), stored);
    assert.deepEqual(await ipc(driver, 'verify_engineering_password', { password: DELIVERED }), { value: false });
    assert.deepEqual(await ipc(driver, 'verify_engineering_password', { password: CHANGED }), { value: true });
  });

  it('writes neither password to the log', async () => {
    const { home } = session;
    const files = logFiles(home);
    assert.ok(files.length > 0, 'no log file');
    for (const f of files) {
      const text = fs.readFileSync(f, 'utf8');
      assert.ok(!text.includes(DELIVERED) && !text.includes(CHANGED), `${f} holds a password`);
    }
  });
});
