// UI check of the configuration page at the smallest window (1200×820) in
// Debian's chromium, against an emulated device that reports the values field
// devices send outside the page's choices (class mode 2, 17 dBm, period 0):
// the advanced LoRaWAN dialog scrolls to its last control, the classic layout
// shows its extended blocks, the out-of-choice values are shown as they are,
// and an import of an over-long script is refused by label with no frame.
// Screenshots in zh and en, light and dark.
// Run: node web/tests/ui/config-road.ui.mjs   (after `npm run build` in web/)
import path from 'node:path';
import { artifacts, assert, check, finish, openApp, settle } from './harness.mjs';
import { emulatorBundle, fakeIpc } from './emulatedIpc.mjs';
import { themeDark } from './theme.mjs';

function fakeFiles() {
  window.__files = {};
  window.__nextOpen = null;
  const ipc = window.__BELVARIN_IPC__;
  const invoke = ipc.invoke.bind(ipc);
  ipc.invoke = (cmd, args) => {
    if (cmd === 'plugin:dialog|open') return Promise.resolve(window.__nextOpen);
    if (cmd === 'plugin:fs|read_text_file') {
      const text = window.__files[args.path];
      return text === undefined ? Promise.reject(new Error('no such file')) : Promise.resolve(Array.from(new TextEncoder().encode(text)));
    }
    return invoke(cmd, args);
  };
}

const shot = (page, name) => page.screenshot({ path: path.join(artifacts, `config-road-${name}.png`) });
const writesSince = (page, n) => page.evaluate((k) => window.__sent.slice(k).filter((f) => !f.startsWith('CE DE 02 ') && !f.startsWith('CE DE 06 ')), n);

async function enter(page, base, profile, classic) {
  // The emulated device's profile is read at page load, from the session's
  // storage of this origin: a page already on it only needs the reload.
  if (!page.url().startsWith(base)) await page.goto(`${base}/home`);
  await page.evaluate(([p, c]) => {
    sessionStorage.setItem('__profile', p);
    sessionStorage.setItem('__classic', c ? '1' : '0');
  }, [profile, classic]);
  await page.goto(`${base}/home`);
  await page.evaluate(() => window.BelvarinEmu.reportFieldValues(window.__device().model));
  if (classic) {
    await page.waitForURL('**/desktop/serial-config');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="classic-port"] option').length >= 2);
    await page.getByTestId('classic-port').selectOption('/dev/pts/7');
    await page.getByTestId('classic-connect-toggle').click();
    await page.getByTestId('classic-action-zone').waitFor({ timeout: 30000 });
    await page.locator('[data-ks-id="terminal.config.pending_changes"][data-state="clean"]').waitFor({ state: 'attached', timeout: 30000 });
  } else {
    const configure = page.locator('[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="/dev/pts/7"]');
    await configure.waitFor({ timeout: 15000 });
    await configure.click();
    await page.getByTestId('config-operation-ready').waitFor({ timeout: 30000 });
  }
  await page.locator('.q-notification').first().waitFor({ state: 'detached', timeout: 10000 }).catch(() => {});
}

async function bothThemes(page, name) {
  await settle(page);
  await shot(page, `${name}-light`);
  await themeDark(page, true);
  await settle(page);
  await shot(page, `${name}-dark`);
  await themeDark(page, false);
}

for (const lang of ['zh-CN', 'en-US']) {
  const tag = lang.slice(0, 2);
  const { base, page, context, pageErrors, close } = await openApp({ locale: lang, fakeIpc, missingAssets: 'not-found' });
  await context.addInitScript(emulatorBundle);
  await context.addInitScript(fakeFiles);
  page.setDefaultTimeout(15000);
  try {
    await check(`${tag}: the LoRaWAN dialog fits 1200×820 and scrolls to its last control`, async () => {
      await enter(page, base, 'sht3x', false);
      await page.getByTestId('config-lorawan-more').click();
      const dialog = page.getByTestId('config-lorawan-more-dialog');
      await dialog.waitFor();
      await settle(page);
      const box = await dialog.boundingBox();
      assert(box && box.y >= 0 && box.y + box.height <= 820, `dialog outside the window: ${JSON.stringify(box)}`);
      const scroll = page.getByTestId('config-lorawan-more-scroll');
      await scroll.evaluate((el) => (el.scrollTop = el.scrollHeight));
      await settle(page);
      // The last switch is inside the dialog's visible area and takes a real click.
      const last = dialog.locator('[role="switch"]').last();
      const lastBox = await last.boundingBox();
      const scrollBox = await scroll.boundingBox();
      assert(lastBox && scrollBox && lastBox.y + lastBox.height <= scrollBox.y + scrollBox.height + 1, `last switch clipped: ${JSON.stringify([lastBox, scrollBox])}`);
      const switches = await dialog.locator('[role="switch"]').count();
      assert(switches >= 7, `only ${switches} switches reachable`);
      await bothThemes(page, `lorawan-more-end-${tag}`);
      await page.getByTestId('config-lorawan-more-close').click();
      await dialog.waitFor({ state: 'detached' });
      assert((await page.locator('[data-ks-id="terminal.config.pending_changes"]').getAttribute('data-state')) === 'clean', 'opening and closing the dialog changed something');
    });

    await check(`${tag}: class mode 2 and 17 dBm are shown as the device sent them`, async () => {
      const classMode = page.getByTestId('ks-parameter--lorawan.class_mode');
      const active = await classMode.locator('[aria-checked="true"]').innerText();
      assert(active.trim() === '2', `class mode shows ${active}`);
      const power = page.getByTestId('ks-parameter--lorawan.tx_power');
      const powerText = await power.innerText();
      assert(powerText.includes('17'), `tx power shows ${powerText}`);
      await power.scrollIntoViewIfNeeded();
      await bothThemes(page, `field-values-${tag}`);
      // Calibration coefficients as the device sent them, not rounded to two decimals.
      await page.getByTestId('config-tab-app').click();
      const k = page.locator('input');
      await page.waitForFunction(() => [...document.querySelectorAll('input')].some((el) => el.value === '1.0625'), null, { timeout: 10000 });
      const slope = (await k.evaluateAll((els) => els.map((el) => el.value))).filter((v) => v === '1.0625' || v === '-0.375');
      assert(slope.includes('1.0625') && slope.includes('-0.375'), `coefficients shown as ${slope}`);
      await page.locator('input[value="1.0625"]').first().evaluate((el) => el.scrollIntoView({ block: 'center' }));
      // Focused and left without typing: nothing changes.
      await page.evaluate(() => {
        const el = [...document.querySelectorAll('input')].find((i) => i.value === '1.0625');
        el.focus();
        el.blur();
      });
      await settle(page);
      assert((await page.locator('[data-ks-id="terminal.config.pending_changes"]').getAttribute('data-state')) === 'clean', 'a look at Slope K changed it');
      await bothThemes(page, `coefficients-${tag}`);
      await page.getByTestId('config-tab-overview').click();
    });

    await check(`${tag}: an import with a 60-byte script is refused by label, nothing written`, async () => {
      await enter(page, base, 'dtu', false);
      const mark = await page.evaluate(() => window.__sent.length);
      const file = { schema: 'belvarin-config.v1', device_type: 16, config: { script: [null, null, null, { hex: '01'.repeat(60), script: '' }] } };
      await page.getByTestId('ks-action--terminal.config.actions.open').click();
      await page.getByTestId('config-menu-transfer').click();
      await page.getByTestId('config-transfer-dialog').waitFor();
      await page.evaluate((t) => {
        window.__files['/home/engineer/in.json'] = t;
        window.__nextOpen = '/home/engineer/in.json';
      }, JSON.stringify(file));
      await page.getByTestId('config-transfer-import').click();
      await page.getByTestId('config-transfer-apply').click();
      // The refusal stays in the transfer dialog, where the import was asked for.
      const want = tag === 'zh' ? '60 字节，超过设备可保存的 40 字节' : '60 bytes, more than the 40 bytes the device keeps';
      const refusal = page.getByTestId('config-transfer-refusal-text').filter({ hasText: want });
      await refusal.waitFor({ timeout: 15000 });
      const text = await refusal.innerText();
      assert(!text.includes('script['), `refusal: ${text}`);
      await bothThemes(page, `refused-import-${tag}`);
      assert((await writesSince(page, mark)).length === 0, 'a write left for a refused import');
      await page.getByTestId('config-transfer-close').click();
      await page.getByTestId('config-transfer-dialog').waitFor({ state: 'detached' });
    });

    await check(`${tag}: the classic layout shows switches (once opened), RX window and RX2 for a Class B device, and no multicast outside Class C`, async () => {
      await enter(page, base, 'dtu', true);
      await page.getByTestId('classic-extend-block-toggle').click();
      for (const id of ['classic-extend-fast', 'classic-lorawan-window-rx1_delay', 'classic-lorawan-rx2-sf']) {
        assert((await page.getByTestId(id).count()) === 1, `${id} missing`);
      }
      assert((await page.getByTestId('classic-lorawan-multicast-enable').count()) === 0, 'multicast shown in Class B');
      const foreign = page.getByTestId('classic-class-foreign');
      assert((await foreign.count()) === 1 && (await foreign.innerText()).trim() === '2', 'class mode 2 not shown');
      await page.getByTestId('classic-lorawan-window-rx1_delay').scrollIntoViewIfNeeded();
      await bothThemes(page, `classic-extend-${tag}`);
      assert((await page.locator('[data-ks-id="terminal.config.pending_changes"]').getAttribute('data-state')) === 'clean', 'the classic read left changes');
    });

    await check(`${tag}: no uncaught page errors`, async () => {
      assert(pageErrors.length === 0, pageErrors.join('; '));
    });
  } finally {
    await close();
  }
}

finish({});
