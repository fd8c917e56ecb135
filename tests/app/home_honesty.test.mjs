// The home page as an engineer meets it, in the real app under Xvfb driven
// through its WebDriver endpoint: an emulated device on one pseudo-terminal, a
// silent pseudo-terminal beside it, and two ports held by other programs (one
// by an old lock file naming a live process, one opened exclusively).
// - a manual connect to the silent port never shows it connected nor lends it
//   the other device's identity, and the connecting box closes within the wake
//   time-out with a failure toast that is on screen;
// - the held ports are neither opened nor probed: nothing reaches the far end
//   of their lines, and the log names each once per scan;
// - a manual connect to a held port is refused with the port and the cause;
// - a Disconnect the user asked for raises no loss warning and the still
//   attached device is found again.
// Screenshots go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { logFiles, repoRoot, sleep, startXvfb, waitFor, ptyPair, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
const artifacts = path.join(repoRoot, 'artifacts');
const WAKE_TIMEOUT_MS = 7000;

// Everything that arrives at one end of a pseudo-terminal pair.
function watchBytes(file) {
  const fd = fs.openSync(file, fs.constants.O_RDWR | fs.constants.O_NOCTTY | fs.constants.O_NONBLOCK);
  let bytes = 0;
  const timer = setInterval(() => {
    const buf = Buffer.alloc(4096);
    for (;;) {
      try {
        const n = fs.readSync(fd, buf, 0, buf.length, null);
        if (n <= 0) break;
        bytes += n;
      } catch { break; }
    }
  }, 50);
  return { count: () => bytes, stop: () => { clearInterval(timer); try { fs.closeSync(fd); } catch { /* gone */ } } };
}

// A UUCP lock file for `device`, naming `pid`, two minutes old.
function writeOldLock(device, pid) {
  const dir = ['/run/lock', '/var/lock'].find((d) => { try { fs.accessSync(d, fs.constants.W_OK); return true; } catch { return false; } });
  const file = path.join(dir, `LCK..${fs.realpathSync(device).replace(/^\/dev\//, '').replaceAll('/', '_')}`);
  fs.writeFileSync(file, `${String(pid).padStart(10)}\n`);
  const old = new Date(Date.now() - 120000);
  fs.utimesSync(file, old, old);
  return file;
}

// Another program holding `device` open with TIOCEXCL, as serial programs do.
async function exclusiveHolder(device) {
  const proc = spawn('python3', ['-c', `
import fcntl, os, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
fcntl.ioctl(fd, termios.TIOCEXCL)
print('HELD', flush=True)
time.sleep(3600)`, device], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d.toString(); });
  await waitFor('exclusive holder', () => out.includes('HELD'), 10000, 50);
  return proc;
}

const drive = (env) => driveApp({ display: x.display, env });

async function shot(driver, name) {
  fs.writeFileSync(path.join(artifacts, `home-honesty-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

const state = (driver, ksId) => driver.executeScript(
  `const e = document.querySelector('[data-ks-id="${ksId}"]'); return e ? e.getAttribute('data-state') : null;`);

// What the page shows right now, read in one go.
const snapshot = (driver, silentPort) => driver.executeScript(`
  const q = (s) => document.querySelector(s);
  const cardOf = (p) => [...document.querySelectorAll('[data-ks-id="terminal.home.serial.candidate"]')].find((c) => c.dataset.serialPath === p);
  const silent = cardOf(${JSON.stringify(silentPort)});
  return {
    connection: q('[data-ks-id="terminal.home.connection"]')?.getAttribute('data-state'),
    panel: q('.panel-status')?.getAttribute('data-status'),
    eui: q('.device-badge-eui')?.textContent ?? '',
    silentCard: silent ? silent.textContent : null,
    box: !!q('.activity-card'),
  };`);

// The toasts on screen: text, opacity and whether they lie inside the window.
const toasts = (driver) => driver.executeScript(`
  return [...document.querySelectorAll('.q-notification')].map((n) => {
    const r = n.getBoundingClientRect();
    return { text: n.textContent.trim(), opacity: getComputedStyle(n).opacity,
      inside: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth && r.width > 0 };
  });`);

// Clicks in the page, as a user's click lands: the endpoint's "displayed"
// check refuses elements while their dialog is still in its entry transition.
const click = (driver, css) => driver.executeScript('document.querySelector(arguments[0]).click()', css);

async function manualConnect(driver, port) {
  await click(driver, '.panel-manual');
  await waitFor('manual dialog', async () => (await driver.findElements(By.css('[data-testid="serial-manual-dialog"]'))).length > 0, 10000, 100);
  await sleep(400);
  await driver.executeScript(`
    const s = document.querySelector('[data-testid="serial-manual-dialog"] [data-testid="serial-form-port"]');
    s.value = arguments[0]; s.dispatchEvent(new Event('change'));`, port);
  await click(driver, '[data-testid="serial-manual-dialog"] .manual-connect');
}

let x;
before(async () => { x = await startXvfb(); fs.mkdirSync(artifacts, { recursive: true }); });
after(() => x?.stop());

describe('home page honesty', () => {
  let sensor, silent, locked, exclusive, lockOwner, lockFile, holder, session, lockedFar, exclusiveFar;
  before(async () => {
    sensor = await startEmulator(['--device-type', 'sht3x']);
    silent = await ptyPair();
    locked = await ptyPair();
    exclusive = await ptyPair();
    lockOwner = spawn('sleep', ['3600'], { stdio: 'ignore' });
    lockFile = writeOldLock(locked.b, lockOwner.pid);
    holder = await exclusiveHolder(exclusive.b);
    lockedFar = watchBytes(locked.a);
    exclusiveFar = watchBytes(exclusive.a);
    session = await drive({ BELVARIN_EXTRA_SERIAL_PORTS: [sensor.port, silent.b, locked.b, exclusive.b].join(':') });
    await session.driver.executeScript("localStorage.setItem('startup_animation_done', 'true'); location.replace('/home');");
    await waitFor('home page', async () => (await state(session.driver, 'terminal.home.ready')) === 'ready', 120000, 250);
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    lockedFar?.stop(); exclusiveFar?.stop();
    holder?.kill('SIGKILL'); lockOwner?.kill('SIGKILL');
    try { fs.unlinkSync(lockFile); } catch { /* already gone */ }
    sensor?.stop(); silent?.stop(); locked?.stop(); exclusive?.stop();
  });

  it('leaves ports held by other programs alone, with one log line per scan', async () => {
    const { driver, home } = session;
    await waitFor('sensor card', async () => (await driver.findElements(
      By.css(`[data-ks-id="terminal.home.serial.candidate"][data-serial-path="${sensor.port}"]`))).length > 0, 120000, 300);
    await waitFor('scan over', async () => (await state(driver, 'terminal.home.scan-pending')) === 'ready', 60000, 200);
    await sleep(500);
    assert.equal(lockedFar.count(), 0, 'no byte reached the line of the port with the old lock file');
    assert.equal(exclusiveFar.count(), 0, 'no byte reached the line of the exclusively opened port');
    assert.ok(fs.existsSync(lockFile), 'the other program\'s lock file is still there');
    const log = logFiles(home).map((f) => fs.readFileSync(f, 'utf8')).join('\n');
    for (const port of [locked.b, exclusive.b]) {
      const skips = log.split('\n').filter((l) => l.includes('serial auto-detect skips port:') && l.includes(`port=${port} `));
      assert.ok(skips.length >= 1, `a skip line for ${port}`);
      const perSession = new Map();
      for (const l of skips) { const s = /session=(\d+)/.exec(l)[1]; perSession.set(s, (perSession.get(s) ?? 0) + 1); }
      assert.ok([...perSession.values()].every((n) => n === 1), `one line per scan for ${port}`);
      assert.ok(!log.includes(`auto-detect probe start: port=${port} `), `${port} was not probed`);
    }
  });

  it('a manual connect to the silent port never shows it connected and closes the box within the wake time-out', async () => {
    const { driver } = session;
    const euiOfSensor = (await driver.findElement(
      By.css(`[data-ks-id="terminal.home.serial.candidate"][data-serial-path="${sensor.port}"] .candidate-eui`)).getText()).replace('EUI: ', '');
    const started = Date.now();
    await manualConnect(driver, silent.b);
    const seen = [];
    let boxClosedAt = null;
    let failure = null;
    while (Date.now() - started < WAKE_TIMEOUT_MS + 8000) {
      const s = await snapshot(driver, silent.b);
      seen.push(s);
      if (!s.box && boxClosedAt === null && Date.now() - started > 500) boxClosedAt = Date.now();
      const shown = (await toasts(driver)).find((t) => t.text.includes(silent.b) && t.opacity === '1' && t.inside);
      if (shown && !failure) { failure = shown; await shot(driver, 'failure-toast'); }
      if (boxClosedAt && failure) break;
      await sleep(100);
    }
    assert.ok(seen.every((s) => s.connection !== 'connected'), 'never "connected"');
    assert.ok(seen.every((s) => s.panel !== 'success'), 'the panel never says connected');
    assert.ok(seen.every((s) => !s.eui.includes(euiOfSensor)), 'the other device\'s EUI is not lent to the silent port');
    assert.ok(seen.every((s) => s.silentCard === null), 'no card for the device that did not answer');
    assert.ok(boxClosedAt, 'the connecting box closed');
    assert.ok(boxClosedAt - started <= WAKE_TIMEOUT_MS + 1500, `box closed after ${boxClosedAt - started} ms`);
    assert.ok(failure, 'a failure toast naming the port was on screen, fully opaque and inside the window');
  });

  it('a manual connect to a held port is refused with the port and the cause', async () => {
    const { driver } = session;
    await waitFor('link closed again', async () => (await state(driver, 'terminal.home.connection')) === 'disconnected', 15000, 200);
    await waitFor('scan over', async () => (await state(driver, 'terminal.home.scan-pending')) === 'ready', 60000, 200);
    for (const port of [locked.b, exclusive.b]) {
      await manualConnect(driver, port);
      const refusal = await waitFor(`refusal for ${port}`, async () =>
        (await toasts(driver)).find((t) => t.text.includes(port) && t.opacity === '1' && t.inside), 15000, 100);
      assert.match(refusal.text, /other program|其他程序/);
      if (port === locked.b) await shot(driver, 'refusal-toast');
      await waitFor('box closed', async () => !(await snapshot(driver, port)).box, 10000, 100);
      await sleep(800);
    }
    assert.equal(lockedFar.count(), 0);
    assert.equal(exclusiveFar.count(), 0);
  });

  it('a Disconnect the user asks for gives no loss warning, and the device is found again', async () => {
    const { driver } = session;
    const card = `[data-ks-id="terminal.home.serial.candidate"][data-serial-path="${sensor.port}"]`;
    await waitFor('sensor card', async () => (await driver.findElements(By.css(card))).length > 0, 60000, 300);
    await waitFor('scan over', async () => (await state(driver, 'terminal.home.scan-pending')) === 'ready', 60000, 200);
    await driver.findElement(By.css(`[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${sensor.port}"]`)).click();
    await waitFor('configuration page', async () => (await driver.getCurrentUrl()).includes('/desktop/serial-config'), 60000, 250);
    await driver.executeScript("document.querySelector('#app').__vue_app__.config.globalProperties.$router.push('/home')");
    await waitFor('connected card at home', async () => (await driver.findElements(By.css(`${card}.candidate-card--connected`))).length > 0, 30000, 250);
    await shot(driver, 'connected');
    const loss = await driver.executeScript("return document.querySelector('#app').__vue_app__.config.globalProperties.$t('common.disconnect')");
    await click(driver, `${card} .candidate-disconnect`);
    const until = Date.now() + 4000;
    while (Date.now() < until) {
      assert.ok(!(await toasts(driver)).some((t) => t.text.includes(loss)), 'no loss warning after a user disconnect');
      await sleep(100);
    }
    await waitFor('sensor found again', async () => {
      const found = await driver.findElements(By.css(`${card}:not(.candidate-card--connected)`));
      return found.length > 0;
    }, 60000, 300);
    await shot(driver, 'found-again');
  });
});
