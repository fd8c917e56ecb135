// UI check in Debian's chromium, with the emulated device in the page: once a
// read from home has ended, every tab of the configuration form holds the
// device's values, the tabs not yet opened included (the automation reads and
// sets parameters there), and opening a tab shows exactly what it held. The
// same after going home in the app and entering again, which reads the device anew.
// Run: node web/tests/ui/config-tabs.ui.mjs   (after `npm run build` in web/)
import { assert, check, finish, openApp } from './harness.mjs';
import { emulatorBundle, fakeIpc } from './emulatedIpc.mjs';

const PROFILES = ['sht3x', 'dtu', 'rtu_haq'];

// Every parameter control of each tab, with what it shows: an input's text, a
// choice's value or a switch's state.
const tabValues = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.cfg-slide')].map((slide) => [
        slide.dataset.section,
        Object.fromEntries(
          [...slide.querySelectorAll('[data-ks-kind="parameter"]')].map((el) => {
            const input = el instanceof HTMLInputElement ? el : el.querySelector('input');
            return [el.dataset.ksId, input ? input.value : (el.dataset.value ?? el.getAttribute('aria-checked') ?? '')];
          }),
        ),
      ]),
    ),
  );

// Entered again, the page is the one kept alive from the first visit: it reads anew into the same form.
async function enter(page, base, again = false) {
  if (again) {
    await page.locator('.bar-menu-slot:first-child .bar-menu-btn').click();
    await page.waitForURL('**/home');
  } else await page.goto(`${base}/home`);
  const configure = page.locator('[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="/dev/pts/7"]');
  await configure.click();
  await page.getByTestId('config-operation-ready').waitFor({ timeout: 30000 });
}

async function everyTabHoldsItsValues(page, label) {
  const held = await tabValues(page);
  const keys = Object.keys(held);
  assert(keys.length >= 2, `${label}: tabs ${keys.join(', ')}`);
  for (const key of keys) {
    const values = Object.values(held[key]);
    assert(values.length > 0, `${label}: tab ${key} holds no parameter once the read has ended`);
    assert(values.some((v) => v !== ''), `${label}: tab ${key} shows no value`);
  }
  for (const key of keys) {
    await page.locator(`.cfg-tabs__btn[data-testid="config-tab-${key.replace(/^__tab_/, '')}"]`).click();
    await page.locator(`.cfg-slide[data-section="${key}"]`).waitFor({ state: 'visible' });
    const shown = (await tabValues(page))[key];
    assert(JSON.stringify(shown) === JSON.stringify(held[key]), `${label}: tab ${key} opened shows ${JSON.stringify(shown)}, held ${JSON.stringify(held[key])}`);
  }
  return held;
}

const app = await openApp({ locale: 'zh-CN', fakeIpc, missingAssets: 'not-found' });
await app.context.addInitScript(emulatorBundle);
const { base, page, pageErrors, close } = app;
page.setDefaultTimeout(15000);
try {
  for (const profile of PROFILES) {
    await check(`${profile}: after the read from home every tab holds the device's values, and again after entering anew`, async () => {
      await page.goto(`${base}/home`);
      await page.evaluate((p) => sessionStorage.setItem('__profile', p), profile);
      await enter(page, base);
      const first = await everyTabHoldsItsValues(page, `${profile} entry`);
      await enter(page, base, true);
      const again = await everyTabHoldsItsValues(page, `${profile} entered again`);
      assert(JSON.stringify(again) === JSON.stringify(first), `${profile}: the second entry shows other values than the first`);
    });
  }
  await check('no page errors', async () => assert(pageErrors.length === 0, pageErrors.join('\n')));
} finally {
  await close();
}
finish({});
