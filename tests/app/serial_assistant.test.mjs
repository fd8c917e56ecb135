// The serial assistant and the private-protocol page in the real app, driven
// through the WebDriver endpoint, on socat pseudo-terminals: an echo peer that
// reads what the send panel sends, and the emulated AT DTU (web/emulator) that
// the private-protocol page initialises, scans and loses when it is pulled.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import tty from 'node:tty';
import { driveApp, logFiles, ptyPair, repoRoot, startXvfb, waitFor } from './lib/app.mjs';
import { painted } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
const artifacts = path.join(repoRoot, 'artifacts');

let x;
before(async () => { x = await startXvfb(); fs.mkdirSync(artifacts, { recursive: true }); });
after(() => x?.stop());

async function shot(driver, name) {
  await painted(driver, 1200);
  fs.writeFileSync(path.join(artifacts, `serial-assistant-app-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

const text = (driver, testId) => driver.executeScript(
  `const e = document.querySelector('[data-testid="${testId}"]'); return e ? e.textContent.trim() : null;`);

async function openRoute(driver, route) {
  await driver.executeScript(`localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('desktop_classic_config_ui', '0'); location.replace(${JSON.stringify(route)});`);
}

async function startDtu(args = []) {
  const pty = await ptyPair();
  const tsx = path.join(repoRoot, 'web/node_modules/.bin/tsx');
  const proc = spawn(tsx, ['emulator/privateDtuCli.ts', '--port', pty.a, ...args], {
    cwd: path.join(repoRoot, 'web'), stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  proc.stdout.on('data', (d) => { out += d.toString(); });
  proc.stderr.on('data', (d) => { out += d.toString(); });
  await waitFor('DTU emulator READY', () => out.includes('READY'), 30000, 50);
  return {
    port: pty.b,
    output: () => out,
    say: (line) => proc.stdin.write(`${line}\n`),
    pull() { proc.kill('SIGKILL'); pty.stop(); },
    stop() { proc.kill('SIGTERM'); pty.stop(); },
  };
}

// The serial store of the running page, as a script expression.
const serialStore = `[...document.querySelectorAll('*')].find((el) => el.__vue_app__).__vue_app__.config.globalProperties.$pinia._s.get('serial')`;

// Connects the page's serial link to `port`; when the link does not come up,
// the failure says what the connect returned, what the page held and what the app logged.
async function connectStore(session, port) {
  const { driver } = session;
  const outcome = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const store = ${serialStore};
    store.serialCfg.port = ${JSON.stringify(port)};
    store.toggleConnection((k) => k).then(() => done('returned'), (e) => done('threw ' + e));`);
  try {
    await waitFor('connected', () => driver.executeScript(`return ${serialStore}.connected`), 20000, 200);
  } catch (error) {
    const page = await driver.executeScript(`const s = ${serialStore};
      return JSON.stringify({ path: location.pathname, connecting: s.connecting, flow: s.flowState, port: s.serialCfg.port,
        ports: s.ports, autoDetecting: s.autoDetecting, exclusive: s.exclusiveSessionActive, lastConnectError: s.lastConnectError,
        terminal: s.logs.slice(-5).map((e) => e.ascii) });`).catch((e) => `unreadable: ${e.message}`);
    const log = logFiles(session.home).flatMap((f) => fs.readFileSync(f, 'utf8').split('\n'))
      .filter((l) => /app_lib::api|corvexa|Serial/.test(l)).slice(-30).join('\n');
    throw new Error(`${error.message}; toggleConnection ${outcome}; page ${page}\napp log:\n${log}`);
  }
}

/** The save button, then "save all" once its menu shows. */
async function saveFromMenu(driver) {
  await driver.executeScript(`document.querySelector('[data-testid="serial-save"]').click()`);
  const all = await waitFor('save menu', async () => {
    for (const e of await driver.findElements(By.css('[data-testid="serial-save-all"]'))) if (await e.isDisplayed()) return e;
    return null;
  }, 10000, 200);
  await all.click();
}

// The received bytes a saved log holds, from the hex column of its RX lines, in order, and how many lines.
function savedRx(file) {
  const parts = [];
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const m = /^\[[^\]]+\] \[RX\] .*\tHEX: ([0-9A-F ]*)$/.exec(line);
    if (m) parts.push(Buffer.from(m[1].replace(/ /g, ''), 'hex'));
  }
  return { bytes: Buffer.concat(parts), records: parts.length };
}

const rxBytesShown = (driver) => driver.executeScript(`let n = 0;
  for (const e of ${serialStore}.logs) if (e.direction === 'rx' && e.hex) n += (e.hex.length + 1) / 3;
  return n;`);

// The peer end of a pty pair inside this process: it keeps what arrives and can write.
function echoPeer(ptyPath) {
  const fd = fs.openSync(ptyPath, fs.constants.O_RDWR | fs.constants.O_NOCTTY);
  const input = new tty.ReadStream(fd);
  const output = new tty.WriteStream(fd);
  let received = Buffer.alloc(0);
  input.on('data', (d) => { received = Buffer.concat([received, Buffer.from(d)]); });
  return {
    take() { const r = received; received = Buffer.alloc(0); return r; },
    write(bytes) { output.write(bytes); },
    close() { input.destroy(); output.destroy(); },
  };
}

describe('private-protocol page on the emulated DTU', () => {
  let dtu, session;
  before(async () => {
    dtu = await startDtu(['--nodes', '1,2,3', '--silent', '3:UART']);
    session = await driveApp({ display: x.display });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    dtu?.stop();
  });

  it('initialises, scans, collects and notices the pulled adapter', async () => {
    const { driver } = session;
    await openRoute(driver, `/desktop/private-protocol?port=${encodeURIComponent(dtu.port)}&baud=9600&deviceModel=QELT-DTU`);
    const settled = async () => {
      const phase = (await text(driver, 'pp-phase')) ?? '';
      return /^(设备已就绪|Device ready)$/.test(phase) ? 'ready' : /^(初始化失败|Initialization failed)$/.test(phase) ? 'failed' : null;
    };
    try {
      // A local reply has 500 ms; on a loaded machine the emulator process can miss it once.
      // Then the page offers what a user would do: disconnect and reconnect.
      if ((await waitFor('device settled', settled, 60000, 200)) === 'failed') {
        await driver.findElement(By.css('[data-testid="pp-disconnect"]')).click();
        await waitFor('reconnect offered', async () => (await driver.findElements(By.css('[data-testid="pp-reconnect"]'))).length > 0, 10000, 200);
        await driver.findElement(By.css('[data-testid="pp-reconnect"]')).click();
        await waitFor('device ready', async () => (await settled()) === 'ready', 60000, 200);
      }
    } catch (error) {
      await shot(driver, 'private-protocol-not-ready');
      const url = await driver.getCurrentUrl();
      throw new Error(`${error.message} at ${url}: ${await text(driver, 'pp-phase')} / ${await text(driver, 'pp-log')}\n${dtu.output().slice(-2000)}`);
    }
    assert.match(await text(driver, 'pp-row-3'), /UART:NO_RESPONSE/);
    assert.match(await text(driver, 'pp-row-1'), /在线|Online/);
    assert.match(await text(driver, 'pp-subtitle'), /115200 8N1/);
    // The action row comes in once the page has drawn the ready state.
    const collect = await waitFor('collect shown', async () => {
      const [button] = await driver.findElements(By.css('[data-testid="pp-collect"]'));
      return button && (await button.isDisplayed()) ? button : null;
    }, 15000, 200);
    await collect.click();
    await waitFor('latest data', async () => /11\s*(字节|bytes)/.test((await text(driver, 'pp-row-2')) ?? ''), 15000, 200);
    await shot(driver, 'private-protocol-ready');

    dtu.say('restart');
    await waitFor('ready again after a restart', async () => (await text(driver, 'pp-log'))?.includes('READY MASTER QELT-DTU'), 15000, 200);
    await waitFor('device ready', async () => /^(设备已就绪|Device ready)$/.test((await text(driver, 'pp-phase')) ?? ''), 30000, 200);

    dtu.pull();
    await waitFor('link lost', async () => /^(未连接|Disconnected)$/.test((await text(driver, 'pp-phase')) ?? ''), 30000, 200);
    assert.match(await text(driver, 'pp-error'), /串口连接已断开|serial connection was lost/);
    await shot(driver, 'private-protocol-pulled');
  });
});

describe('serial assistant against an echo peer', () => {
  let pty, peer, session;
  before(async () => {
    pty = await ptyPair();
    peer = echoPeer(pty.a);
    session = await driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: pty.b } });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    peer?.close();
    pty?.stop();
  });

  it('sends bytes exactly as typed and renders a coloured console', async () => {
    const { driver } = session;
    await openRoute(driver, '/desktop/serial-assistant');
    await waitFor('assistant', async () => (await text(driver, 'serial-status-text')) !== null, 60000, 200);
    // The port list is read once the page is up; on a loaded machine the menu can
    // open before it is there, so the menu is opened (again) until the port shows.
    const serialPorts = `return JSON.stringify(document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('serial').ports)`;
    await waitFor('port listed', async () => (await driver.executeScript(serialPorts))?.includes(pty.b), 30000, 200);
    const option = await waitFor('port option', async () => {
      const items = await driver.findElements(By.css('.q-menu .q-item'));
      if (items.length === 0) {
        await driver.executeScript(`document.querySelector('[data-testid="serial-port-select"]').closest('.q-field__control').click()`);
        return null;
      }
      for (const item of items) {
        if ((await item.getText()).trim() === pty.b) return item;
      }
      return null;
    }, 30000, 500).catch(async (e) => {
      const items = await driver.executeScript(`return [...document.querySelectorAll('.q-menu .q-item')].map((i) => i.textContent)`);
      // What kept the listed port from showing: the menu's own state and the page's.
      const menu = await driver.executeScript(`const m = document.querySelector('.q-menu');
        return JSON.stringify({ visibility: document.visibilityState, focus: document.hasFocus(),
          menu: m && { className: m.className, opacity: getComputedStyle(m).opacity, rect: m.getBoundingClientRect() } });`);
      throw new Error(`${e.message}; menu ${JSON.stringify(items)}; ports ${await driver.executeScript(serialPorts)}; want ${pty.b}; ${menu}`);
    });
    await option.click();
    await driver.findElement(By.css('[data-testid="serial-connect"]')).click();
    await waitFor('connected', async () => /^(已连接|Connected)/.test((await text(driver, 'serial-status-text')) ?? ''), 20000, 200);

    await driver.findElement(By.css('[data-testid="serial-tab-send"]')).click();
    const cases = [
      ['01 03 00 00 00 01', true, true, '0103000000010d0a'],
      ['AT+INFO?', false, true, '41542b494e464f3f0d0a'],
      ['0a0b', true, false, '0a0b'],
    ];
    for (const [typed, hex, crlf, expected] of cases) {
      const mode = await driver.findElement(By.css('[data-testid="serial-send-mode"]'));
      for (const b of await mode.findElements(By.css('button'))) if ((await b.getText()).trim() === (hex ? 'HEX' : 'ASCII')) await b.click();
      const box = await driver.findElement(By.css('[data-testid="serial-send-crlf"]'));
      if ((await box.getAttribute('aria-checked')) !== String(crlf)) await box.click();
      const input = await driver.findElement(By.css('[data-testid="serial-send-input"]'));
      await input.clear();
      await driver.executeScript('arguments[0].value = ""; arguments[0].dispatchEvent(new Event("input"))', input);
      await input.sendKeys(typed);
      peer.take();
      await driver.findElement(By.css('[data-testid="serial-send"]')).click();
      const got = await waitFor(`bytes of ${typed}`, () => {
        const r = peer.take();
        return r.length > 0 ? r : null;
      }, 10000, 50);
      await new Promise((r) => setTimeout(r, 300));
      const all = Buffer.concat([got, peer.take()]).toString('hex');
      assert.equal(all, expected, typed);
    }

    peer.write(Buffer.from('\x1b[31mERROR radio timeout\x1b[0m \x1b[30;43mbattery low\x1b[0m\r\n'));
    const pixels = await waitFor('coloured pixels', async () => {
      const found = await driver.executeScript(`
        const cv = document.querySelector('.cdv-canvas');
        if (!cv) return null;
        const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
        let yellow = 0, red = 0;
        for (let i = 0; i < d.length; i += 4) {
          if (d[i] > 240 && d[i + 1] > 240 && d[i + 2] < 20) yellow++;
          if (d[i] > 200 && d[i + 1] < 80 && d[i + 2] < 80) red++;
        }
        return { yellow, red };`);
      return found && found.yellow > 100 && found.red > 50 ? found : null;
    }, 15000, 300);
    assert.ok(pixels.yellow > 100);
    await shot(driver, 'console');
  });
});

describe('serial assistant: shipped presets and the saved log', () => {
  let pty, peer, session, savedLog, savedFolder;
  // The names the save dialog answers after the first save, and the file each one must give:
  // ".log" is added only to a name typed without any extension.
  const laterNames = [['session', 'session.log'], ['trace.txt', 'trace.txt'], ['upper.LOG', 'upper.LOG']];
  before(async () => {
    pty = await ptyPair();
    peer = echoPeer(pty.a);
    savedFolder = fs.mkdtempSync(path.join(artifacts, 'saved-log-'));
    savedLog = path.join(savedFolder, 'console.log');
    const answers = [savedLog, ...laterNames.map(([typed]) => path.join(savedFolder, typed))].map((save) => ({ save }));
    session = await driveApp({
      display: x.display,
      env: { BELVARIN_EXTRA_SERIAL_PORTS: pty.b, BELVARIN_TEST_DIALOGS: JSON.stringify(answers) },
    });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    peer?.close();
    pty?.stop();
  });

  it('merges the preset groups shipped beside the program into the send panel', async () => {
    const { driver } = session;
    await openRoute(driver, '/desktop/serial-assistant');
    await waitFor('assistant', async () => (await text(driver, 'serial-status-text')) !== null, 60000, 200);
    const sendTab = await waitFor('send tab shown', async () => {
      for (const e of await driver.findElements(By.css('[data-testid="serial-tab-send"]'))) if (await e.isDisplayed()) return e;
      return null;
    }, 20000, 200);
    await sendTab.click();
    const stored = await waitFor('presets merged', async () => {
      const map = JSON.parse((await driver.executeScript(`return localStorage.getItem('serial_saved_commands')`)) ?? '{}');
      return map['Modbus-RTU'] && map['AT-DTU'] ? map : null;
    }, 20000, 200);
    const shipped = (name) => JSON.parse(fs.readFileSync(path.join(repoRoot, 'resources/config', `config_instr_${name}.json`), 'utf8'));
    assert.deepEqual(stored['Modbus-RTU'].data_list, shipped('Modbus-RTU').data_list);
    assert.deepEqual(stored['AT-DTU'].data_list, shipped('AT-DTU'));
    assert.ok(Object.keys(stored).length >= 3, `groups: ${Object.keys(stored)}`);
  });

  it('saves what the log shows, line for line', async () => {
    const { driver } = session;
    await connectStore(session, pty.b);
    await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      ${serialStore}.sendData((k) => k, { data: 'AT+INFO?', isHex: false, addCrlf: true }).then(() => done(true));`);
    await waitFor('command at the peer', () => peer.take().length > 0 || null, 10000, 50);
    peer.write(Buffer.from('\x1b[31mERROR radio timeout\x1b[0m \x1b[30;43mbattery low\x1b[0m\r\n'));
    const shown = await waitFor('both records', async () => {
      const logs = await driver.executeScript(`return ${serialStore}.logs.map((e) => ({ time: e.time, direction: e.direction, ascii: e.ascii }))`);
      return logs.some((e) => e.direction === 'rx' && e.ascii.includes('ERROR radio timeout')) ? logs : null;
    }, 10000, 200);
    await driver.findElement(By.css('[data-testid="serial-tab-config"]')).click();
    await waitFor('settings tab', () => driver.executeScript(`return !!document.querySelector('[data-testid="serial-save"]')`), 10000, 100);
    await saveFromMenu(driver);
    const saved = await waitFor('saved file', () => (fs.existsSync(savedLog) && fs.statSync(savedLog).size > 0 ? fs.readFileSync(savedLog, 'utf8') : null), 10000, 100);
    const lines = saved.split('\n').filter((l) => l !== '');
    assert.equal(lines.length, shown.length, saved);
    shown.forEach((entry, i) => {
      assert.ok(lines[i].startsWith(`[${entry.time}] [${entry.direction.toUpperCase()}] `), `line ${i}: ${lines[i]}`);
      assert.ok(lines[i].includes(entry.ascii), `line ${i}: ${lines[i]} lacks ${entry.ascii}`);
    });
    assert.ok(lines.some((l) => /\[TX\] AT\+INFO\?/.test(l)), 'the text command is in the file');
    assert.ok(lines.some((l) => /\[RX\] .*ERROR radio timeout/.test(l)), 'the coloured console line is in the file');
  });

  it('writes the name the dialog answered, adding ".log" only to a name typed without an extension', async () => {
    const { driver } = session;
    const expected = fs.readFileSync(savedLog, 'utf8');
    for (const [typed, written] of laterNames) {
      await saveFromMenu(driver);
      const file = path.join(savedFolder, written);
      const saved = await waitFor(`${written} for "${typed}"`, () => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null), 10000, 100);
      // The log only grows between the saves.
      assert.ok(saved.startsWith(expected), `${written}:\n${saved}`);
    }
    assert.deepEqual(fs.readdirSync(savedFolder).sort(), ['console.log', ...laterNames.map(([, w]) => w)].sort(),
      'nothing else was written, and no staged file was left behind');
  });
});

describe('serial assistant: the hex of coloured lines', () => {
  let pty, peer, session;
  before(async () => {
    pty = await ptyPair();
    peer = echoPeer(pty.a);
    session = await driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: pty.b } });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    peer?.close();
    pty?.stop();
  });

  const LINES = 300;

  async function shownButton(driver, css) {
    return waitFor(`${css} shown`, async () => {
      for (const e of await driver.findElements(By.css(css))) if (await e.isDisplayed()) return e;
      return null;
    }, 20000, 200);
  }

  it('shows and finds every received byte, escape sequences included', async () => {
    const { driver } = session;
    await openRoute(driver, '/desktop/serial-assistant');
    await waitFor('assistant', async () => (await text(driver, 'serial-status-text')) !== null, 60000, 200);
    await connectStore(session, pty.b);
    await (await shownButton(driver, '[data-testid="serial-tab-config"]')).click();
    await (await shownButton(driver, '[data-testid="serial-show-hex"]')).click();
    await waitFor('hex shown', () => driver.executeScript(`return ${serialStore}.rxShowHex`), 10000, 100);

    // A device console's coloured lines: each holds two escape sequences (ESC [ = 1B 5B).
    const lines = Array.from({ length: LINES }, (_, i) => `\x1b[31mWARN\x1b[0m line ${i}\r\n`).join('');
    peer.write(Buffer.from(lines, 'latin1'));
    await waitFor('every line received', async () => {
      const n = await driver.executeScript(`return ${serialStore}.logs.filter((e) => e.direction === 'rx').reduce((n, e) => n + (e.ascii.match(/WARN/g) || []).length, 0)`);
      return n === LINES;
    }, 30000, 200);

    await (await shownButton(driver, '[data-testid="serial-search"]')).click();
    const input = await shownButton(driver, '[data-testid="canvas-search-input"]');
    await input.sendKeys('1B5B');
    // Two matches a line, found whatever blanks separate the pairs on screen.
    await waitFor('hex matches counted', async () => (await text(driver, 'canvas-search-count')) === `1/${2 * LINES}`, 20000, 200)
      .catch(async (e) => { throw new Error(`${e.message}: ${await text(driver, 'canvas-search-count')}`); });
    await shot(driver, 'hex-search');
    await input.clear();
    await input.sendKeys('1b 5b 33 31 6d 57');
    await waitFor('spaced query counted', async () => (await text(driver, 'canvas-search-count')) === `1/${LINES}`, 20000, 200)
      .catch(async (e) => { throw new Error(`${e.message}: ${await text(driver, 'canvas-search-count')}`); });

    // The compatible viewer writes its hex column as text: every byte, spaced.
    const mode = await shownButton(driver, '[data-testid="serial-render-mode"]');
    const buttons = await mode.findElements(By.css('button'));
    await buttons[buttons.length - 1].click();
    const hex = await waitFor('hex column of a received line', () => driver.executeScript(`
      const row = [...document.querySelectorAll('.ldv-row')].find((r) => r.querySelector('.ldv-tag-rx'));
      const e = row && row.querySelector('.ldv-hex');
      return e ? e.textContent.replace(/\\s+/g, ' ').trim() : null;`), 20000, 200);
    // ESC [ 3 1 m W A R N ESC [ 0 m " line " and the number's digits
    assert.match(hex, /^1B 5B 33 31 6D 57 41 52 4E 1B 5B 30 6D 20 6C 69 6E 65 20 (3\d )+0D 0A/, hex.slice(0, 120));
    await shot(driver, 'hex-column');
  });
});

describe('serial assistant: saving a large burst', () => {
  let pty, session, dir, afile, firstSave, fullSave;
  before(async () => {
    pty = await ptyPair();
    dir = fs.mkdtempSync(path.join(artifacts, 'burst-save-'));
    // A path under a plain file fails to write even for root.
    afile = path.join(dir, 'not-a-folder');
    fs.writeFileSync(afile, '');
    firstSave = path.join(dir, 'during-catch-up.log');
    fullSave = path.join(dir, 'all.log');
    session = await driveApp({
      display: x.display,
      env: {
        BELVARIN_EXTRA_SERIAL_PORTS: pty.b,
        BELVARIN_TEST_DIALOGS: JSON.stringify([{ save: path.join(afile, 'x.log') }, { save: firstSave }, { save: fullSave }]),
      },
    });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    pty?.stop();
  });

  const saveAll = (driver) => driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    ${serialStore}.saveLogs((k, p) => window.__t(k, p)).then(() => done(true), (e) => done(String(e)));`);

  it('a failed save stays on screen; a save during catch-up and one after it hold every received byte', async () => {
    const { driver } = session;
    // a save of a million lines is a large write: well past the default script time on a loaded machine
    await driver.manage().setTimeouts({ script: 240000 });
    await openRoute(driver, '/desktop/serial-assistant');
    await waitFor('assistant', async () => (await text(driver, 'serial-status-text')) !== null, 60000, 200);
    await connectStore(session, pty.b);
    // the page's own translation, so the toasts read as the user sees them
    await driver.executeScript(`const app = [...document.querySelectorAll('*')].find((el) => el.__vue_app__).__vue_app__;
      window.__t = (k, p) => app.config.globalProperties.$t(k, p); ${serialStore}.rxShowHex = true; return true;`);

    // 2 MB of the shortest lines a console sends: one letter and LF, a record each.
    const sent = Buffer.alloc(2_000_000);
    for (let i = 0; i < sent.length; i += 2) { sent[i] = 65 + ((i / 2) % 26); sent[i + 1] = 0x0a; }
    const fd = fs.openSync(pty.a, fs.constants.O_WRONLY | fs.constants.O_NOCTTY);
    try {
      // A failing save first, before the burst: its message must outlast an ordinary toast.
      await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        ${serialStore}.sendData((k) => k, { data: 'before the burst', isHex: false }).then(() => done(true));`);
      await waitFor('the sent line in the log', () => driver.executeScript(`return ${serialStore}.logs.some((e) => e.direction === 'tx')`), 10000, 100);
      await saveAll(driver);
      const failure = () => driver.executeScript(`return [...document.querySelectorAll('.app-toast--error')].map((e) => e.textContent).join(' | ')`);
      const expected = await driver.executeScript(`return [window.__t('desktop.serialAssistantPage.saveFailed'), window.__t('desktop.serialAssistantPage.saveFailedKept')]`);
      const shownFailure = await waitFor('failure message', async () => ((await failure()).includes(expected[0]) ? failure() : null), 10000, 100);
      assert.ok(shownFailure.includes(expected[1]), shownFailure);
      await shot(driver, 'save-failed');

      for (let at = 0; at < sent.length; at += 65536) {
        await new Promise((resolve, reject) => fs.write(fd, sent, at, Math.min(65536, sent.length - at), null, (e) => (e ? reject(e) : resolve())));
      }
      // Straight after the last byte went out the view is usually still catching up.
      const shownAtClick = await rxBytesShown(driver);
      const clicked = Date.now();
      assert.equal(await saveAll(driver), true);
      console.log(`save during catch-up: ${shownAtClick} bytes shown at the click, the save took ${Date.now() - clicked} ms`);
      const early = savedRx(firstSave).bytes;
      assert.ok(early.length >= shownAtClick, `saved ${early.length} bytes, ${shownAtClick} were shown at the click`);
      assert.ok(early.equals(sent.subarray(0, early.length)), 'the save during catch-up is the start of what was sent, without a gap');
      assert.match(await failure(), new RegExp(expected[0]), 'the failure is still on screen');

      // A pause of the line can cut one line into two records, so bytes are counted, not records.
      await waitFor('every byte shown', async () => (await rxBytesShown(driver)) === sent.length, 120000, 500)
        .catch(async (e) => { throw new Error(`${e.message}: ${await rxBytesShown(driver)} of ${sent.length} bytes shown`); });
      assert.equal(await saveAll(driver), true);
      const all = savedRx(fullSave).bytes;
      assert.equal(all.length, sent.length, `saved ${all.length} of ${sent.length} bytes (${shownAtClick} records shown at the first click)`);
      assert.ok(all.equals(sent), 'the saved bytes are the bytes sent');
    } finally {
      fs.closeSync(fd);
    }
  });
});

// The writer has a thread of its own: a full terminal blocks its writes, and
// this thread must go on driving the page meanwhile.
const burstWriterCode = `
const { parentPort, workerData } = require('node:worker_threads');
const fs = require('node:fs');
const fd = fs.openSync(workerData.path, 'w');
const data = Buffer.from(workerData.data);
for (let at = 0; at < data.length; at += 65536) fs.writeSync(fd, data, at, Math.min(65536, data.length - at));
parentPort.postMessage('done');
`;

describe('serial assistant: Save clicked during an unpaced burst', () => {
  let pty, session, saved;
  before(async () => {
    pty = await ptyPair();
    saved = path.join(fs.mkdtempSync(path.join(artifacts, 'burst-click-')), 'at-the-click.log');
    session = await driveApp({
      display: x.display,
      env: { BELVARIN_EXTRA_SERIAL_PORTS: pty.b, BELVARIN_TEST_DIALOGS: JSON.stringify([{ save: saved }]) },
    });
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    pty?.stop();
  });

  it('the file holds every record the link had received at the click, in order, and nothing after it', async () => {
    const { Worker } = await import('node:worker_threads');
    const { driver } = session;
    await driver.manage().setTimeouts({ script: 240000 });
    await openRoute(driver, '/desktop/serial-assistant');
    await waitFor('assistant', async () => (await text(driver, 'serial-status-text')) !== null, 60000, 200);
    await connectStore(session, pty.b);
    await driver.executeScript(`${serialStore}.rxShowHex = true; ${serialStore}.clearLogs(); return true;`);

    // 3.7 MB: runs of the shortest console lines (one letter and LF) between
    // runs of binary bytes without any line end (they join the next line).
    const parts = [];
    let size = 0;
    for (let block = 0; size < 3_700_000; block++) {
      const lines = Buffer.alloc(2 * 96);
      for (let i = 0; i < 96; i++) { lines[2 * i] = 97 + ((block + i) % 26); lines[2 * i + 1] = 0x0a; }
      const binary = Buffer.alloc(160);
      for (let i = 0; i < binary.length; i++) binary[i] = 0x80 + ((block * 7 + i) % 128);
      parts.push(lines, binary);
      size += lines.length + binary.length;
    }
    parts.push(Buffer.from('end\n'));
    const sent = Buffer.concat(parts);
    const writer = new Worker(burstWriterCode, { eval: true, workerData: { path: pty.a, data: sent } });
    const written = new Promise((resolve, reject) => { writer.once('message', resolve); writer.once('error', reject); });
    try {
      await waitFor('the burst on screen', async () => (await rxBytesShown(driver)) > 200_000, 60000, 50);
      const shownAtClick = await rxBytesShown(driver);
      await saveFromMenu(driver);
      await waitFor('the file saved and said so', async () => fs.existsSync(saved) && /(保存成功|Saved)/.test(await driver.executeScript(
        `return [...document.querySelectorAll('.app-toast--success')].map((e) => e.textContent.trim()).join('\\n')`)), 120000, 100);
      const file = savedRx(saved);
      // The native side's count at the mark the click asked for.
      const line = await waitFor('the receive mark in the log', () => logFiles(session.home)
        .flatMap((f) => fs.readFileSync(f, 'utf8').split('\n'))
        .find((l) => /receive mark log-save-\S+: Serial link handed over \d+ records, \d+ bytes/.test(l)), 10000, 100);
      const [, records, bytes] = /handed over (\d+) records, (\d+) bytes/.exec(line).map(Number);
      console.log(`click during the burst: ${shownAtClick} bytes shown at the click, ${bytes} bytes (${records} records) received by then, ${sent.length} sent`);
      assert.equal(file.records, records, 'every record the link had handed over at the click, one line each');
      assert.equal(file.bytes.length, bytes);
      assert.ok(file.bytes.equals(sent.subarray(0, bytes)), 'the saved bytes are the start of what was sent, in order, without a gap');
      assert.ok(bytes >= shownAtClick, `the page showed ${shownAtClick} bytes at the click, the file holds ${bytes}`);
      assert.ok(bytes < sent.length, 'the click came during the burst: what came after it is not in the file');
    } finally {
      await written.catch(() => undefined);
      await writer.terminate();
    }
    await shot(driver, 'saved-during-burst');
  });
});
