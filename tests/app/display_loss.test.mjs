// The application ends in order when its display goes away: the X server
// ends (as at the end of a session) while a message box is open, alone or
// with a stop signal at the same moment, in either order. The X plugin ends
// a process whose connection broke by calling exit(), which runs the static
// destructors while the workers still run; the application must instead end
// its work in order. Each run checks exit code 0 without a signal, no crash
// text on the standard error stream, the log's record of the orderly end,
// and that no web-engine process is left. Several runs, as the moment varies.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { alive, descendants, driveApp, logFiles, sleep, startXvfb, waitFor, windowState } from './lib/app.mjs';

const EXIT_BOUND_MS = 30000;
const RUNS = Number(process.env.DISPLAY_LOSS_RUNS || 6);
const CRASH = /invalid pointer|munmap_chunk|malloc|double free|corrupted|Aborted|Segmentation fault|core dumped|terminate called|AddressSanitizer/i;
const TITLE = 'Display loss check';

const log = (home) => logFiles(home).map((f) => fs.readFileSync(f, 'utf8')).join('');

describe('the display going away', () => {
  const displays = [];
  after(() => { for (const x of displays) x.stop(); });

  // `order`: what happens, in order, with `gapMs` between the two.
  async function run(what, order, gapMs) {
    const x = await startXvfb();
    displays.push(x);
    // No session bus: one that an X11 autolaunch starts lives on the display
    // this test ends, and the application needs none here.
    const session = await driveApp({ display: x.display, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } });
    const { app } = session;
    try {
      return await endOf(session, x, what, order, gapMs);
    } finally {
      if (app.child.exitCode === null && app.child.signalCode === null) app.child.kill('SIGKILL');
    }
  }

  async function endOf({ app, driver, home }, x, what, order, gapMs) {
    await driver.executeScript(`window.__BELVARIN_IPC__.invoke('plugin:dialog|message',
      ${JSON.stringify({ message: 'Restart the device now?', title: TITLE, kind: 'warning', buttons: 'YesNo' })})
      .catch(() => {}); return null`);
    await waitFor(`${what}: message box shown`, () => windowState(x.display, TITLE)?.state === 'IsViewable', 30000, 100);
    const children = descendants(app.child.pid);
    for (const [i, step] of order.entries()) {
      if (i > 0 && gapMs > 0) await sleep(gapMs);
      if (step === 'display') x.stop();
      else app.child.kill(step);
    }
    const exit = await Promise.race([app.exited, sleep(EXIT_BOUND_MS).then(() => null)]);
    if (!exit) {
      app.child.kill('SIGKILL');
      return `${what}: still running ${EXIT_BOUND_MS} ms later\n${app.stderr().slice(-2000)}`;
    }
    const problems = [];
    if (exit.code !== 0 || exit.signal !== null) problems.push(`exit ${JSON.stringify(exit)}`);
    if (CRASH.test(app.stderr())) problems.push('crash text on stderr');
    const text = log(home);
    if (!/Belvarin stopped/.test(text)) problems.push('the log has no end of the shutdown');
    if (order.length === 1 && !/display went away/.test(text)) problems.push('the log does not say why it ended');
    try {
      await waitFor('every web-engine process gone', () => children.every((c) => !alive(c)), EXIT_BOUND_MS, 50);
    } catch {
      problems.push('web-engine processes left');
    }
    return problems.length ? `${what}: ${problems.join('; ')}\n${app.stderr().slice(-3000)}` : null;
  }

  it('ends in order when the X server ends during a message box, alone or with SIGTERM', async () => {
    const orders = [['display'], ['display', 'SIGTERM'], ['SIGTERM', 'display']];
    const failures = [];
    for (let i = 0; i < RUNS; i++) {
      const order = orders[i % orders.length];
      const gapMs = [0, 5, 30][Math.floor(i / orders.length) % 3];
      const what = `run ${i}: ${order.join(' then ')} ${gapMs} ms apart`;
      const problem = await run(what, order, gapMs).catch((e) => `${what}: ${e.stack}`);
      if (problem) failures.push(problem);
    }
    assert.deepEqual(failures, [], `${failures.length} of ${RUNS} runs did not end in order:\n${failures.join('\n\n')}`);
  });
});
