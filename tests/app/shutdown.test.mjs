// Closing the main window ends the whole application at any moment: during
// start-up while the splash is still up, during a serial auto-detection, a connect, the configuration page's read of a device,
// a firmware transfer over a serial link, a gateway console session, a link
// flooded with data, and with browser access on and a browser call waiting. Each close is made at a random moment (the seed is printed; set
// SHUTDOWN_SEED to replay a run), half of them by a WebDriver click on the
// title bar's close button as the harness clicks, the rest by the page's own
// window call. After each close the application and every web-engine process
// it started must be gone within EXIT_BOUND_MS, the application with exit code
// 0 (no signal, so no core dump), and a click answered through the endpoint.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { alive, descendants, driveApp, logFiles, ptyPair, repoRoot, sleep, startXvfb, tempHome, waitFor, windowState } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { PREFIX, homeWithKeyPrefix, imageBytes, openUpgrade, stage, twoImagePackage } from './lib/firmware.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');

// Generous for a loaded two-core machine: the longest wait inside the
// shutdown is one link's bounded close (3.5 s); an unloaded one takes well
// under a second.
const EXIT_BOUND_MS = 20000;
const seed = Number(process.env.SHUTDOWN_SEED || Date.now() % 100000);
console.log(`shutdown: seed ${seed}`);
// A small seeded generator (mulberry32), so a failing run can be replayed.
let state = seed >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const between = (low, high) => Math.floor(low + random() * (high - low));

// Where a process that did not end is waiting, for the failure message.
function stacks(pid) {
  try {
    return execFileSync('gdb', ['-q', '-batch', '-p', String(pid), '-ex', 'thread apply all bt 12'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 60000 })
      .split('\n').filter((l) => /^#|^Thread/.test(l)).join('\n');
  } catch (e) {
    return `(no stacks: ${e.message})`;
  }
}

const figures = [];

// The gateway tools' console: a login front running the host's /bin/sh
// behind a socat pseudo-terminal (a fresh one per session, as a session cut
// short leaves the console wherever it was).
function startConsole() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-shutdown-gw-'));
  const port = path.join(dir, 'console');
  const front = path.join(repoRoot, 'tests/cpp/tools/gateway/console_front.py');
  const proc = spawn('socat', [`pty,raw,echo=0,link=${port}`,
    `EXEC:/usr/bin/python3 ${front} login root s3cret ${path.join(dir, 'typed')},pty,setsid,ctty,stderr`], { stdio: 'ignore' });
  return {
    port,
    ready: () => waitFor('console front', () => fs.existsSync(path.join(dir, 'typed.ready')), 10000, 50),
    stop: () => { proc.kill('SIGTERM'); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

// Closes the main window by `how` and checks that everything ends.
async function closeAndCheck(session, what, how) {
  const { app, driver, home } = session;
  const pid = app.child.pid;
  const children = descendants(pid);
  assert.ok(children.length > 0, 'the web engine runs processes of its own');
  const started = Date.now();
  let click = null;
  if (how === 'click') {
    // The title bar's ✕, clicked as the harness clicks: the endpoint answers
    // (the click, or that the window went while the click's script ran).
    click = await driver.findElement(By.css('.win-btn--close')).click()
      .then(() => 'answered', (e) => e);
  } else {
    await driver.executeScript("window.__BELVARIN_IPC__.invoke('plugin:window|close', { label: 'main' }); return null")
      .catch(() => {});
  }
  const exit = await Promise.race([app.exited, sleep(EXIT_BOUND_MS).then(() => null)]);
  if (!exit) {
    const where = stacks(pid);
    app.child.kill('SIGKILL');
    assert.fail(`${what}: the application still ran ${EXIT_BOUND_MS} ms after its window closed\n${where}`);
  }
  const exitedMs = Date.now() - started;
  assert.deepEqual(exit, { code: 0, signal: null }, `${what}: exit ${JSON.stringify(exit)}\n${app.stderr().slice(-3000)}`);
  if (click !== null && click !== 'answered') {
    assert.ok(click.name && click.name !== 'Error' && !/ECONN|socket hang up/.test(click.message),
      `${what}: the click got no WebDriver answer: ${click.stack}`);
    assert.equal(click.name, 'NoSuchWindowError', `${what}: the click failed with ${click.name}: ${click.message}`);
  }
  await waitFor(`${what}: every web-engine process gone`, () => children.every((c) => !alive(c)), EXIT_BOUND_MS, 50);
  const allGoneMs = Date.now() - started;
  // The orderly end ran to its last step.
  const log = logFiles(home).map((f) => fs.readFileSync(f, 'utf8')).join('');
  assert.match(log, /Belvarin stopped/, `${what}: the log has no end of the shutdown`);
  figures.push({ what, how, exitedMs, allGoneMs, click: click === null ? '-' : (click === 'answered' ? 'answered' : click.name) });
}

describe('closing the window at any moment', () => {
  let x, sensor, silent;
  const env = () => ({ BELVARIN_EXTRA_SERIAL_PORTS: [sensor.port, silent.b].join(':') });
  // The app as a user has it: past the first start's choice, on the home
  // page (whose auto-detection starts at once), the splash gone and the main
  // window shown. While the splash is up, the main window is not the last one.
  const launch = async (extra = env(), home = tempHome()) => {
    const session = await driveApp({ display: x.display, env: extra, home });
    await session.driver.executeScript("localStorage.setItem('startup_animation_done', 'true'); location.replace('/home');");
    await waitFor('main window shown, splash gone', () => windowState(x.display, 'waiting_window') === null
      && windowState(x.display, 'Belvarin')?.state === 'IsViewable', 120000, 50);
    return session;
  };

  before(async () => {
    x = await startXvfb();
    // A device that also prints console text between frames, and a port
    // where nothing answers (its probes run their full time-outs).
    sensor = await startEmulator(['--device-type', 'sht3x', '--stream', 'tick\\r\\n', '--stream-ms', '30']);
    silent = await ptyPair();
  });
  after(() => {
    sensor?.stop();
    silent?.stop();
    x?.stop();
    if (figures.length) {
      const ms = (k) => figures.map((f) => f[k]).sort((a, b) => a - b);
      const med = (a) => a[Math.floor(a.length / 2)];
      console.table(figures);
      console.log(`shutdown: ${figures.length} closes; app gone after median ${med(ms('exitedMs'))} ms, max ${Math.max(...ms('exitedMs'))} ms;`
        + ` every process gone after median ${med(ms('allGoneMs'))} ms, max ${Math.max(...ms('allGoneMs'))} ms (bound ${EXIT_BOUND_MS} ms)`);
    }
  });

  it('during start-up, while the splash is still up', async () => {
    for (let i = 0; i < 2; i++) {
      const session = await driveApp({ display: x.display, env: env() });
      await session.driver.executeScript("localStorage.setItem('startup_animation_done', 'true'); location.replace('/home');");
      await sleep(between(0, 300));
      await closeAndCheck(session, `start-up #${i}`, i % 2 ? 'ipc' : 'click');
    }
  });

  it('during the home page\'s auto-detection', async () => {
    for (let i = 0; i < 4; i++) {
      const session = await launch();
      // From the page's first scan steps to probes waiting out their time-outs.
      await sleep(between(0, 3000));
      await closeAndCheck(session, `scan #${i}`, i % 2 ? 'ipc' : 'click');
    }
  });

  it('during a connect', async () => {
    for (let i = 0; i < 3; i++) {
      const session = await launch();
      const config = { source: 0, serial: { port: sensor.port, baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 }, bluetooth: null };
      await session.driver.executeScript(`window.__BELVARIN_IPC__.invoke('transport_connect', { config: ${JSON.stringify(config)} }); return null`);
      // The open and its settle take a few hundred ms.
      await sleep(between(0, 400));
      await closeAndCheck(session, `connect #${i}`, i % 2 ? 'click' : 'ipc');
    }
  });

  it('during the configuration page\'s read of a device', async () => {
    for (let i = 0; i < 3; i++) {
      const session = await launch();
      const { driver } = session;
      const configure = await waitFor('configure button', async () =>
        (await driver.findElements(By.css(`[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${sensor.port}"]`)))[0] ?? null,
      120000, 250);
      await configure.click();
      // Connect, wake and the read's frames.
      await sleep(between(0, 2000));
      await closeAndCheck(session, `read #${i}`, i % 2 ? 'ipc' : 'click');
    }
  });

  it('during a firmware transfer over a serial link', async () => {
    // An application image large enough that the transfer outlasts the
    // moments chosen below (a smaller one would end first and be closed idle).
    const work = tempHome('belvarin-shutdown-fw-');
    const pkg = twoImagePackage(work, imageBytes('app', 60000), imageBytes('bootloader', 3000));
    try {
      for (let i = 0; i < 2; i++) {
        const device = await startEmulator(['--device-type', 'sht3x', '--firmware', PREFIX]);
        try {
          const session = await launch({ BELVARIN_EXTRA_SERIAL_PORTS: device.port, BELVARIN_TEST_DIALOGS: JSON.stringify([{ open: pkg }]) },
            homeWithKeyPrefix());
          const { driver } = session;
          await openUpgrade(driver, device.port);
          await driver.findElement(By.css('[data-testid="ota-start"]')).click();
          // From the upgrade's first frames (the check of the device) to its images on their way.
          if (i > 0) await waitFor('sending', async () => (await stage(driver)) === 'sending', 60000, 50);
          await sleep(between(0, 2500));
          // The page's own window call: a click on the title bar's close asks
          // first while the transfer runs (the firmware guard's own test answers it).
          await closeAndCheck(session, `firmware #${i} (${await stage(driver).catch(() => '?')})`, 'ipc');
        } finally {
          device.stop();
        }
      }
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });

  it('during a gateway console session', async () => {
    for (let i = 0; i < 3; i++) {
      const gw = startConsole();
      try {
        await gw.ready();
        const session = await launch();
        // The tool's own call, as its page makes it: the session opens the
        // console's line, logs in, types its script and logs out again.
        const credentials = { port: gw.port, username: 'root', password: 's3cret' };
        await session.driver.executeScript(`window.__BELVARIN_IPC__.invoke('gateway_address_query',
          { credentials: ${JSON.stringify(credentials)}, requestId: 'shutdown-${i}' }).catch(() => {}); return null`);
        await sleep(between(0, 2500));
        await closeAndCheck(session, `gateway #${i}`, i % 2 ? 'click' : 'ipc');
      } finally {
        gw.stop();
      }
    }
  });

  it('while a link is flooded with data', async () => {
    for (let i = 0; i < 3; i++) {
      const flood = await ptyPair();
      const session = await launch({ BELVARIN_EXTRA_SERIAL_PORTS: flood.b });
      const config = { source: 0, serial: { port: flood.b, baud: 921600, data_bits: 8, stop_bits: 1, parity_bits: 0 }, bluetooth: null };
      // The home page's search may be probing the port: it gives way.
      await session.driver.executeScript("return window.__BELVARIN_IPC__.invoke('cancel_serial_auto_detect')");
      await waitFor('connected', async () => (await session.driver.executeScript(`return window.__BELVARIN_IPC__
        .invoke('transport_connect', { config: ${JSON.stringify(config)} }).then(() => true, () => false)`)), 30000, 250);
      // Lines as fast as the pseudo-terminal takes them: the reading side
      // waits for the pages to take the events it queued.
      const writer = fs.createWriteStream(flood.a);
      writer.on('error', () => {});
      let n = 0;
      const pour = () => { while (writer.write(`line ${n++} ${'x'.repeat(100)}\n`)); };
      writer.on('drain', pour);
      pour();
      await sleep(between(200, 1500));
      try {
        await closeAndCheck(session, `flood #${i}`, i % 2 ? 'ipc' : 'click');
      } finally {
        writer.destroy();
        flood.stop();
      }
    }
  });

  it('with browser access on and a browser call on its way', async () => {
    for (let i = 0; i < 2; i++) {
      const session = await launch();
      const { driver } = session;
      const status = await driver.executeScript("return window.__BELVARIN_IPC__.invoke('start_browser_service')");
      const [, address, token] = /^http:\/\/(127\.0\.0\.1:\d+)\/#([0-9a-f]{64})$/.exec(status.url);
      // A call relayed to the main window, which may still be working on it.
      const call = fetch(`http://${address}/api/call`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
        body: JSON.stringify({ method: 'state', args: {} }),
      }).then((r) => r.status, (e) => e.message);
      await sleep(between(0, 800));
      await closeAndCheck(session, `browser access #${i}`, i % 2 ? 'ipc' : 'click');
      // The waiting browser call got an answer or lost its connection; it does not hang.
      await Promise.race([call, sleep(EXIT_BOUND_MS).then(() => assert.fail('the browser call still waits'))]);
    }
  });
});
