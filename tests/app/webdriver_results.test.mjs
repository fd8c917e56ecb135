// Whatever a script returns through the automation endpoint comes back
// unchanged, and the app survives it: member names the endpoint uses for its
// own bookkeeping ("pending", "value", "error"), "__proto__" members, deep
// nesting, large arrays, NUL and lone surrogates. Plain HTTP, so that no
// client library reshapes the answers.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { freeTcpPort, launchApp, startXvfb, tempHome, waitFor } from './lib/app.mjs';

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

const nested = (depth) => {
  let v = { leaf: true };
  for (let i = 0; i < depth; ++i) v = { pending: i, value: [v] };
  return JSON.stringify(v);
};

// JSON texts, built in the page with JSON.parse so that "__proto__" stays a
// member and escapes reach the page as they are written here.
const VALUES = [
  ['pending as a number', '{"pending":5}'],
  ['pending as text', '{"pending":"some text"}'],
  ['pending as every other type', '{"pending":null,"a":{"pending":true},"b":{"pending":[1,2]},"c":{"pending":{"x":1}},"d":{"pending":1.5}}'],
  ['value and error members', '{"value":{"value":null},"error":"no such element","message":7,"stacktrace":[]}'],
  ['only an error member', '{"error":{"error":"x"}}'],
  ['__proto__ members', '{"__proto__":{"polluted":1},"k":{"__proto__":[1,"a",null]},"n":{"__proto__":3}}'],
  ['marker-like text', '"p:1"'],
  ['failure-like text', '"e:{\\"error\\":\\"x\\"}"'],
  ['scalars', '[0,-1,1.25,1e300,true,false,null,"",{},[]]'],
  ['NUL and control characters', '"a\\u0000b\\u0001\\n\\t"'],
  ['lone surrogates', '["\\ud800","x\\udc00y","\\udbff\\udbff","ok \\ud83d\\ude00"]'],
  ['deep nesting', nested(300)],
  ['a large array', JSON.stringify(Array.from({ length: 100000 }, (_, i) => (i % 7 === 0 ? { pending: i } : i)))],
];

describe('automation endpoint script results', () => {
  const home = tempHome();
  let app;
  let base;
  let session;

  async function post(path, body) {
    const response = await fetch(`${base}${path}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    return { status: response.status, text: await response.text() };
  }

  async function alive(after) {
    assert.equal(app.child.exitCode, null, `the app ended after ${after}: ${app.stderr().slice(-2000)}`);
    assert.equal((await fetch(`${base}/status`)).status, 200, `status after ${after}`);
  }

  before(async () => {
    const port = await freeTcpPort();
    base = `http://127.0.0.1:${port}`;
    app = launchApp({ home, display: x.display, env: { BELVARIN_WEBDRIVER_PORT: String(port) } });
    await waitFor('endpoint', async () => (await fetch(`${base}/status`)).ok, 120000);
    const created = await post('/session', { capabilities: { alwaysMatch: { browserName: 'belvarin' } } });
    assert.equal(created.status, 200, created.text);
    session = JSON.parse(created.text).value.sessionId;
  });

  after(async () => {
    if (session) await fetch(`${base}/session/${session}`, { method: 'DELETE' }).catch(() => {});
    await app?.stop();
  });

  // The page builds the value from its JSON text; the answer's "value" must
  // be that same text, member order and escapes included.
  const SCRIPTS = [
    ['sync', 'sync', (t) => `return JSON.parse(${JSON.stringify(t)});`],
    ['promise', 'sync', (t) => `return new Promise((r) => setTimeout(() => r(JSON.parse(${JSON.stringify(t)})), 5));`],
    ['async callback', 'async', (t) => `const done = arguments[arguments.length - 1]; setTimeout(() => done(JSON.parse(${JSON.stringify(t)})), 5);`],
  ];

  for (const [label, text] of VALUES) {
    it(`returns ${label} unchanged`, async () => {
      for (const [how, kind, script] of SCRIPTS) {
        const answer = await post(`/session/${session}/execute/${kind}`, { script: script(text), args: [] });
        assert.equal(answer.status, 200, `${how}: ${answer.text.slice(0, 300)}`);
        const expected = `{"value":${JSON.stringify(JSON.parse(text))}}`;
        // Compare the texts: lone surrogates survive only as escapes.
        assert.equal(JSON.stringify(JSON.parse(answer.text)), expected, `${how}: ${answer.text.slice(0, 300)}`);
        await alive(`${label} (${how})`);
      }
    });
  }

  it('hands arguments with endpoint-like and __proto__ members to the script unchanged', async () => {
    const arg = JSON.parse('{"__proto__":{"a":1},"pending":2,"value":{"error":3}}');
    const answer = await post(`/session/${session}/execute/sync`, {
      script: 'const v = arguments[0]; return [Object.keys(v), Object.getPrototypeOf(v) === Object.prototype, v];',
      args: [arg],
    });
    assert.equal(answer.status, 200, answer.text);
    assert.equal(
      JSON.stringify(JSON.parse(answer.text).value),
      JSON.stringify([['__proto__', 'pending', 'value'], true, arg]),
    );
    await alive('arguments');
  });

  it('reports scripts that throw objects shaped like answers as script errors', async () => {
    for (const thrown of ['{ pending: 1 }', '{ error: 5, message: {} }', '"v:1"']) {
      const answer = await post(`/session/${session}/execute/sync`, { script: `throw ${thrown};`, args: [] });
      assert.equal(answer.status, 500, answer.text);
      assert.equal(JSON.parse(answer.text).value.error, 'javascript error', answer.text);
      await alive(`throw ${thrown}`);
    }
  });
});
