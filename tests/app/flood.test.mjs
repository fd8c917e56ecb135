// A device console pouring lines faster than the page can take them: the real
// app on a pseudo-terminal. Every line reaches the page once, in order and
// whole (CR LF never split into a record of its own), and commands keep
// answering promptly while the flood lasts.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import { evaluate, invoke, launchApp, ptyPair, sleep, startXvfb, tempHome, waitFor } from './lib/app.mjs';

// On a thread of its own: a full terminal blocks the writes, and that must
// not stop the test from talking to the page.
const writer = `
const { parentPort, workerData } = require('node:worker_threads');
const fs = require('node:fs');
const fd = fs.openSync(workerData.path, 'w');
const end = Date.now() + workerData.ms;
let seq = 0;
while (Date.now() < end) {
  let text = '';
  for (let i = 0; i < 64; i++) text += 'L' + (++seq) + ' ' + 'y'.repeat(seq % 23) + (seq % 5 === 0 ? ' 温度℃' : '') + '\\r\\n';
  fs.writeSync(fd, text);
}
parentPort.postMessage(seq);
`;
const flood = (path, ms) => new Promise((resolve, reject) => {
  const w = new Worker(writer, { eval: true, workerData: { path, ms } });
  w.once('message', resolve);
  w.once('error', reject);
});

const probe = `(async () => {
  const st = window.__flood = { got: 0, last: 0, bad: [], rtt: [], on: true };
  const utf8 = new TextDecoder();
  await window.__BELVARIN_IPC__.listen('transport_data', (p) => {
    if (p.direction !== 'rx') return;
    const bytes = new Uint8Array(p.hex.length / 2);
    for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(p.hex.slice(2 * i, 2 * i + 2), 16);
    const text = utf8.decode(bytes);
    const m = /^L(\\d+) y*( 温度℃)?\\r\\n$/.exec(text);
    const seq = m ? Number(m[1]) : -1;
    // The record's text comes through the batch as decoded text of its own:
    // it must say what its bytes say, multi-byte characters included.
    const shown = p.segments.map((g) => g.text).join('').replace(/[\\r\\n]/g, '');
    const whole = shown === text.replace(/[\\r\\n]/g, '') && (seq % 5 === 0) === shown.endsWith(' 温度℃');
    if ((seq !== st.last + 1 || !whole) && st.bad.length < 5) st.bad.push({ after: st.last, text, shown });
    if (seq > 0) st.last = seq;
    st.got++;
  });
  (async () => {
    while (st.on) {
      const t0 = performance.now();
      await window.__BELVARIN_IPC__.invoke('get_platform', {});
      st.rtt.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
  return true;
})()`;

describe('a flooding serial device', () => {
  let x, pty, app;
  // Floods the line for `ms`, waits until the page's probe (window[name]) has
  // counted every line, and stops the probe's command loop.
  async function floodAndCount(name, ms) {
    await sleep(300);
    const sent = await flood(pty.a, ms);
    const st = await waitFor('every line', async () => {
      const s = await evaluate(app, 'app://localhost/', `JSON.stringify(window.${name})`).then(JSON.parse);
      return s.got >= sent ? s : null;
    }, 120000, 200);
    await evaluate(app, 'app://localhost/', `window.${name}.on = false`);
    return { sent, st };
  }
  before(async () => {
    x = await startXvfb();
    pty = await ptyPair();
    app = launchApp({ home: tempHome(), display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: pty.b } });
    await waitFor('bridge', () => invoke(app, 'get_platform').then((r) => r.value === 'windows'), 120000, 250);
  });
  after(async () => {
    await app?.stop();
    pty?.stop();
    x?.stop();
  });

  it('delivers every line once, in order, and answers commands meanwhile', async () => {
    const config = { source: 0, serial: { port: pty.b, baud: 921600, data_bits: 8, stop_bits: 1, parity_bits: 0 }, bluetooth: null };
    assert.deepEqual(await invoke(app, 'transport_connect', { config }), { value: null });
    await evaluate(app, 'app://localhost/', probe);
    const { sent, st } = await floodAndCount('__flood', 4000);
    assert.deepEqual(st.bad, []);
    assert.equal(st.got, sent);
    assert.equal(st.last, sent);
    // Before batching and backpressure, answers waited behind seconds of
    // queued events; now they wait behind at most a batch or two.
    const sorted = [...st.rtt].sort((a, b) => a - b);
    assert.ok(sorted.length >= 10, `round trips: ${sorted.length}`);
    assert.ok(sorted[Math.floor(sorted.length / 2)] < 250, `median round trip ${sorted[Math.floor(sorted.length / 2)]} ms`);
    // Each batch's body is handed out once, to the page it was offered to.
    const refetch = await evaluate(app, 'app://localhost/', `Promise.all(['1', '2', 'x', '99999999'].map((key) => new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', '/__ipc/batch/' + key);
      xhr.onload = () => resolve('served ' + xhr.responseText.length);
      xhr.onerror = () => resolve('refused');
      xhr.send();
    })))`);
    assert.deepEqual(refetch, ['refused', 'refused', 'refused', 'refused']);
    assert.deepEqual(await invoke(app, 'transport_disconnect', {}), { value: null });
  });

  it('hands a backlog to a slow listener a few events at a time, so commands are answered between them', async () => {
    const config = { source: 0, serial: { port: pty.b, baud: 921600, data_bits: 8, stop_bits: 1, parity_bits: 0 }, bluetooth: null };
    assert.deepEqual(await invoke(app, 'transport_connect', { config }), { value: null });
    // A listener that costs a tenth of a millisecond an event keeps the
    // events queued, so full batches of thousands come. Events handed on in
    // one task of the page run with no microtask between them: a run counts
    // how many one task held, and only between tasks can an answer come in.
    // A command sent meanwhile counts the events handed on while it waited.
    await evaluate(app, 'app://localhost/', `(async () => {
      const st = window.__slow = { got: 0, run: 0, longest: 0, inTask: false, waits: [], on: true };
      await window.__BELVARIN_IPC__.listen('transport_data', (p) => {
        if (p.direction !== 'rx') return;
        if (!st.inTask) { st.inTask = true; st.run = 0; queueMicrotask(() => { st.inTask = false; }); }
        st.longest = Math.max(st.longest, ++st.run);
        st.got++;
        const until = performance.now() + 0.1;
        while (performance.now() < until);
      });
      (async () => {
        while (st.on) {
          const before = st.got;
          await window.__BELVARIN_IPC__.invoke('get_platform', {});
          if (st.got > 0) st.waits.push(st.got - before);
          await new Promise((r) => setTimeout(r, 20));
        }
      })();
      return true;
    })()`);
    const { sent, st } = await floodAndCount('__slow', 300);
    assert.equal(st.got, sent);
    assert.ok(sent > 5000, `lines sent: ${sent}`);
    // Some milliseconds' worth of events a task, not a whole batch of thousands.
    assert.ok(st.longest < 500, `events handed on in one task: ${st.longest}`);
    // A waiting command's answer comes after a couple of milliseconds of events.
    const waits = [...st.waits].sort((a, b) => a - b);
    assert.ok(waits.length >= 10, `commands answered: ${waits.length}`);
    assert.ok(waits[Math.floor(waits.length / 2)] < 300, `events handed on while a command waited: ${waits.join(' ')}`);
    assert.deepEqual(await invoke(app, 'transport_disconnect', {}), { value: null });
  });
});
