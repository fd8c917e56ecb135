// The desktop shell as the user meets it: the two declared windows at start,
// the two origins' separate and lasting local storage, and the app origin as
// the only place where the page bridge exists.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { evaluate, invoke, launchApp, repoRoot, startXvfb, tempHome, waitFor, windowState } from './lib/app.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const WebSocket = require('ws');

const MAIN = 'app://localhost/';
const SPLASH = 'apps://localhost/';

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

// Closes main through the shell's own window service, so the web view's
// profile is written out as on a user's close.
async function closeGracefully(app) {
  await waitFor('main shown', () => windowState(x.display, 'Belvarin')?.state === 'IsViewable', 120000);
  // The page goes away with its window: nothing waits for the answer.
  // The page goes away with its window, possibly before the script's answer.
  await evaluate(app, MAIN, "window.__BELVARIN_IPC__.invoke('plugin:window|close', { label: 'main' }); true")
    .catch((e) => { if (!/went away/.test(e.message)) throw e; });
  const { code } = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r({ code: 'timeout' }), 20000))]);
  return code;
}

// A DevTools session on one page, for what the helpers do not cover.
async function session(app, urlPrefix) {
  const target = await waitFor(`page ${urlPrefix}`, async () => {
    const list = await (await fetch(`http://127.0.0.1:${app.devtoolsPort}/json`)).json();
    return list.find((t) => t.type === 'page' && t.url.startsWith(urlPrefix));
  }, 30000);
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  let nextId = 1;
  const pending = new Map();
  const events = [];
  ws.on('message', (m) => {
    const msg = JSON.parse(m.toString());
    if (msg.id && pending.has(msg.id)) { pending.get(msg.id)(msg); pending.delete(msg.id); } else events.push(msg);
  });
  const send = (method, params = {}) => new Promise((resolve) => {
    const id = nextId++;
    pending.set(id, resolve);
    ws.send(JSON.stringify({ id, method, params }));
  });
  return { send, events, close: () => ws.close() };
}

describe('first start', () => {
  it('shows only the centred 300 x 100 splash, with main created hidden', async () => {
    const home = tempHome();
    const app = launchApp({ home, display: x.display });
    try {
      const splash = await waitFor('splash shown', () => {
        const s = windowState(x.display, 'waiting_window');
        return s?.state === 'IsViewable' ? s : null;
      }, 30000, 20);
      const main = windowState(x.display, 'Belvarin');
      assert.notEqual(main?.state, 'IsViewable');
      assert.equal(splash.width, 300);
      assert.equal(splash.height, 100);
      // The private display is 1600 x 1000 without a task bar.
      assert.equal(splash.x, (1600 - 300) / 2);
      assert.equal(splash.y, (1000 - 100) / 2);
    } finally {
      await app.stop();
    }
  });
});

describe('local storage', () => {
  const home = tempHome();

  it('is separate for the two origins', async () => {
    const app = launchApp({ home, display: x.display });
    try {
      // The splash page exists only until main is shown: ask it first. Its
      // target is listed under its address before that document has
      // replaced the first blank one, which has no storage: wait for its origin.
      await waitFor('splash document', () => evaluate(app, SPLASH, "location.origin === 'apps://localhost'").catch(() => false), 30000, 50);
      const splashSees = await evaluate(app, SPLASH, `(() => {
        const seen = localStorage.getItem('probe');
        localStorage.setItem('probe', 'splash');
        return { seen, origin: location.origin };
      })()`);
      assert.deepEqual(splashSees, { seen: null, origin: 'apps://localhost' });
      await waitFor('main document', () => evaluate(app, MAIN, "location.origin === 'app://localhost'").catch(() => false), 60000, 50);
      const mainSees = await evaluate(app, MAIN, `(() => {
        const seen = localStorage.getItem('probe');
        localStorage.setItem('probe', 'main');
        return { seen, origin: location.origin };
      })()`);
      assert.deepEqual(mainSees, { seen: null, origin: 'app://localhost' });
      assert.equal(await closeGracefully(app), 0);
    } finally {
      await app.stop();
    }
  });

  it('survives a restart', async () => {
    const app = launchApp({ home, display: x.display });
    try {
      await waitFor('main shown', () => windowState(x.display, 'Belvarin')?.state === 'IsViewable', 120000);
      assert.equal(await evaluate(app, MAIN, "localStorage.getItem('probe')"), 'main');
    } finally {
      await app.stop();
    }
  });
});

describe('the app origin', () => {
  let server;
  let requests = 0;
  let port;
  before(async () => {
    server = http.createServer((req, res) => {
      requests += 1;
      res.end('<html><body>elsewhere</body></html>');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;
  });
  after(() => server?.close());

  it('keeps the view at home and gives other origins no bridge', async () => {
    const home = tempHome();
    const bin = tempHome('belvarin-bin-');
    const opened = path.join(bin, 'opened.txt');
    // The system handler for links: records what it is given.
    fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$@" >> "${opened}"\n`, { mode: 0o755 });
    const app = launchApp({ home, display: x.display, env: { PATH: `${bin}:${process.env.PATH}` } });
    try {
      await waitFor('main shown', () => windowState(x.display, 'Belvarin')?.state === 'IsViewable', 120000);
      // The window can be mapped while its page is still loading on a busy machine.
      await waitFor('main page bridge', async () => (await evaluate(app, MAIN, 'typeof window.__BELVARIN_IPC__')) === 'object', 30000, 200);

      // Scripted navigation elsewhere is refused; the server never hears of it.
      await evaluate(app, MAIN, `location.href = 'http://127.0.0.1:${port}/'; true`);
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(await evaluate(app, MAIN, 'location.origin'), 'app://localhost');
      assert.equal(requests, 0);

      // A frame of the other app origin inside main: no bridge, no transport.
      const s = await session(app, MAIN);
      try {
        await s.send('Runtime.enable');
        await evaluate(app, MAIN, `new Promise((resolve) => {
          const f = document.createElement('iframe');
          f.src = 'apps://localhost/waiting.html';
          f.onload = () => resolve(true);
          document.body.appendChild(f);
        })`);
        const context = await waitFor('frame context', () => s.events.find((e) =>
          e.method === 'Runtime.executionContextCreated' && e.params.context.origin === 'apps://localhost')?.params.context, 10000);
        const probe = await s.send('Runtime.evaluate', {
          contextId: context.id, returnByValue: true,
          expression: "[typeof window.__BELVARIN_IPC__, typeof window.qt]",
        });
        assert.deepEqual(probe.result.result.value, ['undefined', 'undefined']);
      } finally {
        s.close();
      }

      // The opener's link rule: a new-window web link goes to the system handler.
      await evaluate(app, MAIN, `(() => {
        const a = document.createElement('a');
        a.href = 'https://example.com/help?x=1';
        a.target = '_blank';
        a.textContent = 'help';
        document.body.appendChild(a);
        a.click();
        a.remove();
        return true;
      })()`);
      await waitFor('system handler called', () => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').includes('https://example.com/help?x=1'), 10000);
      assert.equal(await evaluate(app, MAIN, 'location.origin'), 'app://localhost');
      assert.equal(requests, 0);

      // Service commands answer the main window; the splash page is gone by now.
      assert.deepEqual(await invoke(app, 'plugin:app|name'), { value: 'Belvarin' });
      assert.deepEqual(await invoke(app, 'plugin:window|center'), { error: 'Command plugin:window|center not allowed by ACL' });
      const size = await invoke(app, 'plugin:window|inner_size', { label: 'main' });
      assert.ok(size.value.width >= 960 && size.value.height >= 720, JSON.stringify(size));
    } finally {
      await app.stop();
    }
  });
});
