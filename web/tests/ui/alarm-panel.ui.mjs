// UI check of the sound-and-light alarm panel in Debian's chromium: the built
// app in its classic layout, with the emulated alarm (type 54) behind the fake
// native bridge. The device's status payloads drive the tiles; the buttons
// switch its channels through the real session and engine.
// Run: node web/tests/ui/alarm-panel.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, finish, openApp, settle } from './harness.mjs';
import { emulatorBundle, fakeIpc } from './emulatedIpc.mjs';
import { describeFailures, measureContrast } from './readability.mjs';
import { setTheme } from './theme.mjs';

const shotDir = process.env.BELVARIN_SHOTS ?? artifacts;
fs.mkdirSync(shotDir, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(shotDir, `alarm-${name}.png`) });
const figures = {};

// Blue on from an external trigger, buzzer on from the platform, the rest off; battery 255.
const STATUS = [0x36, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0xff];
const CHANNELS = ['white', 'blue', 'green', 'yellow', 'red', 'buzzer'];

const { base, page, pageErrors, close } = await openApp({ locale: 'zh-CN', fakeIpc, missingAssets: 'not-found' });
await page.context().addInitScript(emulatorBundle);
page.setDefaultTimeout(10000);

const tile = (ch) => page.getByTestId(`sound-light-alarm-tile-${ch}`);
const button = (ch) => page.getByTestId(`sound-light-alarm-switch-${ch}`);
const states = () => page.evaluate((chs) => chs.map((ch) => {
  const el = document.querySelector(`[data-testid="sound-light-alarm-tile-${ch}"]`);
  return `${ch}:${el?.dataset.state}/${el?.dataset.source}`;
}).join(' '), CHANNELS);
const waitTile = (ch, state) => page.waitForFunction(([c, s]) =>
  document.querySelector(`[data-testid="sound-light-alarm-tile-${c}"]`)?.dataset.state === s, [ch, String(state)], { timeout: 6000 });
const sentSince = (n) => page.evaluate((k) => window.__sent.slice(k), n);
const enabledButtons = () => page.evaluate((chs) =>
  chs.filter((ch) => !document.querySelector(`[data-testid="sound-light-alarm-switch-${ch}"]`)?.disabled), CHANNELS);

try {
  await check('the classic layout shows the alarm compact after a read, every channel off', async () => {
    await page.goto(`${base}/home`);
    await page.evaluate(() => {
      sessionStorage.setItem('__classic', '1');
      sessionStorage.setItem('__profile', '54');
    });
    await page.goto(`${base}/home`);
    await page.waitForURL('**/desktop/serial-config');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="classic-port"] option').length >= 2);
    await page.getByTestId('classic-port').selectOption('/dev/pts/7');
    await page.getByTestId('classic-connect-toggle').click();
    await page.getByTestId('classic-alarm-block').waitFor({ timeout: 20000 });
    await waitTile('white', 0);
    assert((await page.getByTestId('sound-light-alarm-badge').count()) === 0, 'compact panel shows the badge');
    assert((await states()) === CHANNELS.map((ch) => `${ch}:0/0`).join(' '), await states());
  });

  await check('a status payload switches the tiles: blue by an external trigger, buzzer by the platform', async () => {
    await page.evaluate((bytes) => window.__device().model.set(0x56, 0, bytes), STATUS);
    const t0 = Date.now();
    await waitTile('buzzer', 1);
    figures.statusToTileMs = Date.now() - t0;
    assert((await states()) === 'white:0/0 blue:1/1 green:0/0 yellow:0/0 red:0/0 buzzer:1/2', await states());
    assert((await tile('blue').innerText()).includes('外部') && (await tile('buzzer').innerText()).includes('平台'), 'sources');
    assert((await tile('white').innerText()).includes('未触发'), 'white source');
    assert(await tile('blue').evaluate((el) => el.classList.contains('is-on')), 'blue tile not on');
    assert((await button('blue').innerText()).includes('关闭') && (await button('green').innerText()).includes('开启'), 'button texts');
    assert((await button('blue').getAttribute('aria-label')) === '蓝色：开启', await button('blue').getAttribute('aria-label'));
    await page.waitForTimeout(300);
    await shot(page, 'classic-zh-light');
    await setTheme(page, 'dark');
    await page.waitForTimeout(300);
    await shot(page, 'classic-zh-dark');
    await setTheme(page, 'light');
  });

  await check('a status with source 3 or state 2 is no status and changes nothing', async () => {
    for (const [at, bad] of [[2, 3], [3, 2]]) {
      const broken = [...STATUS];
      broken[at] = bad;
      broken[5] = 0; // would turn blue off if it were taken
      await page.evaluate((bytes) => window.__device().model.set(0x56, 0, bytes), broken);
      await page.waitForTimeout(2500);
      assert((await states()) === 'white:0/0 blue:1/1 green:0/0 yellow:0/0 red:0/0 buzzer:1/2', `${at}=${bad}: ${await states()}`);
    }
    await page.evaluate((bytes) => window.__device().model.set(0x56, 0, bytes), STATUS);
  });

  await check('pressing On for green sends B5 [2, 1, 0, 0]; while it runs every button is off and only green spins', async () => {
    // The device echoes late, so the pending state lasts long enough to be seen.
    await page.evaluate(() => { window.__device().outputs.replyMode = 'silent'; });
    const mark = await page.evaluate(() => window.__sent.length);
    await button('green').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="sound-light-alarm-panel"]')?.dataset.pending === '2');
    // A second press while the first runs goes nowhere.
    await button('blue').click({ force: true });
    const stillPending = await page.evaluate(() => document.querySelector('[data-testid="sound-light-alarm-panel"]')?.dataset.pending);
    assert(stillPending === '2', `the blue press came after the green command had ended (${stillPending})`);
    assert((await enabledButtons()).length === 0, `enabled while pending: ${await enabledButtons()}`);
    assert((await page.locator('[data-testid^="sound-light-alarm-switch-"] .q-spinner').count()) === 1, 'spinners');
    assert((await button('green').locator('.q-spinner').count()) === 1, 'green has no spinner');
    await shot(page, 'classic-zh-pending');
    await waitTile('green', 1);
    await page.waitForFunction(() => document.querySelector('[data-testid="sound-light-alarm-panel"]')?.dataset.pending === '');
    const frames = (await sentSince(mark)).filter((f) => f.startsWith('CE DE B5'));
    figures.greenFrames = frames;
    assert(frames[0].startsWith('CE DE B5 02 01 00 00'), `first ${frames[0]}`);
    assert(!frames.some((f) => f.startsWith('CE DE B5 01')), 'a press on blue went out while green was pending');
    assert((await enabledButtons()).length === 6, 'buttons stay disabled after the command');
    await page.evaluate(() => { window.__device().outputs.replyMode = 'report'; });
  });

  await check('a device that echoes the old state fails the command with the engine text; the tile stays off', async () => {
    await page.evaluate(() => { window.__device().outputs.stuck = true; });
    await button('yellow').click();
    await page.locator('.app-toast--error', { hasText: 'Output state does not match requested state' }).waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="sound-light-alarm-panel"]')?.dataset.pending === '');
    await page.waitForTimeout(1500);
    assert((await tile('yellow').getAttribute('data-state')) === '0', 'yellow shown on');
    await page.evaluate(() => { window.__device().outputs.stuck = false; });
  });

  await check('pressing Off for blue sends B5 [1, 0, 0, 0] and the tile follows the device', async () => {
    const mark = await page.evaluate(() => window.__sent.length);
    await button('blue').click();
    await waitTile('blue', 0);
    const frames = (await sentSince(mark)).filter((f) => f.startsWith('CE DE B5'));
    assert(frames[0]?.startsWith('CE DE B5 01 00 00 00'), `frames ${frames}`);
  });

  await check('English texts, light and dark, readable in both', async () => {
    await page.evaluate(() => {
      const host = [...document.querySelectorAll('*')].find((el) => el.__vue_app__);
      host.__vue_app__.config.globalProperties.$i18n.locale = 'en';
    });
    await tile('buzzer').getByText('Platform').waitFor();
    assert((await tile('white').innerText()).includes('Not triggered'), 'en source');
    assert((await button('green').getAttribute('aria-label')) === 'Green：On', await button('green').getAttribute('aria-label'));
    const block = page.getByTestId('classic-alarm-block');
    const readable = async (theme) => {
      await settle(page);
      const { measured, failures, backdrop } = await measureContrast(block);
      assert(theme === 'dark' ? backdrop.luminance < 0.2 : backdrop.luminance > 0.5, `${theme} backdrop ${backdrop.colour}`);
      assert(measured >= 6, `${theme}: only ${measured} texts measured`);
      assert(failures.length === 0, `${theme}: ${describeFailures(failures)}`);
    };
    await shot(page, 'classic-en-light');
    await readable('light');
    await setTheme(page, 'dark');
    try {
      await page.waitForTimeout(300);
      await shot(page, 'classic-en-dark');
      await readable('dark');
    } finally {
      await setTheme(page, 'light');
    }
  });

  await check('with the link down every button is disabled', async () => {
    await page.evaluate(() => window.__dropLink());
    await page.waitForFunction(() => document.querySelector('[data-testid="classic-status-light"]')?.dataset.state === 'closed', null, { timeout: 15000 });
    const enabled = await enabledButtons();
    assert(enabled.length === 0 || (await page.getByTestId('classic-alarm-block').count()) === 0, `enabled: ${enabled}`);
  });

  await check('no page errors', async () => {
    assert(pageErrors.length === 0, pageErrors.join('\n'));
  });
} finally {
  await close();
}
finish(figures);
