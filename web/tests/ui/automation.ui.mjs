// The harness's view of the configuration page in Debian's chromium: the
// automation attributes and hidden observations as the page renders them with
// the emulated device behind the fake bridge, the access states as the page,
// its sections, the advanced dialog and the script cards open and close, and
// every locator of the generated parameter manifest found on a rendered page.
// Run: node web/tests/ui/automation.ui.mjs   (after `npm run build` in web/)
import path from 'node:path';
import { artifacts, assert, check, finish } from './harness.mjs';
import { enterConfigPage, openEmulated } from './emulatedIpc.mjs';

const figures = {};
const PORT = '/dev/pts/7';
const OTHER = '/dev/pts/3';
const SEMANTIC = /^[a-z][a-z0-9_]*(\.[a-z][a-z0-9_]*)+$/;
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, `automation-${name}.png`) });

const open = (profile) => openEmulated('zh-CN', profile);

/** Access states of one serial path, by observation id. */
const access = (page, serialPath) =>
  page.evaluate((p) => {
    const out = {};
    for (const e of document.querySelectorAll(`[data-serial-path="${p}"][data-ks-id$=".access"]`)) out[e.dataset.ksId.replace(/\.access$/, '')] = e.dataset.state;
    return out;
  }, serialPath);

const waitAccess = (page, id, state, serialPath = PORT) =>
  page.waitForFunction(
    ([i, s, p]) => document.querySelector(`[data-serial-path="${p}"][data-ks-id="${i}.access"]`)?.dataset.state === s,
    [id, state, serialPath],
    { timeout: 10000 },
  );

// Which of the given locators name an element of the page now: test id or any alias, in either attribute.
const resolvedNow = (page, locators) =>
  page.evaluate((list) => {
    const names = new Set();
    for (const e of document.querySelectorAll('[data-testid], [data-ks-aliases]')) {
      if (e.dataset.testid) names.add(e.dataset.testid);
      for (const a of (e.dataset.ksAliases ?? '').split(',')) if (a) names.add(a);
    }
    return list.filter((l) => [l.testId, ...(l.aliases ?? [])].some((n) => names.has(n))).map((l) => l.key);
  }, locators);

function manifestLocators(manifest) {
  const out = [];
  for (const p of manifest.parameters) {
    const c = p.ui.control;
    if (c.parts) for (const [part, l] of Object.entries(c.parts)) out.push({ key: `${p.id}--${part}`, ...l });
    else out.push({ key: p.id, ...c.locator });
  }
  for (const a of manifest.actions) out.push({ key: a.id, ...a.locator });
  for (const s of [...manifest.pages, ...manifest.sections, ...manifest.states]) out.push({ key: s.id, ...s.locator });
  return out;
}

const ALL_IDS = [
  'terminal.config', 'terminal.config.overview', 'terminal.config.app', 'terminal.config.ext', 'dialog.lorawan_more',
  ...Array.from({ length: 16 }, (_, i) => `script.slot_${i + 1}.hex_mode`),
];

let manifest;
const found = new Set();
/** Adds what the page shows now to `found`, and answers it. */
async function collect(page, extra = async () => {}) {
  const locators = manifestLocators(manifest);
  const now = await resolvedNow(page, locators);
  for (const key of now) found.add(key);
  await extra();
  return now;
}

// Never rendered: the always-hidden fields (sensor readings, alarm trigger, cast mode, bandwidth), the
// declared script section, the heartbeat slot's payload and port (its row
// shows a label), and the quantities and panels of device types without an
// emulated profile here.
const neverRendered = (k) =>
  /^sensor\.[a-z0-9_]+\.value$/.test(k) || ['sensor.trigger', 'lorawan.cast_mode', 'lorawan.bw', 'terminal.config.script', 'script.slot_0.hex', 'script.slot_0.port'].includes(k);
// The device types of the emulated profiles visited below, by the manifest's names.
const PROFILE_TYPES = { 19: 'RtuHaq', 12: 'WaterLeak', 49: 'ResidualChlorine' };
/** The locator keys of the parameters the manifest gives to one device type alone or among others. */
const typeKeys = (type) =>
  manifest.parameters
    .filter((p) => p.support.deviceTypes.includes(type))
    .flatMap((p) => (p.ui.control.parts ? Object.keys(p.ui.control.parts).map((part) => `${p.id}--${part}`) : [p.id]));

// ---------------------------------------------------------------- a sensor
{
  const { base, page, pageErrors, close } = await open('sht3x');
  try {
    await check('on the home page every access observation of every known port is "closed"', async () => {
      await page.goto(`${base}/home`);
      await page.locator(`[data-serial-path="${PORT}"][data-ks-id="terminal.config.access"]`).waitFor({ state: 'attached', timeout: 15000 });
      for (const p of [OTHER, PORT]) {
        const states = await access(page, p);
        assert(JSON.stringify(Object.keys(states)) === JSON.stringify(ALL_IDS), `${p} ids ${Object.keys(states)}`);
        assert(Object.values(states).every((s) => s === 'closed'), `${p} ${JSON.stringify(states)}`);
      }
      manifest = await page.evaluate(() => fetch('/korvanstep/parameter-manifest.json').then((r) => r.json()));
      assert(manifest.parameters.length === 246, 'manifest served beside the page');
    });

    await check('on the page: the session port opens the page and its first section, any other port is unknown', async () => {
      await enterConfigPage(page, base);
      await waitAccess(page, 'terminal.config', 'open');
      const mine = await access(page, PORT);
      const other = await access(page, OTHER);
      assert(Object.values(other).every((s) => s === 'unknown'), `other port ${JSON.stringify(other)}`);
      assert(mine['terminal.config.overview'] === 'open' && mine['terminal.config.app'] === 'closed' && mine['terminal.config.ext'] === 'closed', JSON.stringify(mine));
      assert(mine['dialog.lorawan_more'] === 'closed', 'dialog closed');
      // A sensor has no payload cards: nothing publishes a hex mode.
      assert(ALL_IDS.filter((i) => i.startsWith('script.')).every((i) => mine[i] === 'unknown'), 'hex modes unknown');
      figures.sensorAccess = mine;
    });

    await check('page, state, section and action attributes are in place', async () => {
      const attrs = (css) => page.locator(css).first().evaluate((e) => Object.fromEntries([...e.attributes].filter((a) => a.name.startsWith('data-') || a.name === 'role' || a.name === 'aria-live').map((a) => [a.name, a.value])));
      const root = await attrs('[data-ks-id="terminal.config"]');
      assert(root['data-testid'] === 'desktop-config-page' && root['data-ks-kind'] === 'page' && root['data-ks-aliases'] === 'ks-page--terminal.config', JSON.stringify(root));
      const op = await attrs('[data-ks-id="terminal.config.operation"]');
      assert(op['data-ks-kind'] === 'state' && op['data-testid'] === 'ks-state--terminal.config.operation' && op['aria-live'] === 'polite', JSON.stringify(op));
      assert(['data-state', 'data-operation-id', 'data-result', 'data-error-code'].every((k) => k in op), 'operation details');
      const conn = await attrs('[data-ks-id="terminal.config.connection"]');
      assert(conn['data-ks-kind'] === 'state' && conn['data-state'] === 'connected', JSON.stringify(conn));
      assert((await attrs('[data-ks-id="terminal.config.active_tab"]'))['data-state'] === 'overview', 'active tab');
      const tabs = await page.locator('[data-ks-kind="section"]').evaluateAll((els) => els.map((e) => [e.dataset.testid, e.dataset.ksId, e.dataset.ksAliases, e.getAttribute('role')]));
      assert(tabs.length === 3 && tabs.every(([t, id, al, role]) => t === `config-tab-${id.split('.').pop()}` && al === `ks-section--${id}` && role === 'tab'), JSON.stringify(tabs));
      for (const [id, testId] of [['terminal.config.disconnect', 'config-disconnect'], ['terminal.config.read', 'config-read'], ['terminal.config.write', 'config-write'], ['dialog.lorawan_more.open', 'config-lorawan-more']]) {
        const a = await attrs(`[data-testid="${testId}"]`);
        assert(a['data-ks-kind'] === 'action' && a['data-ks-id'] === id && a['data-ks-aliases'] === `ks-action--${id}`, `${testId} ${JSON.stringify(a)}`);
      }
      const more = await attrs('[data-ks-id="terminal.config.actions.open"]');
      assert(more['data-ks-kind'] === 'action' && more['data-testid'] === 'ks-action--terminal.config.actions.open', 'actions menu button');
    });

    await check('every rendered parameter carries a valid id, its test id and its field alias', async () => {
      const params = await page.locator('[data-ks-kind="parameter"]').evaluateAll((els) => els.map((e) => ({ ...e.dataset })));
      figures.sensorParametersRendered = params.length;
      assert(params.length > 20, `only ${params.length}`);
      for (const p of params) {
        assert(SEMANTIC.test(p.ksId), `id ${p.ksId}`);
        assert(p.testid === `ks-parameter--${p.ksId}${p.ksPart ? `--${p.ksPart}` : ''}`, `test id ${p.testid}`);
        assert(/^config-field-/.test(p.ksAliases) && !p.ksAliases.includes(','), `alias ${p.ksAliases}`);
      }
      const parts = params.filter((p) => p.ksPart).map((p) => `${p.ksId}/${p.ksPart}/${p.ksAliases}`);
      assert(JSON.stringify(parts) === JSON.stringify(['lorawan.channel/start/config-field-lorawan-channel-start', 'lorawan.channel/end/config-field-lorawan-channel-end']), JSON.stringify(parts));
    });

    await check('OTAA, then ABP with multicast on: the rows of exactly the five keys are marked secret', async () => {
      const marked = () => page.locator('[data-ks-sensitive="secret"]').evaluateAll((els) => els.map((e) => e.dataset.testid));
      const otaa = await marked();
      await page.getByTestId('ks-parameter--lorawan.activate').locator('button[data-value="false"]').click();
      await page.getByTestId('ks-parameter--lorawan.multicast.enable').click();
      await page.getByTestId('config-field-lorawan-multicast-nwskey').waitFor();
      await collect(page);
      // OTAA shows the application key, ABP the session keys; multicast on shows its two keys.
      const secret = [...new Set([...otaa, ...(await marked())])].sort();
      const keys = ['lorawan-app_key', 'lorawan-app_s_key', 'lorawan-multicast-appskey', 'lorawan-multicast-nwskey', 'lorawan-nw_s_key'].map((k) => `config-field-${k}`);
      assert(JSON.stringify(secret) === JSON.stringify(keys), `secret ${secret}`);
      const subset = await page.locator('[data-ks-id="terminal.config.ui_draft.safe_subset"]').getAttribute('data-value');
      assert(!/key|addr|eui/i.test(subset), `subset ${subset}`);
      await page.getByTestId('config-restore').click();
      await page.getByTestId('config-pending-bar').waitFor({ state: 'detached' });
    });

    await check('the safe subset follows the working copy and never holds a key or an address', async () => {
      const subset = () => page.locator('[data-ks-id="terminal.config.ui_draft.safe_subset"]').getAttribute('data-value').then(JSON.parse);
      const before = await subset();
      assert(before.schemaVersion === 1 && before.source === 'ui-draft', JSON.stringify(before));
      const keys = Object.keys(before.values);
      assert(keys.every((k) => ['lorawan.channel.start', 'lorawan.channel.end', 'lorawan.sf', 'lorawan.tx_power', 'lorawan.nb_trials', 'lorawan.ack', 'lorawan.adr'].includes(k)), `keys ${keys}`);
      await page.getByTestId('ks-parameter--lorawan.sf').click();
      await page.locator('.card-select__list [role="option"][data-value="10"]').click();
      await page.waitForFunction(() => JSON.parse(document.querySelector('[data-ks-id="terminal.config.ui_draft.safe_subset"]').dataset.value).values['lorawan.sf'] === 10);
      figures.safeSubset = await subset();
      await page.getByTestId('config-restore').click();
    });

    await check('sections open and close as the tabs change', async () => {
      await page.getByTestId('config-tab-ext').click();
      await waitAccess(page, 'terminal.config.ext', 'open');
      const s = await access(page, PORT);
      assert(s['terminal.config.overview'] === 'closed' && s['terminal.config.app'] === 'closed', JSON.stringify(s));
      assert((await page.locator('[data-ks-id="terminal.config.active_tab"]').getAttribute('data-state')) === 'ext', 'active tab follows');
      await collect(page);
      await page.getByTestId('config-tab-overview').click();
      await waitAccess(page, 'terminal.config.overview', 'open');
    });

    await check('the advanced dialog is unknown while it animates, open once shown, closed once gone', async () => {
      const seen = [];
      await page.exposeFunction('__seen', (s) => seen.push(s));
      await page.evaluate(() => {
        const el = document.querySelector('[data-serial-path="/dev/pts/7"][data-ks-id="dialog.lorawan_more.access"]');
        new MutationObserver(() => window.__seen(el.dataset.state)).observe(el, { attributes: true, attributeFilter: ['data-state'] });
      });
      await page.getByTestId('config-lorawan-more').click();
      await waitAccess(page, 'dialog.lorawan_more', 'open');
      await page.getByTestId('config-lorawan-more-dialog').waitFor();
      await collect(page);
      await shot(page, 'lorawan-more-open');
      await page.getByTestId('config-lorawan-more-close').click();
      await waitAccess(page, 'dialog.lorawan_more', 'closed');
      assert(JSON.stringify(seen) === JSON.stringify(['unknown', 'open', 'unknown', 'closed']), `seen ${seen}`);
    });

    await check('the actions menu holds the read and restart actions', async () => {
      await page.getByTestId('ks-action--terminal.config.actions.open').click();
      const restart = page.getByTestId('ks-action--terminal.restart');
      await restart.waitFor();
      assert((await restart.getAttribute('data-ks-kind')) === 'action' && (await restart.getAttribute('data-ks-id')) === 'terminal.restart', 'restart');
      const read = page.getByTestId('config-menu-read');
      assert((await read.getAttribute('data-ks-id')) === 'terminal.config.read', 'menu read');
      await collect(page);
      await page.keyboard.press('Escape');
      await restart.waitFor({ state: 'detached' });
    });

    await check('a read shows the activity mask with its progress, and the operation goes busy, succeeded, ready', async () => {
      await page.evaluate(() => window.__device().faults.delayReplies(400));
      const ops = [];
      await page.exposeFunction('__op', (s) => ops.push(s));
      await page.evaluate(() => {
        const el = document.querySelector('[data-ks-id="terminal.config.read.operation"]');
        new MutationObserver(() => window.__op(el.dataset.state)).observe(el, { attributes: true, attributeFilter: ['data-state'] });
      });
      await page.getByTestId('config-read').click();
      const mask = page.getByTestId('config-activity-mask');
      await mask.waitFor({ timeout: 10000 });
      const progress = await mask.getAttribute('data-progress');
      assert(progress === 'indeterminate' || (/^\d+$/.test(progress) && Number(progress) <= 100), `progress ${progress}`);
      await collect(page);
      await mask.waitFor({ state: 'detached', timeout: 60000 });
      await page.evaluate(() => window.__device().faults.delayReplies(0));
      await page.waitForFunction(() => document.querySelector('[data-ks-id="terminal.config.read.operation"]')?.dataset.state === 'succeeded', null, { timeout: 20000 });
      assert(ops[0] === 'busy' && ops.includes('succeeded'), `read holder ${ops}`);
      figures.readMaskProgress = progress;
    });

    await check('after a disconnect the connect action shows and the page is no longer open', async () => {
      await collect(page);
      await page.getByTestId('config-disconnect').click();
      // The modern page goes home once its link is down; opened again without a link, it offers Connect.
      await page.waitForURL('**/home', { timeout: 20000 });
      await collect(page);
      await page.evaluate(() => document.querySelector('#app').__vue_app__.config.globalProperties.$router.push('/desktop/serial-config'));
      await page.locator('[data-ks-id="terminal.config.connect"]').waitFor({ timeout: 20000 });
      await collect(page);
      const s = await access(page, PORT);
      assert(s['terminal.config'] !== 'open', JSON.stringify(s));
    });

    await check('sensor: no uncaught page errors', async () => {
      assert(pageErrors.length === 0, pageErrors.join('; '));
    });
  } finally {
    await close();
  }
}

// ---------------------------------------------------------------- a DTU with payload cards
{
  const { base, page, pageErrors, close } = await open('dtu');
  try {
    await check('a payload card publishes its hex mode: open in hex on the app section, closed in ASCII or elsewhere', async () => {
      await enterConfigPage(page, base);
      await page.getByTestId('config-tab-app').click();
      await waitAccess(page, 'terminal.config.app', 'open');
      const chip = page.locator('button[data-ks-id$=".mode.hex"]:not([disabled])').first();
      await chip.waitFor({ timeout: 15000 });
      const slot = (await chip.getAttribute('data-ks-id')).replace(/\.mode\.hex$/, '');
      await chip.click();
      await waitAccess(page, `${slot}.hex_mode`, 'open');
      assert((await page.locator(`textarea[data-ks-id="${slot}.hex"]`).count()) === 1, 'hex parameter on the text area');
      await collect(page);
      await page.locator(`button[data-ks-id="${slot}.mode.ascii"]`).click();
      await waitAccess(page, `${slot}.hex_mode`, 'closed');
      assert((await page.locator(`[data-ks-id="${slot}.hex"]`).count()) === 0, 'no element carries the hex id in ASCII mode');
      await page.locator(`button[data-ks-id="${slot}.mode.hex"]`).click();
      await waitAccess(page, `${slot}.hex_mode`, 'open');
      await page.getByTestId('config-tab-overview').click();
      await waitAccess(page, `${slot}.hex_mode`, 'closed');
      figures.dtuHexSlot = slot;
      // Read-only cards (a port other than RS485/RS232) publish nothing.
      const readonly = await page.locator('button[data-ks-id$=".mode.hex"][disabled]').evaluateAll((els) => els.map((e) => e.dataset.ksId.replace(/\.mode\.hex$/, '')));
      const s = await access(page, PORT);
      assert(readonly.every((id) => s[`${id}.hex_mode`] === 'unknown'), `read-only cards ${readonly} ${JSON.stringify(s)}`);
    });

    await check('with every card in hex, each card, row and section locator is found', async () => {
      await page.getByTestId('config-tab-app').click();
      const chips = page.locator('button[data-ks-id$=".mode.hex"]:not([disabled])');
      const slots = await chips.evaluateAll((els) => els.map((e) => e.dataset.ksId.replace(/\.mode\.hex$/, '')));
      for (const chip of await chips.all()) await chip.click();
      const app = await collect(page);
      await page.getByTestId('config-tab-ext').click();
      const ext = await collect(page);
      const missing = [
        ...['terminal.config.app', ...slots.flatMap((s) => [`${s}.hex`, `${s}.is_open`, `${s}.period`])].filter((k) => !app.includes(k)),
        ...['terminal.config.ext'].filter((k) => !ext.includes(k)),
      ];
      assert(slots.length > 0 && missing.length === 0, `${slots.length} cards in hex; not found: ${missing.join(', ')}`);
    });

    await check('dtu: no uncaught page errors', async () => {
      assert(pageErrors.length === 0, pageErrors.join('; '));
    });
  } finally {
    await close();
  }
}

// ---------------------------------------------------------------- an RTU, a water-leak sensor, a chlorine sensor
for (const profile of ['19', '12', '49']) {
  const { base, page, close } = await open(profile);
  try {
    await check(`device type ${profile}: its parameters are found`, async () => {
      await enterConfigPage(page, base);
      const seen = new Set();
      for (const tab of ['overview', 'app', 'ext']) {
        await page.getByTestId(`config-tab-${tab}`).click();
        for (const key of await collect(page)) seen.add(key);
      }
      const own = typeKeys(PROFILE_TYPES[profile]).filter((k) => !neverRendered(k));
      const missing = own.filter((k) => !seen.has(k));
      assert(own.length > 0 && missing.length === 0, `${own.length} parameters of ${PROFILE_TYPES[profile]}; not found: ${missing.join(', ')}`);
    });
  } finally {
    await close();
  }
}

// ---------------------------------------------------------------- the classic layout
{
  const { base, page, close } = await open('sht3x');
  try {
    await check('with the classic layout every access observation is unknown', async () => {
      await page.goto(`${base}/home`);
      await page.evaluate(() => sessionStorage.setItem('__classic', '1'));
      await page.goto(`${base}/home`);
      await page.waitForURL('**/desktop/serial-config');
      await page.locator(`[data-serial-path="${PORT}"][data-ks-id="terminal.config.access"]`).waitFor({ state: 'attached', timeout: 15000 });
      const s = await access(page, PORT);
      assert(Object.values(s).length === 21 && Object.values(s).every((v) => v === 'unknown'), JSON.stringify(s));
    });
  } finally {
    await close();
  }
}

await check('every locator of the manifest is found on a rendered page, but for the entries the page never renders', async () => {
  const all = manifestLocators(manifest);
  const missing = all.filter((l) => !found.has(l.key)).map((l) => l.key);
  // The region choice shows only for the AS923 regions; the emulated devices sit in EU868.
  const otherRegion = (k) => k === 'info.region';
  const otherTypes = (k) => /^sensor\./.test(k) || /^event\./.test(k) || /^bluetooth\./.test(k);
  const unexplained = missing.filter((k) => !neverRendered(k) && !otherTypes(k) && !otherRegion(k));
  figures.locators = { total: all.length, found: all.length - missing.length, neverRendered: missing.filter(neverRendered).length, otherDeviceTypes: missing.filter((k) => !neverRendered(k) && otherTypes(k)) };
  assert(unexplained.length === 0, `not found: ${unexplained.join(', ')}`);
});

finish(figures);
