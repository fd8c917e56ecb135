// Whole-app serial console benchmark: the serial assistant page, connected to
// a pseudo-terminal, is fed numbered CR LF lines — unpaced, then paced at
// 921,600 baud — and the page counts the records its terminal log shows (the
// list the viewers draw), checking the numbers for gaps. Then the shortest
// lines a console sends (one letter and LF, a record each): a 2 MB burst, and
// the same lines paced at 921,600 baud (some 46,000 records a second) with the
// view's lag behind the line sampled as it goes. Then a paced soak (10 minutes
// unless told otherwise) samples the app's memory and the log's size against
// its caps. Prints figures; asserts nothing.
//   BELVARIN_EXE=build/src/belvarin NODE_PATH=web/node_modules \
//   node bench/serial-console.mjs [phase seconds = 20] [soak seconds = 600]
import { Worker } from 'node:worker_threads';
import { driveApp, ptyPair, sleep, startXvfb, waitFor } from '../tests/app/lib/app.mjs';
import { rssByKindKiB, treeRssKiB } from './lib/proc.mjs';


const PHASE_S = Number(process.argv[2] || 20);
const SOAK_S = Number(process.argv[3] || 600);
const BAUD = 921600;

// The writer has a thread of its own: a full terminal blocks its writes, and
// that must not stop this thread from sampling.
const writerCode = `
const { parentPort, workerData } = require('node:worker_threads');
const fs = require('node:fs');
const fd = fs.openSync(workerData.path, 'w');
const end = Date.now() + workerData.seconds * 1000;
let seq = workerData.first, bytes = 0;
const pad = 'x'.repeat(24);
const line = workerData.short
  ? () => String.fromCharCode(65 + (++seq % 26)) + '\\n'
  : () => 'L' + (++seq) + ' ' + pad + '\\r\\n';
const written = workerData.progress ? new Int32Array(workerData.progress) : null;
const perMs = workerData.baud / 10 / 1000;  // 8N1: ten bits a byte
const start = Date.now();
while (workerData.count ? seq - workerData.first < workerData.count : Date.now() < end) {
  let text = '';
  if (workerData.count) { while (text.length < 65536 && seq - workerData.first < workerData.count) text += line(); }
  else if (!workerData.baud) { for (let i = 0; i < 64; i++) text += line(); }
  else { const due = (Date.now() - start) * perMs; while (bytes + text.length < due) text += line(); }
  if (text) { fs.writeSync(fd, text); bytes += text.length; if (written) Atomics.store(written, 0, seq - workerData.first); }
  if (workerData.baud) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 2);
}
parentPort.postMessage({ last: seq, bytes });
`;
function runWriter(ptyPath, seconds, baud, first, extra = {}) {
  return new Promise((resolve, reject) => {
    const w = new Worker(writerCode, { eval: true, workerData: { path: ptyPath, seconds, baud, first, ...extra } });
    w.once('message', resolve);
    w.once('error', reject);
  });
}

// Page side: every 100 ms, the records the log gained since the last look
// (entries carry rising ids; the cap drops old ones at the front).
const probe = `
  const host = [...document.querySelectorAll('*')].find((el) => el.__vue_app__);
  const store = host.__vue_app__.config.globalProperties.$pinia._s.get('serial');
  const st = window.__console = { store, lastId: 0, records: 0, lines: 0, last: 0, gaps: 0, repeats: 0, firstAt: 0, lastAt: 0,
    short: 0, shortNext: -1, shortBroken: 0 };
  setInterval(() => {
    const logs = store.logs;
    let i = logs.length;
    while (i > 0 && logs[i - 1].id > st.lastId) i--;
    for (; i < logs.length; i++) {
      const e = logs[i];
      st.lastId = e.id;
      if (e.direction !== 'rx') continue;
      st.records++;
      // One letter and LF: the letters run A to Z and round again. The record's
      // own bytes are read where it keeps them, so the probe adds little work.
      const hex = e.compactHex ?? e.hex.replace(/ /g, '');
      if (hex.length === 4 && hex.endsWith('0A')) {
        const code = parseInt(hex.slice(0, 2), 16) - 65;
        if (st.shortNext >= 0 && code !== st.shortNext) st.shortBroken++;
        st.shortNext = (code + 1) % 26;
        st.short++;
        st.lastAt = Date.now();
        continue;
      }
      for (const m of e.ascii.matchAll(/L(\\d+) /g)) {
        const seq = Number(m[1]);
        if (seq <= st.last) st.repeats++; else if (st.last && seq !== st.last + 1) st.gaps += seq - st.last - 1;
        st.last = Math.max(st.last, seq);
        st.lines++;
        if (!st.firstAt) st.firstAt = Date.now();
        st.lastAt = Date.now();
      }
    }
  }, 100);
  return true;`;

const state = (driver) => driver.executeScript(`const s = window.__console; return { records: s.records, lines: s.lines, short: s.short, shortBroken: s.shortBroken,
  last: s.last, gaps: s.gaps, repeats: s.repeats, firstAt: s.firstAt, lastAt: s.lastAt, shown: s.store.logs.length,
  heap: performance.memory ? performance.memory.usedJSHeapSize : null };`);
const reset = (driver) => driver.executeScript(`Object.assign(window.__console, { records: 0, lines: 0, gaps: 0, repeats: 0, firstAt: 0, lastAt: 0, short: 0, shortNext: -1, shortBroken: 0 }); return true;`);
const mib = (k) => (k / 1024).toFixed(1);

async function phase(label, driver, pty, seconds, baud, first) {
  await reset(driver);
  const t0 = Date.now();
  const { last, bytes } = await runWriter(pty.a, seconds, baud, first);
  const sent = last - first;
  const end = await waitFor('log caught up', async () => ((await state(driver)).last >= last ? await state(driver) : null), 180000, 200)
    .catch(() => state(driver));
  const span = Math.max(1, end.lastAt - t0) / 1000;
  console.log(`${label.padEnd(24)} sent ${sent} lines (${(bytes / seconds / 1024).toFixed(0)} KiB/s), shown ${end.lines} in ${end.records} records, `
    + `missing ${end.gaps}, repeated ${end.repeats}; ${(end.lines / span).toFixed(0)} lines/s shown, `
    + `last line shown ${((end.lastAt - t0) / 1000 - seconds).toFixed(1)} s after the writer stopped`);
  return last;
}

// Two-byte lines, one record each: a burst of `bytes`, then how fast the view shows them.
async function shortBurst(driver, pty, bytes, first) {
  await reset(driver);
  const count = bytes / 2;
  const t0 = Date.now();
  const { last } = await runWriter(pty.a, 0, 0, first, { short: true, count });
  const end = await waitFor('burst shown', async () => { const s = await state(driver); return s.short >= count ? s : null; }, 300000, 100)
    .catch(() => state(driver));
  const took = (end.lastAt - t0) / 1000;
  console.log(`${`burst ${(bytes / 1e6).toFixed(0)} MB of 2-byte lines`.padEnd(24)} ${count} records, shown ${end.short} (out of order ${end.shortBroken}) `
    + `in ${took.toFixed(1)} s: ${(end.short / took).toFixed(0)} records/s shown`);
  return last;
}

// Two-byte lines paced at the baud rate; every 250 ms the lines written so far
// against the records shown, as seconds of the line's rate.
async function shortPaced(driver, pty, seconds, baud, first) {
  await reset(driver);
  const perS = baud / 10 / 2;
  const progress = new SharedArrayBuffer(4);
  const written = new Int32Array(progress);
  const t0 = Date.now();
  let done = false;
  const writer = runWriter(pty.a, seconds, baud, first, { short: true, progress }).finally(() => { done = true; });
  let worst = 0;
  const lags = [];
  while (!done) {
    await sleep(250);
    const sent = Atomics.load(written, 0);
    const s = await state(driver);
    const lag = Math.max(0, sent - s.short) / perS;
    lags.push(lag);
    worst = Math.max(worst, lag);
  }
  const { last } = await writer;
  const count = last - first;
  const end = await waitFor('paced shown', async () => { const s = await state(driver); return s.short >= count ? s : null; }, 180000, 100)
    .catch(() => state(driver));
  lags.sort((a, b) => a - b);
  const p95 = lags[Math.floor(lags.length * 0.95)] ?? 0;
  console.log(`${`${baud} baud 2-byte lines`.padEnd(24)} ${count} records in ${seconds} s (${(count / seconds).toFixed(0)}/s), shown ${end.short} `
    + `(out of order ${end.shortBroken}); lag behind the line: worst ${worst.toFixed(2)} s, 95th percentile ${p95.toFixed(2)} s; `
    + `last record shown ${((end.lastAt - t0) / 1000 - seconds).toFixed(1)} s after the writer stopped`);
  return last;
}

async function main() {
  const x = await startXvfb();
  const pty = await ptyPair();
  const session = await driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: pty.b, ...(process.env.BENCH_ENGINE_FLAGS ? { QTWEBENGINE_CHROMIUM_FLAGS: process.env.BENCH_ENGINE_FLAGS } : {}) } });
  const { driver, app } = session;
  try {
    await driver.executeScript(`localStorage.setItem('startup_animation_done', 'true'); location.replace('/desktop/serial-assistant');`);
    await waitFor('assistant', () => driver.executeScript(`return !!document.querySelector('[data-testid="serial-status-text"]')`), 60000, 200);
    // Connected through the page's own store: the port menu is not what is measured here.
    await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const store = [...document.querySelectorAll('*')].find((el) => el.__vue_app__).__vue_app__.config.globalProperties.$pinia._s.get('serial');
      store.serialCfg.port = ${JSON.stringify(pty.b)};
      store.serialCfg.baud = ${BAUD};
      store.toggleConnection((k) => k).then(() => done(true), () => done(false));`);
    await waitFor('connected', () => driver.executeScript(`return /^(已连接|Connected)/.test(document.querySelector('[data-testid="serial-status-text"]')?.textContent.trim() ?? '')`), 20000, 200);
    await driver.executeScript(probe);
    await sleep(1000);

    let seq = 0;
    seq = await phase(`unpaced ${PHASE_S} s`, driver, pty, PHASE_S, 0, seq);
    seq = await phase(`${BAUD} baud ${PHASE_S} s`, driver, pty, PHASE_S, BAUD, seq);
    await driver.executeScript(`window.__console.store.clearLogs(); return true;`);
    seq = await shortBurst(driver, pty, 2_000_000, seq);
    seq = await shortPaced(driver, pty, PHASE_S, BAUD, seq);
    await driver.executeScript(`window.__console.last = ${seq}; return true;`);

    const rss0 = treeRssKiB(app.child.pid);
    const s0 = await state(driver);
    console.log(`soak ${SOAK_S} s at ${BAUD} baud: RSS at start ${mib(rss0)} MiB, log ${s0.shown} records`);
    await reset(driver);
    const t0 = Date.now();
    const soak = runWriter(pty.a, SOAK_S, BAUD, seq);
    let peak = rss0;
    const every = Math.max(10, Math.min(60, Math.floor(SOAK_S / 10)));
    while (Date.now() - t0 < SOAK_S * 1000) {
      await sleep(every * 1000);
      const rss = treeRssKiB(app.child.pid);
      const kinds = rssByKindKiB(app.child.pid);
      peak = Math.max(peak, rss);
      const s = await state(driver);
      console.log(`  ${String(Math.round((Date.now() - t0) / 1000)).padStart(4)} s  RSS ${mib(rss)} MiB `
        + `(program ${mib(kinds.program)}, renderer ${mib(kinds.renderer)}, other ${mib(kinds.other)})  log ${s.shown} records  `
        + `lines shown ${s.lines} missing ${s.gaps}${s.heap ? `  JS heap ${(s.heap / 1048576).toFixed(1)} MiB` : ''}`);
    }
    const { last } = await soak;
    const end = await waitFor('soak caught up', async () => ((await state(driver)).last >= last ? await state(driver) : null), 180000, 200)
      .catch(() => state(driver));
    const rss1 = treeRssKiB(app.child.pid);
    console.log(`soak end: sent ${last - seq} lines, shown ${end.lines}, missing ${end.gaps}; RSS start ${mib(rss0)} MiB, `
      + `peak ${mib(peak)} MiB, end ${mib(rss1)} MiB; log ${end.shown} records (cap: 20 MiB of payload shown, 20 MiB queued)`);
  } finally {
    await driver.quit().catch(() => {});
    await app.stop();
    pty.stop();
    x.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
