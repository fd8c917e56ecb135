// UI check of the codec tool in Debian's chromium: the settings (algorithm,
// operation, input format and hint), conversion and checksum results, the
// refusal toasts, Swap, Clear and Copy, in zh and en; screenshots in light and
// dark. Expected values are published vectors (RFC 4648 for Base64/Base32, the
// usual check values of each CRC over "123456789", Modbus RTU frames whose CRC
// is in every Modbus manual) or were worked out with Python's binascii and a
// bit-by-bit CRC written apart from the product's code.
// Run: node web/tests/ui/codec-tool.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, finish, openApp } from './harness.mjs';
import { fakeIpc } from './emulatedIpc.mjs';
import { setTheme } from './theme.mjs';
import { clipboard } from './clipboard.mjs';

const shotsDir = process.env.BELVARIN_SHOTS || artifacts;
fs.mkdirSync(shotsDir, { recursive: true });

const TEXTS = {
  zh: {
    hexText: 'HEX / 文本', encode: '编码', decode: '解码',
    hintBase64: '按 UTF-8 文本进行 Base64 编解码。', hintCrc32: 'CRC-32/ISO-HDLC：Poly=0xEDB88320，Init=0xFFFFFFFF。',
    empty: '请输入需要处理的内容', invalidHex: 'HEX 必须由完整的十六进制字节组成', invalidBase32: 'Base32 格式错误',
    invalidInput: '输入内容不符合所选算法的格式', copied: '已复制到剪切板', failed: '失败',
  },
  en: {
    hexText: 'HEX / Text', encode: 'Encode', decode: 'Decode',
    hintBase64: 'Encode or decode UTF-8 text with Base64.', hintCrc32: 'CRC-32/ISO-HDLC: Poly=0xEDB88320, Init=0xFFFFFFFF.',
    empty: 'Enter content to process', invalidHex: 'HEX must contain complete hexadecimal bytes', invalidBase32: 'Invalid Base32 input',
    invalidInput: 'The input does not match the selected algorithm', copied: 'Copied to clipboard', failed: 'Failed',
  },
};

// [algorithm, operation, input, output]; algorithm 'hexText' is the catalog label.
const CONVERSIONS = [
  ['Base64', 'encode', 'abc', 'YWJj'],
  ['Base64', 'encode', 'fo', 'Zm8='],
  ['Base64', 'encode', 'foobar', 'Zm9vYmFy'],
  ['Base64', 'encode', '你好', '5L2g5aW9'],
  ['Base64', 'decode', 'Zm9v\nYmE', 'fooba'],
  ['Base32', 'encode', 'abc', 'MFRGG==='],
  ['Base32', 'encode', 'f', 'MY======'],
  ['Base32', 'encode', 'foobar', 'MZXW6YTBOI======'],
  ['Base32', 'decode', 'mfrgg===', 'abc'],
  ['Base32', 'decode', 'MZX=W6 YTB\tOI', 'foobar'],
  ['Base32', 'decode', '4S62BZNFXU======', '你好'],
  ['hexText', 'encode', 'abc', '61 62 63'],
  ['hexText', 'decode', 'e4bd a0E5 A5BD', '你好'],
  ['URL', 'encode', "a b&c/é!~*'()-_.", "a%20b%26c%2F%C3%A9!~*'()-_."],
  ['URL', 'decode', '%E4%BD%A0%e5%a5%bd%20x+y', '你好 x+y'],
];

// [algorithm, input format, input, output]
const CHECKSUMS = [
  ['CRC-8', 'UTF-8', '123456789', '0xF4'],
  ['CRC-16/Modbus', 'UTF-8', '123456789', '0x4B37'],
  ['CRC-16/CCITT-FALSE', 'UTF-8', '123456789', '0x29B1'],
  ['CRC-32/ISO-HDLC', 'UTF-8', '123456789', '0xCBF43926'],
  ['XOR', 'UTF-8', '123456789', '0x31'],
  ['CRC-32/ISO-HDLC', 'HEX', '31 32 33 34 35 36 37 38 39', '0xCBF43926'],
  // Read holding registers 0..9 of unit 1: the frame ends C5 CD (low byte first).
  ['CRC-16/Modbus', 'HEX', '01 03 00 00 00 0A', '0xCDC5'],
  // Short results keep their leading zeros.
  ['CRC-16/Modbus', 'HEX', '010300000001', '0x0A84'],
  ['CRC-16/CCITT-FALSE', 'HEX', '01 03 00 00 00 0a', '0x0428'],
  ['CRC-32/ISO-HDLC', 'UTF-8', 'c', '0x06B9DF6F'],
  ['CRC-8', 'HEX', '01', '0x07'],
  ['XOR', 'HEX', 'FF 0F', '0xF0'],
  // Two spaces are text to checksum, not nothing.
  ['CRC-32/ISO-HDLC', 'UTF-8', '  ', '0xEF331695'],
  ['XOR', 'UTF-8', '  ', '0x00'],
];

// [algorithm, operation or input format, input, catalog error key]
const REFUSALS = [
  ['Base64', 'decode', 'YWJj!', 'invalidInput'],
  ['Base64', 'decode', 'a-_b', 'invalidInput'],
  ['Base64', 'decode', 'Y', 'invalidInput'],
  ['Base64', 'decode', 'wyg=', 'invalidInput'],
  ['Base32', 'decode', 'MFRGG1', 'invalidBase32'],
  ['Base32', 'decode', 'MFRG8', 'invalidBase32'],
  ['Base32', 'decode', 'mfr9', 'invalidBase32'],
  ['Base32', 'decode', ' = = ', 'invalidBase32'],
  ['hexText', 'decode', 'ABC', 'invalidHex'],
  ['hexText', 'decode', '0x41', 'invalidHex'],
  ['hexText', 'decode', 'C3 28', 'invalidInput'],
  ['URL', 'decode', '%E4%BD', 'invalidInput'],
  ['URL', 'decode', '100%', 'invalidInput'],
  ['URL', 'decode', '%G1', 'invalidInput'],
  ['CRC-16/Modbus', 'HEX', '  ', 'invalidHex'],
  ['CRC-8', 'HEX', '0G', 'invalidHex'],
  ['CRC-8', 'HEX', '', 'empty'],
  ['XOR', 'UTF-8', '', 'empty'],
  ['Base64', 'encode', '', 'empty'],
];

// A valid input for each decoder, to have a result on show before a refusal.
const DECODABLE = { Base64: 'YQ==', Base32: 'ME', hexText: '61', URL: 'a' };

// Every toast's text in the order it appeared, so that a check reads the toast
// its own action raised, not one left over from the step before.
function recordToasts() {
  window.__toasts = [];
  const seen = new WeakSet();
  const take = (el) => {
    if (seen.has(el)) return;
    seen.add(el);
    window.__toasts.push(el.querySelector('.q-notification__message')?.textContent.trim() ?? '');
  };
  new MutationObserver(() => document.querySelectorAll('.q-notification').forEach(take)).observe(document, {
    childList: true,
    subtree: true,
  });
}

for (const [locale, lang] of [['zh-CN', 'zh'], ['en-US', 'en']]) {
  const { base, context, page, pageErrors, close } = await openApp({ locale, fakeIpc });
  page.setDefaultTimeout(10000);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base });
  await context.addInitScript(recordToasts);
  await context.addInitScript(clipboard);
  const x = TEXTS[lang];
  const tool = page.getByTestId('codec-tool');
  const input = page.getByTestId('codec-input');
  const output = () => page.getByTestId('codec-output').inputValue();
  const selected = (id) => page.getByTestId(id).getAttribute('data-value');
  const choose = async (id, label) => {
    await page.getByTestId(id).click();
    await page.getByRole('option', { name: label, exact: true }).click();
    await page.locator('.card-select__list').waitFor({ state: 'detached' });
  };
  const algorithm = (name) => choose('codec-algorithm', name === 'hexText' ? x.hexText : name);
  const operation = (op) => choose('codec-operation', x[op]);
  const format = (f) => choose('codec-format', f);
  const toastCount = () => page.evaluate(() => window.__toasts.length);
  const nextToast = async (before) => {
    await page.waitForFunction((n) => window.__toasts.length > n, before);
    return page.evaluate(() => window.__toasts.at(-1));
  };
  // Runs the input and gives the output, or the toast when the run refused.
  const run = async (text) => {
    await input.fill(text);
    const before = await toastCount();
    await page.getByTestId('codec-run').click();
    await page.waitForFunction(
      (n) => window.__toasts.length > n || document.querySelector('[data-testid="codec-output"]').value !== '',
      before,
    );
    const toasts = await page.evaluate(() => window.__toasts);
    return toasts.length > before ? { toast: toasts.at(-1), output: await output() } : { output: await output() };
  };
  const shot = (name) => tool.screenshot({ path: path.join(shotsDir, `codec-${lang}-${name}.png`) });
  const bothThemes = async (name) => {
    await shot(`${name}-light`);
    await setTheme(page, 'dark');
    await shot(`${name}-dark`);
    await setTheme(page, 'light');
  };
  try {
    await page.goto(`${base}/desktop/toolbox?tool=codec`);
    await tool.waitFor();
    // Refusals come faster here than a user makes them, and their stacked
    // toasts reach down over the selects; a click must reach the select.
    await page.addStyleTag({ content: '.q-notification { pointer-events: none !important; }' });

    await check(`${lang}: opens on Base64 encode with its hint, an empty output and no copy button`, async () => {
      assert((await selected('codec-algorithm')) === 'base64', 'algorithm base64');
      assert((await selected('codec-operation')) === 'encode', 'operation encode');
      assert((await page.getByTestId('codec-format').count()) === 0, 'no input format for a conversion');
      assert((await tool.innerText()).includes(x.hintBase64), 'Base64 hint');
      assert((await output()) === '', 'empty output');
      assert((await page.getByTestId('codec-copy').count()) === 0, 'no copy button');
      await bothThemes('empty');
    });

    await check(`${lang}: the algorithm list is in its order, the hex one under its catalog label`, async () => {
      await page.getByTestId('codec-algorithm').click();
      const labels = await page.getByRole('option').allInnerTexts();
      await page.keyboard.press('Escape');
      await page.locator('.card-select__backdrop').click().catch(() => {});
      await page.locator('.card-select__list').waitFor({ state: 'detached' });
      const expected = ['Base64', 'Base32', x.hexText, 'URL', 'CRC-8', 'CRC-16/Modbus', 'CRC-16/CCITT-FALSE', 'CRC-32/ISO-HDLC', 'XOR'];
      assert(JSON.stringify(labels.map((l) => l.trim())) === JSON.stringify(expected), `labels ${labels}`);
    });

    await check(`${lang}: conversions give the published encodings and decode them back`, async () => {
      const wrong = [];
      for (const [alg, op, text, want] of CONVERSIONS) {
        await algorithm(alg);
        await operation(op);
        const got = await run(text);
        if (got.toast !== undefined || got.output !== want) wrong.push(`${alg} ${op} ${JSON.stringify(text)}: ${JSON.stringify(got)}`);
      }
      assert(wrong.length === 0, wrong.join('; '));
      assert((await page.getByTestId('codec-copy').count()) === 1, 'copy button beside a result');
      await bothThemes('url-decode');
    });

    await check(`${lang}: checksums of text and of hex bytes, upper-case and zero-padded to their width`, async () => {
      const wrong = [];
      for (const [alg, fmt, text, want] of CHECKSUMS) {
        await algorithm(alg);
        await format(fmt);
        const got = await run(text);
        if (got.toast !== undefined || got.output !== want) wrong.push(`${alg} ${fmt} ${JSON.stringify(text)}: ${JSON.stringify(got)}`);
      }
      assert(wrong.length === 0, wrong.join('; '));
      assert((await page.getByTestId('codec-operation').count()) === 0, 'no operation for a checksum');
      assert((await page.getByTestId('codec-swap').count()) === 0, 'no swap for a checksum');
      await algorithm('CRC-32/ISO-HDLC');
      await format('UTF-8');
      await run('123456789');
      assert((await tool.innerText()).includes(x.hintCrc32), 'CRC-32 hint');
      await bothThemes('crc32');
    });

    await check(`${lang}: refusals warn with their catalog text and empty the output`, async () => {
      const wrong = [];
      for (const [alg, mode, text, key] of REFUSALS) {
        await algorithm(alg);
        if (mode === 'encode' || mode === 'decode') await operation(mode);
        else await format(mode);
        // A result on show first, so that the refusal has something to empty.
        const shown = await run(mode === 'decode' ? DECODABLE[alg] : '00');
        if (shown.output === '') wrong.push(`${alg} ${mode}: no result before the refusal`);
        const got = await run(text);
        if (got.toast !== x[key] || got.output !== '') wrong.push(`${alg} ${mode} ${JSON.stringify(text)}: ${JSON.stringify(got)}`);
      }
      assert(wrong.length === 0, wrong.join('; '));
    });

    await check(`${lang}: the refusal toast of a bad Base32 text shows over the page`, async () => {
      await algorithm('Base32');
      await operation('decode');
      // Toasts of the steps before first run out, so that the picture shows this one.
      await page.waitForFunction(() => document.querySelectorAll('.q-notification').length === 0, null, { timeout: 15000 });
      const got = await run('MFRGG1');
      assert(got.toast === x.invalidBase32, `toast ${JSON.stringify(got)}`);
      await page.locator('.q-notification').filter({ hasText: x.invalidBase32 }).first().waitFor();
      await page.waitForFunction(() => [...document.querySelectorAll('.q-notification')].every((el) => el.getAnimations().length === 0));
      await page.screenshot({ path: path.join(shotsDir, `codec-${lang}-refusal-light.png`) });
      await setTheme(page, 'dark');
      await page.screenshot({ path: path.join(shotsDir, `codec-${lang}-refusal-dark.png`) });
      await setTheme(page, 'light');
    });

    await check(`${lang}: changing algorithm, operation or input format empties the output`, async () => {
      const steps = [
        [() => algorithm('Base64'), () => operation('encode'), () => operation('decode')],
        [() => algorithm('Base64'), () => operation('encode'), () => algorithm('Base32')],
        [() => algorithm('XOR'), () => format('UTF-8'), () => format('HEX')],
      ];
      for (const [i, [pick, mode, change]] of steps.entries()) {
        await pick();
        await mode();
        const got = await run('12');
        assert(got.output !== '', `step ${i}: a result first`);
        await change();
        assert((await output()) === '', `step ${i}: output emptied`);
        assert((await input.inputValue()) === '12', `step ${i}: input kept`);
      }
    });

    await check(`${lang}: Swap moves the result into the input, flips the operation, and a run restores the text`, async () => {
      const original = 'Grüße 123';
      await algorithm('Base64');
      await operation('encode');
      assert((await run(original)).output === 'R3LDvMOfZSAxMjM=', 'encoded');
      await page.getByTestId('codec-swap').click();
      assert((await input.inputValue()) === 'R3LDvMOfZSAxMjM=', 'input is the result');
      assert((await output()) === '', 'output emptied');
      assert((await selected('codec-operation')) === 'decode', 'operation decode');
      assert((await page.getByTestId('codec-operation').locator('.card-select__text').innerText()).trim() === x.decode, 'decode label shown');
      assert((await run(await input.inputValue())).output === original, 'decoded back');
      await page.getByTestId('codec-swap').click();
      assert((await selected('codec-operation')) === 'encode', 'flips back to encode');
      // With no result, Swap leaves everything as it is.
      await page.getByTestId('codec-swap').click();
      assert((await input.inputValue()) === original, 'input kept without a result');
      assert((await selected('codec-operation')) === 'encode', 'operation kept without a result');
    });

    await check(`${lang}: Copy writes the result to the clipboard, or says it failed`, async () => {
      await algorithm('hexText');
      await operation('encode');
      await run('OK');
      let before = await toastCount();
      await page.getByTestId('codec-copy').click();
      assert((await nextToast(before)) === x.copied, 'copied toast');
      assert((await page.evaluate(() => window.__clip.at(-1))) === '4F 4B', 'the shell clipboard holds the result');
      await page.evaluate(() => (window.__clipFails = true));
      before = await toastCount();
      await page.getByTestId('codec-copy').click();
      assert((await nextToast(before)) === x.failed, 'failed toast');
      await page.evaluate(() => (window.__clipFails = false));
    });

    await check(`${lang}: Clear empties input and output and keeps the settings`, async () => {
      await page.getByTestId('codec-clear').click();
      assert((await input.inputValue()) === '', 'input');
      assert((await output()) === '', 'output');
      assert((await selected('codec-algorithm')) === 'hex', 'algorithm kept');
      assert((await page.getByTestId('codec-copy').count()) === 0, 'no copy button');
    });

    await check(`${lang}: at the main window's smallest width nothing overflows, wraps or is cut short`, async () => {
      await page.setViewportSize({ width: 960, height: 700 });
      await algorithm('CRC-32/ISO-HDLC');
      const fits = (el) => el.scrollWidth <= el.clientWidth;
      assert(await tool.evaluate(fits), 'no horizontal overflow');
      assert(await page.getByTestId('codec-algorithm').locator('.card-select__text').evaluate(fits), 'algorithm label whole');
      await algorithm('Base64');
      const height = async (id) => (await page.getByTestId(id).boundingBox()).height;
      assert((await height('codec-swap')) === (await height('codec-run')), 'swap label on one line');
      await bothThemes('narrow');
      await page.setViewportSize({ width: 1200, height: 820 });
    });

    assert(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  } finally {
    await close();
  }
}

finish({});
