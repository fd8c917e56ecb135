// UI check of the configuration page in Debian's chromium: a fake native bridge
// whose serial transport leads to the emulated device running in the page, so
// the real session, engine and page read, edit and save against it.
// Run: node web/tests/ui/config-page.ui.mjs   (after `npm run build` in web/)
import path from 'node:path';
import { artifacts, assert, check, finish, openApp, settle } from './harness.mjs';
import { emulatorBundle, fakeIpc } from './emulatedIpc.mjs';
import { describeFailures, measureContrast } from './readability.mjs';
import { themeDark } from './theme.mjs';

// One batch: class C (0x17), channels 12..12 (0x1B), SF 9 (0x1C), multicast on (0x60).
const EXPECTED_SAVE_FRAMES = ['CE DE FF 09 17 01 1B 0C 0C 1C 09 60 01 8F EC ED'];

const figures = {};
const shotDir = process.env.BELVARIN_SHOTS ?? artifacts;
const shot = (page, name) => page.screenshot({ path: path.join(shotDir, `config-page-${name}.png`) });
const opState = (page) =>
  page.getByTestId('ks-state--terminal.config.operation').evaluate((el) => ({
    state: el.dataset.state, id: el.dataset.operationId, result: el.dataset.result, code: el.dataset.errorCode,
  }));
const waitOp = (page, want, timeout = 15000) =>
  page.waitForFunction((w) => {
    const el = document.querySelector('[data-testid="ks-state--terminal.config.operation"]');
    return el && Object.entries(w).every(([k, v]) => el.dataset[k] === v);
  }, want, { timeout });
const marker = (page) => page.locator('[data-ks-id="terminal.config.pending_changes"]').getAttribute('data-state');
const sentSince = (page, n) => page.evaluate((k) => window.__sent.slice(k), n);
const sentCount = (page) => page.evaluate(() => window.__sent.length);
const field = (page, p) => page.getByTestId(`config-field-${p.replace(/\./g, '-')}`);
const control = (page, id, part) => page.getByTestId(part ? `ks-parameter--${id}--${part}` : `ks-parameter--${id}`);
const tab = (page, key) => page.getByTestId(`config-tab-${key}`).click();

async function openWithEmulator(locale) {
  const app = await openApp({ locale, fakeIpc, missingAssets: 'not-found' });
  await app.context.addInitScript(emulatorBundle);
  app.page.setDefaultTimeout(10000);
  return app;
}

async function enterFromHome(page, base) {
  await page.goto(`${base}/home`);
  const configure = page.locator('[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="/dev/pts/7"]');
  await configure.waitFor({ timeout: 10000 });
  const t0 = Date.now();
  await configure.click();
  await page.waitForURL('**/desktop/serial-config');
  await page.getByTestId('config-operation-ready').waitFor({ timeout: 20000 });
  return Date.now() - t0;
}

// A read behind its activity mask, in light and dark: mid-read the page shows
// through a wash; once the values are in (100 %) only the task's closing pause
// runs, and the wash is gone so the values read can be read at once.
async function readBehindMask(page, locale) {
  await page.evaluate(() => window.__device().faults.delayReplies(120));
  try {
    for (const dark of [false, true]) {
      await themeDark(page, dark);
      await page.waitForFunction(() => document.querySelector('[data-testid="ks-state--terminal.config.operation"]')?.dataset.state !== 'busy');
      await page.getByTestId('config-read').click();
      // The mask's progress and the opacity of its wash, once `want` holds of the progress.
      const maskAt = async (want, polling) => (await page.waitForFunction((w) => {
        const mask = document.querySelector('[data-testid="config-activity-mask"]');
        const progress = mask?.dataset.progress;
        const ok = w === 'done' ? progress === '100' : Number(progress) >= 30 && Number(progress) < 100;
        return ok ? { progress, opacity: getComputedStyle(mask, '::before').opacity } : null;
      }, want, { timeout: 30000, polling })).jsonValue();
      const mid = await maskAt('mid', 100);
      await shot(page, `read-mask-${locale}-${dark ? 'dark' : 'light'}`);
      const done = await maskAt('done', 'raf');
      assert(Number(mid.opacity) > 0.3, `mid-read wash ${JSON.stringify(mid)}`);
      assert(done.opacity === '0', `at 100 % the wash is ${JSON.stringify(done)}`);
      await page.getByTestId('config-activity-mask').waitFor({ state: 'detached', timeout: 30000 });
    }
  } finally {
    await page.evaluate(() => window.__device().faults.delayReplies(0));
    await themeDark(page, false);
  }
}

// ---------------------------------------------------------------- modern, zh
{
  const { base, page, pageErrors, close } = await openWithEmulator('zh-CN');
  try {
    await check('home entry: configure connects, wakes, and the page reads without a second wake', async () => {
      figures.configureToFormMs = await enterFromHome(page, base);
      const op = await opState(page);
      assert(op.id && op.id !== 'serial-config-home-entry' && op.result === 'succeeded', `record ${JSON.stringify(op)}`);
      const received = await page.evaluate(() => window.__device().received().map((r) => r.cmd));
      const wakes = received.filter((c) => c === 0x00).length;
      figures.requestsOnEntry = received.length;
      assert(received.length > 5, `reads: ${received.length}`);
      await tab(page, 'overview');
      const eui = await control(page, 'lorawan.dev_eui').inputValue();
      const stored = await page.evaluate(() => window.__device().received().length);
      assert(/^[0-9a-f]{2}( [0-9a-f]{2}){7}$/.test(eui), `DevEUI shown as ${eui} (${stored}, wakes ${wakes})`);
      assert((await marker(page)) === 'clean', 'clean after read');
      assert((await page.getByTestId('config-version').innerText()).startsWith('v'), 'version chip');
      assert((await page.getByTestId('config-heartbeat-age').innerText()).trim().length > 0, 'heartbeat line');
      await settle(page);
      await shot(page, 'modern-zh-light');
    });

    await check('a hex key of the wrong length reverts in the form with the bytes warning', async () => {
      const input = control(page, 'lorawan.dev_eui');
      const before = await input.inputValue();
      await input.click();
      await input.fill('0102');
      await input.blur();
      await page.locator('.app-toast--warning', { hasText: '8' }).waitFor({ timeout: 15000 });
      assert((await input.inputValue()) === before, 'reverted');
      assert((await marker(page)) === 'clean', 'nothing pending');
    });

    await check('spreading factor: the choice marks the field and brings the pending bar', async () => {
      await tab(page, 'overview');
      await control(page, 'lorawan.sf').click();
      await page.locator('.card-select__list [role="option"][data-value="9"]').click();
      await page.getByTestId('config-pending-bar').waitFor();
      assert((await control(page, 'lorawan.sf').getAttribute('data-value')) === '9', 'sf shown');
      assert((await field(page, 'lorawan.sf').locator('.lv-row.is-changed').count()) === 1, 'changed mark');
      assert((await marker(page)) === 'dirty', 'dirty');
      assert((await page.locator('.cfg-tabs__btn.is-active .cfg-nav__dot').count()) === 1, 'section dot');
    });

    await check('channel range: nothing reaches the model before the field is left', async () => {
      const start = control(page, 'lorawan.channel', 'start');
      await start.click();
      await start.fill('12');
      assert((await field(page, 'lorawan.channel.start').locator('.lv-row.is-changed').count()) === 0, 'changed before blur');
      await start.blur();
      await field(page, 'lorawan.channel.start').locator('.lv-row.is-changed').waitFor();
      const end = await control(page, 'lorawan.channel', 'end').inputValue();
      assert(Number(end) >= 12, `end follows the start: ${end}`);
      figures.channelEndAfterStart12 = Number(end);
    });

    await check('multicast on sets class C', async () => {
      await tab(page, 'overview');
      await control(page, 'lorawan.multicast.enable').click();
      await tab(page, 'overview');
      await page.waitForFunction(() =>
        document.querySelector('[data-testid="ks-parameter--lorawan.class_mode"]')?.getAttribute('data-value') === '1');
      await settle(page);
      await shot(page, 'modern-zh-pending');
    });

    await check('save sends exactly the changed fields and shows the restart notice', async () => {
      const mark = await sentCount(page);
      const requestsBefore = await page.evaluate(() => window.__device().received().length);
      await page.getByTestId('config-write-pending').click();
      await waitOp(page, { result: 'succeeded' });
      const frames = await sentSince(page, mark);
      figures.saveFrames = frames;
      const written = await page.evaluate((n) => window.__device().received().slice(n).map((r) => r.cmd.toString(16)), requestsBefore);
      figures.saveRequests = written;
      // Reads (0x02) of the post-read sequence may still be on the wire on a busy machine; the writes are exact.
      const writes = frames.filter((f) => !f.startsWith('CE DE 02 '));
      assert(JSON.stringify(writes) === JSON.stringify(EXPECTED_SAVE_FRAMES), `frames ${JSON.stringify(frames)}`);
      await page.locator('.app-toast--restart-required').waitFor();
      await page.getByTestId('config-pending-bar').waitFor({ state: 'detached' });
      await page.waitForFunction(() =>
        document.querySelector('[data-ks-id="terminal.config.pending_changes"]')?.getAttribute('data-state') === 'clean');
      await settle(page);
      await shot(page, 'modern-zh-saved');
    });

    await check('"Restart Now" restarts the device, then disconnects; the modern page goes home', async () => {
      await page.locator('.app-toast--restart-required .app-toast__action--restart').click();
      await page.waitForURL('**/home', { timeout: 15000 });
      const resets = await page.evaluate(() => window.__device().resets);
      assert(JSON.stringify(resets) === '[0]', `resets ${JSON.stringify(resets)}`);
      await page.waitForFunction(() =>
        document.querySelector('[data-ks-id="terminal.home.connection"]')?.getAttribute('data-state') === 'disconnected');
    });

    await check('opened again without a link, the page is empty; Connect reads the device again and shows the saved values', async () => {
      await page.evaluate(() => document.querySelector('#app').__vue_app__.config.globalProperties.$router.push('/desktop/serial-config'));
      await page.waitForURL('**/desktop/serial-config');
      await page.locator('.form-empty').first().waitFor();
      await page.getByTestId('config-connect').click();
      await waitOp(page, { result: 'succeeded' }, 20000);
      await tab(page, 'overview');
      assert((await control(page, 'lorawan.sf').getAttribute('data-value')) === '9', 'sf re-read');
      assert((await marker(page)) === 'clean', 'clean');
    });

    await check('closing the busy overlay during a save ends cancelled, without an error toast', async () => {
      await control(page, 'lorawan.sf').click();
      await page.locator('.card-select__list [role="option"][data-value="10"]').click();
      await page.evaluate(() => window.__device().faults.delayReplies(8000));
      await page.getByTestId('config-write-pending').click();
      await page.getByTestId('config-busy-cancel').waitFor({ timeout: 30_000 });
      // The wake inside the save gives up after 7 s, and the cancel must land
      // before that. A pointer click first waits for the overlay to stop sliding
      // in, frame by frame, which on a loaded machine outlasted the 7 s (the
      // overlay closed under the click); the button takes the click where it
      // stands, and the picture is taken while the cancel goes in.
      const picture = shot(page, 'modern-zh-busy');
      await page.getByTestId('config-busy-cancel').dispatchEvent('click');
      await picture;
      await waitOp(page, { result: 'cancelled', errorCode: 'OPERATION_CANCELLED' });
      assert((await page.locator('.app-toast--error').count()) === 0, 'no error toast');
      await page.evaluate(() => window.__device().faults.delayReplies(0));
    });

    await check('dark theme: the page goes dark and every text on it stays readable', async () => {
      await page.getByTestId('config-restore').click();
      await themeDark(page, true);
      try {
        await settle(page);
        await shot(page, 'modern-zh-dark');
        const { measured, failures, backdrop } = await measureContrast(page.locator('#app.theme'));
        assert(backdrop.luminance < 0.2, `the page is not dark: ${backdrop.colour}`);
        // Tabs, field labels and values, the action bar: far more than a handful.
        assert(measured >= 20, `only ${measured} texts measured`);
        assert(failures.length === 0, describeFailures(failures));
      } finally {
        await themeDark(page, false);
      }
    });

    await check('a read: the page shows through the mask while it runs and is clear of it at 100 %', () => readBehindMask(page, 'zh'));

    await check('link loss takes the modern layout home', async () => {
      await page.evaluate(() => window.__dropLink());
      await page.waitForURL('**/home', { timeout: 15000 });
    });

    await check('safe-bound entry records reach the operation record', async () => {
      await page.evaluate(() =>
        sessionStorage.setItem('korvanstep_safe_bound_config_entry', JSON.stringify({ state: 'failed', errorCode: 'safe-serial-connect-failed' })));
      await page.goto(`${base}/desktop/serial-config`);
      await waitOp(page, { operationId: 'korvanstep-safe-entry', state: 'failed', errorCode: 'safe-serial-connect-failed' });
      await page.evaluate(() => sessionStorage.setItem('korvanstep_safe_bound_config_entry', JSON.stringify({ state: 'ready', errorCode: '' })));
      await page.reload();
      await waitOp(page, { operationId: 'korvanstep-safe-entry', state: 'failed', errorCode: 'safe-serial-entry-state-invalid' });
    });

    await check('no uncaught page errors', async () => {
      assert(pageErrors.length === 0, pageErrors.join('; '));
    });
  } finally {
    await close();
  }
}

// ---------------------------------------------------------------- dialogs from the page, zh
{
  const { base, page, pageErrors, close } = await openWithEmulator('zh-CN');
  try {
    await enterFromHome(page, base);
    await tab(page, 'overview');
    await check('the more menu opens the band map and the network test, both answered by the device', async () => {
      const menu = async (item) => {
        await page.getByTestId('ks-action--terminal.config.actions.open').click();
        await page.getByTestId(item).click();
      };
      await menu('config-menu-channel-scan');
      const scan = page.getByTestId('channel-scan-dialog');
      await page.getByTestId('channel-scan-channel_end').fill('3');
      await page.getByTestId('channel-scan-sf_end').fill('8');
      await page.getByTestId('channel-scan-start').click();
      await scan.locator('.scan-cell[data-cell]:not(.is-empty)').nth(3).waitFor({ timeout: 30000 }).catch(async (e) => {
        throw new Error(`${e.message}; toasts: ${await page.locator('.app-toast').allInnerTexts()}`);
      });
      figures.bandMapCellsFromPage = await scan.locator('.scan-cell[data-cell]:not(.is-empty)').count();
      await settle(page);
      await shot(page, 'band-map-zh-light');
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'band-map-zh-dark');
      await themeDark(page, false);
      await page.getByTestId('channel-scan-stop').click();
      await page.getByTestId('channel-scan-start').and(page.locator(':not([disabled])')).waitFor({ timeout: 45000 });
      await scan.locator('.scan-header .q-btn').click();
      await scan.waitFor({ state: 'detached' });

      // The button draws the signal of the last test.
      const signal = page.getByTestId('config-network-test-signal');
      await page.getByTestId('config-network-test').click();
      const lorawan = page.getByTestId('link-test-lorawan');
      await lorawan.locator('.lt-metrics').waitFor({ timeout: 20000 });
      const text = await lorawan.innerText();
      assert(/-?\d+ dBm/.test(text) && /-?\d+ dB\b/.test(text), `link test: ${text}`);
      await settle(page);
      await shot(page, 'link-test-zh-light');
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'link-test-zh-dark');
      await themeDark(page, false);
      await page.getByTestId('link-test-close').click();
      await page.getByTestId('link-test-dialog').waitFor({ state: 'detached' });
      // After the test: the bars for the measured RSSI, a picture that loaded.
      const rssi = Number(/(-?\d+) dBm/.exec(text)[1]);
      const bars = rssi >= -70 ? 3 : rssi >= -90 ? 2 : 1;
      await page.waitForFunction((want) => document.querySelector('[data-testid="config-network-test-signal"]')?.getAttribute('src') === want, `/icons/lorawan-signal-${bars}.svg`);
      assert(await signal.evaluate((img) => img.complete && img.naturalWidth > 0), 'the signal picture did not load');
      const button = page.getByTestId('config-network-test');
      await button.screenshot({ path: path.join(shotDir, `config-page-network-test-${bars}-light.png`) });
      await themeDark(page, true);
      await settle(page);
      await button.screenshot({ path: path.join(shotDir, `config-page-network-test-${bars}-dark.png`) });
      await themeDark(page, false);

      const mark = await page.evaluate(() => window.__device().received().length);
      await menu('config-menu-reset');
      await page.getByTestId('confirmation-dialog').waitFor();
      await settle(page);
      await shot(page, 'reset-confirm-zh-light');
      await page.getByTestId('confirmation-cancel').click();
      await page.getByTestId('confirmation-dialog').waitFor({ state: 'detached' });
      const after = await page.evaluate((n) => window.__device().received().slice(n).map((r) => r.cmd), mark);
      assert(!after.includes(0x04), `the device was reset: ${after}`);
    });

    await check('"More Config" opens the advanced LoRaWAN settings; an edit there is pending like any other', async () => {
      // Whatever the check before left open (a slow band scan on a loaded machine) is closed first.
      for (const close of ['.scan-header .q-btn', '[data-testid="link-test-close"]', '[data-testid="confirmation-cancel"]']) {
        if (await page.locator(close).count()) await page.locator(close).first().click({ timeout: 15000 }).catch(() => {});
      }
      await page.getByTestId('channel-scan-dialog').waitFor({ state: 'detached', timeout: 60000 });
      await page.getByTestId('config-lorawan-more').click();
      const dialog = page.getByTestId('config-lorawan-more-dialog');
      await dialog.waitFor();
      const text = await dialog.innerText();
      assert(text.includes('LoRaWAN') && (await dialog.locator('[data-testid="config-field-lorawan-bw"]').count()) === 0, `dialog: ${text.slice(0, 80)}`);
      await dialog.locator('[data-testid="config-field-lorawan-adr"] [role="switch"]').click();
      await page.getByTestId('config-pending-bar').waitFor();
      await settle(page);
      await shot(page, 'lorawan-more-zh-light');
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'lorawan-more-zh-dark');
      await themeDark(page, false);
      await page.getByTestId('config-lorawan-more-close').click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByTestId('config-restore').click();
      await page.getByTestId('config-pending-bar').waitFor({ state: 'detached' });
    });

    await check('the more menu lists the tools in order and opens the serial assistant over the page', async () => {
      await page.getByTestId('ks-action--terminal.config.actions.open').click();
      const items = await page.locator('.cfg-menu .q-item').evaluateAll((els) => els.map((e) => e.dataset.testid));
      assert(JSON.stringify(items) === JSON.stringify([
        'config-menu-read', 'config-menu-terminal', 'config-menu-preview', 'config-menu-device-decoder', 'config-menu-transfer',
        'config-menu-channel-scan', 'config-menu-ota', 'ks-action--terminal.restart', 'config-menu-reset',
      ]), `menu ${items}`);
      await page.getByTestId('config-menu-terminal').click();
      await page.getByTestId('config-terminal-overlay').waitFor();
      await page.getByTestId('module-overlay-back').click();
      await page.getByTestId('config-terminal-overlay').waitFor({ state: 'detached' });
      assert((await page.getByTestId('config-operation-ready').count()) === 1, 'the page is still ready under the overlay');
    });

    await check('dialogs: no uncaught page errors', async () => {
      assert(pageErrors.length === 0, pageErrors.join('; '));
    });
  } finally {
    await close();
  }
}

// ---------------------------------------------------------------- classic, zh
{
  const { base, page, pageErrors, close } = await openWithEmulator('zh-CN');
  try {
    await check('classic: home leads to the page, which lists ports, connects and reads on its own', async () => {
      await page.goto(`${base}/home`);
      await page.evaluate(() => sessionStorage.setItem('__classic', '1'));
      await page.goto(`${base}/home`);
      await page.waitForURL('**/desktop/serial-config');
      await page.getByTestId('classic-connection-panel').waitFor();
      assert((await page.getByTestId('classic-action-zone').count()) === 0, 'no actions before a read');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="classic-port"] option').length >= 2);
      await page.getByTestId('classic-port').selectOption('/dev/pts/7');
      await page.getByTestId('classic-connect-toggle').click();
      await page.getByTestId('classic-action-zone').waitFor({ timeout: 20000 });
      // The form shows once the wake has named the device; the read that follows replaces it. Edits wait for its end.
      await page.locator('[data-ks-id="terminal.config.pending_changes"][data-state="clean"]').waitFor({ state: 'attached', timeout: 30000 });
      assert((await page.getByTestId('classic-status-light').getAttribute('data-state')) === 'open', 'light');
      await settle(page);
      await shot(page, 'classic-zh-light');
    });

    await check('classic: committing start channel 10 where the region has 3 channels sets both ends to the last', async () => {
      await page.getByTestId('classic-channel-start').fill('10');
      await page.getByTestId('classic-channel-start').blur();
      await page
        .waitForFunction(() => document.querySelector('[data-testid="classic-channel-end"]')?.value === '2', null, { timeout: 15000 })
        .catch(() => {});
      const shown = await page.evaluate(() => [document.querySelector('[data-testid="classic-channel-start"]')?.value, document.querySelector('[data-testid="classic-channel-end"]')?.value, document.querySelector('[data-testid="classic-channel-start"]')?.closest('label')?.innerText]);
      assert(shown[0] === '2' && shown[1] === '2', `channels ${JSON.stringify(shown)}`);
    });

    await check('classic: a DevEUI of 15 digits is marked and its save refused naming the field, nothing sent', async () => {
      const eui = page.getByTestId('classic-lorawan-dev_eui');
      await eui.fill('0102030405060a0');
      await page.locator('.cl-field.is-invalid').first().waitFor();
      const mark = await sentCount(page);
      await page.getByTestId('classic-save').click();
      const toast = page.locator('.app-toast--error');
      await toast.waitFor();
      const text = await toast.innerText();
      // Named by its label, in the page's language, with no internal path.
      assert(text.includes('DevEUI') && text.includes('应为 16 位') && !text.includes('lorawan.'), `toast: ${text}`);
      // Reads (0x02) of the page's after-read sequence and a late retry of the earlier network test (0x06) may still
      // be on the wire on a busy machine; no write may leave.
      const left = (await sentSince(page, mark)).filter((f) => !f.startsWith('CE DE 02 ') && !f.startsWith('CE DE 06 '));
      assert(left.length === 0, `a frame left: ${JSON.stringify(left)}`);
      await settle(page);
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'classic-zh-dark');
      await themeDark(page, false);
    });

    await check('classic: disconnect keeps the page and closes the light', async () => {
      await page.getByTestId('classic-connect-toggle').click();
      await page.waitForFunction(() => document.querySelector('[data-testid="classic-status-light"]')?.dataset.state === 'closed', null, { timeout: 15000 });
      assert(page.url().endsWith('/desktop/serial-config'), 'stays');
    });

    await check('classic: no uncaught page errors', async () => {
      assert(pageErrors.length === 0, pageErrors.join('; '));
    });
  } finally {
    await close();
  }
}

// ---------------------------------------------------------------- en screenshots
{
  const { base, page, close } = await openWithEmulator('en-US');
  try {
    await check('en: modern and classic layouts render their texts', async () => {
      await enterFromHome(page, base);
      await tab(page, 'overview');
      await settle(page);
      await shot(page, 'modern-en-light');
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'modern-en-dark');
      await themeDark(page, false);
      const header = await page.locator('.cfg-header').innerText();
      assert(header.includes('Read') && header.includes('Save'), `header: ${header}`);
      await readBehindMask(page, 'en');
      await page.evaluate(() => sessionStorage.setItem('__classic', '1'));
      await page.goto(`${base}/home`);
      await page.getByTestId('classic-connection-panel').waitFor();
      await settle(page);
      await shot(page, 'classic-en-light');
    });
  } finally {
    await close();
  }
}

finish(figures);
