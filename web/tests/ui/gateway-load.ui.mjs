// UI check of the gateway load page in Debian's chromium: the form's clamping,
// the request it sends, the result rows and the refusal toast. The native
// command is answered by the fake bridge (its figures are checked natively).
// Run: node web/tests/ui/gateway-load.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, finish, openApp } from './harness.mjs';
import { fakeIpc } from './emulatedIpc.mjs';

const shotsDir = process.env.GATEWAY_LOAD_SHOTS_DIR || artifacts;
fs.mkdirSync(shotsDir, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(shotsDir, `gateway-load-${name}.png`) });
const themeDark = (page, on) =>
  page.evaluate((dark) => {
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
    document.body.classList.toggle('body--dark', dark);
    window.dispatchEvent(new Event('app-theme-change'));
  }, on);

// Installed after the fake bridge: records each calculation and answers the
// worked example of the page's defaults, or refuses an edge gateway.
function loadAnswers() {
  const ipc = window.__BELVARIN_IPC__;
  const invoke = ipc.invoke.bind(ipc);
  window.__loadCalls = [];
  ipc.invoke = (cmd, args) => {
    if (cmd !== 'calculate_gateway_load') return invoke(cmd, args);
    window.__loadCalls.push(args.config);
    if (args.config.typ === 1) return Promise.reject(new Error('invalid value: integer `1`, expected refusal'));
    return Promise.resolve({ up_max: 4676, up_min: 883, up_rec: 2338, down: 584, toa: '102.656', tim: 102.65625 });
  };
}

const pick = async (page, testId, label) => {
  await page.getByTestId(testId).click();
  await page.locator('.card-select__option').filter({ hasText: label }).first().click();
};
const text = (page, id) => page.getByTestId(id).innerText();

for (const locale of ['zh-CN', 'en-US']) {
  const { base, context, page, pageErrors, close } = await openApp({ locale, fakeIpc });
  await context.addInitScript(loadAnswers);
  page.setDefaultTimeout(10000);
  try {
    await page.goto(`${base}/desktop/toolbox/gateway-load`);
    await page.getByTestId('gateway-load-tool').waitFor();
    const zh = locale === 'zh-CN';
    await check(`${locale}: before a calculation every figure is 0`, async () => {
      assert((await text(page, 'gateway-load-toa')) === '0 ms', 'toa 0');
      assert((await text(page, 'gateway-load-up-max')) === '0', 'up_max 0');
      assert((await text(page, 'gateway-load-hint')).includes('222'), 'SF7 payload limit');
    });
    await check(`${locale}: the defaults are sent whole and the answer fills the rows`, async () => {
      await page.getByTestId('gateway-load-calculate').click();
      await page.locator('.q-notification').filter({ hasText: zh ? '计算完成' : 'Calculation complete' }).first().waitFor();
      const sent = await page.evaluate(() => window.__loadCalls.at(-1));
      assert(JSON.stringify(sent) === JSON.stringify({ typ: 0, sf: 7, bw: 125000, period: 60, payload_len: 51, channel: 8, cr: 1, adr: false, crc: true, explicit_header: true, lead_code: 8 }), `sent ${JSON.stringify(sent)}`);
      assert((await text(page, 'gateway-load-toa')) === '102.656 ms', 'toa');
      assert((await text(page, 'gateway-load-up-max')) === '4676' && (await text(page, 'gateway-load-down')) === '584', 'rows');
      await shot(page, `${locale}-light`);
      await themeDark(page, true);
      await page.waitForTimeout(200);
      await shot(page, `${locale}-dark`);
      await themeDark(page, false);
    });
    await check(`${locale}: period 90000 is sent as 84600; SF10 with payload 200 sends and shows 51`, async () => {
      await page.getByTestId('gateway-load-period').fill('90000');
      await page.getByTestId('gateway-load-payload').fill('200');
      await page.getByTestId('gateway-load-payload').blur();
      await pick(page, 'gateway-load-sf', 'SF10');
      await page.getByTestId('gateway-load-calculate').click();
      await page.waitForFunction(() => window.__loadCalls.length === 2);
      const sent = await page.evaluate(() => window.__loadCalls.at(-1));
      assert(sent.period === 84600 && sent.payload_len === 51 && sent.sf === 10, `sent ${JSON.stringify(sent)}`);
      assert((await page.getByTestId('gateway-load-payload').inputValue()) === '51', 'field shows 51');
      assert((await text(page, 'gateway-load-hint')).includes('51'), 'SF10 limit');
    });
    await check(`${locale}: a refusal shows its message and keeps the previous result`, async () => {
      await pick(page, 'gateway-load-typ', zh ? '边缘网关' : 'Edge Gateway');
      await page.getByTestId('gateway-load-calculate').click();
      await page.locator('.q-notification').filter({ hasText: zh ? '计算失败: invalid value' : 'Calculation failed: invalid value' }).first().waitFor();
      assert((await text(page, 'gateway-load-up-max')) === '4676', 'previous result kept');
    });
    assert(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  } finally {
    await close();
  }
}

finish({});
