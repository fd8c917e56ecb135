// Serial links end to end: the real app, its IPC bridge and transport
// commands, and emulated devices on pseudo-terminals listed through
// BELVARIN_EXTRA_SERIAL_PORTS.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { evaluate, invoke, launchApp, ptyPair, startXvfb, tempHome, waitFor } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

// Collects events in the page so the test can read them back.
const recordEvents = (names) => `(async () => {
  window.__rec = window.__rec || [];
  for (const n of ${JSON.stringify(names)}) {
    await window.__BELVARIN_IPC__.listen(n, (payload) => window.__rec.push({ event: n, payload }));
  }
  return true;
})()`;
const recorded = (app) => evaluate(app, 'app://localhost/', 'JSON.stringify(window.__rec || [])').then(JSON.parse);

describe('serial devices', () => {
  let sensor, rtu, silent, app;
  before(async () => {
    sensor = await startEmulator(['--device-type', 'sht3x', '--stream', '\\e[32mgreen\\e[0m ok\\r\\n', '--stream-ms', '400']);
    rtu = await startEmulator(['--device-type', 'rtu_haq']);
    silent = await ptyPair();
    app = launchApp({
      home: tempHome(), display: x.display,
      env: { BELVARIN_EXTRA_SERIAL_PORTS: [sensor.port, rtu.port, silent.b].join(':') },
    });
    await waitFor('bridge', () => invoke(app, 'get_platform').then((r) => r.value === 'windows'), 120000, 250);
  });
  after(async () => {
    await app?.stop();
    sensor?.stop(); rtu?.stop(); silent?.stop();
  });

  it('lists the extra ports and finds both devices by auto-detection', async () => {
    const ports = await invoke(app, 'get_serial_ports');
    for (const p of [sensor.port, rtu.port, silent.b]) assert.ok(ports.value.includes(p), `${p} in ${ports.value}`);
    await evaluate(app, 'app://localhost/', recordEvents(['serial_auto_detect_ports', 'serial_auto_detect_candidate', 'serial_auto_detect_complete']));
    const started = await invoke(app, 'scan_serial_auto_detect_stream', {
      config: { port: '', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 },
      preferredPorts: [sensor.port, rtu.port, silent.b], preferredBauds: [115200], maxConcurrency: 4,
    });
    assert.equal(typeof started.value, 'number');
    const events = await waitFor('complete', async () => {
      const ev = (await recorded(app)).filter((e) => e.payload?.sessionId === started.value);
      return ev.some((e) => e.event === 'serial_auto_detect_complete') ? ev : null;
    }, 120000, 250);
    assert.equal(events[0].event, 'serial_auto_detect_ports');
    assert.equal(events.at(-1).event, 'serial_auto_detect_complete');
    assert.equal(events.at(-1).payload.canceled, false);
    const found = events.filter((e) => e.event === 'serial_auto_detect_candidate').map((e) => e.payload);
    assert.deepEqual(found.map((c) => c.port).sort(), [sensor.port, rtu.port].sort());
    for (const c of found) {
      assert.equal(c.baud, 115200);
      assert.match(c.devEui, /^[0-9A-F]{16}$/);
    }
  });

  it('connects, shows the coloured console text, sends, and reports the pulled adapter', async () => {
    await evaluate(app, 'app://localhost/', recordEvents(['transport_data', 'transport_status']));
    const config = { source: 0, serial: { port: sensor.port, baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 }, bluetooth: null };
    assert.deepEqual(await invoke(app, 'transport_connect', { config }), { value: null });
    const green = await waitFor('green text', async () => (await recorded(app)).find((e) => e.event === 'transport_data'
      && e.payload.direction === 'rx' && e.payload.segments.some((s) => s.text === 'green' && s.fg === 32)), 30000, 200);
    assert.equal(green.payload.source, 0);
    assert.deepEqual(await invoke(app, 'transport_send', { data: 'CE DE', sendHex: true, source: 0 }), { value: null });
    assert.deepEqual(await invoke(app, 'transport_send', { data: 'zz', sendHex: true, source: 0 }),
      { error: "Invalid hex: Invalid character 'z' at position 0" });
    const tx = (await recorded(app)).filter((e) => e.event === 'transport_data' && e.payload.direction === 'tx');
    assert.equal(tx.at(-1).payload.hex, 'CEDE');

    sensor.pull();
    const statuses = await waitFor('two lost-link reports', async () => {
      const s = (await recorded(app)).filter((e) => e.event === 'transport_status');
      return s.length >= 2 ? s : null;
    }, 30000, 200);
    for (const s of statuses) assert.deepEqual(s.payload, { connected: false, source: 0 });
    assert.deepEqual(await invoke(app, 'transport_status', { source: 0 }), { value: false });
  });
});
