// Browser access against the real app: the service is started through the
// page's IPC bridge, then every status of its two routes is asked for with
// curl (which sends exactly the Host, Origin and Authorization headers we
// give it). A stand-in listener in the main window answers "state" calls the
// way the window's bridge does and leaves other calls waiting, so the relay's
// time-out and the permit it keeps can be seen.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { evaluate, invoke, launchApp, startXvfb, tempHome, waitFor } from './lib/app.mjs';

const run = promisify(execFile);
const RELAY_TIMEOUT_MS = 2000;

// One curl request; answers {status, body}.
async function curl(args) {
  // A refused connection makes curl fail; its status line then reads 000.
  const { stdout } = await run('curl', ['-s', '-o', '-', '-w', '\n%{http_code}', '--max-time', '20', ...args], {
    maxBuffer: 8 * 1024 * 1024,
  }).catch((error) => ({ stdout: error.stdout ?? '\n000' }));
  const cut = stdout.lastIndexOf('\n');
  return { status: Number(stdout.slice(cut + 1)), body: stdout.slice(0, cut) };
}

// A body one byte over the 1 MiB limit, from a file: too long for an argument list.
function bigBody() {
  const file = path.join(os.tmpdir(), `belvarin-big-body-${process.pid}.json`);
  writeFileSync(file, `"${'a'.repeat(1024 * 1024 - 1)}"`);
  return file;
}

describe('browser access service', () => {
  let x;
  let app;
  let url;
  let address;
  let token;

  const call = (body, { auth = `Bearer ${token}`, host = address, origin, type = 'application/json' } = {}) => [
    '-X', 'POST', `http://${address}/api/call`, '-H', `Host: ${host}`, '-H', `Content-Type: ${type}`,
    ...(auth === null ? [] : ['-H', `Authorization: ${auth}`]), ...(origin ? ['-H', `Origin: ${origin}`] : []),
    '--data-binary', body,
  ];
  const get = (path, { host = address, method = 'GET' } = {}) => [
    '-X', method, ...(method === 'HEAD' ? ['-I'] : []), '--path-as-is', '-H', `Host: ${host}`, `http://${address}${path}`,
  ];

  before(async () => {
    x = await startXvfb();
    app = launchApp({ home: tempHome(), display: x.display, env: { BELVARIN_TEST_BROWSER_CALL_TIMEOUT_MS: String(RELAY_TIMEOUT_MS) } });
    const status = await invoke(app, 'browser_service_status');
    assert.deepEqual(status.value, { running: false, url: null });
    const started = await invoke(app, 'start_browser_service');
    assert.ok(started.value?.running, JSON.stringify(started));
    url = started.value.url;
    [, address, token] = /^http:\/\/(127\.0\.0\.1:\d+)\/#([0-9a-f]{64})$/.exec(url);
    // The main window answers "state" at once and leaves everything else waiting.
    await evaluate(app, 'app://localhost/', `window.__BELVARIN_IPC__.listen('browser-request', (p) => {
      (window.__relayed ||= []).push(p);
      if (p.method === 'state') window.__BELVARIN_IPC__.invoke('complete_browser_request', { id: p.id, result: { ok: true, value: { cursor: p.args?.cursor ?? null } } });
    }).then(() => true)`);
  });
  after(async () => {
    await app?.stop();
    x?.stop();
  });

  it('answers the status matrix of the call route', async () => {
    const port = address.split(':')[1];
    const cases = [
      ['right token', call('{"method":"state","args":{"cursor":3}}'), 200, '{"ok":true,"value":{"cursor":3}}'],
      ['same origin', call('{"method":"state"}', { origin: `http://${address}` }), 200],
      ['missing token', call('{"method":"state"}', { auth: null }), 403, ''],
      ['lower-case bearer', call('{"method":"state"}', { auth: `bearer ${token}` }), 403],
      ['wrong token', call('{"method":"state"}', { auth: `Bearer ${'0'.repeat(64)}` }), 403],
      ['malformed token', call('{"method":"state"}', { auth: `Bearer ${token.slice(0, 32)}é${token.slice(32)}` }), 403],
      ['foreign host', call('{"method":"state"}', { host: `localhost:${port}` }), 403],
      ['foreign origin', call('{"method":"state"}', { origin: `http://localhost:${port}` }), 403],
      ['wrong method', ['-X', 'GET', `http://${address}/api/call`], 405],
      ['wrong media type', call('{"method":"state"}', { type: 'text/plain', auth: null }), 415,
        'Expected request with `Content-Type: application/json`'],
      ['not JSON', call('{"method":'), 400],
      ['not a call', call('{"method":"state","x":1}'), 422],
      ['oversized body', call(`@${bigBody()}`), 413, 'Failed to buffer the request body: length limit exceeded'],
    ];
    for (const [what, args, status, body] of cases) {
      const answer = await curl(args);
      assert.equal(answer.status, status, `${what}: ${answer.body}`);
      if (body !== undefined) assert.equal(answer.body, body, what);
    }
  });

  it('keeps the permit of a timed-out call until the window completes it', async () => {
    const before = await evaluate(app, 'app://localhost/', '(window.__relayed || []).length');
    const timedOut = await curl(call('{"method":"store","args":{"action":"readAll"}}'));
    assert.equal(timedOut.status, 504);
    assert.equal(timedOut.body, '');
    const busy = await curl(call('{"method":"native","args":{"command":"get_platform"}}'));
    assert.deepEqual(busy, { status: 409, body: 'Another browser operation is still running' });
    assert.equal((await curl(call('{"method":"state"}'))).status, 200, 'polling gets through');

    const id = await evaluate(app, 'app://localhost/', `window.__relayed[${before}].id`);
    await invoke(app, 'complete_browser_request', { id, result: { ok: true, value: 'late' } });
    const next = curl(call('{"method":"native","args":{"command":"get_platform"}}'));
    const relayed = await waitFor('relayed call', () => evaluate(app, 'app://localhost/',
      `(window.__relayed || []).findLast((p) => p.method === 'native')?.id ?? null`));
    await invoke(app, 'complete_browser_request', { id: relayed, result: { ok: false, error: 'Unsupported browser command' } });
    assert.deepEqual(await next, { status: 200, body: '{"ok":false,"error":"Unsupported browser command"}' });
  });

  it('serves the page and allowed assets only', async () => {
    for (const path of ['/', '/home', '/desktop/serial-config', '/browser.html']) {
      const answer = await curl(get(path));
      assert.equal(answer.status, 200, path);
      assert.match(answer.body, /data-belvarin-browser/, path);
    }
    const cases = [
      ['/index.html', 404], ['/waiting.html', 404], ['/assets/missing.js', 404], ['/a%2e%2e/x.js', 404],
      ['/assets/../browser.html', 404], ['/desktop/x.js', 404],
    ];
    for (const [path, status] of cases) assert.equal((await curl(get(path))).status, status, path);
    assert.equal((await curl(get('/', { host: 'localhost' }))).status, 403);
    assert.equal((await curl(get('/', { method: 'HEAD' }))).status, 405);
  });

  it('answers a waiting call when the service stops, then refuses the old address', async () => {
    const waiting = curl(call('{"method":"store","args":{"action":"writeConfig"}}'));
    await waitFor('relayed write', () => evaluate(app, 'app://localhost/',
      `(window.__relayed || []).some((p) => p.args?.action === 'writeConfig')`));
    const stopped = await invoke(app, 'stop_browser_service');
    assert.deepEqual(stopped.value, { running: false, url: null });
    assert.deepEqual(await waiting, { status: 200, body: '{"ok":false,"error":"Browser service stopped"}' });
    assert.equal((await curl(call('{"method":"state"}'))).status, 0, 'nothing listens on the old port');

    const again = await invoke(app, 'start_browser_service');
    assert.notEqual(again.value.url, url);
    const [, newAddress] = /^http:\/\/([^/]+)\//.exec(again.value.url);
    const old = await curl(['-X', 'POST', `http://${newAddress}/api/call`, '-H', 'Content-Type: application/json',
      '-H', `Authorization: Bearer ${token}`, '--data-binary', '{"method":"state"}']);
    assert.equal(old.status, 403, 'the first session\'s token is refused');
  });
});
