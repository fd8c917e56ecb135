// Shared part of the UI checks: serves the built front-end, opens it in Debian's
// chromium with a test's fake native bridge, and reports each check.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const dist = path.resolve(here, '../../dist');
export const artifacts = path.join(here, 'artifacts');
fs.mkdirSync(artifacts, { recursive: true });

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.woff2': 'font/woff2', '.json': 'application/json',
};

// Unknown paths get index.html so that router paths load the app; with
// missingAssets 'not-found', paths with an extension answer 404 instead, for
// pages that must cope with absent files (device pictures).
function serve(missingAssets) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let file = path.join(dist, decodeURIComponent(url.pathname));
    if (!file.startsWith(dist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      if (missingAssets === 'not-found' && path.extname(url.pathname)) {
        res.writeHead(404);
        res.end();
        return;
      }
      file = path.join(dist, 'index.html');
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

/**
 * The desktop shell's half of a fake native bridge, for a check to put before
 * its own (`openApp({ fakeIpc: [desktopBridge, ownPart] })`). It answers the
 * shell's fixed questions (a Windows machine with one 1920x1080 monitor, the
 * production safe-serial status, no update), records every call as
 * { cmd, args, at } in `window.__ipcCalls`, and hands events to the page's
 * listeners. The check's part adds fixed answers to `window.__bridge.answers`
 * and commands to `window.__bridge.commands` (functions of the call's
 * arguments; one that throws or rejects answers an error), and raises events
 * with `window.__bridge.emit(event, payload)`.
 */
export function desktopBridge() {
  const listeners = new Map();
  const emit = (event, payload) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  };
  const monitor = {
    name: 'fake', scaleFactor: 1, position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 },
    workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
  };
  const answers = {
    get_platform: 'windows', window_start: null, 'plugin:app|name': 'Belvarin', 'plugin:app|version': '26.10.16',
    'plugin:os|os_type': 'windows', 'plugin:window|current_monitor': monitor, 'plugin:window|primary_monitor': monitor,
    'plugin:window|outer_size': { width: 1200, height: 820 }, 'plugin:window|is_always_on_top': false,
    'plugin:window|scale_factor': 1, 'plugin:updater|check': null, 'plugin:log|log': null,
    get_korvanstep_safe_serial_status: {
      apiVersion: 'korvanstep-safe-serial-v1', mode: 'production', autoDetect: 'allowed', connection: 'idle',
      scanAllowed: true, serialIoAllowed: true, bindingDigest: null, baud: null, dataBits: null, stopBits: null,
      parity: null, flowControl: null,
    },
  };
  const commands = {};
  window.__ipcCalls = [];
  window.__bridge = { answers, commands, emit };
  window.__BELVARIN_IPC__ = {
    invoke(cmd, args) {
      window.__ipcCalls.push({ cmd, args, at: performance.now() });
      try {
        if (cmd in commands) return Promise.resolve(commands[cmd](args ?? {}));
      } catch (error) {
        return Promise.reject(error);
      }
      return Promise.resolve(cmd in answers ? answers[cmd] : null);
    },
    listen(event, handler) {
      const list = listeners.get(event) ?? [];
      list.push(handler);
      listeners.set(event, list);
      return Promise.resolve(() => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler)));
    },
    emit() {
      return Promise.resolve();
    },
  };
  localStorage.setItem('startup_animation_done', 'true');
  localStorage.setItem('desktop_classic_config_ui', '0');
}

// fakeIpc (a function, or a list of them run in order) runs in the page
// before any page script, so it must not use anything from this module's scope.
export async function openApp({ locale, fakeIpc, missingAssets = 'index' }) {
  const server = await serve(missingAssets);
  const base = `http://127.0.0.1:${server.address().port}`;
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-ui-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1200, height: 820 },
    locale,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  for (const script of [fakeIpc].flat()) await context.addInitScript(script);
  const page = context.pages()[0] ?? (await context.newPage());
  // A page load parses the whole front-end, which on a busy two-core machine
  // can take longer than the short bounds checks set for their clicks; loads
  // keep this bound whatever a check sets with setDefaultTimeout.
  page.setDefaultNavigationTimeout(60000);
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  async function close() {
    await context.close();
    server.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }
  return { base, context, page, pageErrors, close };
}

/**
 * Waits until what the last step set moving has come to rest: dialogs opening
 * or closing, menus, a theme's colour transitions. First two frames, because
 * a transition begins only on the frame after its element is inserted; then
 * until no finite animation or transition runs (spinners run forever and are
 * not waited for); then two frames more, so that the end state is painted.
 * On a busy machine this waits as long as the page takes, on an idle one no
 * longer than it must, where a fixed pause was either too short or wasted.
 */
/**
 * For the checks that measure where things come to rest, not how they get
 * there: every transition and animation of the context's pages at zero length,
 * so that each tab, language and dialog is at rest at once and the many views
 * such a check takes cost their layout only.
 */
export function holdStill(context) {
  return context.addInitScript(() => {
    const still = () => {
      const style = document.createElement('style');
      style.textContent =
        '*, *::before, *::after { transition-duration: 0s !important; transition-delay: 0s !important; animation-duration: 0s !important; animation-delay: 0s !important; }';
      document.head.append(style);
    };
    if (document.head) still();
    else document.addEventListener('DOMContentLoaded', still, { once: true });
  });
}

export async function settle(page, timeout = 15000) {
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await frame();
  // The bound caps the wait like the fixed pause it replaces: a page still
  // moving after it is photographed or measured as it stands, and the check
  // that follows judges it.
  await page
    .waitForFunction(
      () => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
      null,
      { timeout, polling: 'raf' },
    )
    .catch(() => {});
  await frame();
}

// What every page opened by openSourcePage starts with: the application's
// styles, and the language and theme its `lang` and `theme` parameters name.
const SOURCE_PAGE_START = `
import '@quasar/extras/material-icons/material-icons.css';
import 'quasar/dist/quasar.css';
import '@/styles/palettes.css';
import '@/styles/global.css';
import '@/styles/app.css';
import i18n, { setLang } from '@/i18n';
import { applyTheme } from '@/theme/theme';

const params = new URLSearchParams(location.search);
setLang(params.get('lang') ?? 'en');
applyTheme(params.get('theme') ?? 'light');
`;

/**
 * A page of its own for a check that mounts a part of the front-end from its
 * sources (Vite serves them, so no build is needed), in Debian's chromium.
 * `entry` is the page's module; it follows SOURCE_PAGE_START, so `i18n`,
 * `setLang`, `applyTheme` and `params` are in its scope. The page is written
 * among the (ignored) artifacts as `<name>-harness`, so nothing of it ships.
 */
export async function openSourcePage({ name, entry, viewport }) {
  const dir = path.join(artifacts, `${name}-harness`);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'main.js'), SOURCE_PAGE_START + entry);
  fs.writeFileSync(
    path.join(dir, 'index.html'),
    `<!doctype html><html><head><meta charset="utf-8"></head><body><div id="root"></div><script type="module" src="./main.js"></script></body></html>`,
  );
  // Loaded here, not at the top: most checks open the built front-end and need no Vite.
  const { createServer } = await import('vite');
  const web = path.resolve(here, '../..');
  const server = await createServer({
    root: web,
    configFile: path.join(web, 'vite.config.ts'),
    logLevel: 'error',
    server: { port: 0, host: '127.0.0.1', hmr: false },
  });
  await server.listen();
  const base = `http://127.0.0.1:${server.httpServer.address().port}/${path.relative(web, dir)}/index.html`;
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
  });
  const page = await browser.newPage({ viewport });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  async function close() {
    await browser.close();
    await server.close();
  }
  return { base, browser, page, pageErrors, close };
}

const results = [];

// A failing check is reported and the run goes on with the next one.
export async function check(name, fn) {
  const started = performance.now();
  const took = () => `(${((performance.now() - started) / 1000).toFixed(1)} s)`;
  try {
    await fn();
    results.push([name, true]);
    console.log(`ok   ${name} ${took()}`);
  } catch (err) {
    results.push([name, false]);
    console.log(`FAIL ${name} ${took()}: ${err?.message ?? err}`);
  }
}

export function assert(cond, msg) {
  if (!cond) throw new Error(msg);
}

export function finish(figures) {
  console.log('figures:', JSON.stringify(figures, null, 2));
  const passed = results.filter((r) => r[1]).length;
  const failed = results.length - passed;
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}
