// Whole-app benchmark of the realtime display: an emulated temperature-humidity
// sensor on a pseudo-terminal pushes moving values every PUSH_MS while the
// configuration page shows them, for the given duration. The page counts its
// animation frames (a gap of more than two frame times counts the frames it
// skipped as dropped), how many distinct values its data view showed, and its
// JS heap; the app's resident memory comes from /proc. Prints figures; asserts nothing.
//   BELVARIN_EXE=build/src/belvarin NODE_PATH=web/node_modules node bench/realtime.mjs [seconds] [profile]
// PUSH_MS (default 100) sets the push period.
import { createRequire } from 'node:module';
import path from 'node:path';
import { driveApp, repoRoot, sleep, startXvfb, waitFor } from '../tests/app/lib/app.mjs';
import { startEmulator } from '../tests/app/lib/emulator.mjs';
import { configureFromHome } from '../tests/app/lib/page.mjs';
import { treeRssKiB } from './lib/proc.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
const SECONDS = Number(process.argv[2] || 600);
const PROFILE = process.argv[3] || 'sht3x';
const PUSH_MS = Number(process.env.PUSH_MS || 100);

const x = await startXvfb();
const emu = await startEmulator(['--device-type', PROFILE, '--live-ms', String(PUSH_MS)]);
const session = await driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: emu.port } });
const { driver, app } = session;
try {
  await configureFromHome(driver, emu.port);
  await waitFor('data view', async () => (await driver.findElements(By.css('.device-data-view'))).length === 1, 30000, 250);
  await sleep(3000);

  await driver.executeScript(`
    const s = window.__rtBench = { frames: 0, dropped: 0, worstGapMs: 0, values: 0, last: '', start: performance.now() };
    let prev = performance.now();
    const frame = (t) => {
      const gap = t - prev; prev = t; s.frames += 1;
      if (gap > 2 * 16.7) s.dropped += Math.round(gap / 16.7) - 1;
      if (gap > s.worstGapMs) s.worstGapMs = gap;
      if (!s.stopped) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    new MutationObserver(() => {
      const text = document.querySelector('.device-data-view [data-testid="live-item"] [data-testid="live-value"]')?.textContent ?? '';
      if (text !== s.last) { s.last = text; s.values += 1; }
    }).observe(document.querySelector('.device-data-view'), { subtree: true, characterData: true, childList: true });
  `);
  const heap = () => driver.executeScript('return performance.memory ? performance.memory.usedJSHeapSize : null');
  const start = { heap: await heap(), rssKb: treeRssKiB(app.child.pid), at: Date.now() };
  const samples = [];
  const end = Date.now() + SECONDS * 1000;
  while (Date.now() < end) {
    await sleep(Math.min(60000, end - Date.now()));
    samples.push({ s: Math.round((Date.now() - start.at) / 1000), heapMB: +((await heap()) / 1048576).toFixed(1), rssMB: +(treeRssKiB(app.child.pid) / 1024).toFixed(1) });
    console.log('sample', JSON.stringify(samples.at(-1)));
  }
  const stats = await driver.executeScript('const s = window.__rtBench; s.stopped = true; return { ...s, elapsedMs: performance.now() - s.start };');
  const finish = { heap: await heap(), rssKb: treeRssKiB(app.child.pid) };
  const figures = {
    profile: PROFILE,
    durationS: SECONDS,
    pushPeriodMs: PUSH_MS,
    pushesSent: Math.floor((SECONDS * 1000) / PUSH_MS),
    valuesShown: stats.values,
    frames: stats.frames,
    fps: +(stats.frames / (stats.elapsedMs / 1000)).toFixed(1),
    framesDropped: stats.dropped,
    worstFrameGapMs: Math.round(stats.worstGapMs),
    jsHeapMB: { start: +(start.heap / 1048576).toFixed(1), end: +(finish.heap / 1048576).toFixed(1) },
    appRssMB: { start: +(start.rssKb / 1024).toFixed(1), end: +(finish.rssKb / 1024).toFixed(1) },
    samples,
  };
  console.log(JSON.stringify(figures, null, 2));
} finally {
  await driver.quit().catch(() => {});
  await app.stop();
  emu.stop();
  x.stop();
}
