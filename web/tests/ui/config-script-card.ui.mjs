// UI check of a DTU's script cards on the modern configuration page in
// Debian's chromium, against the emulated device running in the page: a slot
// holding a binary Modbus request and one holding an AT command, each switched
// to ASCII and back without typing. The text view shows the bytes that are not
// printable as escapes, nothing turns pending, and Save answers "No changes to
// save" without a frame. Screenshots light and dark, zh and en.
// Run: node web/tests/ui/config-script-card.ui.mjs   (after `npm run build` in web/)
import path from 'node:path';
import { artifacts, assert, check, finish, openApp, settle } from './harness.mjs';
import { emulatorBundle, fakeIpc } from './emulatedIpc.mjs';
import { themeDark } from './theme.mjs';

const shotDir = process.env.BELVARIN_SHOTS ?? artifacts;
const shot = (page, name) => page.screenshot({ path: path.join(shotDir, `config-script-card-${name}.png`) });

// Slot 1: read holding registers 0..9 of unit 1; slot 2: AT+CGSN with CR LF.
const ARRANGE = `(() => {
  const d = window.__device();
  const { Code } = window.BelvarinEmu;
  const modbus = [0x01, 0x03, 0x00, 0x00, 0x00, 0x0a, 0xc5, 0xcd];
  const at = [...new TextEncoder().encode('AT+CGSN\\r\\n')];
  d.model.set(Code.ItermScript, 1, [modbus.length + 1, 1, ...modbus]);
  d.model.set(Code.ItermScript, 2, [at.length + 1, 2, ...at]);
})()`;

for (const [locale, lang] of [['zh-CN', 'zh'], ['en-US', 'en']]) {
  const { base, page, context, pageErrors, close } = await openApp({ locale, fakeIpc, missingAssets: 'not-found' });
  await context.addInitScript(emulatorBundle);
  page.setDefaultTimeout(15000);
  try {
    await check(`${lang}: switching every script card to ASCII and back changes nothing; Save sends no frame`, async () => {
      await page.goto(`${base}/home`);
      await page.evaluate(() => sessionStorage.setItem('__profile', 'dtu'));
      await page.goto(`${base}/home`);
      await page.evaluate(ARRANGE);
      const configure = page.locator('[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="/dev/pts/7"]');
      await configure.click();
      await page.getByTestId('config-operation-ready').waitFor({ timeout: 30000 });
      await page.locator('[data-ks-id="terminal.config.pending_changes"][data-state="clean"]').waitFor({ state: 'attached', timeout: 30000 });
      await page.locator('.q-notification').first().waitFor({ state: 'detached', timeout: 10000 }).catch(() => {});

      // The tab that holds the script table.
      for (const tab of await page.locator('[data-testid^="config-tab-"]').all()) {
        await tab.click();
        await settle(page);
        if (await page.locator('.payload-card:visible').count()) break;
      }
      const cards = page.locator('.payload-card:not(.is-readonly):visible');
      const count = await cards.count();
      assert(count >= 2, `cards ${count}`);
      const mark = await page.evaluate(() => window.__sent.length);
      const shown = [];
      for (let i = 0; i < count; i += 1) {
        const card = cards.nth(i);
        await card.locator('.payload-card__mode').first().click();
        shown.push(await card.getByTestId('payload-ascii').inputValue());
        if (i >= 2) await card.locator('.payload-card__mode').nth(1).click();
      }
      // Slots 1 and 2 stay in ASCII for the screenshots.
      assert(shown[0] === '\\x01\\x03\\x00\\x00\\x00\\n\\xC5\\xCD', `slot 1 shows ${JSON.stringify(shown[0])}`);
      assert(shown[1] === 'AT+CGSN\\r\\n', `slot 2 shows ${JSON.stringify(shown[1])}`);
      assert(!/[\u0000-\u001f]/.test(shown.join('')), 'a raw control character is shown');
      await settle(page);
      const state = await page.locator('[data-ks-id="terminal.config.pending_changes"]').getAttribute('data-state');
      assert(state === 'clean', `pending state ${state}`);
      await cards.first().scrollIntoViewIfNeeded();
      await settle(page);
      await shot(page, `${lang}-light`);
      await themeDark(page, true);
      await settle(page);
      await shot(page, `${lang}-dark`);
      await themeDark(page, false);

      await page.getByTestId('config-write').click();
      const noChanges = lang === 'zh' ? '没有可保存的变更' : 'No changes to save';
      await page.locator('.q-notification', { hasText: noChanges }).waitFor({ timeout: 10000 }).catch(async () => {
        throw new Error(`no "${noChanges}" (on screen: ${await page.locator('.q-notification').allInnerTexts()})`);
      });
      const writes = (await page.evaluate((n) => window.__sent.slice(n), mark)).filter((f) => !f.startsWith('CE DE 02 '));
      assert(writes.length === 0, `frames left: ${JSON.stringify(writes)}`);
    });

    await check(`${lang}: no uncaught page errors`, async () => {
      assert(pageErrors.length === 0, pageErrors.join('; '));
    });
  } finally {
    await close();
  }
}

finish({});
