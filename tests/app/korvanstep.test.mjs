// The harness files in the real app: loaded from the app's own origin as the
// harness loads them, checked against their digests (SHA-256 of the LF form)
// and each other, and every locator they name looked up in the rendered
// configuration page of an emulated DTU on a pseudo-terminal.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, startXvfb, waitFor, driveApp } from './lib/app.mjs';
import { startEmulator } from './lib/emulator.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const { By } = require('selenium-webdriver');

const FILES = [
  'parameter-manifest.json', 'parameter-manifest.sha256', 'automation.catalog.yaml', 'automation.catalog.sha256',
  'automation.catalog.lock', 'automation.manifest.json', 'automation.manifest.sha256', 'automation.catalog.report.json',
  '.gitkeep', 'protocol/quorvanta-terminal-v1.json', 'protocol/quorvanta-terminal-v1.mjs',
];
const sha = (text) => createHash('sha256').update(text.replace(/\r\n/g, '\n'), 'utf8').digest('hex');

let x;
before(async () => { x = await startXvfb(); });
after(() => x?.stop());

// Every name an element answers to now: its test id and each of its aliases, and its semantic id.
const namesNow = (driver) => driver.executeScript(`
  const names = [], ids = [];
  for (const e of document.querySelectorAll('[data-testid], [data-ks-aliases], [data-ks-id]')) {
    if (e.dataset.testid) names.push(e.dataset.testid);
    for (const a of (e.dataset.ksAliases || '').split(',')) if (a) names.push(a);
    if (e.dataset.ksId) ids.push(e.dataset.ksId);
  }
  return { names, ids };`);

describe('harness files under /korvanstep/', () => {
  let dtu, session;
  const files = {};
  const names = new Set();
  const ids = new Set();
  const collect = async () => {
    const now = await namesNow(session.driver);
    now.names.forEach((n) => names.add(n));
    now.ids.forEach((n) => ids.add(n));
  };

  before(async () => {
    dtu = await startEmulator(['--device-type', 'dtu']);
    session = await drive();
  });
  after(async () => {
    await session?.driver.quit().catch(() => {});
    await session?.app.stop();
    dtu?.stop();
  });
  const drive = () => driveApp({ display: x.display, env: { BELVARIN_EXTRA_SERIAL_PORTS: dtu.port } });

  it('serves the eleven files from the app origin, byte for byte as built, with CR LF line ends', async () => {
    const { driver } = session;
    const got = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      // The web view's fetch does not reach the app's own scheme; a request does.
      const get = (f) => new Promise((resolve, reject) => {
        const r = new XMLHttpRequest();
        r.open('GET', '/korvanstep/' + f);
        r.onload = () => resolve([f, r.status, r.responseText]);
        r.onerror = () => reject(new Error('request failed: ' + f));
        r.send();
      });
      Promise.all(arguments[0].map(get)).then(done, (e) => done(String(e)));`, FILES);
    assert.ok(Array.isArray(got), `fetch: ${got}`);
    for (const [name, status, text] of got) {
      assert.equal(status, 200, name);
      files[name] = text;
      assert.equal(text, fs.readFileSync(path.join(repoRoot, 'web/dist/korvanstep', name), 'utf8'), `${name} differs from the build`);
    }
    for (const name of FILES.filter((f) => !f.endsWith('.mjs'))) {
      if (name.startsWith('protocol/')) continue;
      assert.ok(!/[^\r]\n/.test(files[name]) && files[name].endsWith('\r\n'), `${name} line ends`);
    }
    assert.equal(files['.gitkeep'], '\r\n');
  });

  it('carries digests of the LF form that agree between the files', () => {
    const digest = (name) => `sha256:${sha(files[name])}`;
    assert.equal(files['parameter-manifest.sha256'], `${sha(files['parameter-manifest.json'])}\r\n`);
    assert.equal(files['automation.catalog.sha256'], `${sha(files['automation.catalog.yaml'])}\r\n`);
    assert.equal(files['automation.manifest.sha256'], `${digest('automation.manifest.json')}\r\n`);
    const lock = JSON.parse(files['automation.catalog.lock']);
    const compiled = JSON.parse(files['automation.manifest.json']);
    const report = JSON.parse(files['automation.catalog.report.json']);
    assert.deepEqual([lock.format, compiled.irVersion, report.format], ['korvanstep/catalog-lock@1', 'korvanstep/automation-ir@1', 'korvanstep/catalog-report@1']);
    assert.equal(lock.catalog, digest('automation.catalog.yaml'));
    assert.deepEqual(lock.dependencies.map((d) => d.digest), [digest('protocol/quorvanta-terminal-v1.json'), digest('protocol/quorvanta-terminal-v1.mjs')]);
    assert.deepEqual([compiled.source.digest, compiled.source.lockDigest], [digest('automation.catalog.yaml'), digest('automation.catalog.lock')]);
    assert.deepEqual([report.catalog, report.lock, report.manifest, report.itemCount, report.targetCount],
      [digest('automation.catalog.yaml'), digest('automation.catalog.lock'), digest('automation.manifest.json'), 330, 2]);
    const manifest = JSON.parse(files['parameter-manifest.json']);
    assert.deepEqual([manifest.parameters.length, manifest.actions.length, manifest.sections.length, manifest.states.length, compiled.items.length], [246, 7, 4, 1, 330]);
  });

  it('names only elements that the rendered page carries, but for the entries it never renders', async () => {
    const { driver } = session;
    await driver.executeScript("localStorage.setItem('startup_animation_done', 'true'); location.replace('/home');");
    const configure = await waitFor('configure button', async () =>
      (await driver.findElements(By.css(`[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${dtu.port}"]`)))[0] ?? null,
    120000, 500);
    await collect();
    await configure.click();
    await waitFor('form read', async () => (await driver.findElements(By.css('[data-testid="config-operation-ready"]'))).length === 1, 120000, 250);
    // A section slides in after its tab is chosen: wait until the control is shown.
    const click = async (css) => (await waitFor(css, async () => {
      for (const e of await driver.findElements(By.css(css))) if (await e.isDisplayed()) return e;
      return null;
    }, 10000, 100)).click();
    const access = (id) => driver.executeScript(`return document.querySelector('[data-serial-path="${dtu.port}"][data-ks-id="${id}.access"]')?.dataset.state`);
    assert.equal(await access('terminal.config'), 'open');
    for (const tab of ['overview', 'app', 'ext']) {
      await click(`[data-testid="config-tab-${tab}"]`);
      await waitFor(`${tab} open`, async () => (await access(`terminal.config.${tab}`)) === 'open', 10000, 100);
      if (tab === 'app') {
        // Cards of hidden rows stay in the page; the click goes to each card directly.
        await driver.executeScript(`for (const b of document.querySelectorAll('button[data-ks-id$=".mode.hex"]:not([disabled])')) b.click();`);
      }
      await collect();
      if (tab === 'overview') {
        // ABP shows the session keys, multicast on its address, keys and radio; the edit is then undone.
        await click('[data-testid="ks-parameter--lorawan.activate"] button[data-value="false"]');
        await click('[data-testid="ks-parameter--lorawan.multicast.enable"]');
        await waitFor('multicast rows', async () => (await driver.findElements(By.css('[data-testid="config-field-lorawan-multicast-nwskey"]'))).length === 1, 10000, 100);
        await collect();
        await click('[data-testid="config-restore"]');
        await waitFor('restored', async () => (await driver.findElements(By.css('[data-testid="config-pending-bar"]'))).length === 0, 10000, 100);
      }
    }
    await click('[data-testid="config-tab-overview"]');
    await click('[data-testid="config-lorawan-more"]');
    await waitFor('dialog open', async () => (await access('dialog.lorawan_more')) === 'open', 10000, 100);
    await collect();
    await click('[data-testid="config-lorawan-more-close"]');
    await waitFor('dialog closed', async () => (await access('dialog.lorawan_more')) === 'closed', 10000, 100);
    await click('[data-testid="ks-action--terminal.config.actions.open"]');
    await waitFor('actions menu', async () => (await driver.findElements(By.css('[data-testid="ks-action--terminal.restart"]'))).length === 1, 10000, 100);
    await collect();
    await driver.executeScript("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true }))");
    await click('[data-testid="config-disconnect"]');
    // Outside a harness start the page goes home once its link is down; opened
    // again without a link, it offers Connect.
    await waitFor('home', async () => (await driver.findElements(By.css('[data-ks-id="terminal.home"]'))).length > 0, 30000, 200);
    await collect();
    await driver.executeScript("document.querySelector('#app').__vue_app__.config.globalProperties.$router.push('/desktop/serial-config')");
    await waitFor('connect', async () => (await driver.findElements(By.css('[data-ks-id="terminal.config.connect"]'))).length > 0, 30000, 200);
    await collect();

    // Never rendered: the always-hidden fields, the declared script section and
    // snapshot, the heartbeat slot's payload and port; not on a DTU: the
    // quantities, panels and switches of the other device types; the region
    // choice shows only for the AS923 regions.
    const elsewhere = (id) =>
      /^sensor\./.test(id) || /^event\./.test(id) || /^bluetooth\./.test(id) || /^device_config\./.test(id) || /^rtu\.event_config/.test(id)
      || ['lorawan.cast_mode', 'lorawan.bw', 'info.region', 'terminal.config.script', 'terminal.config.snapshot', 'script.slot_0.hex', 'script.slot_0.port',
        'lorawan.freq_mode', 'terminal.home.open_config', 'terminal.home.disconnect'].includes(id);

    const manifest = JSON.parse(files['parameter-manifest.json']);
    const locators = [];
    for (const p of manifest.parameters) {
      const c = p.ui.control;
      for (const l of c.parts ? Object.values(c.parts) : [c.locator]) locators.push([p.id, l]);
    }
    for (const e of [...manifest.actions, ...manifest.pages, ...manifest.sections, ...manifest.states]) locators.push([e.id, e.locator]);
    const unresolved = locators.filter(([id, l]) => !elsewhere(id) && ![l.testId, ...(l.aliases ?? [])].some((n) => names.has(n))).map(([id]) => id);
    assert.deepEqual(unresolved, []);

    const compiled = JSON.parse(files['automation.manifest.json']);
    const atOf = (i) => i.binding.at ?? {};
    const missingItems = compiled.items
      .filter((i) => i.target.endsWith('#desktop') && !elsewhere(i.id) && !elsewhere(atOf(i).semanticId ?? ''))
      .filter((i) => !(atOf(i).semanticId ? ids.has(atOf(i).semanticId) : names.has(atOf(i).testId)))
      .map((i) => i.id);
    assert.deepEqual(missingItems, []);
    const surfaces = Object.entries(compiled.targets.desktop.surfaces)
      .filter(([id]) => !elsewhere(id))
      .filter(([, s]) => !(s.locator.strategy === 'semantic-id' ? ids.has(s.locator.value) : names.has(s.locator.value)))
      .map(([id]) => id);
    assert.deepEqual(surfaces, []);
  });
});
