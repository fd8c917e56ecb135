// Local clients that send what no well-behaved client would, against the real
// app's two loopback HTTP services: the automation endpoint and browser
// access. A body nested 100,000 levels deep, two thousand connections that
// never finish their request, bare LF line ends, TLS bytes and a repeated
// argument are each refused or dropped, and the app goes on answering.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { evaluate, freeTcpPort, launchApp, startXvfb, tempHome, waitFor } from './lib/app.mjs';
import { startByCommand } from './lib/browserService.mjs';

const DEEP = 100_000;
const HALF_OPEN = 2000;

// One request on its own connection: {status, body} once the service has answered and closed.
function exchange(port, bytes) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => socket.write(bytes));
    const chunks = [];
    socket.on('data', (d) => chunks.push(d));
    // A service that closes on a request it did not read to the end may reset the connection.
    socket.on('error', () => {});
    socket.on('close', () => {
      const text = Buffer.concat(chunks).toString('latin1');
      const status = /^HTTP\/1\.1 (\d{3}) /.exec(text);
      resolve({ status: status ? Number(status[1]) : null, body: text.slice(text.indexOf('\r\n\r\n') + 4) });
    });
  });
}

function post(port, path, body, headers = {}) {
  const head = Object.entries({ Host: `127.0.0.1:${port}`, 'Content-Type': 'application/json', ...headers })
    .map(([k, v]) => `${k}: ${v}\r\n`).join('');
  return exchange(port, `POST ${path} HTTP/1.1\r\n${head}Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`);
}

const get = (port, path) => exchange(port, `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`);

// Opens `count` connections that each send the start of a request line and
// nothing more; answers once every one of them has been closed by the
// service, with what each received first (a status, or nothing).
async function halfOpenFlood(port, count, whileHeld) {
  const firstStatus = [];
  const closed = [];
  for (let i = 0; i < count; ++i) {
    closed.push(new Promise((resolve) => {
      const socket = net.connect({ host: '127.0.0.1', port }, () => socket.write('GET / HTT'));
      let text = '';
      socket.on('data', (d) => { text += d.toString('latin1'); });
      socket.on('error', () => {});
      socket.on('close', () => {
        firstStatus.push(/^HTTP\/1\.1 (\d{3}) /.exec(text)?.[1] ?? 'none');
        resolve();
      });
    }));
  }
  await whileHeld?.();
  // Generous: a loaded machine may be slow to reach every connection.
  let timer;
  const gaveUp = new Promise((resolve) => { timer = setTimeout(() => resolve(false), 120_000); });
  const allClosed = await Promise.race([Promise.all(closed).then(() => true), gaveUp]);
  clearTimeout(timer);
  assert.ok(allClosed, `${count - firstStatus.length} of ${count} connections still open`);
  const tally = {};
  for (const s of firstStatus) tally[s] = (tally[s] ?? 0) + 1;
  return tally;
}

describe('hostile local clients', () => {
  let x;
  let app;
  let wdPort;
  let browserPort;
  let token;

  before(async () => {
    x = await startXvfb();
    wdPort = await freeTcpPort();
    app = launchApp({ home: tempHome(), display: x.display, env: { BELVARIN_WEBDRIVER_PORT: String(wdPort) } });
    await waitFor('automation endpoint', async () => (await get(wdPort, '/status')).status === 200, 120_000, 250);
    ({ port: browserPort, token } = await startByCommand(app));
    // The main window answers "state" at once, as its bridge does.
    await evaluate(app, 'app://localhost/', `window.__BELVARIN_IPC__.listen('browser-request', (p) => {
      if (p.method === 'state') window.__BELVARIN_IPC__.invoke('complete_browser_request', { id: p.id, result: { ok: true, value: 'alive' } });
    }).then(() => true)`);
  });
  after(async () => {
    await app?.stop();
    x?.stop();
  });

  const stateCall = () => post(browserPort, '/api/call', '{"method":"state"}', { Authorization: `Bearer ${token}` });
  const running = () => assert.equal(app.child.exitCode ?? app.child.signalCode, null, `the app ended:\n${app.stderr().slice(-2000)}`);

  it('refuses a body nested 100,000 levels deep with 400 (browser access: 403 without a key), and answers afterwards', async () => {
    const deep = '['.repeat(DEEP) + ']'.repeat(DEEP);
    const session = await post(wdPort, '/session', `{"capabilities":${deep}}`);
    assert.equal(session.status, 400, session.body);
    assert.equal(JSON.parse(session.body).value.error, 'invalid argument');
    const call = await post(browserPort, '/api/call', `{"method":"state","args":${deep}}`, { Authorization: `Bearer ${token}` });
    assert.equal(call.status, 400, call.body);
    assert.match(call.body, /^Failed to parse the request body as JSON/);
    // Without the key the body is never parsed.
    assert.equal((await post(browserPort, '/api/call', `{"method":"state","args":${deep}}`)).status, 403);

    running();
    assert.equal((await get(wdPort, '/status')).status, 200);
    const state = await stateCall();
    assert.equal(state.status, 200, state.body);
    assert.deepEqual(JSON.parse(state.body), { ok: true, value: 'alive' });
  });

  it('refuses bare LF line ends and TLS bytes at once instead of holding them', async () => {
    const clientHello = Buffer.concat([Buffer.from('16030100c8010000c40303', 'hex'), Buffer.alloc(64, 7)]);
    const cases = [
      ['bare LF', (port) => `GET /status HTTP/1.1\nHost: 127.0.0.1:${port}\n\n`],
      ['bare LF after a CR LF request line', (port) => `GET /status HTTP/1.1\r\nHost: 127.0.0.1:${port}\n\n`],
      ['TLS client hello', () => clientHello],
    ];
    for (const port of [wdPort, browserPort]) {
      for (const [name, bytes] of cases) {
        const answer = await exchange(port, bytes(port));
        assert.equal(answer.status, 400, `${name} on ${port === wdPort ? 'automation' : 'browser access'}`);
      }
    }
    running();
  });

  it('refuses two different Content-Length values and whitespace before a colon with 400 on both services', async () => {
    const body = '{"method":"state"}';
    const cases = [
      ['two lengths that differ', (port) => `POST /session HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\nContent-Length: 2\r\nConnection: close\r\n\r\n${body}`],
      ['a space before the colon', (port) => `GET /status HTTP/1.1\r\nHost : 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`],
    ];
    for (const port of [wdPort, browserPort]) {
      for (const [name, bytes] of cases) {
        const answer = await exchange(port, bytes(port));
        assert.equal(answer.status, 400, `${name} on ${port === wdPort ? 'automation' : 'browser access'}`);
      }
    }
    running();
  });

  it('refuses a repeated argument anywhere in a browser call', async () => {
    const cases = [
      '{"method":"native","args":{"command":"start_modbus_server","args":{"port":502,"port":503}}}',
      '{"method":"store","args":{"action":"a","action":"b"}}',
    ];
    for (const body of cases) {
      const answer = await post(browserPort, '/api/call', body, { Authorization: `Bearer ${token}` });
      assert.equal(answer.status, 422, body);
      assert.match(answer.body, /duplicate field `(port|action)`$/);
    }
  });

  for (const [name, port, normal] of [
    ['automation endpoint', () => wdPort, async () => (await get(wdPort, '/status')).status],
    ['browser access', () => browserPort, async () => (await stateCall()).status],
  ]) {
    it(`drops ${HALF_OPEN} connections that never finish their request on the ${name}, and serves a normal one after`, async () => {
      const tally = await halfOpenFlood(port(), HALF_OPEN, async () => {
        // The desktop goes on while the connections are held.
        assert.equal(await evaluate(app, 'app://localhost/', '1 + 1'), 2);
      });
      // Past the cap a connection hears why at once; the held ones are let go unanswered or with 408.
      assert.ok((tally['503'] ?? 0) > 0, JSON.stringify(tally));
      assert.deepEqual(Object.keys(tally).filter((s) => !['503', '408', 'none'].includes(s)), [], JSON.stringify(tally));
      running();
      assert.equal(await waitFor('a normal request served', async () => ((await normal()) === 200 ? 200 : null), 30_000, 250), 200);
    });
  }
});
