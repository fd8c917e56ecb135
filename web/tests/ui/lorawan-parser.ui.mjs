// UI check of the LoRaWAN packet parser in Debian's chromium: the payload and
// key inputs, the rows of a parse, the refusals (bad hex, short key, bad
// length) and Clear, in zh and en; screenshots in light and dark.
// The packets below were built with Node's AES-128 and an RFC 4493 CMAC
// written apart from the product's code (see the parser's unit test).
// Run: node web/tests/ui/lorawan-parser.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, finish, openApp } from './harness.mjs';
import { fakeIpc } from './emulatedIpc.mjs';
import { setTheme } from './theme.mjs';

const shotsDir = process.env.BELVARIN_SHOTS || artifacts;
fs.mkdirSync(shotsDir, { recursive: true });

const NWK_S_KEY = '000102030405060708090A0B0C0D0E0F';
const APP_S_KEY = 'F0E1D2C3B4A5968778695A4B3C2D1E0F';
// Unconfirmed uplink, DevAddr 26011BDA, ADR, FOpts 02, FCnt 0x0001000A, FPort 10.
const UPLINK = '40:DA:1B:01:26 81 0A00 02 0A E3C9FB05FB8A4714A1 FFEA2F4D';
const UPLINK_PLAIN = '0167011A0268780401';

const TEXTS = {
  zh: { type: 'Unconfirmed Data Up', valid: '校验通过', invalid: '校验失败', calc: 'MIC（计算）', dec: 'FRMPayload（解密）', mac: 'MAC 命令',
    empty: '请输入待解析的十六进制数据', badHex: 'HEX 格式错误（长度需为偶数）', keyWarn: '必须正好为 16 字节的 HEX', error: '错误',
    joinReq22: 'Join Request 必须正好为 23 字节，当前为 22 字节' },
  en: { type: 'Unconfirmed Data Up', valid: 'Valid', invalid: 'Invalid', calc: 'MIC (Calculated)', dec: 'FRMPayload (Decrypted)', mac: 'MAC Commands',
    empty: 'Please enter hex payload to parse', badHex: 'Invalid HEX format (length must be even)', keyWarn: 'Must be exactly 16 bytes of HEX', error: 'Error',
    joinReq22: 'Join Request must be exactly 23 bytes; received 22' },
};

for (const [locale, lang] of [['zh-CN', 'zh'], ['en-US', 'en']]) {
  const { base, page, pageErrors, close } = await openApp({ locale, fakeIpc });
  page.setDefaultTimeout(10000);
  const x = TEXTS[lang];
  const tool = page.getByTestId('lorawan-parser-tool');
  const rows = async () =>
    tool.getByTestId('lorawan-parser-row').evaluateAll((els) =>
      els.map((el) => [...el.children].map((c) => c.textContent.trim())));
  const row = async (name) => (await rows()).find((r) => r[0] === name);
  const fillKey = async (id, value) => {
    const field = page.getByTestId(id);
    await field.fill(value);
    await field.blur();
  };
  const fcnt = page.getByTestId('lorawan-parser-fcntmsb');
  const parse = () => page.getByTestId('lorawan-parser-parse').click();
  const toast = (text) => page.locator('.q-notification').filter({ hasText: text }).first().waitFor();
  const shot = (name) => tool.screenshot({ path: path.join(shotsDir, `lorawan-parser-${name}.png`) });
  try {
    await page.goto(`${base}/desktop/toolbox?tool=lorawanParser`);
    await tool.waitFor();

    await check(`${lang}: before a parse the type is "-" and the empty hint shows`, async () => {
      assert((await page.getByTestId('lorawan-parser-type').innerText()) === '-', 'type -');
      assert((await page.getByTestId('lorawan-parser-empty').innerText()) === x.empty, 'empty hint');
      await shot(`${lang}-empty-light`);
    });

    await check(`${lang}: an uplink with separators and both session keys: MIC valid, payload and MAC commands read`, async () => {
      await page.getByTestId('lorawan-parser-payload').fill(UPLINK);
      await fillKey('lorawan-parser-nwkskey', NWK_S_KEY);
      await fillKey('lorawan-parser-appskey', APP_S_KEY.toLowerCase());
      await fcnt.fill('1');
      await fcnt.blur();
      await parse();
      await page.getByTestId('lorawan-parser-rows').waitFor();
      assert((await page.getByTestId('lorawan-parser-type').innerText()) === x.type, 'type label');
      const all = await rows();
      assert(JSON.stringify(all[0]) === JSON.stringify(['MHDR', '0x40', 'MType=Unconfirmed Data Up, Major=0']), `MHDR ${all[0]}`);
      assert((await row('FCnt'))[1] === '65546 (LSB=10, MSB=1)', `FCnt ${await row('FCnt')}`);
      assert((await row(x.calc))[1] === 'FFEA2F4D' && (await row(x.calc))[2] === x.valid, `MIC ${await row(x.calc)}`);
      assert((await row(x.dec))[1] === UPLINK_PLAIN, `payload ${await row(x.dec)}`);
      assert((await row(x.mac))[1] === '0x02 LinkCheckReq', `MAC ${await row(x.mac)}`);
      await shot(`${lang}-uplink-light`);
      await setTheme(page, 'dark');
      await shot(`${lang}-uplink-dark`);
      await setTheme(page, 'light');
    });

    await check(`${lang}: the counter's upper half goes into the MIC and the cipher`, async () => {
      await fcnt.fill('0');
      await fcnt.blur();
      await parse();
      await page.waitForFunction(() => document.body.innerText.includes('10 (LSB=10, MSB=0)'));
      assert((await row(x.calc))[2] === x.invalid, 'MIC invalid with MSB 0');
      assert((await row(x.dec))[1] !== UPLINK_PLAIN, 'payload differs with MSB 0');
    });

    await check(`${lang}: bad hex says why and leaves no earlier row; a short key reverts with a warning`, async () => {
      assert((await rows()).length > 0, 'a result to replace');
      await page.getByTestId('lorawan-parser-payload').fill('40D');
      await parse();
      await toast(x.badHex);
      assert((await page.getByTestId('lorawan-parser-failure').innerText()).includes(x.badHex), 'reason on the page');
      assert((await rows()).length === 0, 'no earlier row stays');
      const key = page.getByTestId('lorawan-parser-nwkskey');
      await key.click();
      await key.press('Control+A');
      await key.press('Backspace');
      await key.pressSequentially('ABCD');
      await key.blur();
      await toast(x.keyWarn);
      const shown = (await page.getByTestId('lorawan-parser-nwkskey').inputValue()).replace(/\s/g, '').toUpperCase();
      assert(shown === NWK_S_KEY, `key kept: ${shown}`);
    });

    await check(`${lang}: a 22-byte Join Request shows only the error row`, async () => {
      await page.getByTestId('lorawan-parser-payload').fill('00' + '11'.repeat(21));
      await parse();
      await page.waitForFunction((t) => document.body.innerText.includes(t), x.joinReq22);
      assert(JSON.stringify(await rows()) === JSON.stringify([[x.error, x.joinReq22]]), `rows ${JSON.stringify(await rows())}`);
      assert((await page.getByTestId('lorawan-parser-type').innerText()) === 'Join Request', 'type');
      await shot(`${lang}-error-light`);
      await setTheme(page, 'dark');
      await shot(`${lang}-error-dark`);
      await setTheme(page, 'light');
    });

    await check(`${lang}: Clear empties the payload, the keys, the counter and the result`, async () => {
      await page.getByTestId('lorawan-parser-clear').click();
      await page.getByTestId('lorawan-parser-empty').waitFor();
      assert((await page.getByTestId('lorawan-parser-type').innerText()) === '-', 'type -');
      assert((await page.getByTestId('lorawan-parser-payload').inputValue()) === '', 'payload');
      for (const id of ['lorawan-parser-appkey', 'lorawan-parser-nwkskey', 'lorawan-parser-appskey']) {
        assert((await page.getByTestId(id).inputValue()) === '', `${id} empty`);
      }
      assert((await fcnt.inputValue()) === '0', 'FCnt MSB 0');
    });

    assert(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  } finally {
    await close();
  }
}

finish({});
