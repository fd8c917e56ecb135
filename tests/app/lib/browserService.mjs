import assert from 'node:assert/strict';
import { invoke } from './app.mjs';

// Starts browser access through the page's own IPC; answers the service's
// port and session key.
export async function startByCommand(app) {
  const started = await invoke(app, 'start_browser_service');
  assert.ok(started.value?.running, JSON.stringify(started));
  const [, port, token] = /^http:\/\/127\.0\.0\.1:(\d+)\/#([0-9a-f]{64})$/.exec(started.value.url);
  return { port: Number(port), token };
}

// The desktop page's steps to switch browser access on: the title bar's menu,
// its browser-access entry, the toggle; answers the service's address (or null).
// A script for `evaluate`, shared by the whole-app tests and the benchmark.
export const START_BROWSER_SERVICE = `(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 100 && !document.querySelector('.bar-menu-btn--menu'); i++) await sleep(100);
  document.querySelector('.bar-menu-btn--menu').click();
  let entry;
  for (let i = 0; i < 50 && !entry; i++) {
    await sleep(100);
    entry = document.querySelector('.bar-popover [data-menu-id="browser-access"]');
  }
  entry.click();
  let toggle;
  for (let i = 0; i < 50 && !toggle; i++) { await sleep(100); toggle = document.querySelector('.browser-service-card .q-toggle'); }
  toggle.click();
  for (let i = 0; i < 100; i++) {
    await sleep(100);
    const text = document.querySelector('.browser-service-card .bs-url-text')?.textContent;
    if (text) return text;
  }
  return null;
})()`;
