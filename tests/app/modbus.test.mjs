// The Modbus tool pages in the real app, driven through the WebDriver
// endpoint: the TCP slave page serves a register that a pymodbus master then
// reads (and the page's table follows the master's write), the TCP client
// page reads a pymodbus slave, and the slave's sustained request rate with
// the page open, measured next to pymodbus's own slave in the same run. Last,
// browser access: a client request the protocol cannot carry, forwarded to
// the native command, is refused there and reaches no peer.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import readline from 'node:readline';
import net from 'node:net';
import { repoRoot, startXvfb, waitFor, driveApp, evaluate, freeTcpPort } from './lib/app.mjs';
import { START_BROWSER_SERVICE } from './lib/browserService.mjs';
import { painted } from './lib/page.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');
const artifacts = path.join(repoRoot, 'artifacts');
const peerScript = path.join(repoRoot, 'tests/cpp/tools/modbus/modbus_peer.py');
const run = promisify(execFile);

async function peer(...args) {
  const { stdout } = await run('/usr/bin/python3', [peerScript, ...args.map(String)], { timeout: 60000 });
  return stdout.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

function peerServer(...args) {
  const child = spawn('/usr/bin/python3', [peerScript, ...args.map(String)], { stdio: ['ignore', 'pipe', 'ignore'] });
  const ready = new Promise((resolve) => {
    readline.createInterface({ input: child.stdout }).on('line', (l) => { if (l.includes('ready')) resolve(); });
  });
  return { ready, stop: () => child.kill('SIGKILL') };
}

let x;
before(async () => { x = await startXvfb(); fs.mkdirSync(artifacts, { recursive: true }); });
after(() => x?.stop());

async function shot(driver, name) {
  await painted(driver, 1200);
  fs.writeFileSync(path.join(artifacts, `modbus-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

// Clicks once the element shows (a page fades in after a navigation).
async function click(driver, css) {
  const el = await waitFor(css, async () => {
    const found = await driver.findElements(By.css(css));
    return found.length && (await found[0].isDisplayed()) ? found[0] : null;
  }, 20000);
  await el.click();
}

// Sets a field as typing would (input event), then leaves it (blur), which
// is when the page's number fields take their value.
async function typeInto(driver, css, text) {
  await driver.executeScript(`
    const input = document.querySelector(arguments[0]);
    input.focus();
    input.value = arguments[1];
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.blur();`, css, String(text));
}

const statusOf = (driver, kind) => driver.executeScript(
  `const e = document.querySelector('[data-modbus-server="${kind}"] [data-field="status"]'); return e ? e.textContent.trim() : null;`);
const fieldValue = (driver, kind, field) => driver.executeScript(
  `const e = document.querySelector('[data-modbus-server="${kind}"] input[data-field="${field}"]'); return e ? e.value : null;`);

describe('Modbus tool pages', () => {
  let session, pySlave;
  before(async () => {
    session = await driveApp({ display: x.display });
  });
  after(async () => {
    pySlave?.stop();
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
  });

  it('a TCP slave page serves what a pymodbus master reads, and follows its writes', async () => {
    const { driver } = session;
    const port = await freeTcpPort();
    await driver.executeScript(
      "localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('desktop_classic_config_ui', '0');" +
      "location.replace('/desktop/toolbox/modbus-tcp-server');");
    await waitFor('server page', async () => (await driver.findElements(By.css('[data-modbus-server="tcp"]'))).length === 1, 60000, 250);
    await typeInto(driver, 'input[data-field="port"]', port);
    await click(driver, '[data-action="start"]');
    await waitFor('running', async () => (await driver.findElements(By.css('.status-indicator--active'))).length === 1, 20000);
    await typeInto(driver, 'input[data-field="preset-address"]', 5);
    await typeInto(driver, 'input[data-field="preset-value"]', 4321);
    await click(driver, '[data-action="apply"]');
    // The preset steps the form's address once it is stored.
    await waitFor('preset stored', async () =>
      (await driver.findElement(By.css('input[data-field="preset-address"]')).getAttribute('value')) === '6', 10000);

    const answers = await peer('tcp-client', port, '3:5:1', '6:6:77');
    assert.deepEqual(answers[0], { ok: true, values: [4321] });
    assert.deepEqual(answers[1], { ok: true });
    await waitFor('row of the master write', async () =>
      (await driver.findElements(By.css('.mb-reg-row[data-address="6"]'))).length === 1, 10000);
    await shot(driver, 'app-tcp-server');

    // Sustained request rate with the page open, next to pymodbus's own slave.
    const pyPort = await freeTcpPort();
    pySlave = peerServer('tcp-server', pyPort);
    await pySlave.ready;
    const figures = {};
    const measure = async (label) => {
      for (const clients of [1, 4]) {
        const [ours] = await peer('load', port, clients, 3);
        const [theirs] = await peer('load', pyPort, clients, 3);
        figures[`${label}Clients${clients}`] = { oursPerSecond: ours.perSecond, pymodbusPerSecond: theirs.perSecond,
          ratio: Math.round((ours.perSecond / theirs.perSecond) * 100) / 100 };
        assert.ok(ours.perSecond > 0 && theirs.perSecond > 0);
      }
    };
    await measure('pageOpen');
    // The page kept up: a master's write after the load still reaches the table.
    await peer('tcp-client', port, '6:7:8');
    await waitFor('row after the load', async () =>
      (await driver.findElements(By.css('.mb-reg-row[data-address="7"]'))).length === 1, 15000);
    // The same slave with its page closed (it outlives the page).
    await driver.executeScript("location.replace('/desktop/toolbox/modbus-tcp');");
    await waitFor('generator page', async () => (await driver.findElements(By.css('[data-modbus-frame="tcp"]'))).length === 1, 60000, 250);
    await measure('pageClosed');
    console.log('modbus tcp slave figures:', JSON.stringify(figures));
    fs.writeFileSync(path.join(artifacts, 'modbus-bench.json'), JSON.stringify(figures, null, 2));
    // A page made anew while its slave runs shows it running, on its port.
    await driver.executeScript("location.replace('/desktop/toolbox/modbus-tcp-server');");
    await waitFor('shown running', async () => /^(Running|正在运行)$/.test(await statusOf(driver, 'tcp')), 60000, 250);
    assert.equal(await fieldValue(driver, 'tcp', 'port'), String(port));
    await click(driver, '[data-action="stop"]');
    await waitFor('stopped', async () => (await driver.findElements(By.css('[data-action="start"]'))).length === 1, 20000);
  });

  it('a slave page opened from another home tile shows the running slave and what Apply stored', async () => {
    const { driver } = session;
    const port = await freeTcpPort();
    const tcp = '[data-modbus-server="tcp"]';
    await driver.executeScript(
      "localStorage.setItem('startup_animation_done', 'true'); localStorage.setItem('app_lang', 'en');" +
      "location.replace('/desktop/toolbox?tool=modbusTcpServer');");
    await waitFor('server page', async () => (await driver.findElements(By.css(`${tcp} [data-action="start"]`))).length === 1, 60000, 250);
    await typeInto(driver, `${tcp} input[data-field="port"]`, port);
    await click(driver, `${tcp} [data-action="start"]`);
    await waitFor('running', async () => (await statusOf(driver, 'tcp')) === 'Running', 20000);

    // Home, then the toolbox through the parser's tile, then the slave's tab.
    await click(driver, '[data-testid="tools-back-home"]');
    await click(driver, '[data-panel="toolbox"]');
    const tiles = await waitFor('tiles', async () => {
      const found = await driver.findElements(By.css('.home-tool'));
      return found.length ? found : null;
    }, 20000);
    await tiles[4].click();
    await click(driver, '[data-testid="config-tab-modbusTcpServer"]');
    await waitFor('shown running', async () => (await statusOf(driver, 'tcp')) === 'Running', 20000, 200)
      .catch(async (e) => { throw new Error(`${e.message}: ${await statusOf(driver, 'tcp')}`); });
    assert.equal(await fieldValue(driver, 'tcp', 'port'), String(port));
    assert.equal((await driver.findElements(By.css(`${tcp} [data-action="stop"]`))).length, 1, 'stop is offered');

    // Apply: the table shows the stored value before any master reads it.
    await typeInto(driver, `${tcp} input[data-field="preset-address"]`, 20);
    await typeInto(driver, `${tcp} input[data-field="preset-value"]`, 555);
    await click(driver, `${tcp} [data-action="apply"]`);
    await waitFor('applied row', async () => {
      const [input] = await driver.findElements(By.css(`${tcp} .mb-reg-row[data-address="20"] input`));
      return input ? (await input.getAttribute('value')) === '555' : false;
    }, 10000, 100);
    await shot(driver, 'app-tcp-server-reentered');
    assert.deepEqual((await peer('tcp-client', port, '3:20:1'))[0], { ok: true, values: [555] });

    await click(driver, `${tcp} [data-action="stop"]`);
    await waitFor('stopped', async () => (await statusOf(driver, 'tcp')) === 'Stopped', 20000);
  });

  it('the TCP client page reads a pymodbus slave', async () => {
    const { driver } = session;
    const pyPort = await freeTcpPort();
    const slave = peerServer('tcp-server', pyPort);
    await slave.ready;
    try {
      await driver.executeScript("location.replace('/desktop/toolbox/modbus-tcp-client');");
      await waitFor('client page', async () => (await driver.findElements(By.css('[data-modbus-client="tcp"]'))).length === 1, 60000, 250);
      await typeInto(driver, 'input[data-field="port"]', pyPort);
      await typeInto(driver, 'input[data-field="quantity"]', 3);
      await click(driver, '[data-action="send"]');
      const line = await waitFor('answer line', async () => {
        const lines = await driver.findElements(By.css('.mb-log-line--res'));
        return lines.length ? lines[0].getText() : null;
      }, 20000);
      assert.match(line, /RX Data: \[100, 101, 102\]$/);
      await shot(driver, 'app-tcp-client');
    } finally {
      slave.stop();
    }
  });

  it('the TCP client page shows a write the slave did not echo as an error, in each language and theme', async () => {
    const { driver } = session;
    const port = await freeTcpPort();
    const slave = peerServer('raw-tcp-server', port, 'echo-value');
    await slave.ready;
    try {
      for (const [lang, theme] of [['en', 'light'], ['en', 'dark'], ['zh', 'light'], ['zh', 'dark']]) {
        await driver.executeScript(`localStorage.setItem('app_lang', '${lang}'); localStorage.setItem('app_theme', '${theme}');` +
          "location.replace('/desktop/toolbox/modbus-tcp-client');");
        await waitFor('client page', async () => (await driver.findElements(By.css('[data-modbus-client="tcp"]'))).length === 1, 60000, 250);
        await typeInto(driver, 'input[data-field="port"]', port);
        // The select's menu, opened (again) until its options show.
        const option = await waitFor('FC6 option', async () => {
          for (const item of await driver.findElements(By.css('.q-menu .q-item'))) {
            if ((await item.getText()).trim() === '06 Write Single Register') return item;
          }
          await driver.executeScript(`document.querySelector('[data-field="function-code"]').closest('.q-field__control').click()`);
          return null;
        }, 20000, 500);
        await option.click();
        await waitFor('menu closed', async () => (await driver.findElements(By.css('.q-menu'))).length === 0, 10000);
        await waitFor('values field', async () => (await driver.findElements(By.css('input[data-field="values"]'))).length === 1, 10000);
        await typeInto(driver, 'input[data-field="address"]', 16);
        await driver.executeScript(`
          const input = document.querySelector('input[data-field="values"]');
          input.value = '0x1234';
          input.dispatchEvent(new Event('input', { bubbles: true }));`);
        await click(driver, '[data-action="send"]');
        const line = await waitFor('error line', async () => {
          const lines = await driver.findElements(By.css('.mb-log-line--err'));
          return lines.length ? lines[0].getText() : null;
        }, 20000);
        assert.match(line, /ERR invalid response: the reply does not echo the write: sent address 16 value 4660 \(0x1234\), reply address 16 value 4661 \(0x1235\)$/);
        assert.match(await driver.findElement(By.css('.mb-log-line--req')).getText(), /TX FC6 Addr:16 Qty:1$/);
        assert.equal((await driver.findElements(By.css('.mb-log-line--res'))).length, 0, 'no OK line');
        await shot(driver, `app-tcp-client-echo-${lang}-${theme}`);
      }
    } finally {
      slave.stop();
      await driver.executeScript("localStorage.setItem('app_lang', 'en'); localStorage.setItem('app_theme', 'light');");
    }
  });

  it('browser access forwards a request the protocol cannot carry only as far as its refusal', async () => {
    const { app } = session;
    const url = await waitFor('service url', () => evaluate(app, 'app://localhost/', START_BROWSER_SERVICE), 60000, 500);
    const [, address, token] = /^http:\/\/(127\.0\.0\.1:\d+)\/#([0-9a-f]{64})$/.exec(url);
    const native = async (command, req) => (await fetch(`http://${address}/api/call`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ method: 'native', args: { command, params: { req } } }),
    })).json();
    // The form's texts, from the catalog the form shows them from.
    const texts = JSON.parse(fs.readFileSync(path.join(repoRoot, 'web/src/i18n/lang/en/desktop.json'), 'utf8')).modbusCommon;

    // A slave that records every connection and byte, and never answers.
    const received = [];
    const slave = net.createServer((socket) => {
      received.push(Buffer.alloc(0));
      const at = received.length - 1;
      socket.on('data', (d) => { received[at] = Buffer.concat([received[at], d]); });
    });
    await new Promise((resolve) => slave.listen(0, '127.0.0.1', resolve));
    const tcp = { host: '127.0.0.1', port: slave.address().port, unit_id: 1 };
    // An RTU port that does not exist: a refusal comes before any attempt to open it.
    const rtu = { port: '/dev/belvarin-no-such-port', baud: 9600, unit_id: 1 };
    try {
      const cases = [
        ['modbus_client_request', { ...tcp, function_code: 16, address: 0, quantity: 200, values: Array(200).fill(1) }, texts.quantityError],
        ['modbus_client_request', { ...tcp, function_code: 3, address: 0, quantity: 0 }, texts.quantityError],
        ['modbus_client_request', { ...tcp, function_code: 6, address: 0, quantity: 1, values: [1, 2] }, texts.valuesError],
        ['modbus_rtu_client_request', { ...rtu, function_code: 1, address: 0, quantity: 2001 }, texts.quantityError],
        ['modbus_rtu_client_request', { ...rtu, function_code: 16, address: 0, quantity: 1 }, texts.valuesError],
      ];
      for (const [command, req, error] of cases) {
        assert.deepEqual(await native(command, req), { ok: false, error }, `${command} ${JSON.stringify(req).slice(0, 80)}`);
      }
      assert.deepEqual(received, [], 'no connection reached the slave');

      // A request it can carry goes out whole (and times out, unanswered).
      const legal = await native('modbus_client_request', { ...tcp, function_code: 3, address: 0, quantity: 1 });
      assert.deepEqual(legal, { ok: true, value: { success: false, data: null, error: 'Request timeout.' } });
      assert.equal(received.length, 1);
      assert.equal(received[0].subarray(2).toString('hex'), '00000006010300000001');
    } finally {
      slave.close();
    }
  });
});
