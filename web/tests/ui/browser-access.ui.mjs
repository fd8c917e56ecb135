// UI check of browser access in Debian's chromium: the browser page booted
// from a stand-in service (bootstrap, state polls, a service that goes away)
// and the desktop's browser access dialog on a fake native bridge.
// Run: node web/tests/ui/browser-access.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { artifacts, assert, check, dist, finish, openApp } from './harness.mjs';

const shots = process.env.BELVARIN_SHOTS_DIR || artifacts;
fs.mkdirSync(shots, { recursive: true });
const TOKEN = 'a'.repeat(64);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.woff2': 'font/woff2', '.woff': 'font/woff' };

// The stand-in service: browser.html for page paths, assets from dist, and /api/call.
function service(settings) {
  const state = { down: false, calls: [], revision: 0, ...settings };
  const snapshot = () => ({
    stores: {
      serial: { serialCfg: { port: 'COM3', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 }, connected: false, connecting: false, loadingPorts: false, sending: false, logs: [], ports: ['COM3'], autoDetectCandidates: [], autoDetectRunning: false, protocolParam: null, activeTask: 'none', __identity: '' },
      bluetoothStore: { isConnected: false, __identity: '' },
      logStore: { entries: [] },
    },
    events: [],
    eventCursor: 0,
    revision: ++state.revision,
  });
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/api/call') {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        if (state.down || req.headers.authorization !== `Bearer ${TOKEN}`) {
          res.writeHead(403);
          res.end();
          return;
        }
        const call = JSON.parse(body);
        state.calls.push(call.method);
        const value = call.method === 'bootstrap'
          ? { ...snapshot(), name: 'Belvarin', version: '26.10.16', platform: 'windows', configDir: '/cfg', language: state.language, theme: state.theme, classic: false, route: '/home' }
          : snapshot();
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ ok: true, value }));
      });
      return;
    }
    let file = path.join(dist, decodeURIComponent(url.pathname));
    if (!file.startsWith(dist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dist, 'browser.html');
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, state, base: `http://127.0.0.1:${server.address().port}` })));
}

const figures = {};
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });

try {
  for (const [language, theme] of [['zh', 'light'], ['en', 'dark']]) {
    await check(`browser page boots in ${language}/${theme}, keeps the token and shows the lost connection`, async () => {
      const svc = await service({ language, theme });
      const page = await browser.newPage({ viewport: { width: 1200, height: 820 } });
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      try {
        const started = Date.now();
        await page.goto(`${svc.base}/#${TOKEN}`);
        await page.waitForURL(new RegExp(`/home#${TOKEN}$`), { timeout: 15000 });
        await page.locator('#app-area').waitFor({ state: 'visible', timeout: 15000 });
        figures[`bootMs_${language}`] = Date.now() - started;
        assert((await page.evaluate(() => localStorage.getItem('app_lang'))) === language, 'language not taken from the desktop');
        assert((await page.evaluate(() => localStorage.getItem('app_theme'))) === theme, 'theme not taken from the desktop');
        const pollsOf = () => svc.state.calls.filter((m) => m === 'state').length;
        for (let waited = 0; pollsOf() < 2 && waited < 15000; waited += 100) await page.waitForTimeout(100);
        const polls = pollsOf();
        assert(polls >= 2, `state polls: ${polls}`);
        await page.screenshot({ path: path.join(shots, `browser-page-${language}-${theme}.png`) });
        svc.state.down = true;
        const text = language === 'zh' ? '无法连接上位机' : 'Desktop connection unavailable';
        await page.getByText(text).first().waitFor({ state: 'visible', timeout: 15000 });
        await page.screenshot({ path: path.join(shots, `browser-connection-lost-${language}-${theme}.png`) });
        svc.state.down = false;
        await page.getByText(text).first().waitFor({ state: 'hidden', timeout: 15000 });
        assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      } finally {
        await page.close();
        svc.server.close();
      }
    });
  }

  await check('a page without the token shows the failure text with the error', async () => {
    const svc = await service({ language: 'zh', theme: 'light' });
    const page = await browser.newPage();
    try {
      await page.goto(`${svc.base}/`);
      await page.locator('#app.app-panel').waitFor({ timeout: 10000 });
      const text = await page.locator('#app').textContent();
      assert(text === '无法连接上位机，请在上位机中重新打开浏览器访问。Error: 403: ', `failure text: ${JSON.stringify(text)}`);
    } finally {
      await page.close();
      svc.server.close();
    }
  });
} finally {
  await browser.close();
}

// The desktop's dialog: switched on through the bridge on a fake native bridge.
function fakeIpc() {
  const lang = new URL(location.href).searchParams.get('lang');
  if (lang) {
    localStorage.setItem('app_lang', lang);
    localStorage.setItem('startup_animation_done', 'true');
    localStorage.setItem('app_theme', new URL(location.href).searchParams.get('theme'));
  }
  const answers = {
    get_platform: 'windows', window_start: null, 'plugin:app|name': 'Belvarin', 'plugin:app|version': '26.10.16',
    'plugin:window|outer_size': { width: 1200, height: 820 }, 'plugin:window|is_always_on_top': false,
    'plugin:window|scale_factor': 1, 'plugin:updater|check': null, 'plugin:log|log': null,
    start_browser_service: { running: true, url: `http://127.0.0.1:41234/#${'b'.repeat(64)}` },
    stop_browser_service: { running: false, url: null },
  };
  window.__ipcCalls = [];
  window.__BELVARIN_IPC__ = {
    invoke(cmd, args) {
      window.__ipcCalls.push(cmd);
      return Promise.resolve(cmd in answers ? answers[cmd] : null);
    },
    listen(event) {
      window.__ipcCalls.push(`listen:${event}`);
      return Promise.resolve(() => window.__ipcCalls.push(`unlisten:${event}`));
    },
    emit: () => Promise.resolve(),
  };
}

for (const [lang, theme, locale] of [['zh', 'light', 'zh-CN'], ['en', 'dark', 'en-US']]) {
  await check(`browser access dialog switches the bridge on and off (${lang}/${theme})`, async () => {
    const { base, page, pageErrors, close } = await openApp({ locale, fakeIpc });
    try {
      await page.goto(`${base}/home?lang=${lang}&theme=${theme}`);
      await page.locator('.bar-menu-btn--menu').click();
      await page.locator('.bar-popover [data-menu-id="browser-access"]').click();
      await page.locator('.browser-service-card').waitFor({ state: 'visible' });
      await page.locator('.browser-service-card .q-toggle').click();
      await page.locator('.bs-url-text').waitFor({ state: 'visible' });
      const calls = await page.evaluate(() => window.__ipcCalls);
      assert(calls.includes('listen:browser-request') && calls.includes('listen:transport_data'), 'listeners not installed');
      assert(calls.indexOf('start_browser_service') > calls.indexOf('listen:modbus-rtu-server-update'), 'service started before the listeners');
      await page.screenshot({ path: path.join(shots, `browser-service-dialog-${lang}-${theme}.png`) });
      await page.locator('.browser-service-card .q-toggle').click();
      await page.locator('.bs-url-text').waitFor({ state: 'hidden' });
      const after = await page.evaluate(() => window.__ipcCalls);
      assert(after.includes('unlisten:browser-request'), 'request listener not ended');
      assert(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
    } finally {
      await close();
    }
  });
}

finish(figures);
