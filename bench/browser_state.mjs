// Round trip of the browser page's "state" poll against the real app: the
// service switched on in the main window, then N calls over HTTP with an empty
// serial log and with 2,000 records in the desktop's serial store. Prints the
// figures (time per call and snapshot size); asserts nothing.
//   BELVARIN_EXE=build/src/belvarin NODE_PATH=web/node_modules node bench/browser_state.mjs
import { evaluate, launchApp, sleep, startXvfb, tempHome, waitFor } from '../tests/app/lib/app.mjs';
import { START_BROWSER_SERVICE } from '../tests/app/lib/browserService.mjs';

const MAIN = 'app://localhost/';
const CALLS = Number(process.env.STATE_CALLS || 200);

const startService = START_BROWSER_SERVICE;

// Records shaped as the terminal keeps them: a 30-byte frame each, with its text column.
const fillLog = (count) => `(() => {
  const serial = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('serial');
  const hex = '55 AA 01 10 00 20 '.repeat(5).trim();
  serial.logs = Array.from({ length: ${count} }, (_, i) => ({
    id: i + 1, time: '2026-12-16 12:00:00.000', direction: i % 2 ? 'rx' : 'tx', hex, ascii: 'U.... '.repeat(5),
  }));
  return serial.logs.length;
})()`;

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

const x = await startXvfb();
const app = launchApp({ home: tempHome(), display: x.display });
const figures = {};
try {
  await waitFor('main page', () => evaluate(app, MAIN, "localStorage.setItem('startup_animation_done', 'true'); location.replace('/home'); true"), 60000, 500);
  await sleep(3000);
  const url = await waitFor('service url', () => evaluate(app, MAIN, startService), 60000, 500);
  const { origin } = new URL(url);
  const token = url.split('#')[1];
  const state = async () => {
    const r = await fetch(`${origin}/api/call`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ method: 'state', args: { cursor: 0 } }),
    });
    const text = await r.text();
    const body = JSON.parse(text);
    if (!body.ok) throw new Error(body.error);
    return { bytes: Buffer.byteLength(text), logs: body.value.stores?.serial?.logs?.length ?? 0 };
  };

  for (const count of [0, 2000]) {
    const filled = await evaluate(app, MAIN, fillLog(count));
    for (let i = 0; i < 10; i++) await state();
    const times = [];
    let last;
    for (let i = 0; i < CALLS; i++) {
      const t0 = process.hrtime.bigint();
      last = await state();
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    times.sort((a, b) => a - b);
    const mean = times.reduce((a, b) => a + b, 0) / times.length;
    figures[`${count} records`] = {
      recordsInStore: filled,
      recordsInSnapshot: last.logs,
      snapshotBytes: last.bytes,
      calls: CALLS,
      meanMs: +mean.toFixed(2),
      p50Ms: +quantile(times, 0.5).toFixed(2),
      p95Ms: +quantile(times, 0.95).toFixed(2),
      maxMs: +times[times.length - 1].toFixed(2),
    };
  }
  console.log(JSON.stringify(figures, null, 2));
} finally {
  await app.stop();
  x.stop();
}
