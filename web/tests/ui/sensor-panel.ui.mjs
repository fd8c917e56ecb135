// UI check of the sensor data panel and the probe calibration dialog in Debian's
// chromium, against the emulated sensors running in the page: the readings the
// read brought, threshold states, the calibration request on the wire and the
// device's answer matched to the step that asked for it.
// Run: node web/tests/ui/sensor-panel.ui.mjs   (after `npm run build` in web/)
import path from 'node:path';
import { artifacts, assert, check, finish, openApp, settle } from './harness.mjs';
import { emulatorBundle, fakeIpc } from './emulatedIpc.mjs';
import { themeDark } from './theme.mjs';

const figures = {};
const shotDir = process.env.BELVARIN_SHOTS ?? artifacts;
const shot = (page, name) => page.screenshot({ path: path.join(shotDir, `sensor-${name}.png`) });
const sentSince = (page, n) => page.evaluate((k) => window.__sent.slice(k), n);
const sentCount = (page) => page.evaluate(() => window.__sent.length);
const calibrationFrames = (frames) => frames.filter((f) => f.startsWith('CE DE 55 '));

async function open(locale, profile, classic = false) {
  const app = await openApp({ locale, fakeIpc, missingAssets: 'not-found' });
  await app.context.addInitScript(emulatorBundle);
  await app.context.addInitScript(
    ([p, c]) => {
      sessionStorage.setItem('__profile', p);
      // After the fake bridge's own start-up, which sets the modern layout.
      localStorage.setItem('desktop_classic_config_ui', c ? '1' : '0');
    },
    [profile, classic],
  );
  app.page.setDefaultTimeout(10000);
  const { page, base } = app;
  await page.goto(`${base}/home`);
  if (classic) {
    // The classic layout opens on the configuration page and connects from its own port list.
    await page.waitForURL('**/desktop/serial-config');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="classic-port"] option').length >= 2);
    await page.getByTestId('classic-port').selectOption('/dev/pts/7');
    await page.getByTestId('classic-connect-toggle').click();
  } else {
    const configure = page.locator('[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="/dev/pts/7"]');
    await configure.waitFor();
    await configure.click();
    await page.waitForURL('**/desktop/serial-config');
    await page.getByTestId('config-operation-ready').waitFor({ timeout: 20000 });
  }
  await page.getByTestId('sensor-data-panel').waitFor({ timeout: 20000 });
  return app;
}

const values = (page, id) =>
  page.locator(`[data-testid="${id}"]`).evaluateAll((els) =>
    els.map((el) => [el.dataset.key, el.querySelector('[data-testid="sensor-value-text"]')?.textContent?.trim()]));
const message = (page) => page.getByTestId('sensor-calibration-message').innerText().then((t) => t.trim());
const pick = async (page, value) => {
  await page.getByTestId('sensor-calibration-operation').click();
  await page.locator(`.card-select__list [role="option"][data-value="${value}"]`).click();
};

// ---------------------------------------------------------------- residual chlorine, zh then en
for (const [locale, lang] of [['zh-CN', 'zh'], ['en-US', 'en']]) {
  const { page, pageErrors, close } = await open(locale, 'residual_chlorine');
  try {
    await check(`${lang}: the probe's four readings: three primary values and one below the divider`, async () => {
      const panel = page.getByTestId('sensor-data-panel');
      // The readings follow the read's sensor records, which may land a moment after the form.
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="sensor-value"] [data-testid="sensor-value-text"]')]
        .some((el) => el.textContent.trim() !== '--'), null, { timeout: 15000 }).catch(() => {});
      assert((await panel.getAttribute('data-device-type')) === 'ResidualChlorine', 'device type attribute');
      assert((await panel.getAttribute('data-layout')) === 'grid', 'grid layout');
      const primary = await values(page, 'sensor-value');
      const secondary = await values(page, 'sensor-value-secondary');
      figures[`${lang}Readings`] = [...primary, ...secondary];
      assert(JSON.stringify(primary) === JSON.stringify([['temp', '22.50'], ['ph', '7.10'], ['hclo', '0.30']]), `primary ${JSON.stringify(primary)}`);
      assert(JSON.stringify(secondary) === JSON.stringify([['residual_chlorine', '0.50']]), `secondary ${JSON.stringify(secondary)}`);
      assert((await page.getByTestId('sensor-threshold').count()) === 0, 'no threshold states in a grid');
      await settle(page);
      await shot(page, `chlorine-${lang}-light`);
      await themeDark(page, true);
      await settle(page);
      await shot(page, `chlorine-${lang}-dark`);
      await themeDark(page, false);
    });

    await check(`${lang}: a fraction in the send period turns on leaving the field into the whole number the save then writes, said by name`, async () => {
      const input = page.getByTestId('ks-parameter--sensor.send_period');
      const pending = () => page.locator('[data-ks-id="terminal.config.pending_changes"]').getAttribute('data-state');
      const field = lang === 'zh' ? '上报周期' : 'Send Period';
      const mark = await sentCount(page);
      await page.getByTestId('config-tab-app').click();
      for (const [dark, typed, kept] of [[true, '1234.2', '1234'], [false, '1234.7', '1235']]) {
        await themeDark(page, dark);
        await input.click();
        await input.fill(typed);
        await input.blur();
        const notice = lang === 'zh'
          ? `${field}：设备只保存整数，${typed} 已改为 ${kept}`
          : `${field}: the device keeps whole numbers only; ${typed} changed to ${kept}`;
        await page.locator('.app-toast--warning', { hasText: notice }).waitFor();
        assert((await input.inputValue()) === kept, `the field shows ${await input.inputValue()} after ${typed}`);
        await settle(page);
        await shot(page, `whole-period-${lang}-${dark ? 'dark' : 'light'}`);
      }
      await themeDark(page, false);
      assert((await pending()) === 'dirty', 'the period is pending');
      await page.getByTestId('config-write-pending').click();
      await page.waitForFunction(() =>
        document.querySelector('[data-ks-id="terminal.config.pending_changes"]')?.getAttribute('data-state') === 'clean', null, { timeout: 20000 });
      const writes = (await sentSince(page, mark)).filter((f) => f.startsWith('CE DE 50 '));
      figures[`${lang}PeriodWrites`] = writes;
      // The probe's type 0x31, the send period 1235 (00 04 D3), the collect period 60 as read.
      assert(JSON.stringify(writes) === JSON.stringify(['CE DE 50 31 00 04 D3 00 00 3C 8A EC ED']), `period frames ${JSON.stringify(writes)}`);
      assert((await input.inputValue()) === '1235', `after the save the field shows ${await input.inputValue()}`);
      await page.getByTestId('config-tab-overview').click();
    });

    await check(`${lang}: slope calibration sends type, operation and the float reference, and shows the device verdict`, async () => {
      await page.getByTestId('sensor-calibration-open').click();
      await page.getByTestId('sensor-calibration-dialog').waitFor();
      await pick(page, 2);
      await page.getByTestId('sensor-calibration-value').fill('1.5');
      const mark = await sentCount(page);
      const t0 = Date.now();
      await page.getByTestId('sensor-calibration-execute').click();
      await page.waitForFunction(() => document.querySelector('[data-testid="sensor-calibration-message"]')?.textContent?.trim());
      figures[`${lang}SlopeMs`] = Date.now() - t0;
      const frames = calibrationFrames(await sentSince(page, mark));
      assert(JSON.stringify(frames) === JSON.stringify(['CE DE 55 31 02 3F C0 00 00 99 EC ED']), `frames ${JSON.stringify(frames)}`);
      const text = await message(page);
      assert(text === (lang === 'zh' ? '探头校准成功' : 'Probe calibration succeeded'), `message ${text}`);
      await settle(page);
      await shot(page, `calibration-${lang}-light`);
      await themeDark(page, true);
      await settle(page);
      await shot(page, `calibration-${lang}-dark`);
      await themeDark(page, false);
    });

    if (lang === 'en') {
      await check('an answer for another operation does not end the wait; the matching one does', async () => {
        await page.evaluate(() => (window.__device().calibration.noAnswer = true));
        await pick(page, 4);
        await page.getByTestId('sensor-calibration-value').fill('14');
        const mark = await sentCount(page);
        await page.getByTestId('sensor-calibration-execute').click();
        await page.waitForFunction((k) => window.__sent.slice(k).some((f) => f.startsWith('CE DE 55 ')), mark);
        assert(JSON.stringify(calibrationFrames(await sentSince(page, mark))) === JSON.stringify(['CE DE 55 31 04 41 60 00 00 41 EC ED']),
          'pH 14 request');
        await page.evaluate(() => window.__device().report(0x55, [49, 3, 0, 0, 0, 1]));
        await page.waitForTimeout(1500);
        assert((await message(page)) === '', 'still waiting after the foreign answer');
        assert((await page.getByTestId('sensor-calibration-cancel').isDisabled()), 'cancel off while busy');
        await page.mouse.click(5, 5);
        assert(await page.getByTestId('sensor-calibration-dialog').isVisible(), 'a click outside does not close it while busy');
        await page.evaluate(() => window.__device().report(0x55, [49, 4, 0, 0, 0, 0]));
        await page.waitForFunction(() => document.querySelector('[data-testid="sensor-calibration-message"]')?.textContent?.trim());
        assert((await message(page)) === 'Calibration failed or result unconfirmed', `message ${await message(page)}`);
      });

      await check('a reference that is no number is refused before anything is sent', async () => {
        await pick(page, 3);
        await page.getByTestId('sensor-calibration-value').fill('abc');
        const mark = await sentCount(page);
        await page.getByTestId('sensor-calibration-execute').click();
        await page.waitForTimeout(300);
        assert((await message(page)) === 'Enter a valid calibration value', `message ${await message(page)}`);
        assert(calibrationFrames(await sentSince(page, mark)).length === 0, 'nothing sent');
        await page.getByTestId('sensor-calibration-cancel').click();
        await page.getByTestId('sensor-calibration-dialog').waitFor({ state: 'detached' });
        assert((await page.locator('[data-ks-id="terminal.config.pending_changes"]').getAttribute('data-state')) === 'clean',
          'calibration leaves the working configuration alone');
      });
    }
    assert(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  } finally {
    await close();
  }
}

// ---------------------------------------------------------------- temperature and humidity: focus and thresholds
{
  const { page, pageErrors, close } = await open('en-US', 'sht3x');
  try {
    await check('two quantities in focus, each with its threshold state; a pushed reading above the limit turns it', async () => {
      const panel = page.getByTestId('sensor-data-panel');
      assert((await panel.getAttribute('data-layout')) === 'focus', 'focus layout');
      const states = () => page.getByTestId('sensor-threshold').evaluateAll((els) => els.map((el) => [el.dataset.tone, el.textContent.trim()]));
      // The limits arrive with the read's later instructions.
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="sensor-threshold"]').length === 2);
      assert(JSON.stringify(await states()) === JSON.stringify([['ok', 'Normal'], ['ok', 'Normal']]), `states ${JSON.stringify(await states())}`);
      assert((await page.getByTestId('sensor-calibration-open').count()) === 0, 'no calibration for this type');
      // 50 °C against the emulated upper limit of 45 (reading + 20).
      await page.evaluate(() => window.__device().report(0x54, [1, 0x42, 0x48, 0x00, 0x00]));
      await page.waitForFunction(() => document.querySelector('[data-key="temp"] [data-testid="sensor-value-text"]')?.textContent === '50');
      figures.pushedStates = await states();
      assert(JSON.stringify(figures.pushedStates[0]) === JSON.stringify(['warn', 'Above Upper Limit']), `states ${JSON.stringify(figures.pushedStates)}`);
      const badge = (await page.getByTestId('sensor-panel-badge').innerText()).trim();
      assert(/^\d+s$/.test(badge), `badge ${badge}`);
      await settle(page);
      await shot(page, 'sht3x-en-light');
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'sht3x-en-dark');
    });
    await check('help dialog shows the reading line', async () => {
      await page.getByTestId('sensor-value-help').first().click();
      await page.getByTestId('sensor-help-dialog').waitFor();
      const text = (await page.getByTestId('sensor-help-text').innerText()).trim();
      // The heartbeat may have brought the emulated 25 °C back by now.
      assert(/^Temperature: (50|25) °C$/.test(text), `help ${text}`);
      await shot(page, 'sht3x-help-en-dark');
      await page.getByTestId('sensor-help-ok').click();
      await page.getByTestId('sensor-help-dialog').waitFor({ state: 'detached' });
    });
    assert(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  } finally {
    await close();
  }
}

// ---------------------------------------------------------------- classic layout: compact probe panel
{
  const { page, pageErrors, close } = await open('zh-CN', 'residual_chlorine', true);
  try {
    await check('classic layout: compact panel without header, calibration still offered', async () => {
      const panel = page.getByTestId('sensor-data-panel');
      assert(await panel.evaluate((el) => el.classList.contains('is-compact')), 'compact');
      assert((await page.getByTestId('sensor-panel-badge').count()) === 0, 'no header');
      assert(await page.getByTestId('sensor-calibration-open').isEnabled(), 'calibration button');
      await page.locator('[data-ks-id="terminal.config.pending_changes"][data-state="clean"]').waitFor({ state: 'attached', timeout: 30000 });
      await settle(page);
      await shot(page, 'classic-zh-light');
    });
    assert(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  } finally {
    await close();
  }
}

finish(figures);
