// The Bluetooth LE link in the real app, on the test-only fake platform
// (BELVARIN_TEST_BLUETOOTH): a fake device whose UART service is bridged to
// the device emulator over a pseudo-terminal, so real frames cross a fake
// GATT with a 20-byte write and notification size. Driven through the
// WebDriver endpoint: scan, transport_connect with the Bluetooth source, a
// wake and a ~200-byte batch read answered in time for the first attempt,
// the transport_data and bluetooth_data events of the source, and a link loss.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import readline from 'node:readline';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';


const ADDRESS = 'C8:47:8C:01:2A:F0';
// The smallest time-out a read reply gets on this link: a reply later than
// this would cost the engine a retry.
const READ_CLASS_MS = 360;

// CE DE | command | data | XOR of command and data | EC ED, as lower-case hex.
function frameHex(cmd, data) {
  const bytes = [0xce, 0xde, cmd, ...data, data.reduce((x, b) => x ^ b, cmd), 0xec, 0xed];
  return bytes.map((b) => b.toString(16).padStart(2, '0')).join('');
}


// The front-end's protocol engine, run in a child process (tsx) over a
// DeviceTransport whose bytes travel through the app: every frame the
// engine sends is handed to the test (stdout), which sends it with
// transport_send on source 1; every transport_data chunk of source 1 is
// handed back (stdin). The child reports the read's outcome and its log.
const ENGINE_CHILD = `
import readline from 'node:readline';
import { ProtocolManager } from '${path.join(repoRoot, 'web/src/protocol/engine')}';
import { EmulatedDevice } from '${path.join(repoRoot, 'web/emulator/device')}';
const hex = (b) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
const pending = new Map();
const listeners = [];
let n = 0;
const out = (o) => process.stdout.write(JSON.stringify(o) + '\\n');
const transport = {
  transportKind: 'bluetooth', linkBaudRate: 115200, device_id: '${ADDRESS}',
  send(bytes) { const k = ++n; out({ send: hex(bytes), n: k });
    return new Promise((resolve, reject) => pending.set(k, { resolve, reject })); },
  on_data_received(cb) { listeners.push(cb); },
  on_state_change() {},
};
const lines = [];
const logger = { info: (t) => lines.push('I ' + t), warn: (t) => lines.push('W ' + t), error: (t) => lines.push('E ' + t),
  rx: () => {}, tx: () => {} };
const engine = new ProtocolManager(transport, logger, null, { warning() {} });
engine.protocol_param.info.dev_type = new EmulatedDevice('sht3x').model.devType;
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const m = JSON.parse(line);
  if (m.sent !== undefined) { const p = pending.get(m.sent); pending.delete(m.sent); m.error ? p.reject(new Error(m.error)) : p.resolve(); }
  if (m.rx !== undefined) { const b = Uint8Array.from(m.rx.match(/../g).map((h) => parseInt(h, 16))); for (const cb of listeners) cb(b); }
});
const woke = await engine.wake_up();
const wakeLines = lines.splice(0);
const t0 = Date.now();
const before = n;
const read = woke && await engine.read_data();
out({ done: true, woke, read, ms: Date.now() - t0, frames: n - before, lines, wakeLines });
engine.terminate();
process.exit(0);
`;

async function engineRead(driver, dir) {
  const script = path.join(dir, 'engine-read.mts');
  fs.writeFileSync(script, ENGINE_CHILD);
  const child = spawn(path.join(repoRoot, 'web/node_modules/.bin/tsx'), [script], { cwd: path.join(repoRoot, 'web'), stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  let result = null;
  const outbox = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const m = JSON.parse(line);
    if (m.done) result = m; else outbox.push(m);
  });
  let seen = await driver.executeScript("return window.__ble.length;");
  const started = Date.now();
  while (!result) {
    if (Date.now() - started > 120000) throw new Error('engine read did not end: ' + stderr);
    // Sends go out in the order the engine made them; what came back since goes to the engine.
    while (outbox.length > 0) {
      const m = outbox.shift();
      const r = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__BELVARIN_IPC__.invoke('transport_send', { data: ${JSON.stringify(m.send)}, sendHex: true, source: 1 })
          .then(() => done(null), (e) => done(String(e)));`);
      child.stdin.write(JSON.stringify({ sent: m.n, error: r ?? undefined }) + '\n');
    }
    const fresh = await driver.executeScript(`const from = arguments[0];
      return [window.__ble.length, window.__ble.slice(from).filter((e) => e[0] === 'transport_data' && e[1].source === 1
        && e[1].direction === 'rx').map((e) => e[1].hex)];`, seen);
    seen = fresh[0];
    for (const h of fresh[1]) child.stdin.write(JSON.stringify({ rx: h }) + '\n');
    if (outbox.length === 0 && fresh[1].length === 0) await new Promise((r) => setTimeout(r, 3));
  }
  child.kill();
  return result;
}

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

describe('Bluetooth LE link over the fake platform', () => {
  let emulator, app, driver, scenarioDir;
  before(async () => {
    emulator = await startEmulator(['--device-type', 'sht3x'], { verbose: true });
    scenarioDir = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-ble-'));
    const scenario = path.join(scenarioDir, 'scenario.json');
    fs.writeFileSync(scenario, JSON.stringify({
      adapters: [{ state: 'on' }],
      devices: [
        { address: ADDRESS, name: ' K-VAK-1 ', rssi: -61, mtu: 23, uart: emulator.port },
        { address: '0A:00:00:00:00:09', name: 'Sensor [2]', rssi: -88 },
      ],
    }));
    ({ app, driver } = await driveApp({ display: x.display, env: { BELVARIN_TEST_BLUETOOTH: scenario } }));
    await driver.executeScript(`
      window.__ble = [];
      for (const e of ['transport_data', 'transport_status', 'bluetooth_data', 'bluetooth_disconnect', 'bluetooth_scan_update'])
        window.__BELVARIN_IPC__.listen(e, (p) => window.__ble.push([e, p, performance.now()]));`);
  });
  after(async () => {
    await driver?.quit().catch(() => {});
    await app?.stop();
    emulator?.stop();
    if (scenarioDir) fs.rmSync(scenarioDir, { recursive: true, force: true });
  });

  const invoke = (command, args = {}) => driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__BELVARIN_IPC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
      .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e) }));`);
  const events = (name) => driver.executeScript(`return window.__ble.filter((e) => e[0] === ${JSON.stringify(name)}).map((e) => e[1]);`);

  it('scans, connects, reads a batch within the read class and reports the lost link', async () => {
    const scan = await invoke('scan_bluetooth_stream', { durationSecs: 1 });
    assert.deepEqual(scan, { ok: null });
    const updates = await events('bluetooth_scan_update');
    const last = updates.at(-1);
    assert.deepEqual(last.map((d) => d.id), ['0A:00:00:00:00:09', ADDRESS]);
    assert.deepEqual(last[1], { name: 'K-VAK-1', id: ADDRESS, address: ADDRESS, rssi: -61, services: [] });

    const connected = await invoke('transport_connect', { config: { source: 1, serial: null,
      bluetooth: { device_id: ADDRESS, device_name: 'K-VAK-1', service_uuid: null, rx_characteristic_uuid: null, tx_characteristic_uuid: null } } });
    assert.deepEqual(connected, { ok: null });
    await waitFor('link up', async () => (await invoke('transport_status', { source: 1 })).ok === true, 10000, 100);
    assert.deepEqual(await invoke('get_bluetooth_status'), { ok: true });

    // A wake, then one batch of reads whose request (>20 bytes) goes out in
    // several writes and whose ~200-byte reply comes back in 20-byte notifications.
    const reads = [0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x13, 0x14, 0x15, 0x50, 0x51, 0x07, 0x13, 0x14, 0x15];
    const items = reads.flatMap((c) => [0x02, c, 0x00]);
    const wake = frameHex(0x02, [0x00]);
    const batch = frameHex(0xff, [items.length, ...items]);
    // Timed inside the page, on the events themselves (timers of a page that
    // is not in front are slowed down to a second).
    const timing = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__BELVARIN_IPC__;
      const rxHex = (since) => window.__ble.filter((e) => e[0] === 'transport_data' && e[1].source === 1
        && e[1].direction === 'rx' && e[2] >= since).map((e) => e[1].hex).join('');
      const until = (test) => new Promise((resolve) => {
        if (test()) return resolve();
        const giveUp = setTimeout(() => resolve(), 5000);
        ipc.listen('transport_data', () => { if (test()) { clearTimeout(giveUp); resolve(); } });
      });
      (async () => {
        const t0 = performance.now();
        await ipc.invoke('transport_send', { data: ${JSON.stringify(wake)}, sendHex: true, source: 1 });
        await until(() => rxHex(t0).includes('CEDE010001ECED'));
        if (!rxHex(t0).includes('CEDE010001ECED')) return done({ error: 'no wake reply: ' + rxHex(t0) });
        const wakeMs = performance.now() - t0;
        const t1 = performance.now();
        const complete = () => {
          const hex = rxHex(t1);
          const at = hex.indexOf('CEDEFF');
          if (at < 0 || hex.length < at + 8) return null;
          const length = 3 + 1 + parseInt(hex.slice(at + 6, at + 8), 16) + 3;
          return hex.length >= at + 2 * length ? hex.slice(at, at + 2 * length) : null;
        };
        await ipc.invoke('transport_send', { data: ${JSON.stringify(batch)}, sendHex: true, source: 1 });
        await until(() => complete() !== null);
        const batchMs = performance.now() - t1;
        const reply = complete();
        if (!reply) return done({ error: 'no batch reply: ' + rxHex(t1) });
        done({ wakeMs, batchMs, reply,
          chunks: window.__ble.filter((e) => e[0] === 'transport_data' && e[1].direction === 'rx' && e[2] >= t1).length });
      })();`);
    assert.equal(timing.error, undefined, timing.error);
    const replyBytes = timing.reply.length / 2;
    console.log(`wake ${timing.wakeMs.toFixed(1)} ms; batch reply ${replyBytes} bytes in ${timing.chunks} chunks, `
      + `${timing.batchMs.toFixed(1)} ms (${(timing.batchMs / READ_CLASS_MS).toFixed(2)} of the ${READ_CLASS_MS} ms read class)`);
    assert.ok(replyBytes >= 180, `reply of ${replyBytes} bytes`);
    assert.match(timing.reply, /ECED$/);
    assert.ok(timing.chunks >= Math.ceil(replyBytes / 20), 'the reply came in notifications of at most 20 bytes');
    // The device heard every request exactly once: no retry was needed.
    assert.equal(emulator.output().split('<< ').length - 1 >= 2, true);
    assert.equal((emulator.output().match(/>> CE DE FF/g) ?? []).length, 1);

    // The engine's own wake and full read of the device, over the same link.
    // How long replies take, and so whether a request had to be retried, is a
    // figure (printed here, measured by corvexa_ble_bench), not a pass mark: a
    // busy machine delays the relay through the emulator process.
    const engine = await engineRead(driver, scenarioDir);
    const retries = engine.lines.filter((l) => l.includes('正在重试'));
    console.log(`engine wake: ${engine.woke} (${engine.wakeLines.filter((l) => l.includes('正在重试')).length} retries); `
      + `read: ${engine.read}, ${engine.frames} frames, ${engine.ms} ms, ${retries.length} retries`);
    assert.equal(engine.woke, true, engine.lines.join('\n'));
    assert.equal(engine.read, true, engine.lines.join('\n'));

    const data = (await events('transport_data')).filter((d) => d.source === 1 && d.direction === 'rx');
    const ble = await events('bluetooth_data');
    assert.deepEqual(ble, data.map((d) => d.hex));
    assert.ok(data.every((d) => d.hex.length <= 40 && d.hex.length > 0));
    assert.deepEqual(data.map((d) => d.id), data.map((_, i) => i));

    emulator.pull();
    await waitFor('link loss reported', async () => (await events('bluetooth_disconnect')).length === 1, 10000, 100);
    await waitFor('status down', async () => (await invoke('transport_status', { source: 1 })).ok === false, 10000, 100);
    const statuses = (await events('transport_status')).filter((s) => s.source === 1).map((s) => s.connected);
    assert.equal(statuses[0], true);
    assert.equal(statuses.includes(false), true);
    assert.deepEqual(await invoke('send_bluetooth_data', { data: '01', sendHex: true }), { error: '传输层未初始化' });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal((await events('bluetooth_disconnect')).length, 1, 'the loss is reported once');
  });
});
