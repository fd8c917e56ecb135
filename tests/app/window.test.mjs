// The front-end shell in the real app: the start-up handshake (the splash
// until the interface has restored its size) and the window size surviving
// a restart.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { appState, evaluate, launchApp, startXvfb, tempHome, waitFor, windowState, windowStates } from './lib/app.mjs';

const MAIN = 'app://localhost/';
let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

async function closeGracefully(app) {
  // The page goes away with its window, possibly before the script's answer.
  await evaluate(app, MAIN, "window.__BELVARIN_IPC__.invoke('plugin:window|close', { label: 'main' }); true")
    .catch((e) => { if (!/went away/.test(e.message)) throw e; });
  const { code } = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r({ code: 'timeout' }), 20000))]);
  return code;
}

function commandLine(pid) {
  if (!pid) return '(no process id on the window)';
  try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ').trim(); } catch { return '(gone)'; }
}

// From launch to the interface window being mapped; the splash must be the
// only visible window until then.
async function startAndWatch(home) {
  const launchedAt = Date.now();
  const app = launchApp({ home, display: x.display });
  let splashSeen = false;
  // What the watch saw, each change once with its time, so that a missed
  // splash says whether it never showed, showed late, or went unseen.
  const seen = [];
  const watched = () => seen.map((s) => `${s.at} ms: ${s.now}`).join('; ');
  await waitFor('main shown', () => {
    // Only this app's windows count: a window of another program on the same
    // display must neither stand in for the interface nor hide the splash.
    const mains = windowStates(x.display, 'Belvarin');
    const main = mains.find((w) => w.pid === app.child.pid);
    const splash = windowState(x.display, 'waiting_window', app.child.pid);
    const foreign = mains.filter((w) => w.pid !== app.child.pid)
      .map((w) => ` (another program's window, pid ${w.pid} ${commandLine(w.pid)}, ${w.state})`);
    const now = `splash ${splash?.state ?? 'none'}, main ${main?.state ?? 'none'}${foreign.join('')}`;
    if (seen.at(-1)?.now !== now) seen.push({ at: Date.now() - launchedAt, now });
    if (splash?.state === 'IsViewable' && main?.state !== 'IsViewable') splashSeen = true;
    return main?.state === 'IsViewable';
  }, 120000, 20).catch((e) => {
    // A start that never comes up says what the watch saw and how the app stood.
    throw new Error(`${e.message}; seen: ${watched()}; ${appState(app)}`);
  });
  return { app, splashSeen, watched: watched(), shownAfterMs: Date.now() - launchedAt };
}

describe('start-up handshake and window size', () => {
  const home = tempHome();

  it('shows the splash first, then the interface, and keeps a resized window across a restart', async () => {
    const first = await startAndWatch(home);
    try {
      assert.ok(first.splashSeen, `the splash is shown while the interface restores its size; seen: ${first.watched}`);
      await waitFor('splash closed', () => windowState(x.display, 'waiting_window', first.app.child.pid) === null, 60000);
      // The user resizes the window: the front-end stores the new size.
      await evaluate(first.app, MAIN,
        "window.__BELVARIN_IPC__.invoke('plugin:window|set_size', { label: 'main', value: { Logical: { width: 1010, height: 765 } } })");
      await waitFor('size stored', async () => {
        const stored = await evaluate(first.app, MAIN, "JSON.stringify(Object.entries(localStorage).filter(([k, v]) => v.includes('1010')))");
        return JSON.parse(stored).length > 0;
      }, 10000, 100);
      assert.equal(await closeGracefully(first.app), 0);
    } finally {
      await first.app.stop();
    }

    const second = await startAndWatch(home);
    try {
      const main = await waitFor('restored size', () => {
        const m = windowState(x.display, 'Belvarin', second.app.child.pid);
        return m?.width === 1010 && m?.height === 765 ? m : null;
      }, 15000, 50);
      assert.equal(main.width, 1010);
      // Informational only: the first start waits for the splash animation, later ones do not.
      console.log(`main shown after ${first.shownAfterMs} ms on the first start, ${second.shownAfterMs} ms on the second; first start seen: ${first.watched}`);
    } finally {
      await second.app.stop();
    }
  });
});
