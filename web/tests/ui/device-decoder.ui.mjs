// UI check of the payload decoder tool in Debian's chromium: in the tools hub
// (choosing a script, copying it as published, test runs, their refusals) and
// fixed to the connected device's type in the configuration page.
// Run: node web/tests/ui/device-decoder.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { artifacts, assert, check, finish, openApp, settle } from './harness.mjs';
import { emulatorBundle, fakeIpc } from './emulatedIpc.mjs';
import { themeDark } from './theme.mjs';
import { clipboard } from './clipboard.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const published = (key) => fs.readFileSync(path.resolve(here, `../../src/tools/deviceDecoder/decoders/${key}.js`), 'utf8');
const shotsDir = process.env.DEVICE_DECODER_SHOTS_DIR || artifacts;
fs.mkdirSync(shotsDir, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(shotsDir, `device-decoder-${name}.png`) });

const T_H = { 设备: 'Temperature & Humidity', 状态: '正常', 温度: '21°C', 湿度: '60%', 电量: '100%' };
// What the published script itself returns, run here in Node apart from the page.
const scriptAnswer = (key, bytes, fPort) =>
  JSON.stringify(new Function(`"use strict";\n${published(key)}\nreturn decodeUplink;`)()({ bytes, fPort }), null, 2);
const failure = (page) => page.getByTestId('decoder-failure');
const RTU_HAQ = '13 00 00 2E E0 01 27 10 01 01 00 00 01 01 02 00 04 B0';
const TEXTS = {
  'zh-CN': { copied: '已复制到剪切板', failed: '失败', empty: '请输入 Payload', fPort: 'FPort 必须是 0～255 的整数', invalid: 'Payload 解析失败', label1: '0x01 · ' },
  'en-US': { copied: 'Copied to clipboard', failed: 'Failed', empty: 'Enter a Payload', fPort: 'FPort must be an integer from 0 to 255', invalid: 'Payload decoding failed', label1: '0x01 · ' },
};

// Waits for a toast that the action raises: the ones already shown are marked first.
async function expectToast(page, kind, text, action) {
  await page.evaluate(() => document.querySelectorAll('.q-notification').forEach((n) => n.setAttribute('data-seen', '')));
  await action();
  await page.locator(`.app-toast--${kind}:not([data-seen])`, { hasText: text }).first().waitFor({ timeout: 5000 });
}
const result = (page) => page.getByTestId('decoder-result').inputValue();
async function runWith(page, payload, port) {
  await page.getByTestId('decoder-payload').fill(payload);
  await page.getByTestId('decoder-fport').fill(port);
  await page.getByTestId('decoder-run').click();
}

const figures = {};
for (const locale of ['zh-CN', 'en-US']) {
  const say = TEXTS[locale];
  const tag = locale.slice(0, 2);
  // The emulated device is an RTU HAQ (type 19) for the configuration page's check.
  const { base, context, page, pageErrors, close } = await openApp({ locale, fakeIpc, missingAssets: 'not-found' });
  await context.addInitScript(clipboard);
  await context.addInitScript(emulatorBundle);
  await context.addInitScript(() => sessionStorage.setItem('__profile', 'rtu_haq'));
  page.setDefaultTimeout(10000);
  try {
    await page.goto(`${base}/desktop/toolbox?tool=deviceDecoder`);
    await page.getByTestId('decoder-tool').waitFor();

    await check(`${locale}: the hub shows the first script formatted, and copies it exactly as published`, async () => {
      const select = page.getByTestId('decoder-device-select');
      assert((await select.innerText()).startsWith(say.label1), `label ${await select.innerText()}`);
      const view = page.getByTestId('decoder-source');
      assert((await view.getAttribute('data-key')) === '0x01', 'first script');
      const shown = await view.innerText();
      assert(shown.includes('function parseBytes(v) {\n  try {\n'), 'formatted view');
      assert(shown.split('\n').length > 150, `view lines ${shown.split('\n').length}`);
      assert((await page.getByTestId('decoder-fport').inputValue()) === '1', 'FPort 1 by default');
      assert((await page.getByTestId('decoder-copy-result').count()) === 0, 'no result copy button while empty');
      await expectToast(page, 'success', say.copied, () => page.getByTestId('decoder-copy-source').click());
      const copied = await page.evaluate(() => window.__clip.at(-1));
      assert(copied === published('0x01'), 'copied text is the published file, CR LF included');
    });

    await check(`${locale}: a run shows decodeUplink's answer indented by two spaces; FPort 215 answers empty data`, async () => {
      await runWith(page, '01 00 08 34 17 70 04', '1');
      await page.waitForFunction(() => document.querySelector('[data-testid="decoder-result"]').value !== '');
      // In every interface language the result is the script's own object, byte for byte.
      const answer = scriptAnswer('0x01', [0x01, 0x00, 0x08, 0x34, 0x17, 0x70, 0x04], 1);
      assert(answer === JSON.stringify({ data: T_H }, null, 2), `the script answers ${answer}`);
      assert((await result(page)) === answer, `result ${await result(page)}`);
      assert((await page.getByText('interface language').count()) === 0, 'no note of translated names');
      await settle(page);
      await shot(page, `hub-${tag}-light`);
      await themeDark(page, true);
      await settle(page);
      await shot(page, `hub-${tag}-dark`);
      await themeDark(page, false);
      await expectToast(page, 'success', say.copied, () => page.getByTestId('decoder-copy-result').click());
      assert((await page.evaluate(() => window.__clip.at(-1))) === answer, 'result copied');
      await runWith(page, '01 00 08 34 17 70 04', '215');
      await page.waitForFunction(() => document.querySelector('[data-testid="decoder-result"]').value.includes('"data": {}'));
    });

    await check(`${locale}: refusals warn with their text and empty the result`, async () => {
      const cases = [
        ['   ', '1', say.empty],
        ['01', '256', say.fPort],
        ['01', '-1', say.fPort],
        ['01', '1.5', say.fPort],
        ['010', '1', say.invalid],
        ['0x01 00', '1', say.invalid],
        ['01,00', '1', say.invalid],
      ];
      for (const [payload, port, text] of cases) {
        await runWith(page, '01 00 08 34 17 70 04', '1');
        await page.waitForFunction(() => document.querySelector('[data-testid="decoder-result"]').value !== '');
        await expectToast(page, 'warning', text, () => runWith(page, payload, port));
        assert((await result(page)) === '', `result emptied after ${payload} / ${port}`);
        // The reason stays beside the empty result after the toast has gone.
        assert((await failure(page).innerText()) === text, `reason shown for ${payload} / ${port}: ${await failure(page).innerText()}`);
      }
      if (locale === 'zh-CN') {
        await runWith(page, '01', '256');
        await settle(page);
        await shot(page, 'hub-zh-refusal');
        }
      // An empty FPort runs with port 0.
      await runWith(page, '01 00 08 34 17 70 04', '');
      await page.waitForFunction(() => document.querySelector('[data-testid="decoder-result"]').value.includes('21°C'));
      assert((await failure(page).count()) === 0, 'a successful run takes the reason away');
    });

    await check(`${locale}: clear empties payload and result and keeps the FPort`, async () => {
      await runWith(page, '01 00 08 34 17 70 04', '7');
      await page.waitForFunction(() => document.querySelector('[data-testid="decoder-result"]').value !== '');
      await page.getByTestId('decoder-clear').click();
      assert((await page.getByTestId('decoder-payload').inputValue()) === '', 'payload cleared');
      assert((await result(page)) === '', 'result cleared');
      assert((await page.getByTestId('decoder-fport').inputValue()) === '7', 'FPort kept');
      await runWith(page, '010', '7');
      await failure(page).waitFor();
      await page.getByTestId('decoder-clear').click();
      assert((await failure(page).count()) === 0, 'clear takes the reason away');
      assert((await page.getByTestId('decoder-copy-result').count()) === 0, 'result copy button gone');
    });

    await check(`${locale}: choosing another script shows it and empties the result; the RTU script needs its port`, async () => {
      await runWith(page, '01 00 08 34 17 70 04', '1');
      await page.waitForFunction(() => document.querySelector('[data-testid="decoder-result"]').value !== '');
      await page.getByTestId('decoder-device-select').click();
      const options = await page.locator('.card-select__option').allInnerTexts();
      figures.scripts = options.length;
      assert(options.length === 32, `options ${options.length}`);
      assert(options[0].startsWith('0x01 · ') && options.at(-1).startsWith('0x36 · '), 'sorted by code');
      await page.locator('.card-select__option[data-value="0x13"]').click();
      await page.locator('[data-testid="decoder-source"][data-key="0x13"]').waitFor();
      assert((await result(page)) === '', 'result emptied by a new choice');
      await runWith(page, RTU_HAQ, '1');
      await page.waitForFunction(() => document.querySelector('[data-testid="decoder-result"]').value.includes('"data": {}'));
      await runWith(page, RTU_HAQ, '220');
      await page.waitForFunction(() => document.querySelector('[data-testid="decoder-result"]').value.includes('RTU HAQ'));
      const haq = RTU_HAQ.split(' ').map((b) => parseInt(b, 16));
      assert((await result(page)) === scriptAnswer('0x13', haq, 220), `RTU reading ${await result(page)}`);
      assert(JSON.parse(await result(page)).data['电流1'] === '12 mA', 'RTU reading keeps the script names');
      await expectToast(page, 'success', say.copied, () => page.getByTestId('decoder-copy-source').click());
      assert((await page.evaluate(() => window.__clip.at(-1))) === published('0x13'), 'the chosen script is copied');
    });

    await check(`${locale}: a copy that both clipboards refuse shows the failure and changes nothing`, async () => {
      const before = await result(page);
      await page.evaluate(() => { window.__clipFails = true; });
      await expectToast(page, 'error', say.failed, () => page.getByTestId('decoder-copy-result').click());
      await page.evaluate(() => { window.__clipFails = false; });
      assert((await result(page)) === before, 'result kept');
    });

    await check(`${locale}: a link with ?deviceType= opens that script; narrow windows stack the panels`, async () => {
      await page.goto(`${base}/desktop/toolbox?tool=deviceDecoder&deviceType=0x36`);
      await page.locator('[data-testid="decoder-source"][data-key="0x36"]').waitFor();
      await page.setViewportSize({ width: 860, height: 820 });
      await settle(page);
      const script = await page.locator('.decoder-script').boundingBox();
      const test = await page.locator('.decoder-test').boundingBox();
      assert(test.y >= script.y + script.height, 'test panel below the script panel');
      if (locale === 'en-US') await shot(page, 'hub-en-narrow');
      await page.setViewportSize({ width: 1200, height: 820 });
    });

    await check(`${locale}: the configuration page's decoder shows the connected device's script, without a selector`, async () => {
      await page.goto(`${base}/home`);
      const configure = page.locator('[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="/dev/pts/7"]');
      await configure.click();
      await page.waitForURL('**/desktop/serial-config');
      await page.getByTestId('config-operation-ready').waitFor({ timeout: 20000 });
      await page.getByTestId('ks-action--terminal.config.actions.open').click();
      await page.getByTestId('config-menu-device-decoder').click();
      const overlay = page.getByTestId('config-decoder-overlay');
      await overlay.waitFor();
      await overlay.locator('[data-testid="decoder-source"][data-key="0x13"]').waitFor();
      assert((await overlay.getByTestId('decoder-title').innerText()).startsWith('0x13 · '), 'fixed title');
      assert((await overlay.getByTestId('decoder-device-select').count()) === 0, 'no selector');
      await runWith(page, RTU_HAQ, '220');
      await page.waitForFunction(() => document.querySelector('[data-testid="decoder-result"]').value.includes('RTU HAQ'));
      await settle(page);
      await shot(page, `config-${tag}-light`);
      await themeDark(page, true);
      await settle(page);
      await shot(page, `config-${tag}-dark`);
      await themeDark(page, false);
      await page.getByTestId('module-overlay-back').click();
      await overlay.waitFor({ state: 'detached' });
      assert((await page.getByTestId('config-operation-ready').count()) === 1, 'the page is still ready under the overlay');
    });
    assert(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  } finally {
    await close();
  }
}

finish(figures);
