// Whole-app serial console benchmark: the serial assistant page, connected to
// a pseudo-terminal, is fed numbered CR LF lines — unpaced, then paced at
// 921,600 baud — and the page counts the records its terminal log shows (the
// list the viewers draw), checking the numbers for gaps. Then a paced soak
// (10 minutes unless told otherwise) samples the app's memory and the log's
// size against its caps. Prints figures; asserts nothing.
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
const line = () => 'L' + (++seq) + ' ' + pad + '\\r\\n';
const perMs = workerData.baud / 10 / 1000;  // 8N1: ten bits a byte
const start = Date.now();
while (Date.now() < end) {
  let text = '';
  if (!workerData.baud) { for (let i = 0; i < 64; i++) text += line(); }
  else { const due = (Date.now() - start) * perMs; while (bytes + text.length < due) text += line(); }
  if (text) { fs.writeSync(fd, text); bytes += text.length; }
  if (workerData.baud) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 2);
}
parentPort.postMessage({ last: seq, bytes });
`;
function runWriter(ptyPath, seconds, baud, first) {
  return new Promise((resolve, reject) => {
    const w = new Worker(writerCode, { eval: true, workerData: { path: ptyPath, seconds, baud, first } });
    w.once('message', resolve);
    w.once('error', reject);
  });
}

// Page side: every 100 ms, the records the log gained since the last look
// (entries carry rising ids; the cap drops old ones at the front).
const probe = `
  const host = [...document.querySelectorAll('*')].find((el) => el.__vue_app__);
  const store = host.__vue_app__.config.globalProperties.$pinia._s.get('serial');
  const st = window.__console = { store, lastId: 0, records: 0, lines: 0, last: 0, gaps: 0, repeats: 0, firstAt: 0, lastAt: 0 };
  setInterval(() => {
    const logs = store.logs;
    let i = logs.length;
    while (i > 0 && logs[i - 1].id > st.lastId) i--;
    for (; i < logs.length; i++) {
      const e = logs[i];
      st.lastId = e.id;
      if (e.direction !== 'rx') continue;
      st.records++;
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

const state = (driver) => driver.executeScript(`const s = window.__console; return { records: s.records, lines: s.lines,
  last: s.last, gaps: s.gaps, repeats: s.repeats, firstAt: s.firstAt, lastAt: s.lastAt, shown: s.store.logs.length,
  heap: performance.memory ? performance.memory.usedJSHeapSize : null };`);
const reset = (driver) => driver.executeScript(`Object.assign(window.__console, { records: 0, lines: 0, gaps: 0, repeats: 0, firstAt: 0, lastAt: 0 }); return true;`);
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
