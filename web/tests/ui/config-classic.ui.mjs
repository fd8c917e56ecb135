// UI check of the classic configuration layout in Debian's chromium at the
// window's 1200×820, against the emulated device running in the page: which
// blocks a sensor and a DTU show and where, the blocks that start closed, the
// multicast block that follows the class, the sensor quantities' fields and
// readings, float calibration values shown as the modern layout shows them,
// and 32-digit keys readable whole. Screenshots light and dark, zh and en.
// Run: node web/tests/ui/config-classic.ui.mjs   (after `npm run build` in web/)
import path from 'node:path';
import { artifacts, assert, check, finish, openApp, settle } from './harness.mjs';
import { emulatorBundle, fakeIpc } from './emulatedIpc.mjs';
import { themeDark } from './theme.mjs';

const shotDir = process.env.BELVARIN_SHOTS ?? artifacts;
const shot = (page, name) => page.screenshot({ path: path.join(shotDir, `config-classic-${name}.png`) });

/** The classic page read from an emulated device of `profile`, `arrange` run on the device first. */
async function openClassic(locale, profile, arrange = '') {
  const app = await openApp({ locale, fakeIpc, missingAssets: 'not-found' });
  await app.context.addInitScript(emulatorBundle);
  const { page, base } = app;
  page.setDefaultTimeout(15000);
  await page.goto(`${base}/home`);
  await page.evaluate((p) => {
    sessionStorage.setItem('__classic', '1');
    sessionStorage.setItem('__profile', p);
  }, profile);
  await page.goto(`${base}/home`);
  await page.waitForURL('**/desktop/serial-config');
  if (arrange) await page.evaluate(arrange);
  await page.getByTestId('classic-connection-panel').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="classic-port"] option').length >= 2);
  await page.getByTestId('classic-port').selectOption('/dev/pts/7');
  await page.getByTestId('classic-connect-toggle').click();
  await page.getByTestId('classic-action-zone').waitFor({ timeout: 30000 });
  await page.locator('[data-ks-id="terminal.config.pending_changes"][data-state="clean"]').waitFor({ state: 'attached', timeout: 30000 });
  await settle(page);
  return app;
}

const collapsed = (page, id) => page.getByTestId(id).evaluate((el) => el.classList.contains('is-collapsed') && !el.querySelector('input, select'));

// Slope K 1.2345 and intercept B -0.5 as 32-bit floats for every quantity, as a calibrated sensor reports them.
const CALIBRATED = `(() => {
  const d = window.__device();
  const { Code, f32 } = window.BelvarinEmu;
  for (let q = 0; q < 2; q += 1) d.model.set(Code.Liner, q, [d.model.devType, ...f32(1.2345), ...f32(-0.5)]);
})()`;

for (const [locale, lang] of [['zh-CN', 'zh'], ['en-US', 'en']]) {
  // ------------------------------------------------------------ sensor
  {
    const { page, pageErrors, close } = await openClassic(locale, 'sht3x', CALIBRATED);
    try {
      await check(`${lang} sensor: serial and extended blocks start closed; the sensor block is open`, async () => {
        assert(await collapsed(page, 'classic-serial-block'), 'serial block closed');
        assert(await collapsed(page, 'classic-extend-block'), 'extended block closed');
        assert((await page.getByTestId('classic-sensor-block').count()) === 1, 'sensor block');
        await shot(page, `sensor-${lang}-light`);
        await themeDark(page, true);
        await settle(page);
        await shot(page, `sensor-${lang}-dark`);
        await themeDark(page, false);
      });

      await check(`${lang} sensor: a quantity lists upper, lower, K, B, step and its reading; K reads 1.2345`, async () => {
        const temp = await page.evaluate(() => {
          const k = document.querySelector('[data-testid="classic-sensor-temp-k"]');
          const block = k?.closest('.cl-sub');
          return {
            order: [...(block?.querySelectorAll('input') ?? [])].map((el) => el.dataset.testid?.split('-').pop()),
            k: k?.value,
            b: document.querySelector('[data-testid="classic-sensor-temp-b"]')?.value,
            value: document.querySelector('[data-testid="classic-sensor-temp-value"]')?.value,
            valueDisabled: document.querySelector('[data-testid="classic-sensor-temp-value"]')?.disabled,
          };
        });
        assert(JSON.stringify(temp.order) === JSON.stringify(['up', 'down', 'k', 'b', 'vtp', 'value']), `order ${JSON.stringify(temp.order)}`);
        assert(temp.k === '1.2345' && temp.b === '-0.5', `k ${temp.k} b ${temp.b}`);
        assert(temp.value !== '' && temp.valueDisabled === true, `reading ${temp.value} ${temp.valueDisabled}`);
      });

      await check(`${lang} sensor: multicast shows only in Class C, and its keys are readable whole`, async () => {
        await page.getByTestId('classic-extend-block-toggle').click();
        await settle(page);
        assert((await page.getByTestId('classic-lorawan-multicast-enable').count()) === 0, 'no multicast in Class A');
        await page.locator('input[name="cl-class"]').nth(1).check();
        await page.getByTestId('classic-lorawan-multicast-appskey').waitFor();
        const key = '0123456789ABCDEF0123456789ABCDEF';
        await page.getByTestId('classic-lorawan-multicast-appskey').fill(key);
        await page.getByTestId('classic-lorawan-multicast-nwskey').fill(key);
        const fit = await page.evaluate(() =>
          ['appskey', 'nwskey'].map((k) => {
            const el = document.querySelector(`[data-testid="classic-lorawan-multicast-${k}"]`);
            return { value: el.value, fits: el.scrollWidth <= el.clientWidth };
          }),
        );
        assert(fit.every((f) => f.value === key && f.fits), `keys ${JSON.stringify(fit)}`);
        await page.getByTestId('classic-lorawan-multicast-appskey').scrollIntoViewIfNeeded();
        await settle(page);
        await shot(page, `multicast-${lang}-light`);
        await themeDark(page, true);
        await settle(page);
        await shot(page, `multicast-${lang}-dark`);
        await themeDark(page, false);
      });

      await check(`${lang} sensor: no uncaught page errors`, async () => {
        assert(pageErrors.length === 0, pageErrors.join('; '));
      });
    } finally {
      await close();
    }
  }

  // ------------------------------------------------------------ DTU
  {
    const { page, pageErrors, close } = await openClassic(locale, 'dtu');
    try {
      await check(`${lang} DTU: no sensor block; the script slots sit in the script block under the collection panel`, async () => {
        assert((await page.getByTestId('classic-sensor-block').count()) === 0, 'sensor block shown');
        const where = await page.evaluate(() => {
          const block = document.querySelector('[data-testid="classic-dtu-block"]');
          return {
            cards: block?.querySelectorAll('.payload-card').length ?? 0,
            outside: [...document.querySelectorAll('.payload-card')].filter((c) => !block?.contains(c)).length,
            title: block?.querySelector('h3')?.textContent,
          };
        });
        assert(where.cards >= 1 && where.outside === 0, `cards ${JSON.stringify(where)}`);
        assert(where.title === (lang === 'zh' ? '脚本信息' : 'Script Info'), `title ${where.title}`);
        await page.getByTestId('classic-dtu-block').scrollIntoViewIfNeeded();
        await settle(page);
        await shot(page, `dtu-${lang}-light`);
        await themeDark(page, true);
        await settle(page);
        await shot(page, `dtu-${lang}-dark`);
        await themeDark(page, false);
      });

      await check(`${lang} DTU: no uncaught page errors`, async () => {
        assert(pageErrors.length === 0, pageErrors.join('; '));
      });
    } finally {
      await close();
    }
  }
}

finish({});
