// UI check of the built front-end in Debian's chromium with a fake native bridge.
// Run: node web/tests/ui/shell.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, dist, finish, openApp } from './harness.mjs';
import { setTheme } from './theme.mjs';

const shotDir = process.env.BELVARIN_SHOTS ?? artifacts;

// Installed before any page script: answers like the desktop shell and records every call.
function fakeIpc() {
  const calls = [];
  const monitor = {
    name: 'fake', scaleFactor: 1, position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 },
    workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
  };
  const answers = {
    get_platform: 'windows', window_start: null, open_log_dir_native: null, open_config_dir_native: null,
    'plugin:app|name': 'Belvarin', 'plugin:app|version': '26.10.16', 'plugin:os|os_type': 'windows',
    'plugin:window|current_monitor': monitor, 'plugin:window|primary_monitor': monitor,
    'plugin:window|outer_size': { width: 1200, height: 820 }, 'plugin:window|is_always_on_top': false,
    'plugin:window|scale_factor': 1, 'plugin:updater|check': null, 'plugin:log|log': null,
  };
  window.__ipcCalls = calls;
  window.__BELVARIN_IPC__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args, at: performance.now() });
      return Promise.resolve(cmd in answers ? answers[cmd] : null);
    },
    listen() {
      return Promise.resolve(() => {});
    },
    emit() {
      return Promise.resolve();
    },
  };
}

const { base, context, page, pageErrors, close } = await openApp({ locale: 'en-US', fakeIpc });

const calls = () => page.evaluate(() => window.__ipcCalls.map((c) => c.cmd));
const menuRow = (id) => page.locator(`.bar-popover [data-menu-id="${id}"]`);
async function openMenu() {
  await page.locator('.bar-menu-btn--menu').click();
  await page.locator('.bar-popover').waitFor({ state: 'visible' });
}
async function chooseSubmenu(id, label) {
  await openMenu();
  await menuRow(id).click();
  await page.locator('.q-menu .app-popover-item', { hasText: label }).last().click();
  await page.locator('.bar-popover').waitFor({ state: 'hidden' });
}

const figures = {};

try {
  await check('first start shows only the layout choice', async () => {
    await page.goto(`${base}/`);
    await page.locator('.confirm-card').waitFor({ state: 'visible' });
    const text = await page.locator('.confirm-card').innerText();
    assert(text.includes('Choose an Interface'), `choice dialog text: ${text}`);
    assert((await page.locator('#app-area .app-page').count()) === 0, 'a page is shown behind the choice');
    figures.firstRenderMs = await page.evaluate(() => {
      const p = performance.getEntriesByName('first-contentful-paint')[0];
      return p ? Math.round(p.startTime) : null;
    });
    await page.screenshot({ path: path.join(artifacts, 'first-start-choice.png') });
  });

  await check('first start waits for the splash, then calls window_start', async () => {
    await page.waitForFunction(() => window.__ipcCalls.some((c) => c.cmd === 'window_start'), null, { timeout: 15000 });
    const timing = await page.evaluate(() => {
      const c = window.__ipcCalls.find((x) => x.cmd === 'window_start');
      const load = performance.getEntriesByType('navigation')[0].loadEventStart;
      return { afterLoadMs: Math.round(c.at - load) };
    });
    figures.firstStartWindowStartAfterLoadMs = timing.afterLoadMs;
    const cmds = await calls();
    assert(cmds.indexOf('plugin:window|set_size') < cmds.indexOf('window_start'), 'window size applied after window_start');
    assert(await page.evaluate(() => localStorage.getItem('startup_animation_done') === 'true'), 'first-start key not stored');
  });

  await check('title-bar controls are disabled while the choice is open', async () => {
    assert(await page.locator('.bar-menu-btn').first().isDisabled(), 'home button enabled');
    assert(await page.locator('.bar-menu-btn--menu').isDisabled(), 'menu button enabled');
  });

  await check('"classic" lands on /desktop/serial-config', async () => {
    await page.locator('.confirm-card button', { hasText: 'Classic Interface' }).click();
    await page.waitForURL('**/desktop/serial-config');
    assert(await page.evaluate(() => localStorage.getItem('desktop_classic_config_ui') === '1'), 'flag not stored');
    // The classic layout comes with its own connection panel: a first start must not end on a dead page.
    await page.locator('[data-testid="classic-connection-panel"]').waitFor({ timeout: 60_000 });
    await page.screenshot({ path: path.join(artifacts, 'classic-serial-config.png') });
  });

  await check('later start shows home without the choice and starts quickly', async () => {
    await page.evaluate(() => localStorage.setItem('desktop_classic_config_ui', '0'));
    await page.goto(`${base}/home`);
    await page.waitForFunction(() => window.__ipcCalls.some((c) => c.cmd === 'window_start'), null, { timeout: 15000 });
    figures.laterStartWindowStartAfterLoadMs = await page.evaluate(() => {
      const c = window.__ipcCalls.find((x) => x.cmd === 'window_start');
      return Math.round(c.at - performance.getEntriesByType('navigation')[0].loadEventStart);
    });
    await page.locator('.home-module').first().waitFor();
    assert((await page.locator('.confirm-card').count()) === 0, 'choice shown again');
    assert((await page.locator('.home-module').count()) === 4, 'home offers other than four modules');
  });

  await check('language switch re-renders without reload', async () => {
    await page.evaluate(() => (window.__noReload = true));
    await chooseSubmenu('language', '简体中文');
    await page.locator('.home-module-title', { hasText: '串口调试助手' }).waitFor();
    assert(await page.evaluate(() => window.__noReload === true), 'page reloaded');
    assert((await page.evaluate(() => document.documentElement.lang)) === 'zh', 'html lang not zh');
    assert((await page.evaluate(() => localStorage.getItem('app_lang'))) === 'zh', 'app_lang not stored');
    await chooseSubmenu('language', 'English');
    await page.locator('.home-module-title', { hasText: 'Serial Assistant' }).waitFor();
  });

  for (const [theme, label] of [['light', 'Light'], ['dark', 'Dark'], ['gray', 'Gray']]) {
    await check(`theme "${theme}" applies without reload`, async () => {
      await chooseSubmenu('theme', label);
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      const bg = await page.evaluate(() => getComputedStyle(document.querySelector('#app.theme')).backgroundColor);
      const expected = { light: 'rgb(231, 235, 255)', dark: 'rgb(18, 18, 20)', gray: 'rgb(37, 38, 47)' }[theme];
      assert(bg === expected, `background ${bg}`);
      assert(await page.evaluate(() => window.__noReload === true), 'page reloaded');
      await page.mouse.move(600, 500);
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(artifacts, `home-${theme}.png`) });
    });
  }

  await check('title-bar controls are disabled while About is open', async () => {
    await openMenu();
    await page.screenshot({ path: path.join(artifacts, 'menu-open.png') });
    await menuRow('about').click();
    await page.locator('.about-dialog').waitFor({ state: 'visible' });
    const text = await page.locator('.about-dialog').innerText();
    assert(text.includes('Belvarin') && text.includes('Version\u00a026.10.16'), `about text: ${text}`);
    assert(await page.locator('.bar-menu-btn').first().isDisabled(), 'home button enabled');
    assert(await page.locator('.bar-menu-btn--menu').isDisabled(), 'menu button enabled');
    // The application icon, drawn at 160 px for the 80 px picture.
    const icon = page.locator('.about-dialog img.about-icon');
    const size = await icon.evaluate((img) => [img.complete, img.naturalWidth, img.naturalHeight]);
    assert(size[0] && size[1] === 160 && size[2] === 160, `about icon ${size}`);
    await setTheme(page, 'light');
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(shotDir, 'about.png') });
    await setTheme(page, 'dark');
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(shotDir, 'about-dark.png') });
    await page.mouse.click(30, 400);
    await page.locator('.about-dialog').waitFor({ state: 'detached' });
    assert(await page.locator('.bar-menu-btn--menu').isEnabled(), 'menu stays disabled after About closed');
  });

  await check('tools hub and a tool page of its own render', async () => {
    await page.locator('.home-module[data-panel="toolbox"]').click();
    await page.locator('.home-tool').nth(5).click();
    await page.waitForURL('**/desktop/toolbox?tool=codec');
    await page.locator('.tools-head', { hasText: 'Encoding & Checksums' }).waitFor();
    await page.waitForTimeout(900);
    await page.screenshot({ path: path.join(artifacts, 'tools-hub.png') });
    await page.goto(`${base}/desktop/toolbox/modbus-rtu`);
    await page.locator('[data-modbus-frame="rtu"]').waitFor();
  });

  await check('bar shows the Windows controls only, title padded 70 px', async () => {
    await page.goto(`${base}/home`);
    await page.locator('.home-module').first().waitFor();
    await page.waitForFunction(() => document.getElementById('box-macos')?.style.display === 'none');
    assert(await page.locator('#box-windows').isVisible(), 'windows controls hidden');
    const pad = await page.evaluate(() => document.getElementById('bar-title').style.paddingLeft);
    assert(pad === '70px', `title padding ${pad}`);
  });

  await check('splash page draws the name and staggers the letters', async () => {
    const splash = await context.newPage();
    await splash.setViewportSize({ width: 300, height: 100 });
    await splash.goto(`${base}/waiting.html`);
    const delays = await splash.evaluate(() =>
      [...document.querySelectorAll('.letters tspan')].map((t) => getComputedStyle(t).animationDelay),
    );
    assert(delays.length === 8 && delays[7] === '1.8s' && delays[0] === '1.1s', `delays ${delays}`);
    assert((await splash.title()) === 'Belvarin - Loading', 'splash title');
    await splash.waitForTimeout(3000);
    await splash.screenshot({ path: path.join(artifacts, 'splash.png') });
    await splash.close();
  });

  await check('no uncaught page errors', async () => {
    assert(pageErrors.length === 0, pageErrors.join('; '));
  });
} finally {
  await close();
}

const startJs = fs.readdirSync(path.join(dist, 'assets')).filter((f) => /^main-.*\.(js|css)$/.test(f));
for (const f of startJs) figures[`startBundle ${f}`] = `${fs.statSync(path.join(dist, 'assets', f)).size} bytes`;
finish(figures);
