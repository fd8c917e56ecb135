// Whole-app flood benchmark: a pseudo-terminal pours short CR LF lines into a
// connected serial link, unpaced for 20 s and then paced at 921,600 baud, and
// the page counts what its `transport_data` listener gets. The same run drives
// the floor program (bench/floor) for comparison. Prints figures; asserts nothing.
//   BELVARIN_EXE=build/src/belvarin FLOOR_EXE=build/bench/belvarin_webview_floor \
//   NODE_PATH=web/node_modules node bench/flood.mjs [seconds]
import { Worker } from 'node:worker_threads';
import { evaluate, invoke, launchApp, ptyPair, sleep, startXvfb, tempHome, waitFor, repoRoot } from '../tests/app/lib/app.mjs';
import path from 'node:path';
import { rssByKindKiB, treeRssKiB } from './lib/proc.mjs';

const SECONDS = Number(process.argv[2] || 20);
const AFTER_S = Number(process.env.FLOOD_AFTER_S || 30);
// Exact JS heap figures (the page's own are rounded and cached otherwise).
const engineFlags = `--disable-gpu --disable-background-networking --enable-precise-memory-info ${process.env.FLOOD_FLAGS || ''}`.trim();
const floorExe = process.env.FLOOR_EXE || path.join(repoRoot, 'build/bench/belvarin_webview_floor');

// The writer runs on a thread of its own: a full terminal blocks its writes,
// and that must not stop this thread from measuring.
const writerCode = `
const { parentPort, workerData } = require('node:worker_threads');
const fs = require('node:fs');
const fd = fs.openSync(workerData.path, 'w');
const end = Date.now() + workerData.seconds * 1000;
let seq = 0, bytes = 0;
const pad = 'x'.repeat(20);
const line = () => 'L' + (++seq) + ' ' + Date.now() + ' ' + pad + '\\r\\n';
if (!workerData.baud) {
  while (Date.now() < end) {
    let text = '';
    for (let i = 0; i < 64; i++) text += line();
    fs.writeSync(fd, text); bytes += text.length;
  }
} else {
  const perMs = workerData.baud / 10 / 1000;  // 8N1: ten bits a byte
  const start = Date.now();
  while (Date.now() < end) {
    const due = (Date.now() - start) * perMs;
    let text = '';
    while (bytes + text.length < due) text += line();
    if (text) { fs.writeSync(fd, text); bytes += text.length; }
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 2);
  }
}
parentPort.postMessage({ sent: seq, bytes });
`;
function runWriter(ptyPath, seconds, baud) {
  return new Promise((resolve, reject) => {
    const w = new Worker(writerCode, { eval: true, workerData: { path: ptyPath, seconds, baud } });
    w.once('message', resolve);
    w.once('error', reject);
  });
}

const pct = (xs, p) => {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

// Page side: count lines, lag from the time stamp inside each line, stray LF
// records, and invoke round trips every 100 ms.
const pageProbe = `(async () => {
  // Lines arrive in order: a sequence number other than the next one is a
  // gap (loss) or a repeat. Keeping every number would grow the page itself.
  const st = window.__flood = { got: 0, last: 0, gaps: 0, lags: [], stray: 0, dup: 0, rtt: [], rttOn: false };
  await window.__BELVARIN_IPC__.listen('transport_data', (p) => {
    if (p.direction !== 'rx') return;
    if (p.hex === '0A') { st.stray++; return; }
    let text = '';
    for (let i = 0; i + 1 < p.hex.length; i += 2) text += String.fromCharCode(parseInt(p.hex.slice(i, i + 2), 16));
    const m = /^L(\\d+) (\\d+) /.exec(text);
    if (!m) return;
    const seq = Number(m[1]);
    if (seq <= st.last) st.dup++; else if (st.last && seq !== st.last + 1) st.gaps += seq - st.last - 1;
    st.last = Math.max(st.last, seq);
    st.got++;
    if (st.got % 7 === 0) st.lags.push(Date.now() - Number(m[2]));
  });
  (async () => {
    for (;;) {
      if (st.rttOn) {
        const t0 = performance.now();
        await window.__BELVARIN_IPC__.invoke('get_platform', {});
        st.rtt.push(performance.now() - t0);
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  return true;
})()`;

async function phase(label, app, pty, seconds, baud) {
  const url = app.floor ? 'floor://localhost/' : 'app://localhost/';
  const ev = (e) => evaluate(app, url, e, 120000);
  await ev('window.__flood.rtt = []; window.__flood.rttOn = true; true');
  await sleep(2000);
  const idleRtt = await ev('window.__flood.rtt.splice(0)');
  await ev('window.__flood.got = 0; window.__flood.last = 0; window.__flood.gaps = 0; window.__flood.lags = []; window.__flood.stray = 0; window.__flood.dup = 0; true');
  const heap = () => ev('performance.memory ? performance.memory.totalJSHeapSize : 0');
  const heapBefore = await heap();
  const rssBefore = treeRssKiB(app.child.pid);
  const kindBefore = rssByKindKiB(app.child.pid);
  let rssPeak = rssBefore;
  const sampler = setInterval(() => { rssPeak = Math.max(rssPeak, treeRssKiB(app.child.pid)); }, 250);
  const t0 = Date.now();
  const { sent } = await runWriter(pty.a, seconds, baud);
  const drained = await waitFor('page caught up', async () => {
    const got = await ev('window.__flood.got');
    return got >= sent ? Date.now() : null;
  }, 120000, 100).catch(() => Date.now());
  const st = await ev(`({ got: window.__flood.got, gaps: window.__flood.gaps, stray: window.__flood.stray, dup: window.__flood.dup,
    lags: window.__flood.lags, rtt: window.__flood.rtt.splice(0) })`);
  // The probe's own lag samples go before memory is judged.
  await ev('window.__flood.rttOn = false; window.__flood.lags = []; true');
  const rssDrained = treeRssKiB(app.child.pid);
  await sleep(AFTER_S * 1000);
  rssPeak = Math.max(rssPeak, treeRssKiB(app.child.pid));
  clearInterval(sampler);
  const rssAfter = treeRssKiB(app.child.pid);
  const kindAfter = rssByKindKiB(app.child.pid);
  const heapAfter = await heap();
  const mib = (k) => (k / 1024).toFixed(1);
  console.log(`${label.padEnd(26)} sent ${sent} got ${st.got} (missing ${st.gaps}, repeated ${st.dup}, stray LF ${st.stray}) `
    + `backlog cleared ${((drained - t0) / 1000 - seconds).toFixed(1)} s after the writer stopped`);
  console.log(`${''.padEnd(26)} lag p50 ${pct(st.lags, 50)} ms p95 ${pct(st.lags, 95)} ms | invoke rtt flood p50 ${pct(st.rtt, 50)?.toFixed(1)} `
    + `p95 ${pct(st.rtt, 95)?.toFixed(1)} worst ${st.rtt.length ? Math.max(...st.rtt).toFixed(1) : NaN} ms, idle p50 ${pct(idleRtt, 50)?.toFixed(1)} p95 ${pct(idleRtt, 95)?.toFixed(1)} ms`);
  console.log(`${''.padEnd(26)} RSS before ${mib(rssBefore)} MiB, peak ${mib(rssPeak)} MiB, drained ${mib(rssDrained)} MiB, ${AFTER_S} s after ${mib(rssAfter)} MiB `
    + `(+${mib(rssAfter - rssBefore)}: program +${mib(kindAfter.program - kindBefore.program)}, renderer +${mib(kindAfter.renderer - kindBefore.renderer)}, `
    + `other engine processes +${mib(kindAfter.other - kindBefore.other)}; `
    + `page's JS heap ${mib(heapBefore / 1024)} → ${mib(heapAfter / 1024)} MiB)`);
}

async function main() {
  const x = await startXvfb();
  try {
    for (const which of (process.env.FLOOD_ONLY || 'floor,belvarin').split(',')) {
      const pty = await ptyPair();
      let app;
      if (which === 'floor') {
        app = launchApp({ home: tempHome(), display: x.display, exe: floorExe, args: [pty.b], env: { QTWEBENGINE_CHROMIUM_FLAGS: engineFlags } });
        app.floor = true;
        await waitFor('floor bridge', () => evaluate(app, 'floor://localhost/', "typeof window.__BELVARIN_IPC__ === 'object'"), 60000, 200);
        await evaluate(app, 'floor://localhost/', pageProbe);
      } else {
        app = launchApp({ home: tempHome(), display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: pty.b, QTWEBENGINE_CHROMIUM_FLAGS: engineFlags } });
        await waitFor('bridge', () => invoke(app, 'get_platform').then((r) => r.value === 'windows'), 120000, 250);
        await sleep(3000);  // the first start's splash and handshake
        await evaluate(app, 'app://localhost/', pageProbe);
        const config = { source: 0, serial: { port: pty.b, baud: 921600, data_bits: 8, stop_bits: 1, parity_bits: 0 }, bluetooth: null };
        const r = await invoke(app, 'transport_connect', { config });
        if (r.error) throw new Error(`connect: ${JSON.stringify(r.error)}`);
      }
      // Idle is judged once start-up's own memory has settled.
      await sleep(10000);
      await phase(`${which} unpaced ${SECONDS} s`, app, pty, SECONDS, 0);
      await phase(`${which} 921600 baud ${SECONDS} s`, app, pty, SECONDS, 921600);
      await app.stop();
      pty.stop();
    }
  } finally {
    x.stop();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
