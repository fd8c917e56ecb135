// Whole-app benchmark of the configuration read. For every emulated device type
// and line rate: the emulator on a pseudo-terminal, pacing both directions at the
// baud rate; the app enters the configuration page from home ("configure" on the
// home page's candidate: click → first frame at the device, page entered → first
// frame, last frame → values in the page, the frame that draws them begins, that frame painted, and → form
// ready, after the read's closing pause), then Read is clicked RUNS times (the page
// taking the click → the read operation "succeeded"). Each read is set against its floor: ten bit times
// per byte both ways plus the pauses the read is specified to make: the request
// queue's (50 ms at the start of each queue run, counted in the page as the
// queue's 50 ms start delays, and 10 ms after each request), 10 ms after the base
// information, the engine's 180 ms after the heartbeat pause before the wake and the
// serial task's 120 ms at its end. Each Read is clicked once
// the line has been quiet for QUIET_MS, so the read after the previous one has
// ended. Last, the CPU the app takes idle on the home page over IDLE_S seconds,
// once the home page's scan of the machine's own ports (if any) has ended.
// Prints figures; asserts nothing.
//   BELVARIN_EXE=build/src/belvarin NODE_PATH=web/node_modules node bench/config-read.mjs \
//     [profiles, default every type] [bauds, default 115200,9600] [runs, default 3]
// ENTRIES (default 3): entries from home, each back by the title bar's home button;
// IDLE_S (default 60; 0 leaves it out), IDLE_ONLY=1 measures only that; QUIET_MS (default
// 3000); TIMELINE=1 prints the last read of each type hop by hop: the device's frames
// beside the page's receipts, sends and pauses (its channel transport and timers
// wrapped), and the median and mean of each hop.
import { createRequire } from 'node:module';
import path from 'node:path';
import { driveApp, repoRoot, sleep, startXvfb, waitFor } from '../tests/app/lib/app.mjs';
import { startEmulator } from '../tests/app/lib/emulator.mjs';
import { homeConfigureButton } from '../tests/app/lib/page.mjs';
import { cpuSeconds, descendants, isRenderer, treeCpuSeconds } from './lib/proc.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');

const ALL = ['sht3x', 'ds18b20', 'water_leak', 'residual_chlorine', 'sound_light_alarm', 'dtu', 'dtu_noj', 'dtu_nud', 'rtu_haq', 'rtu_hek'];
const PROFILES = (process.argv[2] || ALL.join(',')).split(',').filter(Boolean);
const BAUDS = (process.argv[3] || '115200,9600').split(',').map(Number);
const RUNS = Number(process.argv[4] || 3);
const IDLE_S = Number(process.env.IDLE_S ?? 60);
const RUN_START_DELAY_MS = 50;
const REQUEST_GAP_MS = 10;
const READ_FIXED_PAUSES_MS = 180 + 10 + 120;
const QUIET_MS = Number(process.env.QUIET_MS || 3000);
const ENTRIES = Number(process.env.ENTRIES || 3);

// The page's clock probe: the queue's start delays are counted by wrapping
// setTimeout, and every state this benchmark waits for is stamped by a
// mutation observer the moment the page shows it (not when WebDriver polls).
const probe = `
  if (!window.__cr) {
    const s = window.__cr = { runs: 0, marks: {} };
    const plain = window.setTimeout;
    window.setTimeout = function (fn, ms, ...rest) {
      // Only the request queue's own start delays count, not a widget's timer of the same length.
      if (ms === ${RUN_START_DELAY_MS} && /process_queue/.test(new Error().stack ?? '')) s.runs += 1;
      // The queue's own 10 ms pauses: after a time-out and after a run's last request (between two
      // answered requests the link keeps the pause, and the page sets no timer for it).
      const gap = ms === ${REQUEST_GAP_MS} && /process_queue/.test(new Error().stack ?? '');
      if (s.hops && (gap || [${RUN_START_DELAY_MS}, 120, 180].includes(ms))) {
        const name = gap ? 'gap' : ms + ' ms pause';
        s.hops.push([Date.now(), name + ' starts']);
        const inner = fn;
        fn = (...a) => { s.hops.push([Date.now(), name + ' ends']); return inner(...a); };
      }
      return plain.call(window, fn, ms, ...rest);
    };
    const look = () => {
      const now = Date.now();
      const read = document.querySelector('[data-ks-id="terminal.config.read.operation"]')?.dataset.state ?? '';
      if (read !== s.readState) { s.readState = read; (s.readStates ??= []).push([read, now]); }
      if (!s.marks.entered && /config/i.test(location.pathname)) s.marks.entered = now;
      // Which entry transition ran, if any (the page comes in without one where the engine composes in software).
      const entering = !s.marks.transition && document.querySelector('.page-drop-enter-active, .page-flip-enter-active, .page-zoom-enter-active');
      if (entering) s.marks.transition = /page-(drop|flip|zoom)/.exec(entering.className)[1];
      if (!s.marks.ready && document.querySelector('[data-testid="config-operation-ready"]')) s.marks.ready = now;
      // The values are on screen once the frame that drew them has been painted:
      // a task queued from that frame's animation callback runs after its paint.
      if (!s.marks.filled && document.querySelector('.cfg-slide:not([style*="none"]) .form-field')) {
        s.marks.filled = now;
        // The web engine's own word on when the values reached the screen: the
        // presentation time of the first paint of their texts (element timing),
        // which no task queued after the frame can hold back.
        for (const el of document.querySelectorAll('.cfg-slide:not([style*="none"]) .form-field *')) {
          if ([...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) el.setAttribute('elementtiming', 'read-values');
        }
        requestAnimationFrame(() => {
          s.marks.frame = Date.now();
          plain.call(window, () => { s.marks.shown = Date.now(); }, 0);
        });
      }
    };
    new MutationObserver(look).observe(document.documentElement, { subtree: true, childList: true, attributes: true });
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        const at = Math.round(performance.timeOrigin + (e.renderTime || e.loadTime));
        if (e.identifier === 'read-values' && s.marks.filled && (!s.marks.presented || at < s.marks.presented)) s.marks.presented = at;
      }
    }).observe({ type: 'element' });
    // A read starts when the page takes the click, not when WebDriver was asked to click.
    document.addEventListener('click', (e) => {
      if (e.target instanceof Element && e.target.closest('[data-testid="config-read"]')) s.marks.readClick = Date.now();
    }, true);
    s.look = look;
    // TIMELINE: the page's side of the channel, when a reply arrives and a request leaves.
    const t = window.qt?.webChannelTransport;
    if (${Boolean(process.env.TIMELINE)} && t) {
      s.hops = [];
      const send = t.send.bind(t);
      t.send = (m) => {
        const text = typeof m === 'string' ? m : JSON.stringify(m);
        if (text.includes('transport_send')) s.hops.push([Date.now(), 'page sends']);
        return send(m);
      };
      const wrap = (fn) => (m) => {
        if (String(m?.data ?? '').includes('transport_rx')) s.hops.push([Date.now(), 'page gets']);
        return fn(m);
      };
      t.onmessage = wrap(t.onmessage);
    }
  }
  return true;`;

// "2026-12-18T06:50:00.123Z << CE DE ..." lines of the emulator's log.
function frames(output) {
  const out = [];
  for (const line of output.split('\n')) {
    const m = /^(\S+Z) (<<|>>) ([0-9A-F ]+)$/.exec(line.trim());
    if (m) out.push({ t: Date.parse(m[1]), dir: m[2], bytes: m[3].trim().split(/\s+/).length, hex: m[3].trim() });
  }
  return out;
}
const requestCount = (list) => list.filter((f) => f.dir === '<<').map((f) => f.hex).join(' ').split(/(?<=EC ED)\s*/).filter(Boolean).length;
const wireMs = (bytes, baud) => (bytes * 10 * 1000) / baud;
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? { min: s[0], median: s[Math.floor(s.length / 2)], max: s.at(-1) } : null;
};

async function measureProfile(x, profile, baud) {
  const emu = await startEmulator(['--device-type', profile, '--baud', String(baud)], { verbose: true });
  const session = await driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: emu.port } });
  const { driver, app } = session;
  const ev = (code) => driver.executeScript(code);
  const result = { profile, baud, reads: [] };
  try {
    const candidate = `[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${emu.port}"]`;
    let configure = await homeConfigureButton(driver, emu.port, 180000);
    result.entries = [];
    for (let e = 0; e < ENTRIES; e++) {
      if (e > 0) {
        // Back home by the title bar's home button, as an engineer would, and configure again.
        await (await driver.findElement(By.css('.bar-menu .bar-menu-btn'))).click();
        configure = await waitFor('configure button', async () => (await driver.findElements(By.css(candidate)))[0] ?? null, 60000, 250);
      }
      await sleep(1500);  // the home page's own start settles
      await ev(probe);
      await ev('window.__cr.marks = {}; return true;');
      const mark = emu.output().length;
      const clickAt = await ev('window.__cr.marks.click = Date.now(); return window.__cr.marks.click;');
      await configure.click();
      await waitFor('form read', () => ev('window.__cr.look(); return window.__cr.marks.ready && window.__cr.marks.shown ? true : null'), 180000, 100);
      // The device's last frames, and the presentation time of the values' frame, come a little later.
      await sleep(1000);
      const m = await ev('return window.__cr.marks');
      const entry = frames(emu.output().slice(mark));
      const firstIn = entry.find((f) => f.dir === '<<');
      // The home page may wake the device before it enters the configuration page.
      const firstOnPage = entry.find((f) => f.dir === '<<' && m.entered && f.t >= m.entered);
      const lastOut = entry.filter((f) => f.dir === '>>' && f.t <= m.ready).at(-1);
      // The values are shown from the read's last reply; the reads after it (realtime values) come later.
      const lastShown = entry.filter((f) => f.dir === '>>' && f.t <= m.filled).at(-1);
      result.entries.push({
        clickToFirstFrame: firstIn ? firstIn.t - clickAt : null,
        enteredToFirstFrame: firstOnPage ? firstOnPage.t - m.entered : null,
        lastFrameToReady: lastOut ? m.ready - (lastOut.t + wireMs(lastOut.bytes, baud)) : null,
        lastFrameToShown: lastShown ? m.shown - (lastShown.t + wireMs(lastShown.bytes, baud)) : null,
        lastFrameToFilled: lastShown ? m.filled - (lastShown.t + wireMs(lastShown.bytes, baud)) : null,
        lastFrameToFrame: lastShown ? m.frame - (lastShown.t + wireMs(lastShown.bytes, baud)) : null,
        lastFrameToPresented: lastShown && m.presented ? m.presented - (lastShown.t + wireMs(lastShown.bytes, baud)) : null,
        framesAfterFilledBeforeReady: entry.filter((f) => f.dir === '>>' && f.t > m.filled && f.t <= m.ready).length,
        clickToReady: m.ready - clickAt,
        transition: m.transition ?? 'none',
      });
    }

    for (let i = 0; i < RUNS; i++) {
      // The reads that follow a read (realtime values, the LoRaWAN test) end first.
      let seen = -1;
      let since = Date.now();
      await waitFor('a quiet line', () => {
        if (emu.output().length !== seen) { seen = emu.output().length; since = Date.now(); }
        return Date.now() - since >= QUIET_MS;
      }, 60000, 100).catch(() => undefined);
      const from = emu.output().length;
      const before = await ev('window.__cr.runs = 0; window.__cr.readStates = []; window.__cr.marks.readClick = null; return Date.now();');
      await (await driver.findElement(By.css('[data-testid="config-read"]'))).click();
      const done = await waitFor('read succeeded', () => ev(`
        window.__cr.look();
        const st = window.__cr.readStates;
        const left = st.findIndex(([s]) => s !== 'succeeded');
        const back = left < 0 ? -1 : st.findIndex(([s], k) => k > left && s === 'succeeded');
        return back < 0 ? null : st[back][1];`), 180000, 100);
      const runs = await ev('return window.__cr.runs');
      const clicked = (await ev('return window.__cr.marks.readClick')) ?? before;
      await sleep(500);
      const list = frames(emu.output().slice(from)).filter((f) => f.t >= before && f.t <= done);
      const bytes = list.reduce((n, f) => n + f.bytes, 0);
      const requests = requestCount(list);
      const floor = wireMs(bytes, baud) + REQUEST_GAP_MS * requests + RUN_START_DELAY_MS * runs + READ_FIXED_PAUSES_MS;
      result.reads.push({ ms: done - clicked, floor, requests, runs, bytes, clickLatency: clicked - before });
      // TIMELINE=1: the device's view of the last read, to see where the time goes.
      if (process.env.TIMELINE && i === RUNS - 1) {
        const hops = ((await ev('return window.__cr.hops')) ?? []).filter(([t]) => t >= before && t <= done);
        const lines = [
          ...list.map((f) => [f.t, `${f.dir} ${f.hex.slice(0, 48)}`]),
          ...hops.map(([t, what]) => [t, `   ${what}`]),
        ].sort((a, b) => a[0] - b[0]);
        for (const [t, what] of lines) console.log(`  ${String(t - clicked).padStart(6)} ms ${what}`);
        // Median time of each hop between a request and the next one.
        const hop = {
          'page sends → device gets': [], 'device answers → page gets': [], 'page gets → gap starts': [],
          'gap': [], 'gap ends → page sends': [], 'device answers → page sends': [],
        };
        let last = null;
        let answered = null;
        for (const [t, what] of lines) {
          const kind = what.startsWith('<<') ? 'dev<<' : what.startsWith('>>') ? 'dev>>' : what.trim();
          if (kind === 'dev<<' && last?.kind === 'page sends') hop['page sends → device gets'].push(t - last.t);
          if (kind === 'page gets' && last?.kind === 'dev>>') hop['device answers → page gets'].push(t - last.t);
          if (kind === 'gap starts' && last?.kind === 'page gets') hop['page gets → gap starts'].push(t - last.t);
          if (kind === 'gap ends' && last?.kind === 'gap starts') hop.gap.push(t - last.t);
          if (kind === 'page sends' && last?.kind === 'gap ends') hop['gap ends → page sends'].push(t - last.t);
          // The line's quiet time between a reply and the next request, as the page sees its side.
          if (kind === 'dev>>') answered = t;
          if (kind === 'page sends' && answered !== null) hop['device answers → page sends'].push(t - answered);
          if (kind === 'page sends') answered = null;
          last = { t, kind };
        }
        // What the device sees: the line quiet from the end of its reply to the start of the next
        // request (its log stamps a reply when it starts, a request when its last byte is in).
        const quiet = [];
        for (let k = 1; k < list.length; k++) {
          const [a, b] = [list[k - 1], list[k]];
          if (a.dir === '>>' && b.dir === '<<') quiet.push(b.t - wireMs(b.bytes, baud) - (a.t + wireMs(a.bytes, baud)));
        }
        const q = stats(quiet);
        if (q) console.log(`  line quiet from a reply to the next request (ms, log stamps to the ms): min ${q.min.toFixed(1)}, median ${q.median.toFixed(1)}`);
        const mean = (v) => (v.length ? (v.reduce((a, b) => a + b, 0) / v.length).toFixed(1) : '-');
        console.log('  hops (median / mean ms, wire time included): ' + Object.entries(hop).map(([k, v]) => `${k} ${stats(v)?.median ?? '-'} / ${mean(v)}`).join(', '));
        console.log(`  ${String(done - clicked).padStart(6)} ms read succeeded (the page took the click ${clicked - before} ms after WebDriver was asked)`);
      }
    }
  } finally {
    await driver.quit().catch(() => {});
    await app.stop();
    emu.stop();
  }
  return result;
}

async function idleCpu(x) {
  const session = await driveApp({ display: x.display });
  const { driver, app } = session;
  try {
    await driver.executeScript("localStorage.setItem('startup_animation_done', 'true'); location.replace('/home');");
    await sleep(15000);  // start-up's own work ends
    // A machine with serial ports of its own (a built-in ttyS0) has the home
    // page probe them first: that is work, not idling, so it is waited out.
    const scanStart = Date.now();
    await waitFor('the home scan to end', () => driver.executeScript(`
      const status = document.querySelector('.panel-status')?.dataset.status;
      const state = (id) => document.querySelector('[data-ks-id="' + id + '"]')?.dataset.state;
      return status && status !== 'scanning' && state('terminal.home.scan.scheduled') === 'idle'
        && state('terminal.home.scan-pending') === 'ready';`), 300000, 500);
    const scanWait = (Date.now() - scanStart) / 1000;
    if (scanWait > 1) await sleep(5000);
    const kinds = () => {
      const out = { program: cpuSeconds(app.child.pid), renderer: 0, other: 0 };
      for (const p of descendants(app.child.pid)) out[isRenderer(app.child.pid, p) ? 'renderer' : 'other'] += cpuSeconds(p);
      return out;
    };
    const c0 = treeCpuSeconds(app.child.pid);
    const k0 = kinds();
    const t0 = Date.now();
    await sleep(IDLE_S * 1000);
    const cpu = treeCpuSeconds(app.child.pid) - c0;
    const k1 = kinds();
    const wall = (Date.now() - t0) / 1000;
    const split = Object.fromEntries(Object.keys(k1).map((k) => [k, k1[k] - k0[k]]));
    return { cpu, wall, percent: (100 * cpu) / wall, split, scanWait };
  } finally {
    await driver.quit().catch(() => {});
    await app.stop();
  }
}

const x = await startXvfb();
try {
  if (!process.env.IDLE_ONLY) {
    const rows = [];
    for (const baud of BAUDS) {
      for (const profile of PROFILES) {
        const r = await measureProfile(x, profile, baud).catch((e) => ({ profile, baud, error: String(e?.message ?? e) }));
        rows.push(r);
        if (r.error) {
          console.log(`${profile.padEnd(18)} ${String(baud).padStart(6)}  failed: ${r.error}`);
          continue;
        }
        const ms = stats(r.reads.map((d) => d.ms));
        const ratio = stats(r.reads.map((d) => d.ms / d.floor));
        const f = r.reads[0];
        // Each entry figure over the ENTRIES entries, as its least and greatest.
        const span = (key, unit = ' ms') => {
          const v = stats(r.entries.map((x) => x[key]).filter((x) => x !== null).map((x) => Math.round(x)));
          return v ? (v.min === v.max ? `${v.min}${unit}` : `${v.min}-${v.max}${unit}`) : '-';
        };
        console.log(`${profile.padEnd(18)} ${String(baud).padStart(6)}  read ${ms.min}-${ms.max} ms (median ${ms.median}) `
          + `floor ${f.floor.toFixed(0)} ms [${f.requests} requests, ${f.runs} runs, ${f.bytes} bytes] `
          + `ratio ${ratio.min.toFixed(2)}-${ratio.max.toFixed(2)} | entry ×${r.entries.length}: click→first frame ${span('clickToFirstFrame')}, `
          + `page→first frame ${span('enteredToFirstFrame')}, last frame→values in page ${span('lastFrameToFilled')}, their frame begins ${span('lastFrameToFrame')}, painted by ${span('lastFrameToShown')}, presented ${span('lastFrameToPresented')}, `
          + `last frame→form ready ${span('lastFrameToReady')}, `
          + `click→form ${span('clickToReady')}, page transition ${r.entries.map((x) => x.transition).join('/')}`);
      }
    }
    console.log(JSON.stringify(rows));
  }
  if (IDLE_S > 0) {
    const idle = await idleCpu(x);
    console.log(`idle on home: ${idle.cpu.toFixed(2)} s CPU in ${idle.wall.toFixed(0)} s = ${idle.percent.toFixed(2)} % of a core `
      + `(program ${idle.split.program.toFixed(2)} s, renderer ${idle.split.renderer.toFixed(2)} s, other helpers ${idle.split.other.toFixed(2)} s; `
      + `measured after the home scan, ${idle.scanWait.toFixed(0)} s)`);
  }
} finally {
  x.stop();
}
