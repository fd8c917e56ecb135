// UI check in Debian's chromium: the serial port test of a DTU on the real
// configuration page (fake bridge, emulated device behind it). Once the test
// dialog is closed, the layout keeps showing how the test ended, with the
// mixed result of an emulated DTU counted as the dialog counts it.
// Run: node web/tests/ui/script-link-state.ui.mjs   (after `npm run build` in web/)
import path from 'node:path';
import { artifacts, assert, check, finish, openApp } from './harness.mjs';
import { emulatorBundle, fakeIpc } from './emulatedIpc.mjs';
import { themeDark } from './theme.mjs';

const PORT = '/dev/pts/7';
const figures = {};

for (const [locale, tag, word] of [['zh-CN', 'zh', '成功'], ['en-US', 'en', 'Success']]) {
  const app = await openApp({ locale, fakeIpc, missingAssets: 'not-found' });
  await app.context.addInitScript(emulatorBundle);
  await app.context.addInitScript(() => sessionStorage.setItem('__profile', 'dtu'));
  const { base, page, pageErrors } = app;
  page.setDefaultTimeout(15000);
  const shot = (name) => page.screenshot({ path: path.join(artifacts, `script-link-state-${name}.png`) });
  try {
    await check(`${tag}: the serial port test's end stays in the layout`, async () => {
      await page.goto(`${base}/home`);
      // A second script, on slot 3, that the device sends but nothing answers.
      await page.waitForFunction(() => !!window.__device);
      await page.evaluate(() => {
        const d = window.__device();
        d.model.set(0x31, 3, [3, 1]); // script switch: slot 3 on
        d.model.set(0x30, 3, [3, 3, 0x01, 0x03]); // script content of slot 3
        d.scriptTest.responses.set(3, []);
      });
      const configure = page.locator(`[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="${PORT}"]`);
      await configure.waitFor({ timeout: 20000 });
      await configure.click();
      await page.waitForURL('**/desktop/serial-config');
      await page.getByTestId('config-operation-ready').waitFor({ timeout: 30000 });
      assert((await page.getByTestId('config-script-test-state').count()) === 0, 'no state before any test');

      // The test's button sits in the section of the collection settings.
      const start = page.getByTestId('dtu-script-test');
      for (const t of await page.locator('[data-testid^="config-tab-"]').all()) {
        if (await start.isVisible()) break;
        await t.click();
        await page.waitForTimeout(200);
      }
      // The LoRaWAN test that follows the read holds the next test back
      // ("Testing..."): start again until the dialog shows this one running.
      const running = page.locator('[data-testid="link-test-script"] tbody tr');
      for (let attempt = 0; ; attempt++) {
        await start.click();
        if (await running.first().waitFor({ timeout: 5000 }).then(() => true, () => false)) break;
        assert(attempt < 12, 'the serial port test never started');
        await page.getByTestId('link-test-close').click();
        await page.getByTestId('link-test-dialog').waitFor({ state: 'detached' });
        await page.waitForTimeout(1000);
      }
      await page.locator('.lt-line.is-warning[data-testid="link-test-script-summary"]').waitFor({ timeout: 60000 });
      const summary = await page.getByTestId('link-test-script-summary').innerText();
      await page.getByTestId('link-test-close').click();
      await page.getByTestId('link-test-dialog').waitFor({ state: 'detached' });

      const state = page.getByTestId('config-script-test-state');
      await state.waitFor();
      assert((await state.getAttribute('data-state')) === 'partial', `state ${await state.getAttribute('data-state')}`);
      const text = await state.innerText();
      const counted = /(\d+)\/(\d+)/.exec(text);
      assert(counted && text.includes(word), `layout: ${text}`);
      assert(summary.includes(`${counted[1]}/${counted[2]}`), `dialog: ${summary}, layout: ${text}`);
      figures[`layout-${tag}`] = text.replace(/\s+/g, ' ');
      await page.waitForTimeout(400);
      await shot(`${tag}-light`);
      await themeDark(page, true);
      await page.waitForTimeout(400);
      await shot(`${tag}-dark`);
      await themeDark(page, false);
      assert(pageErrors.length === 0, pageErrors.join('\n'));
    });
  } finally {
    await app.close();
  }
}

finish(figures);
