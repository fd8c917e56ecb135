// Helpers for whole-app tests: a private X display, the real executable with a
// temporary HOME, and page scripts through the web view's DevTools endpoint.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
const require = createRequire(path.join(repoRoot, 'web/package.json'));
const WebSocket = require('ws');

export const exePath = process.env.BELVARIN_EXE || path.join(repoRoot, 'build/src/belvarin');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, timeoutMs = 30000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// Every process below `pid` now (the web engine's zygote, renderer, GPU and
// utility processes).
export function descendants(pid) {
  const rows = execFileSync('ps', ['-e', '-o', 'pid=,ppid='], { encoding: 'utf8' }).trim().split('\n')
    .map((l) => l.trim().split(/\s+/).map(Number));
  const out = [];
  const walk = (p) => { for (const [c, pp] of rows) if (pp === p) { out.push(c); walk(c); } };
  walk(pid);
  return out;
}

// Gone, or a zombie nobody has reaped yet (its memory and threads are gone).
export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

export function tempHome(prefix = 'belvarin-home-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export async function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  proc.stdio[3].on('data', (d) => { text += d.toString(); });
  const display = await waitFor('Xvfb display', () => (text.includes('\n') ? `:${text.trim()}` : null), 15000, 50);
  // An app started on a display that does not take clients yet ends at once
  // ("no Qt platform plugin could be initialized"), as one did with four of
  // these checks starting at once: so the display has answered a client first.
  await waitFor(`Xvfb ${display} taking clients`,
    () => spawnSync('xdpyinfo', ['-display', display], { stdio: 'ignore', timeout: 5000 }).status === 0, 15000, 50);
  return { display, stop: () => proc.kill('SIGTERM') };
}

// DevTools ports come from below the kernel's range for outgoing connections
// (32768 and up here), where no other test's connection or OS-chosen server
// port can hold one, and each is tried before the app gets it: whole apps and
// their peers start side by side, and a port taken at the app's start leaves
// its DevTools unreachable for the whole test.
function freePort() {
  for (let attempt = 0; attempt < 20; attempt++) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const probe = spawnSync(process.execPath, ['-e',
      `require('net').createServer().once('error', () => process.exit(1)).listen(${port}, '127.0.0.1', function () { this.close(() => process.exit(0)); })`,
    ], { timeout: 10000 });
    if (probe.status === 0) return port;
  }
  throw new Error('no free port for the DevTools of the app');
}

// How the app stands, for a failure message: whether it still runs, whether
// its DevTools said they listen, and how its output ends.
export function appState(app) {
  const { exitCode, signalCode } = app.child;
  const ran = exitCode === null && signalCode === null ? 'the app runs' : `the app ended (exit ${exitCode}, signal ${signalCode})`;
  const err = app.stderr();
  const listening = err.includes(`DevTools listening on ws://127.0.0.1:${app.devtoolsPort}/`)
    ? `its DevTools listen on ${app.devtoolsPort}` : `its DevTools never said they listen on ${app.devtoolsPort}`;
  const tail = err.trim().split('\n').slice(-3).join(' | ').slice(-400);
  return `${ran}; ${listening}; its output ends: ${tail || '(nothing)'}`;
}

// Starts the executable; `exe` may be a copy in a folder of its own (the
// resources next to the program are part of what some tests set up).
export function launchApp({ home, display, args = [], env = {}, exe = exePath }) {
  const devtoolsPort = freePort();
  const child = spawn(exe, args, {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_RUNTIME_DIR: home,
      DISPLAY: display,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --disable-background-networking',
      QTWEBENGINE_REMOTE_DEBUGGING: String(devtoolsPort),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d.toString(); });
  child.stdout.on('data', () => {});
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    devtoolsPort,
    exited,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await Promise.race([exited, sleep(5000).then(() => child.kill('SIGKILL'))]);
    },
  };
}

// Evaluates `expression` (awaited) in the page whose URL starts with `urlPrefix`.
export async function evaluate(app, urlPrefix, expression, timeoutMs = 30000) {
  const target = await waitFor(`page ${urlPrefix}`, async () => {
    let list;
    try {
      list = await (await fetch(`http://127.0.0.1:${app.devtoolsPort}/json`)).json();
    } catch (e) {
      throw new Error(`${e.message}; ${appState(app)}`);
    }
    return list.find((t) => t.type === 'page' && t.url.startsWith(urlPrefix));
  }, timeoutMs);
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  try {
    const reply = await new Promise((resolve, reject) => {
      // Only the answer to our own request counts; a page that goes away
      // meanwhile (the splash closing) ends the wait with a clear error.
      ws.on('message', (m) => {
        const msg = JSON.parse(m.toString());
        if (msg.id === 1) resolve(msg);
        else if (msg.method === 'Inspector.detached') reject(new Error(`page ${urlPrefix} went away`));
      });
      ws.once('close', () => reject(new Error(`page ${urlPrefix} went away`)));
      ws.once('error', reject);
      ws.send(JSON.stringify({
        id: 1, method: 'Runtime.evaluate',
        params: { expression, awaitPromise: true, returnByValue: true },
      }));
    });
    if (reply.error) throw new Error(`DevTools: ${JSON.stringify(reply.error)}`);
    if (reply.result?.exceptionDetails) {
      throw new Error(reply.result.exceptionDetails.exception?.description || JSON.stringify(reply.result.exceptionDetails));
    }
    return reply.result.result.value;
  } finally {
    ws.close();
  }
}

// Calls an app command through the page's real IPC bridge; a rejection comes
// back as {error}.
export async function invoke(app, command, args = {}, urlPrefix = 'app://localhost/') {
  // The page may still be loading (or reloading) when a test starts talking to it.
  await waitFor('IPC bridge', () => evaluate(app, urlPrefix, "typeof window.__BELVARIN_IPC__ === 'object'"), 30000, 200);
  const expr = `window.__BELVARIN_IPC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
    .then((value) => ({ value }), (error) => ({ error }))`;
  return evaluate(app, urlPrefix, `(async () => { await new Promise(r => setTimeout(r, 0)); return ${expr}; })()`);
}

// Map state, size and place of every top-level X window with that title
// (Qt's own helper windows carry no class and are skipped), with the process
// that made it (_NET_WM_PID, asked for unless `withPid` is false), so that a
// test can tell its own app's windows from another program's on the display.
export function windowStates(display, title, { withPid = true } = {}) {
  const run = (args) => execFileSync('xwininfo', ['-display', display, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  let tree;
  try { tree = run(['-root', '-tree']); } catch { return []; }
  const found = [];
  for (const line of tree.split('\n').filter((l) => l.includes(`"${title}": ("`))) {
    const id = /0x[0-9a-f]+/.exec(line)[0];
    try {
      const out = run(['-id', id]);
      const prop = withPid
        ? execFileSync('xprop', ['-display', display, '-id', id, '_NET_WM_PID'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
        : '';
      found.push({
        id,
        pid: Number(/= (\d+)/.exec(prop)?.[1]) || null,
        state: /Map State:\s+(\S+)/.exec(out)?.[1] ?? null,
        width: Number(/Width:\s+(\d+)/.exec(out)?.[1]),
        height: Number(/Height:\s+(\d+)/.exec(out)?.[1]),
        x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(out)?.[1]),
        y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(out)?.[1]),
      });
    } catch {
      // The window went between the listing and the question.
    }
  }
  return found;
}

// The first such window, or null; with `pid`, only one that process made.
export function windowState(display, title, pid) {
  return windowStates(display, title, { withPid: pid !== undefined }).find((w) => pid === undefined || w.pid === pid) ?? null;
}

export function logFiles(home) {
  const dir = path.join(home, '.local/share/com.kx.belvarin.windows/logs');
  return fs.existsSync(dir) ? fs.readdirSync(dir).map((f) => path.join(dir, f)) : [];
}

export function localDate(d = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// A socat pseudo-terminal pair; answers both paths.
// With `link`, the second end is also reached at that path (a device plugged in
// again after it was pulled comes back at the port the app knows).
export async function ptyPair(link = null) {
  const second = link ? `pty,raw,echo=0,link=${link}` : 'pty,raw,echo=0';
  const proc = spawn('socat', ['-d', '-d', 'pty,raw,echo=0', second], { stdio: ['ignore', 'ignore', 'pipe'] });
  let text = '';
  proc.stderr.on('data', (d) => { text += d.toString(); });
  const paths = await waitFor('socat ptys', () => {
    const m = [...text.matchAll(/PTY is (\S+)/g)].map((x) => x[1]);
    return m.length === 2 ? m : null;
  }, 10000, 50);
  return { a: paths[0], b: link ?? paths[1], stop: () => proc.kill('SIGTERM') };
}

// A TCP port on the loopback that nothing listens on right now.
export function freeTcpPort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts the app with its WebDriver endpoint and answers a selenium session on
// its main window once that window's page has loaded (slow machines take long).
export async function driveApp({ display, env = {}, args = [], home = tempHome() }) {
  const { Builder } = require('selenium-webdriver');
  const port = await freeTcpPort();
  const app = launchApp({ home, display, args, env: { BELVARIN_WEBDRIVER_PORT: String(port), ...env } });
  const driver = await waitFor('WebDriver session', async () => {
    try {
      return await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({ browserName: 'belvarin' }).build();
    } catch { return null; }
  }, 120000, 250);
  await waitFor('main window', async () => (await driver.getAllWindowHandles()).includes('main'), 120000, 200);
  await driver.switchTo().window('main');
  await waitFor('main page loaded', async () => (await driver.getCurrentUrl()).startsWith('app://localhost/')
    && (await driver.executeScript('return document.readyState')) === 'complete', 120000, 250);
  return { app, driver, home, port };
}

// The device most Bluetooth checks talk to: the test platform bridges its UART
// service to the emulator's end of a pseudo-terminal.
export const bluetoothDevice = (uart, address = 'C8:47:8C:01:2A:F0') => ({ address, name: 'K-VAK-00112233AABBCCDD', rssi: -61, mtu: 23, uart });

/** The app on the test Bluetooth platform offering `devices`; the caller removes `scenarioDir` when done. */
export async function driveAppOnBluetooth({ display, devices, env = {} }) {
  const scenarioDir = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-ble-'));
  const scenario = path.join(scenarioDir, 'scenario.json');
  fs.writeFileSync(scenario, JSON.stringify({ adapters: [{ state: 'on' }], devices }));
  const session = await driveApp({ display, env: { ...env, BELVARIN_TEST_BLUETOOTH: scenario } });
  return { session, scenarioDir };
}
