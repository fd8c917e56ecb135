// UI check of the lifecycle statistics behind the engineering unlock, in
// Debian's chromium: the built app with the fake native bridge and the emulated
// device on its serial port. The fake bridge stands in for the native password
// check (its digest check has native tests); here it records what it was asked.
// Run: node web/tests/ui/lifecycle-stats.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, dist, finish, openApp, settle } from './harness.mjs';
import { emulatorBundle, fakeIpc } from './emulatedIpc.mjs';
import { describeFailures, measureContrast } from './readability.mjs';
import { setTheme } from './theme.mjs';

const PASSWORD = 'Bench-unlock-7';
const shotDir = process.env.BELVARIN_SHOTS ?? artifacts;
fs.mkdirSync(shotDir, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(shotDir, `lifecycle-${name}.png`) });
const figures = {};

// Runs after the fake bridge is installed: answers the password check by a
// plain comparison and keeps each request's arguments.
function fakePasswordCheck(password) {
  const bridge = window.__BELVARIN_IPC__;
  const invoke = bridge.invoke.bind(bridge);
  window.__verifyCalls = [];
  bridge.invoke = (cmd, args) => {
    if (cmd !== 'verify_engineering_password') return invoke(cmd, args);
    window.__verifyCalls.push(args);
    return Promise.resolve(args?.password === password);
  };
}

const { base, page, pageErrors, close } = await openApp({ locale: 'zh-CN', fakeIpc, missingAssets: 'not-found' });
await page.context().addInitScript(emulatorBundle);
await page.context().addInitScript(fakePasswordCheck, PASSWORD);
page.setDefaultTimeout(10000);

const unlock = page.getByTestId('lifecycle-unlock');
const stats = page.getByTestId('lifecycle-stats');
const passwordInput = page.locator('input[data-testid="lifecycle-password"], [data-testid="lifecycle-password"] input');
const value = (field) => page.locator(`[data-field="${field}"]`).innerText();
const sentSince = (n) => page.evaluate((k) => window.__sent.slice(k), n);
const toast = (kind, text) => page.locator(`.app-toast--${kind}`, { hasText: text }).last();

async function openAbout() {
  await page.locator('.bar-menu-btn--menu').click();
  await page.locator('.bar-popover [data-menu-id="about"]').click();
  await page.locator('.about-version').waitFor({ state: 'visible' });
}
async function clickVersion(times) {
  for (let i = 0; i < times; i++) await page.locator('.about-version').click();
}
async function unlockWith(password) {
  await openAbout();
  await clickVersion(7);
  await unlock.waitFor({ state: 'visible' });
  await passwordInput.fill(password);
  await passwordInput.press('Enter');
}

try {
  await page.goto(`${base}/home`);
  await page.locator('.bar-menu-btn--menu').waitFor();

  await check('the delivered password is nowhere in the built front-end', async () => {
    const files = fs.readdirSync(dist, { recursive: true }).map((f) => path.join(dist, f));
    const hits = files.filter((f) => fs.statSync(f).isFile() && fs.readFileSync(f).includes('Kov908172'));
    assert(hits.length === 0, `found in ${hits.join(', ')}`);
  });

  await check('six clicks, a 5 s pause and one click open nothing; seven quick clicks close About and open the unlock', async () => {
    await openAbout();
    await clickVersion(6);
    await page.waitForTimeout(5200);
    await clickVersion(1);
    await page.waitForTimeout(300);
    assert(!(await unlock.isVisible()), 'unlock opened after a pause');
    assert(await page.locator('.about-dialog').isVisible(), 'About closed after a pause');
    // The count stands at 1 after the pause: six more reach seven.
    await clickVersion(6);
    await unlock.waitFor({ state: 'visible' });
    await page.locator('.about-dialog').waitFor({ state: 'detached' });
    assert((await passwordInput.inputValue()) === '', 'field not empty');
    assert(await passwordInput.evaluate((el) => el === document.activeElement), 'field not focused');
    assert((await passwordInput.getAttribute('type')) === 'password', 'field not masked');
  });

  await check('a wrong password is refused natively, shown and kept; reopening starts clean', async () => {
    await passwordInput.fill('kov908172');
    await passwordInput.press('Enter');
    await unlock.getByText('密码错误').waitFor();
    assert(!(await stats.isVisible()), 'statistics opened on a wrong password');
    assert((await passwordInput.inputValue()) === 'kov908172', 'typed text not kept');
    const calls = await page.evaluate(() => window.__verifyCalls);
    assert(JSON.stringify(calls) === JSON.stringify([{ password: 'kov908172' }]), `checks: ${JSON.stringify(calls)}`);
    await page.waitForTimeout(400);
    await shot(page, 'unlock-error-zh-light');
    await unlock.getByTestId('lifecycle-unlock-cancel').click();
    await unlock.waitFor({ state: 'detached' });
    await openAbout();
    await clickVersion(7);
    await unlock.waitFor({ state: 'visible' });
    assert((await passwordInput.inputValue()) === '', 'old text shown again');
    assert((await unlock.getByText('密码错误').count()) === 0, 'old error shown again');
  });

  await check('the right password opens the statistics; without a link Read only warns', async () => {
    await passwordInput.fill(PASSWORD);
    await unlock.getByTestId('lifecycle-unlock-confirm').click();
    await stats.waitFor({ state: 'visible' });
    await unlock.waitFor({ state: 'detached' });
    await stats.getByText('尚未读取统计数据').waitFor();
    const before = await page.evaluate(() => window.__sent.length);
    await stats.getByTestId('lifecycle-read').click();
    await toast('warning', '请先连接设备').waitFor();
    assert((await sentSince(before)).length === 0, 'something was sent without a link');
    await shot(page, 'empty-zh-light');
    await stats.getByTestId('lifecycle-close').click();
    await stats.waitFor({ state: 'detached' });
  });

  await check('connected: Read sends 02 [85 00] and shows the 40-byte record', async () => {
    const configure = page.locator('[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="/dev/pts/7"]');
    await configure.click();
    await page.waitForURL('**/desktop/serial-config');
    await page.getByTestId('config-operation-ready').waitFor({ timeout: 20000 });
    await unlockWith(PASSWORD);
    await stats.waitFor({ state: 'visible' });
    const mark = await page.evaluate(() => window.__sent.length);
    const t0 = Date.now();
    await stats.getByTestId('lifecycle-read').click();
    await toast('success', '生命周期统计读取成功').waitFor();
    figures.readMs = Date.now() - t0;
    const requests = (await sentSince(mark)).filter((f) => f.startsWith('CE DE 02 85'));
    assert(requests.length === 1 && requests[0].startsWith('CE DE 02 85 00'), `requests ${JSON.stringify(requests)}`);
    const shown = {};
    for (const f of ['txCount', 'txTimeoutCount', 'rxCount', 'joinAttemptCount', 'joinSuccessCount', 'activeTimeS',
      'lowPowerTimeS', 'hardwareResetCount', 'clearCount']) shown[f] = await value(f);
    const want = {
      txCount: '1520', txTimeoutCount: '3', rxCount: '88', joinAttemptCount: '4', joinSuccessCount: '2',
      activeTimeS: '7200s (0d 2h 0m 0s)', lowPowerTimeS: '86400s (1d 0h 0m 0s)', hardwareResetCount: '3', clearCount: '0',
    };
    assert(JSON.stringify(shown) === JSON.stringify(want), `shown ${JSON.stringify(shown)}`);
    assert((await stats.locator('.lifecycle-label').count()) === 12, 'twelve labels');
    assert((await stats.locator('.lifecycle-label').first().innerText()) === '物理发射次数', 'first label');
    await page.waitForTimeout(2300);
    await shot(page, 'record-zh-light');
    await setTheme(page, 'dark');
    await page.waitForTimeout(200);
    await shot(page, 'record-zh-dark');
    await setTheme(page, 'light');
  });

  await check('records of 39 and 41 bytes are refused and the last record stays', async () => {
    for (const length of [39, 41]) {
      await page.evaluate((n) => {
        const device = window.__device();
        const real = device.lifecycle.read.bind(device.lifecycle);
        device.lifecycle.read = (clear) => {
          device.lifecycle.read = real;
          const [reply] = real(clear);
          const data = reply.data.slice(0, n);
          while (data.length < n) data.push(0);
          return [{ cmd: reply.cmd, data }];
        };
      }, length);
      const t0 = Date.now();
      await stats.getByTestId('lifecycle-read').click();
      await toast('error', '操作失败、响应无效或设备不支持').waitFor({ timeout: 6000 });
      figures[`failure${length}Ms`] = Date.now() - t0;
      assert((await value('txCount')) === '1520', `${length}: record replaced`);
      assert(await stats.getByTestId('lifecycle-read').isEnabled(), `${length}: still busy`);
      await page.waitForTimeout(4600);
    }
  });

  await check('Clear asks first, then sends 02 [85 01] and shows the cleared record', async () => {
    await stats.getByTestId('lifecycle-clear').click();
    const confirm = page.getByTestId('confirmation-dialog');
    await confirm.getByText('清除生命周期统计').waitFor();
    await shot(page, 'clear-confirm-zh-light');
    const mark = await page.evaluate(() => window.__sent.length);
    await confirm.getByTestId('confirmation-confirm').click();
    await toast('success', '生命周期统计已清除并重新读取').waitFor();
    const requests = (await sentSince(mark)).filter((f) => f.startsWith('CE DE 02 85'));
    assert(requests.length === 1 && requests[0].startsWith('CE DE 02 85 01'), `requests ${JSON.stringify(requests)}`);
    assert((await value('txCount')) === '0' && (await value('clearCount')) === '1', 'cleared record');
    assert((await value('activeTimeS')) === '0s (0d 0h 0m 0s)', 'zero time');
  });

  await check('reopening shows the record read last without reading', async () => {
    await stats.getByTestId('lifecycle-close').click();
    await stats.waitFor({ state: 'detached' });
    const mark = await page.evaluate(() => window.__sent.length);
    await unlockWith(PASSWORD);
    await stats.waitFor({ state: 'visible' });
    assert((await value('clearCount')) === '1', 'last record gone');
    assert((await sentSince(mark)).every((f) => !f.startsWith('CE DE 02 85')), 'read on opening');
  });

  await check('English texts, light and dark, readable in both', async () => {
    await page.evaluate(() => {
      const host = [...document.querySelectorAll('*')].find((el) => el.__vue_app__);
      host.__vue_app__.config.globalProperties.$i18n.locale = 'en';
    });
    await stats.getByText('Device Lifecycle Statistics').waitFor();
    assert((await stats.locator('.lifecycle-label').first().innerText()) === 'Physical transmissions', 'en label');
    await stats.getByTestId('lifecycle-read').click();
    await toast('success', 'Lifecycle statistics read successfully').waitFor();
    await page.waitForTimeout(2300);
    const readable = async (where, theme) => {
      await settle(page);
      const { measured, failures, backdrop } = await measureContrast(where);
      assert(theme === 'dark' ? backdrop.luminance < 0.2 : backdrop.luminance > 0.5, `${theme} backdrop ${backdrop.colour}`);
      assert(measured >= 3, `${theme}: only ${measured} texts measured`);
      assert(failures.length === 0, `${theme}: ${describeFailures(failures)}`);
    };
    await shot(page, 'record-en-light');
    await readable(stats, 'light');
    await setTheme(page, 'dark');
    await page.waitForTimeout(200);
    await shot(page, 'record-en-dark');
    await readable(stats, 'dark');
    await stats.getByTestId('lifecycle-close').click();
    await openAbout();
    await clickVersion(7);
    await unlock.waitFor({ state: 'visible' });
    await passwordInput.fill('wrong');
    await passwordInput.press('Enter');
    await unlock.getByText('Incorrect password').waitFor();
    await page.waitForTimeout(400);
    await shot(page, 'unlock-error-en-dark');
    await readable(unlock, 'dark');
    await setTheme(page, 'light');
    await shot(page, 'unlock-error-en-light');
    await readable(unlock, 'light');
  });

  await check('no page errors', async () => {
    assert(pageErrors.length === 0, pageErrors.join('\n'));
  });
} finally {
  await close();
}
finish(figures);
