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

// fakeIpc runs in the page before any page script, so it must not use
// anything from this module's scope.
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
  await context.addInitScript(fakeIpc);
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
