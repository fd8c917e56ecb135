// Start-up benchmark: spawn → main window mapped, first and second start with
// the same home, against the floor program (bench/floor) in the same run; then
// the CPU time the web engine's processes use during the first 20 s on the
// home page and the 20 s after. Start times on one machine spread by a few
// hundred ms from run to run (the floor's too), so the pair of programs is
// started in several rounds (STARTUP_ROUNDS, 5 unless told) and the medians
// are compared; CPU is measured in the first round. Prints figures; asserts nothing.
//   BELVARIN_EXE=build/src/belvarin FLOOR_EXE=build/bench/belvarin_webview_floor \
//   NODE_PATH=web/node_modules node bench/startup.mjs
import path from 'node:path';
import { evaluate, launchApp, sleep, startXvfb, tempHome, windowState, repoRoot } from '../tests/app/lib/app.mjs';
import { cpuSeconds, descendants } from './lib/proc.mjs';

const floorExe = process.env.FLOOR_EXE || path.join(repoRoot, 'build/bench/belvarin_webview_floor');
const CPU_S = Number(process.env.STARTUP_CPU_S || 20);
const ROUNDS = Number(process.env.STARTUP_ROUNDS || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// CPU seconds of the web engine's processes (the program's descendants) between
// two snapshots; a process that ended meanwhile counts up to its last sample.
const snapshot = (pid) => new Map(descendants(pid).map((p) => [p, cpuSeconds(p)]));
function engineCpuBetween(a, b) {
  let total = 0;
  for (const [p, t] of b) total += t - (a.get(p) ?? 0);
  return total;
}

async function timeToShown(display, title, launch) {
  const t0 = performance.now();
  const wall0 = Date.now();
  const app = launch();
  app.wall0 = wall0;
  for (;;) {
    const w = windowState(display, title);
    // The splash (300 x 100) can carry the application's name for a moment
    // before its own title is set; only a full-size window counts as shown.
    if (w?.state === 'IsViewable' && w.width > 300) return { app, ms: performance.now() - t0 };
    if (performance.now() - t0 > 60000) throw new Error(`${title} never shown`);
    await sleep(20);
  }
}

// STARTUP_ENGINE_FLAGS: web engine flags added for Belvarin only, to compare settings.
const engineEnv = process.env.STARTUP_ENGINE_FLAGS
  ? { QTWEBENGINE_CHROMIUM_FLAGS: `--disable-gpu --disable-background-networking ${process.env.STARTUP_ENGINE_FLAGS}` }
  : {};

async function main() {
  const x = await startXvfb();
  const rows = [];
  try {
    for (let round = 1; round <= ROUNDS; round++) for (const which of ['floor', 'belvarin']) {
      const home = tempHome();
      const launch = which === 'floor'
        ? () => launchApp({ home, display: x.display, exe: floorExe })
        : () => launchApp({ home, display: x.display, env: engineEnv });
      const title = which === 'floor' ? 'floor' : 'Belvarin';
      const times = [];
      let cpu = NaN, sysCpu = NaN, cpuLater = NaN, sysCpuLater = NaN;
      for (let start = 1; start <= 2; start++) {
        const { app, ms } = await timeToShown(x.display, title, launch);
        times.push(ms);
        // Where the time went: the page's navigation start and load event, from spawn.
        const url = which === 'floor' ? 'floor://localhost/' : 'app://localhost/';
        // The splash page shares the origin: read the main page once the splash is gone.
        while (which === 'belvarin' && windowState(x.display, 'waiting_window')) await sleep(50);
        const nav = await evaluate(app, url, `JSON.stringify({ o: performance.timeOrigin,
          dcl: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
          load: performance.getEntriesByType('navigation')[0].loadEventEnd })`).then(JSON.parse);
        console.log(`${which} start ${start}: page requested +${Math.round(nav.o - app.wall0)} ms, DOM ready +${Math.round(nav.o + nav.dcl - app.wall0)} ms, `
          + `load event +${Math.round(nav.o + nav.load - app.wall0)} ms, window shown +${Math.round(ms)} ms`);
        if (start === 2 && round === 1) {
          const before = snapshot(app.child.pid);
          const own0 = cpuSeconds(app.child.pid);
          await sleep(CPU_S * 1000);
          const middle = snapshot(app.child.pid);
          const own1 = cpuSeconds(app.child.pid);
          cpu = engineCpuBetween(before, middle);
          sysCpu = own1 - own0;
          // The same again once the home page has settled (its scans go on).
          await sleep(CPU_S * 1000);
          cpuLater = engineCpuBetween(middle, snapshot(app.child.pid));
          sysCpuLater = cpuSeconds(app.child.pid) - own1;
        } else {
          // Local storage reaches the disk a few seconds after it is written;
          // the second start must find the first start's key.
          await sleep(which === 'floor' ? 1000 : 3000);
        }
        // As a user ends it: closing the window lets the web engine write its
        // stored state (a killed engine loses the last local-storage writes).
        if (which === 'belvarin') {
          await evaluate(app, url, "window.__BELVARIN_IPC__.invoke('plugin:window|close', { label: 'main' }).catch(() => 0), true")
            .catch(() => null);
          await Promise.race([app.exited, sleep(10000)]);
        }
        await app.stop();
        // The next start must not find this one's window still mapped.
        for (let t = 0; t < 100 && windowState(x.display, title); t++) await sleep(50);
        await sleep(500);
      }
      rows.push({ round, which, first: times[0], second: times[1], cpu, sysCpu, cpuLater, sysCpuLater });
    }
  } finally {
    x.stop();
  }
  for (const r of rows.filter((row) => row.round === 1)) {
    console.log(`${r.which.padEnd(9)} web engine CPU in the first ${CPU_S} s after showing ${r.cpu.toFixed(2)} s (the program's own process ${r.sysCpu.toFixed(2)} s), `
      + `in the next ${CPU_S} s ${r.cpuLater.toFixed(2)} s (own ${r.sysCpuLater.toFixed(2)} s)`);
  }
  const of = (which, key) => rows.filter((r) => r.which === which).map((r) => r[key]);
  for (const which of ['floor', 'belvarin']) {
    console.log(`${which.padEnd(9)} shown: first start ${of(which, 'first').map((v) => v.toFixed(0)).join(' / ')} ms, `
      + `second start ${of(which, 'second').map((v) => v.toFixed(0)).join(' / ')} ms (median ${median(of(which, 'second')).toFixed(0)} ms)`);
  }
  const diffs = of('belvarin', 'second').map((b, i) => b - of('floor', 'second')[i]);
  const b = median(of('belvarin', 'second'));
  const f = median(of('floor', 'second'));
  console.log(`second start, belvarin - floor per round: ${diffs.map((d) => d.toFixed(0)).join(' / ')} ms; `
    + `medians: ${(b - f).toFixed(0)} ms (${(b / f).toFixed(2)}x)`);
}

main().catch((e) => { console.error(e); process.exit(1); });
