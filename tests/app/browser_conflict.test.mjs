// A browser client and the desktop page editing the same device in the real
// app: an emulated sensor on a pseudo-terminal, read by the desktop's
// configuration page; the browser takes its snapshot, the desktop saves a new
// spreading factor, and the browser's save of the same field is refused before
// any frame reaches the device. A save made on a fresh snapshot goes through.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { evaluate, launchApp, startXvfb, tempHome, waitFor } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';
import { START_BROWSER_SERVICE } from './lib/browserService.mjs';

const MAIN = 'app://localhost/';
const CONFLICT = 'Configuration changed on desktop. Read again before saving.';

const startService = START_BROWSER_SERVICE;

// The desktop page's own edit: spreading factor 9 on the overview tab, then its save.
const desktopSave = `(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const q = (s) => document.querySelector(s);
  const until = async (f, n = 300) => { for (let i = 0; i < n; i++) { const v = f(); if (v) return v; await sleep(100); } return null; };
  q('[data-testid="config-tab-overview"]').click();
  (await until(() => q('[data-testid="ks-parameter--lorawan.sf"]'))).click();
  (await until(() => q('.card-select__list [role="option"][data-value="9"]'))).click();
  (await until(() => q('[data-testid="config-write-pending"]'))).click();
  const done = await until(() => q('[data-testid="ks-state--terminal.config.operation"]')?.dataset.result === 'succeeded', 600);
  if (!done) return q('[data-testid="ks-state--terminal.config.operation"]')?.dataset.result ?? 'no record';
  // The device keeps its restart for later; the page reads back what it now holds.
  (await until(() => q('.app-toast--restart-required .app-toast__action--later'), 50))?.click();
  // Right after the click the holder's attributes still show the entry's read
  // ("succeeded") until the page renders this read's record, and a click while
  // another read runs joins that one; so click once no read runs, then wait
  // for this read's own record. A read empties the tree and refills it, and a
  // browser snapshot taken meanwhile is half empty: its save is rightly refused.
  const holder = () => q('[data-ks-id="terminal.config.read.operation"]');
  const button = () => q('[data-testid="config-read"]');
  await until(() => holder()?.dataset.state !== 'busy' && button(), 600);
  const previous = holder()?.dataset.operationId;
  button().click();
  const read = await until(() => holder()?.dataset.operationId !== previous && holder()?.dataset.state === 'succeeded', 600);
  return read ? 'saved' : 'read ' + holder()?.dataset.state;
})()`;

// Frames that set the spreading factor to 10 (instruction 0x1C, value 0x0A), alone or in a batch;
// the page's own reads go on meanwhile and are not writes of that field.
const sf10WritesIn = (output) =>
  output.split('\n').filter((l) => l.includes('<< ')).map((l) => l.slice(l.indexOf('<< ') + 3).trim())
    .filter((f) => /^CE DE (1C 0A|FF .* 1C 0A) /.test(f));

describe('browser write against a desktop change', () => {
  let x;
  let app;
  let sensor;

  before(async () => {
    x = await startXvfb();
    sensor = await startEmulator(['--device-type', 'sht3x'], { verbose: true });
    app = launchApp({ home: tempHome(), display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: sensor.port } });
  });
  after(async () => {
    await app?.stop();
    sensor?.stop();
    x?.stop();
  });

  it('refuses the browser a field the desktop saved since its snapshot, and takes it on a fresh one', async () => {
    await waitFor('main page', () => evaluate(app, MAIN, "localStorage.setItem('startup_animation_done', 'true'); location.replace('/home'); true"), 60000, 500);
    const configure = `[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${sensor.port}"]`;
    await waitFor('configure button', () => evaluate(app, MAIN, `(() => { const b = document.querySelector(${JSON.stringify(configure)}); if (b) b.click(); return !!b; })()`), 120000, 500);
    await waitFor('form read', () => evaluate(app, MAIN, "!!document.querySelector('[data-testid=\"config-operation-ready\"]')"), 120000, 250);

    const url = await waitFor('service url', () => evaluate(app, MAIN, startService), 60000, 500);
    const { origin } = new URL(url);
    const token = url.split('#')[1];
    const api = async (method, args) => {
      const r = await fetch(`${origin}/api/call`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({ method, args }),
      });
      return r.json();
    };

    const before = (await api('state', { cursor: 0 })).value.stores.serial;
    assert.ok(before.__identity.startsWith(`${sensor.port}:`), `identity ${before.__identity}`);
    const baseline = before.protocolParam;
    assert.notEqual(baseline.lorawan.sf, 9);

    assert.equal(await evaluate(app, MAIN, desktopSave, 120000), 'saved');
    let seen;
    await waitFor('desktop tree holds SF 9', async () => {
      seen = (await api('state', { cursor: 0 })).value.stores.serial.protocolParam?.lorawan?.sf;
      return seen === 9;
    }, 30000, 250).catch((e) => assert.fail(`${e.message}; SF in the desktop tree: ${seen}`));

    // The browser, still on its old snapshot, sets the same field to 10.
    const mark = sensor.output().length;
    const stale = structuredClone(baseline);
    stale.lorawan.sf = 10;
    const refused = await api('store', { store: 'serial', action: 'writeConfig', params: [stale], baseline, identity: before.__identity, patch: {}, cursor: 0 });
    assert.deepEqual(refused, { ok: false, error: CONFLICT });
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(sf10WritesIn(sensor.output().slice(mark)), [], 'nothing written for the refused save');

    // Read again (a fresh snapshot), then the same edit is saved.
    const fresh = (await api('state', { cursor: 0 })).value.stores.serial;
    const edited = structuredClone(fresh.protocolParam);
    edited.lorawan.sf = 10;
    const saved = await api('store', { store: 'serial', action: 'writeConfig', params: [edited], baseline: fresh.protocolParam, identity: fresh.__identity, patch: {}, cursor: 0 });
    if (!saved.ok) {
      // What the desktop was doing when the browser took its fresh snapshot.
      const reading = await evaluate(app, MAIN, `JSON.stringify(document.querySelector('[data-ks-id="terminal.config.read.operation"]')?.dataset)`);
      assert.fail(`${JSON.stringify(saved).slice(0, 300)}; snapshot sensor ${JSON.stringify(fresh.protocolParam?.sensor)}; desktop read now ${reading}`);
    }
    const written = await waitFor('write frame', () => { const w = sf10WritesIn(sensor.output().slice(mark)); return w.length ? w : null; }, 30000, 200);
    console.log('frames written for the browser save:', written);
  });
});
