// The gateway IP lookup in the real app, driven through the WebDriver
// endpoint: the console is the host's own /bin/sh behind a socat
// pseudo-terminal with the tests' login front, and the stored login lives in
// a gnome-keyring of a private D-Bus session (never the user's). The shown
// addresses must be what `ip -4 -o addr` says on this host; the time from the
// click to the shown report is printed against the session's own waits.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp, tempHome } from './lib/app.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
const artifacts = path.join(repoRoot, 'artifacts');
const front = path.join(repoRoot, 'tests/cpp/tools/gateway/console_front.py');
const SERVICE = 'com.kx.belvarin.gateway-address';
// 140 ms settle + 5 ms after each 32-byte piece + 20 ms after each of the 45 lines of the script.
const SESSION_WAITS_MS = 1405;

// A private session bus with an unlocked keyring, for the app and secret-tool alike.
async function startKeyring(home) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let text = '';
  bus.stdout.on('data', (d) => { text += d.toString(); });
  const address = await waitFor('session bus', () => (text.includes('\n') ? text.trim() : null), 10000, 50);
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'), DBUS_SESSION_BUS_ADDRESS: address,
  };
  execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { env, input: 'belvarin-test-keyring' });
  return { address, env, stop: () => bus.kill('SIGTERM') };
}

function startConsole(mode = 'login') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-gwapp-'));
  const port = path.join(dir, 'console');
  const proc = spawn('socat', [`pty,raw,echo=0,link=${port}`,
    `EXEC:/usr/bin/python3 ${front} ${mode} root s3cret ${path.join(dir, 'typed')},pty,setsid,ctty,stderr`], { stdio: 'ignore' });
  return {
    port,
    ready: () => waitFor('console front', () => fs.existsSync(path.join(dir, 'typed.ready')), 10000, 50),
    stop: () => { proc.kill('SIGTERM'); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

// df's own capacity figure for "/" on this host, as a whole percentage.
function dfRootPercent() {
  const [, line] = execFileSync('df', ['-Pk', '/'], { encoding: 'utf8' }).trim().split('\n');
  return Number(line.split(/\s+/)[4].replace('%', ''));
}

function hostAddresses() {
  return execFileSync('ip', ['-4', '-o', 'addr'], { encoding: 'utf8' })
    .split('\n').map((l) => l.split(/\s+/)).filter((w) => w.length > 3 && w[1] !== 'lo')
    .map((w) => w[3].split('/')[0]).sort();
}

describe('gateway IP lookup', () => {
  let x, keyring, gateway, openShell, session;
  const home = tempHome();
  before(async () => {
    x = await startXvfb();
    fs.mkdirSync(artifacts, { recursive: true });
    keyring = await startKeyring(home);
    gateway = startConsole();
    openShell = startConsole('shell');
    await gateway.ready();
    await openShell.ready();
    // The login stored by an earlier query; the page reads it when the tool is first shown.
    execFileSync('secret-tool', ['store', '--label=gateway', 'xdg:schema', 'org.qt.keychain', 'server', SERVICE, 'user', 'default', 'type', 'plaintext'], {
      env: keyring.env, input: JSON.stringify({ port: gateway.port, username: 'root', password: 's3cret' }),
    });
    session = await driveApp({
      display: x.display, home,
      env: { BELVARIN_EXTRA_SERIAL_PORTS: `${gateway.port}:${openShell.port}`, DBUS_SESSION_BUS_ADDRESS: keyring.address },
    });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    gateway?.stop();
    openShell?.stop();
    keyring?.stop();
    x?.stop();
  });

  it('logs in over the console, shows the host\'s addresses and keeps the login in the keyring', async () => {
    const { driver } = session;
    await driver.executeScript(
      "localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('app_lang', 'en'); location.replace('/desktop/toolbox?tool=gatewayAddress');");
    await waitFor('query button enabled', () => driver.executeScript(
      "const b = document.querySelector('[data-testid=\"gateway-query\"]'); return !!b && !b.disabled;"), 120000, 250);
    const user = await driver.executeScript(
      "const e = document.querySelector('[data-testid=\"gateway-username\"]'); return (e.matches('input') ? e : e.querySelector('input')).value;");
    assert.equal(user, 'root');
    const query = await driver.findElement(By.css('[data-testid="gateway-query"]'));

    // The tool slides in as it is shown; the endpoint refuses a click on it until it has.
    // The machine is shared: "/" may fill by a percent while the query runs.
    const dfBefore = dfRootPercent();
    let started = 0;
    await waitFor('query clicked', async () => {
      try {
        started = Date.now();
        await query.click();
        return true;
      } catch {
        return null;
      }
    }, 30000, 100);
    await waitFor('report shown', async () =>
      (await driver.findElements(By.css('[data-card="memory"]'))).length > 0, 60000, 50);
    const shownMs = Date.now() - started;
    console.log(`figure: query to shown report ${shownMs} ms; session waits ${SESSION_WAITS_MS} ms; ratio ${(shownMs / SESSION_WAITS_MS).toFixed(2)}`);

    const shown = (await Promise.all((await driver.findElements(By.css('[data-testid="gateway-address"]'))).map((e) => e.getText()))).sort();
    assert.deepEqual(shown, hostAddresses());
    const hostname = fs.readFileSync('/proc/sys/kernel/hostname', 'utf8').trim();
    assert.equal(await driver.findElement(By.css('[data-testid="gateway-hostname"]')).getText(), `Host name: ${hostname}`);
    const rootCard = await driver.executeScript(`
      const card = [...document.querySelectorAll('[data-card="storage"]')]
        .find((c) => c.querySelector('.gw-card__title').textContent.trim() === 'System storage (/)');
      return card && {
        percent: card.querySelector('.gw-percent').textContent.trim(),
        usage: [...card.querySelectorAll('.gw-usage')].map((e) => e.textContent.trim()),
      };`);
    assert.ok(rootCard, 'a system storage card');
    assert.ok([dfBefore, dfRootPercent()].map((p) => `${p}%`).includes(rootCard.percent),
      `shown ${rootCard.percent}, df says ${dfBefore}%`);
    assert.equal(rootCard.usage.length, 2);
    assert.match(rootCard.usage[0], /^\S+ [GM]iB used \/ \S+ [GM]iB total$/);
    assert.match(rootCard.usage[1], /^\S+ [GM]iB available$/);
    assert.equal(await driver.findElements(By.css('[data-testid="gateway-not-verified"]')).then((e) => e.length), 0);
    await new Promise((r) => setTimeout(r, 1000));
    fs.writeFileSync(path.join(artifacts, 'gateway-app-report.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));

    const stored = await waitFor('saved login', () => {
      const out = execFileSync('secret-tool', ['lookup', 'server', SERVICE, 'user', 'default'], { env: keyring.env, encoding: 'utf8' });
      return out ? out : null;
    }, 10000, 200);
    assert.equal(stored, JSON.stringify({ port: gateway.port, username: 'root', password: 's3cret' }));
    // Nothing in clear under the app's HOME.
    let clear = '';
    try {
      clear = execFileSync('grep', ['-rl', 's3cret', home], { encoding: 'utf8' });
    } catch {
      clear = ''; // grep answers 1 when nothing matched
    }
    assert.equal(clear, '');
  });

  it('keeps the stored login when a console opens a shell without asking for one', async () => {
    const { driver } = session;
    const stored = JSON.stringify({ port: openShell.port, username: 'root', password: 's3cret' });
    execFileSync('secret-tool', ['store', '--label=gateway', 'xdg:schema', 'org.qt.keychain', 'server', SERVICE, 'user', 'default', 'type', 'plaintext'], {
      env: keyring.env, input: stored,
    });
    // A fresh page reads the stored login again.
    await driver.executeScript("location.replace('/desktop/toolbox?tool=gatewayAddress');");
    await waitFor('stored port loaded', () => driver.executeScript(`
      const b = document.querySelector('[data-testid="gateway-query"]');
      return !!b && !b.disabled && document.querySelector('.gw-form').textContent.includes(${JSON.stringify(openShell.port)});`),
    120000, 250);
    const password = await driver.findElement(By.css('input[data-testid="gateway-password"], [data-testid="gateway-password"] input'));
    await password.clear();
    await password.sendKeys('wrong');
    await waitFor('query clicked', async () => {
      try {
        await driver.findElement(By.css('[data-testid="gateway-query"]')).click();
        return true;
      } catch {
        return null;
      }
    }, 30000, 100);
    // The page saves, when it does, before it leaves the querying state.
    await waitFor('query ended with a report', () => driver.executeScript(`
      return !document.querySelector('[data-testid="gateway-querying"]') && !!document.querySelector('[data-card="memory"]');`),
    60000, 100);
    assert.equal((await driver.findElements(By.css('[data-testid="gateway-not-verified"]'))).length, 1);
    const now = execFileSync('secret-tool', ['lookup', 'server', SERVICE, 'user', 'default'], { env: keyring.env, encoding: 'utf8' });
    assert.equal(now, stored);
  });
});
