// JSON bodies with very many keys against the real app's two loopback HTTP
// services. Each is answered at once, whatever its width; while one is still
// arriving or being read, the automation endpoint's /status, a keyed
// browser-access call and the window itself go on answering. Times are
// printed as figures; the only bounds are generous hang guards.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { evaluate, freeTcpPort, launchApp, startXvfb, tempHome, waitFor, sleep } from './lib/app.mjs';
import { startByCommand } from './lib/browserService.mjs';

const WIDE = 80_000;
const HUGE = 1_000_000;
const HANG_GUARD_MS = 10_000;

// {"k0":0,"k1":0,...}: 80,000 keys make 869 KB, 1,000,000 make 11.9 MB.
const wideObject = (keys, prefix = 'k') => {
  const parts = new Array(keys);
  for (let i = 0; i < keys; ++i) parts[i] = `"${prefix}${i}":0`;
  return `{${parts.join(',')}}`;
};

// Sends a request in `pieces` parts `gapMs` apart; answers {status, body,
// sent, answered} with the times (ms, performance.now()) of the last byte
// sent and of the answer.
function request(port, head, body, { pieces = 1, gapMs = 0 } = {}) {
  return new Promise((resolve) => {
    const bytes = Buffer.from(`${head}Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`, 'latin1');
    let sent = null;
    const chunks = [];
    const socket = net.connect({ host: '127.0.0.1', port }, async () => {
      const size = Math.ceil(bytes.length / pieces);
      for (let at = 0; at < bytes.length && !socket.destroyed; at += size) {
        socket.write(bytes.subarray(at, at + size));
        if (at + size < bytes.length) await sleep(gapMs);
      }
      sent = performance.now();
    });
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', () => {});
    socket.on('close', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      const status = /^HTTP\/1\.1 (\d{3}) /.exec(text);
      resolve({ status: status ? Number(status[1]) : null, body: text.slice(text.indexOf('\r\n\r\n') + 4), sent: sent ?? performance.now(), answered: performance.now() });
    });
  });
}

const ms = (t) => `${Math.round(t)} ms`;

describe('wide JSON bodies', () => {
  let x;
  let app;
  let wdPort;
  let browserPort;
  let token;
  const figures = [];

  const wdHead = (path) => `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1:${wdPort}\r\nContent-Type: application/json\r\n`;
  const browserHead = (withKey) => `POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:${browserPort}\r\nContent-Type: application/json\r\n${withKey ? `Authorization: Bearer ${token}\r\n` : ''}`;
  const status = async () => {
    const t0 = performance.now();
    const a = await request(wdPort, `GET /status HTTP/1.1\r\nHost: 127.0.0.1:${wdPort}\r\n`, '');
    return { ...a, took: a.answered - t0 };
  };
  const keyedState = async () => {
    const t0 = performance.now();
    const a = await request(browserPort, browserHead(true), '{"method":"state"}');
    return { ...a, took: a.answered - t0 };
  };
  // The window's own thread: a script the page runs and answers through it.
  const windowAnswers = async () => {
    const t0 = performance.now();
    assert.equal(await evaluate(app, 'app://localhost/', '1 + 1'), 2);
    return performance.now() - t0;
  };

  before(async () => {
    x = await startXvfb();
    wdPort = await freeTcpPort();
    app = launchApp({ home: tempHome(), display: x.display, env: { BELVARIN_WEBDRIVER_PORT: String(wdPort) } });
    await waitFor('automation endpoint', async () => (await status()).status === 200, 120_000, 250);
    ({ port: browserPort, token } = await startByCommand(app));
    // The main window answers every call at once with the number of keys of its args.
    await evaluate(app, 'app://localhost/', `window.__BELVARIN_IPC__.listen('browser-request', (p) => {
      const keys = p.args && typeof p.args === 'object' ? Object.keys(p.args).length : 0;
      window.__BELVARIN_IPC__.invoke('complete_browser_request', { id: p.id, result: { ok: true, value: keys } });
    }).then(() => true)`);
  });
  after(async () => {
    for (const line of figures) console.log(line);
    await app?.stop();
    x?.stop();
  });

  it(`answers ${WIDE.toLocaleString('en')} keys on each endpoint at once, the window and the other calls answering meanwhile`, async () => {
    const wide = wideObject(WIDE);
    figures.push(`wide body: ${WIDE} keys, ${(Buffer.byteLength(wide) / 1000).toFixed(0)} KB`);
    const cases = [
      // 40,000 keys shared by every alternative and 40,000 of one alternative: the
      // capabilities are merged, and a session is made.
      ['automation /session', () => request(wdPort, wdHead('/session'),
        `{"capabilities":{"alwaysMatch":${wideObject(WIDE / 2, 'a')},"firstMatch":[${wideObject(WIDE / 2, 'f')}]}}`, { pieces: 8, gapMs: 150 }),
      (a) => { assert.equal(a.status, 200, a.body.slice(0, 300)); return JSON.parse(a.body).value.sessionId; }],
      ['browser access, keyed', () => request(browserPort, browserHead(true), `{"method":"state","args":${wide}}`, { pieces: 8, gapMs: 150 }),
        (a) => { assert.equal(a.status, 200, a.body.slice(0, 300)); assert.deepEqual(JSON.parse(a.body), { ok: true, value: WIDE }); }],
    ];
    for (const [name, send, check] of cases) {
      let done = false;
      const wideAnswer = send().then((a) => { done = true; return a; });
      // While the body is on its way and then read: the others are answered first.
      await sleep(200);
      const [s, k, w] = [await status(), await keyedState(), await windowAnswers()];
      assert.equal(s.status, 200);
      assert.equal(k.status, 200, k.body);
      assert.equal(done, false, `${name}: the wide body was answered before the calls made while it arrived`);
      const a = await wideAnswer;
      const sessionId = check(a);
      const took = a.answered - a.sent;
      figures.push(`${name}: answered ${ms(took)} after its last byte; meanwhile /status ${ms(s.took)}, keyed call ${ms(k.took)}, window ${ms(w)}`);
      assert.ok(took < HANG_GUARD_MS, `${name} took ${ms(took)}`);
      if (sessionId) {
        const gone = await request(wdPort, `DELETE /session/${sessionId} HTTP/1.1\r\nHost: 127.0.0.1:${wdPort}\r\n`, '');
        assert.equal(gone.status, 200);
      }
    }
    // Without the key, the head alone is answered: before the body has come.
    const t0 = performance.now();
    const refused = await request(browserPort, browserHead(false), `{"method":"state","args":${wide}}`, { pieces: 8, gapMs: 150 });
    assert.equal(refused.status, 403);
    figures.push(`browser access, no key: 403 ${ms(refused.answered - t0)} after its first byte (its body takes ${ms(7 * 150)} to send)`);
  });

  it('holds no keyed call behind three keyless wide bodies sent at once', async () => {
    const body = `{"method":"state","args":${wideObject(WIDE)}}`;
    const keyless = [1, 2, 3].map(() => request(browserPort, browserHead(false), body));
    const k = await keyedState();
    assert.equal(k.status, 200, k.body);
    for (const a of await Promise.all(keyless)) assert.equal(a.status, 403);
    figures.push(`three keyless ${WIDE}-key bodies at once: keyed call answered in ${ms(k.took)}`);
    assert.ok(k.took < HANG_GUARD_MS);
  });

  it('refuses a repeated key in an automation body, as browser access does', async () => {
    for (const body of ['{"capabilities":{},"capabilities":{}}', `{"capabilities":{"alwaysMatch":${wideObject(WIDE).slice(0, -1)},"k0":1}}}`]) {
      const a = await request(wdPort, wdHead('/session'), body);
      assert.equal(a.status, 400, a.body.slice(0, 300));
      const value = JSON.parse(a.body).value;
      assert.equal(value.error, 'invalid argument');
      assert.match(value.message, /duplicate field `(capabilities|k0)`/);
    }
    assert.equal((await status()).status, 200);
  });

  it(`refuses ${HUGE.toLocaleString('en')} keys on each endpoint from the head, the window answering`, async () => {
    const huge = wideObject(HUGE);
    figures.push(`huge body: ${HUGE} keys, ${(Buffer.byteLength(huge) / 1e6).toFixed(1)} MB`);
    for (const [name, send] of [
      ['automation /session', () => request(wdPort, wdHead('/session'), `{"capabilities":{"alwaysMatch":${huge}}}`)],
      ['browser access, keyed', () => request(browserPort, browserHead(true), `{"method":"state","args":${huge}}`)],
    ]) {
      const t0 = performance.now();
      const answer = send();
      const w = await windowAnswers();
      const s = await status();
      const a = await answer;
      assert.equal(a.status, 413, a.body.slice(0, 300));
      assert.equal(s.status, 200);
      figures.push(`${name}, ${HUGE} keys: 413 in ${ms(a.answered - t0)}; meanwhile /status ${ms(s.took)}, window ${ms(w)}`);
    }
    assert.equal(app.child.exitCode ?? app.child.signalCode, null, app.stderr().slice(-2000));
  });
});
