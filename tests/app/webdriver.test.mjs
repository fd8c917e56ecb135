// The WebDriver automation endpoint of the real executable, driven by the npm
// selenium-webdriver client under a private X display: sessions, windows,
// locators, element interaction, scripts through the IPC bridge, screenshots
// and window geometry; and no endpoint at all in an ordinary start.
import { after, afterEach, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import zlib from 'node:zlib';
import { launchApp, logFiles, repoRoot, startXvfb, tempHome, waitFor, windowState } from './lib/app.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { Builder, By, WebElement, error: wdError } = require('selenium-webdriver');

const artifacts = path.join(repoRoot, 'artifacts');

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// TCP ports that the process `pid` listens on.
function listeningPorts(pid) {
  const out = execFileSync('ss', ['-Hltnp'], { encoding: 'utf8' });
  const ports = out.split('\n').filter((l) => l.includes(`pid=${pid},`)).map((l) => {
    const local = l.split(/\s+/)[3];
    return Number(local.slice(local.lastIndexOf(':') + 1));
  });
  return [...new Set(ports)].sort((a, b) => a - b);
}

// Sends `text` as it is and answers the status codes of every response,
// once the endpoint has closed the connection.
function rawExchange(port, text) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => socket.write(text));
    let received = '';
    socket.on('data', (d) => { received += d.toString('latin1'); });
    // Closing on a request not read to its end may reset the connection; what arrived before counts.
    socket.on('error', () => {});
    socket.on('close', () => resolve([...received.matchAll(/HTTP\/1\.1 (\d{3}) /g)].map((m) => Number(m[1]))));
  });
}

// Pixels of an 8-bit RGB or RGBA, non-interlaced PNG (what the endpoint sends).
function decodePng(buffer) {
  assert.deepEqual([...buffer.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], 'PNG signature');
  let offset = 8;
  let width; let height; let channels;
  const data = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('latin1', offset + 4, offset + 8);
    const chunk = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      assert.equal(chunk[8], 8, 'bit depth');
      assert.equal(chunk[12], 0, 'interlace');
      channels = { 2: 3, 6: 4 }[chunk[9]];
      assert.ok(channels, `colour type ${chunk[9]}`);
    } else if (type === 'IDAT') {
      data.push(chunk);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; ++i) {
      const v = raw[y * (stride + 1) + 1 + i];
      const a = i >= channels ? pixels[y * stride + i - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? pixels[(y - 1) * stride + i - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a); const pb = Math.abs(p - b); const pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
      pixels[y * stride + i] = (v + [0, a, b, (a + b) >> 1, paeth][filter]) & 0xff;
    }
  }
  return {
    width,
    height,
    at: (px, py) => [...pixels.subarray(py * stride + px * channels, py * stride + px * channels + 3)],
  };
}

async function rejects(promise, ErrorType, pattern) {
  await assert.rejects(promise, (e) => {
    assert.ok(e instanceof ErrorType, `${e.name}: ${e.message}`);
    if (pattern) assert.match(e.message, pattern);
    return true;
  });
}

describe('automation endpoint', () => {
  const home = tempHome();
  let app;
  let port;
  let driver;

  before(async () => {
    port = await freePort();
    // A fresh HOME is a first start: the splash stays up for its animation,
    // so both windows are there when the session begins.
    app = launchApp({ home, display: x.display, env: { BELVARIN_WEBDRIVER_PORT: String(port) } });
    await waitFor('endpoint', async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, 120000);
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({ browserName: 'belvarin' }).build();
  });

  // Each test starts in the main window, whatever the one before it did.
  afterEach(async () => {
    await driver?.switchTo().window('main').catch(() => {});
  });

  after(async () => {
    await driver?.quit();
    await app?.stop();
  });

  it('lists both windows, switches between them and forgets the splash once it closes', async () => {
    const log = fs.readFileSync(logFiles(home)[0], 'utf8');
    assert.match(log, new RegExp(`\\[INFO\\]\\[app_lib::webdriver\\] WebDriver endpoint listening on 127\\.0\\.0\\.1:${port}\\n`));
    assert.equal(await driver.getWindowHandle(), 'main');
    assert.deepEqual(await driver.getAllWindowHandles(), ['main', 'waiting_window']);
    await driver.switchTo().window('waiting_window');
    assert.equal(await driver.getCurrentUrl(), 'apps://localhost/waiting.html');
    assert.equal(await driver.executeScript('return location.origin'), 'apps://localhost');
    await driver.switchTo().window('main');
    assert.match(await driver.getCurrentUrl(), /^app:\/\/localhost\//);

    await waitFor('splash closed', async () => (await driver.getAllWindowHandles()).join() === 'main', 120000);
    await rejects(driver.switchTo().window('waiting_window'), wdError.NoSuchWindowError);
    await rejects(driver.switchTo().window('nonexistent'), wdError.NoSuchWindowError);
    assert.equal(await driver.getWindowHandle(), 'main');
  });

  it('finds [data-ks-id] elements by CSS and XPath and reads them', async () => {
    const marked = await driver.findElements(By.css('[data-ks-id]'));
    assert.ok(marked.length >= 2, `found ${marked.length}`);
    const ids = await Promise.all(marked.map((e) => e.getAttribute('data-ks-id')));
    assert.ok(ids.includes('terminal.desktop'), ids.join());

    const root = await driver.findElement(By.xpath('//*[@data-ks-id="terminal.desktop"]'));
    assert.equal(await root.getId(), await driver.findElement(By.css('[data-ks-id="terminal.desktop"]')).getId());
    assert.equal(await root.getDomAttribute('data-ks-id'), 'terminal.desktop');
    assert.equal(await root.getDomAttribute('no-such-attribute'), null);
    assert.equal(await root.getTagName(), 'div');
    assert.equal(await root.getProperty('id'), 'app');
    assert.equal(await root.isDisplayed(), true);
    const rect = await root.getRect();
    assert.ok(rect.width > 0 && rect.height > 0, JSON.stringify(rect));

    // From an element: only its descendants.
    const inside = await root.findElements(By.css('[data-ks-id]'));
    const insideIds = await Promise.all(inside.map((e) => e.getAttribute('data-ks-id')));
    assert.ok(!insideIds.includes('terminal.desktop') && insideIds.length === marked.length - 1, insideIds.join());
    const byXpath = await root.findElements(By.xpath('.//*[@data-ks-id]'));
    assert.equal(byXpath.length, inside.length);

    // The implicit wait covers an element that the page adds a little later.
    await driver.manage().setTimeouts({ implicit: 10000 });
    await driver.executeScript(`setTimeout(() => {
      const late = document.createElement('p'); late.id = 'wd-late'; document.body.appendChild(late); }, 300)`);
    assert.equal(await driver.findElement(By.id('wd-late')).getTagName(), 'p');
    await driver.manage().setTimeouts({ implicit: 0 });

    await rejects(driver.findElement(By.css('.no-such-thing')), wdError.NoSuchElementError);
    assert.deepEqual(await driver.findElements(By.css('.no-such-thing')), []);
    await rejects(driver.findElement(By.css('[[')), wdError.InvalidSelectorError);
    await rejects(driver.findElement(By.xpath('//*[')), wdError.InvalidSelectorError);
    await rejects(driver.findElement(By.xpath('//text()')), wdError.InvalidSelectorError, /not an element/);
    await rejects(driver.findElement(By.linkText('x')), wdError.InvalidArgumentError);
  });

  it('executes sync and async scripts with element references, through the IPC bridge', async () => {
    assert.equal(await driver.executeScript("return window.__BELVARIN_IPC__.invoke('get_platform')"), 'windows');
    assert.equal(await driver.executeAsyncScript(
      "const done = arguments[arguments.length - 1]; window.__BELVARIN_IPC__.invoke('get_platform').then(done);"), 'windows');
    assert.equal(await driver.executeScript('return arguments[0] + arguments[1].n', 2, { n: 3 }), 5);

    const root = await driver.findElement(By.css('[data-ks-id="terminal.desktop"]'));
    assert.equal(await driver.executeScript('return arguments[0].dataset.ksId', root), 'terminal.desktop');
    const back = await driver.executeScript(
      'return [document.querySelector(\'[data-ks-id="terminal.desktop"]\'), { el: document.body }]');
    assert.ok(back[0] instanceof WebElement && back[1].el instanceof WebElement);
    assert.equal(await back[0].getId(), await root.getId());
    assert.deepEqual(await driver.executeScript('return [undefined, null, NaN, "s", 1.5, true]'), [null, null, null, 's', 1.5, true]);

    await rejects(driver.executeScript('throw new Error("boom")'), wdError.JavascriptError, /boom/);
    await rejects(driver.executeScript('return {'), wdError.JavascriptError, /SyntaxError/);
    await rejects(driver.executeScript('return Promise.reject(new Error("refused"))'), wdError.JavascriptError, /refused/);
    await rejects(driver.executeScript('const o = {}; o.o = o; return o'), wdError.JavascriptError, /cyclic/);
    await rejects(driver.executeScript('return 1', WebElement.buildId('0d0e8bc2-5b4e-4f0a-9d43-1c2e3f405162')),
      wdError.StaleElementReferenceError);
    await rejects(driver.executeScript('return 1', WebElement.buildId('nonsense')), wdError.NoSuchElementError);

    // A time-out is a promise to the client: no answer before it is over
    // (timers of two seconds and more may otherwise fire a little early).
    for (const script of [200, 4000]) {
      await driver.manage().setTimeouts({ script });
      const asked = performance.now();
      await rejects(driver.executeAsyncScript('/* never calls back */'), wdError.ScriptTimeoutError);
      const answeredAfter = performance.now() - asked;
      assert.ok(answeredAfter >= script, `a script time-out of ${script} ms answered after ${answeredAfter.toFixed(1)} ms`);
    }
    await driver.manage().setTimeouts({ script: 30000 });
    assert.equal((await driver.manage().getTimeouts()).script, 30000);
  });

  it('clicks, types and clears on a page fixture', async () => {
    await driver.executeScript(`
      const box = document.createElement('div');
      box.id = 'wd-fixture';
      box.style.cssText = 'position:fixed;left:10px;top:10px;z-index:99999;background:#fff;padding:8px';
      box.innerHTML = '<input id="wd-input" value="ab"><textarea id="wd-area"></textarea>' +
        '<button id="wd-button">press</button><span id="wd-hidden" style="display:none">secret</span>' +
        '<span id="wd-log"></span>';
      document.body.appendChild(box);
      const log = (t) => { document.getElementById('wd-log').textContent += t + ';'; };
      const input = document.getElementById('wd-input');
      for (const type of ['input', 'change', 'keydown', 'focus']) input.addEventListener(type, () => log(type));
      document.getElementById('wd-button').addEventListener('click', (e) => log('click@' + e.isTrusted));
    `);
    const input = await driver.findElement(By.id('wd-input'));
    const log = await driver.findElement(By.id('wd-log'));
    const logText = () => driver.executeScript("return document.getElementById('wd-log').textContent");

    await input.sendKeys('c', 'd');
    assert.equal(await input.getProperty('value'), 'abcd');
    assert.equal(await driver.executeScript('return document.activeElement.id'), 'wd-input');
    assert.match(await logText(), /^focus;keydown;input;keydown;input;change;$/);
    await input.sendKeys('\uE003', 'x');  // Backspace, then x
    assert.equal(await input.getProperty('value'), 'abcx');
    await input.clear();
    assert.equal(await input.getProperty('value'), '');
    assert.equal(await input.getDomAttribute('value'), 'ab', 'the attribute keeps the initial value');

    const area = await driver.findElement(By.id('wd-area'));
    await area.sendKeys('one\uE007two');
    assert.equal(await area.getProperty('value'), 'one\ntwo');

    await driver.executeScript("document.getElementById('wd-log').textContent = ''");
    await driver.findElement(By.id('wd-button')).click();
    assert.equal(await log.getText(), 'click@false;');

    const hidden = await driver.findElement(By.id('wd-hidden'));
    assert.equal(await hidden.isDisplayed(), false);
    assert.equal(await hidden.getText(), '');
    await rejects(hidden.click(), wdError.ElementNotInteractableError);
    await rejects(log.clear(), wdError.InvalidElementStateError);

    // Another element on top takes the click.
    await driver.executeScript(`
      const cover = document.createElement('div');
      cover.id = 'wd-cover';
      cover.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:100000';
      document.body.appendChild(cover);`);
    await rejects(driver.findElement(By.id('wd-button')).click(), wdError.ElementClickInterceptedError, /wd-cover/);
    await driver.executeScript("document.getElementById('wd-cover').remove()");
  });

  it('navigates within the application origin only and drops old references', async () => {
    const before = await driver.findElement(By.css('[data-ks-id="terminal.desktop"]'));
    const start = await driver.getCurrentUrl();
    await rejects(driver.get('https://example.com/'), wdError.InvalidArgumentError, /outside the application origin/);
    await rejects(driver.get('apps://localhost/waiting.html'), wdError.InvalidArgumentError);
    await rejects(driver.get('file:///etc/passwd'), wdError.InvalidArgumentError);
    assert.equal(await driver.getCurrentUrl(), start);

    await driver.get(`${start}#wd`);
    assert.equal(await driver.getCurrentUrl(), `${start}#wd`);
    assert.equal(await before.getTagName(), 'div', 'a fragment change keeps the document');

    await driver.get('app://localhost/index.html');
    await rejects(before.getTagName(), wdError.StaleElementReferenceError);
    assert.equal(await driver.findElement(By.css('[data-ks-id="terminal.desktop"]')).getTagName(), 'div');
    assert.equal(await driver.executeScript("return window.__BELVARIN_IPC__.invoke('get_platform')"), 'windows');
  });

  it('takes a screenshot with the page pixels', async () => {
    await waitFor('main shown', () => windowState(x.display, 'Belvarin')?.state === 'IsViewable', 120000);
    const shot = decodePng(Buffer.from(await driver.takeScreenshot(), 'base64'));
    const size = await driver.manage().window().getRect();
    assert.equal(shot.width, size.width);
    assert.equal(shot.height, size.height);
    fs.mkdirSync(artifacts, { recursive: true });
    fs.writeFileSync(path.join(artifacts, 'webdriver-main.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));

    // A block of a known colour drawn by the page shows up where the page put it.
    await driver.executeScript(`
      const mark = document.createElement('div');
      mark.style.cssText = 'position:fixed;left:20px;top:30px;width:40px;height:40px;background:rgb(255,0,255);z-index:100001';
      document.body.appendChild(mark);
      return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
    const markedPng = Buffer.from(await driver.takeScreenshot(), 'base64');
    fs.writeFileSync(path.join(artifacts, 'webdriver-marked.png'), markedPng);
    const marked = decodePng(markedPng);
    assert.deepEqual(marked.at(40, 50), [255, 0, 255]);
    assert.notDeepEqual(marked.at(100, 200), [255, 0, 255]);
  });

  it('reads and sets the window rectangle', async () => {
    const window = driver.manage().window();
    const initial = await window.getRect();
    assert.equal(initial.width, 1200);
    assert.equal(initial.height, 820);

    assert.deepEqual(await window.setRect({ x: 40, y: 50, width: 1000, height: 760 }), { x: 40, y: 50, width: 1000, height: 760 });
    await waitFor('X window resized', () => {
      const s = windowState(x.display, 'Belvarin');
      return s && s.width === 1000 && s.height === 760 && s.x === 40 && s.y === 50;
    }, 10000);
    // The declared minimum size holds.
    const small = await window.setRect({ width: 100, height: 100 });
    assert.deepEqual([small.width, small.height, small.x, small.y], [960, 720, 40, 50]);
    await rejects(window.setRect({ width: -1 }), wdError.InvalidArgumentError);
    await rejects(window.setRect({ x: 'left' }), wdError.InvalidArgumentError);
  });

  it('serves one session at a time and answers W3C errors', async () => {
    const base = `http://127.0.0.1:${port}`;
    const status = await (await fetch(`${base}/status`)).json();
    assert.equal(status.value.ready, false);
    const second = await fetch(`${base}/session`, { method: 'POST', body: JSON.stringify({ capabilities: {} }) });
    assert.equal(second.status, 500);
    assert.equal((await second.json()).value.error, 'session not created');
    const unknown = await fetch(`${base}/session/nope/url`);
    assert.equal(unknown.status, 404);
    assert.equal((await unknown.json()).value.error, 'invalid session id');
    const noCommand = await fetch(`${base}/session/nope/cookie`);
    assert.equal(noCommand.status, 404);
    assert.equal((await noCommand.json()).value.error, 'unknown command');
    const badBody = await fetch(`${base}/session`, { method: 'POST', body: '{' });
    assert.equal(badBody.status, 400);
    assert.equal((await badBody.json()).value.error, 'invalid argument');
    // What a web page in a browser would send.
    const fromPage = await fetch(`${base}/status`, { headers: { Origin: 'https://evil.example' } });
    assert.equal(fromPage.status, 403);
  });

  it('speaks HTTP/1.1 to raw clients, in order, and closes on what it cannot read', async () => {
    const cases = [
      ['pipelined requests, answered in order',
        'GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /nope HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n',
        [200, 404]],
      ['HTTP/1.0 without keep-alive', 'GET /status HTTP/1.0\r\n\r\n', [200]],
      ['chunked body', 'POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n', [411]],
      ['malformed request line', 'NONSENSE\r\n\r\n', [400]],
      ['malformed length', 'POST /session HTTP/1.1\r\nContent-Length: -5\r\n\r\n', [400]],
      ['a DNS-rebound host name', 'GET /status HTTP/1.1\r\nHost: evil.example:4445\r\nConnection: close\r\n\r\n', [403]],
      ['an unknown method on a known path', 'PUT /status HTTP/1.1\r\nConnection: close\r\n\r\n', [405]],
    ];
    for (const [name, text, statuses] of cases) {
      assert.deepEqual(await rawExchange(port, text), statuses, name);
    }
    assert.deepEqual(await rawExchange(port, `GET /status HTTP/1.1\r\nX-Filler: ${'a'.repeat(70000)}\r\n\r\n`), [431]);
  });

  it('ends the session and accepts a new one, matching capabilities', async () => {
    await driver.quit();
    driver = null;
    const base = `http://127.0.0.1:${port}`;
    const post = (caps) => fetch(`${base}/session`, { method: 'POST', body: JSON.stringify({ capabilities: caps }) });
    const wrong = await post({ alwaysMatch: { browserName: 'chrome' } });
    assert.equal(wrong.status, 500);
    assert.match((await wrong.json()).value.message, /browserName must be "belvarin"/);
    const made = await (await post({ firstMatch: [{ browserName: 'chrome' }, { browserName: 'belvarin' }] })).json();
    assert.equal(made.value.capabilities.browserName, 'belvarin');
    const end = await fetch(`${base}/session/${made.value.sessionId}`, { method: 'DELETE' });
    assert.deepEqual(await end.json(), { value: null });
  });
});

describe('ordinary start', () => {
  it('opens no automation port without the variable or a harness argument', async () => {
    const home = tempHome();
    const defaultPortFree = !(await portOpen(4445));
    const app = launchApp({ home, display: x.display, env: { BELVARIN_WEBDRIVER_PORT: undefined } });
    try {
      await waitFor('main shown', () => windowState(x.display, 'Belvarin')?.state === 'IsViewable', 120000);
      // The only listener is the DevTools port that the test helper asks for.
      assert.deepEqual(listeningPorts(app.child.pid), [app.devtoolsPort]);
      if (defaultPortFree) assert.equal(await portOpen(4445), false);
    } finally {
      await app.stop();
    }
    assert.doesNotMatch(fs.readFileSync(logFiles(home)[0], 'utf8'), /WebDriver/);
  });
});
