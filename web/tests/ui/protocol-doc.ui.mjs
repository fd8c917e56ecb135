// UI check of the protocol document tool in Debian's chromium: the instruction
// list and its search, the read frame and its index, the write frame as the
// fields fill in, and the batch rules; in zh and en, light and dark.
// Run: node web/tests/ui/protocol-doc.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, finish, openApp } from './harness.mjs';
import { fakeIpc } from './emulatedIpc.mjs';
import { setTheme } from './theme.mjs';

const shotsDir = process.env.BELVARIN_SHOTS || artifacts;
fs.mkdirSync(shotsDir, { recursive: true });

const TEXTS = {
  zh: { meta: '命令码 0x61 · 数据长度 39 字节', layout: 'DATA: 信道(1B) + SF(1B) + 组播ID(1B)', noFields: '该命令没有可复用的参数定义，仅提供读取报文。',
    batch: '批量指令规则', warn: '必须正好为 1 字节的 HEX', relay: 'RTU继电器控制', sound: '声光报警器通道控制' },
  en: { meta: 'Command 0x61 · Payload length: 39 bytes', layout: 'DATA: Channel (1B) + SF (1B) + multicast ID (1B)', noFields: 'This command has no reusable parameter definition; only the read frame is available.',
    batch: 'Batch command rules', warn: 'Must be exactly 1 bytes of HEX', relay: 'RTU relay control', sound: 'Sounder beacon channel control' },
};

// The row names as the zh page shows them; the en page must show the same words.
let zhRows = null;
for (const [locale, lang] of [['zh-CN', 'zh'], ['en-US', 'en']]) {
  const { base, page, pageErrors, close } = await openApp({ locale, fakeIpc });
  page.setDefaultTimeout(10000);
  const x = TEXTS[lang];
  const tool = page.getByTestId('protocol-doc-tool');
  const frame = (id) => page.getByTestId(id).inputValue();
  const index = page.getByTestId('protocol-doc-index');
  const search = page.getByTestId('protocol-doc-search');
  const codes = () => tool.getByTestId('protocol-doc-row').evaluateAll((els) => els.map((el) => el.dataset.code));
  const pickRow = async (code, variant) => {
    await search.fill(code);
    const row = tool.locator(`[data-testid="protocol-doc-row"][data-code="${code}"]${variant ? `[data-variant="${variant}"]` : ''}`);
    await row.click();
    await search.fill('');
  };
  const fillHex = async (dataPath, value) => {
    const input = page.getByTestId(`config-field-${dataPath.replace(/\./g, '-')}`).locator('input');
    await input.fill(value);
    await input.blur();
  };
  const shots = async (name) => {
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await page.screenshot({ path: path.join(shotsDir, `protocol-doc-${name}-${lang}-${theme}.png`) });
    }
    await setTheme(page, 'light');
  };
  try {
    await page.goto(`${base}/desktop/toolbox`);
    await tool.waitFor();

    await check(`${lang}: the hub opens on multicast configuration with its layout and read frame`, async () => {
      assert((await page.getByTestId('protocol-doc-meta').innerText()).replace(/\s+/g, ' ').trim() === x.meta, `meta ${await page.getByTestId('protocol-doc-meta').innerText()}`);
      assert((await page.getByTestId('protocol-doc-layout').innerText()).startsWith(x.layout), 'layout');
      assert((await frame('protocol-doc-read-frame')) === 'ce de 02 61 00 63 ec ed', 'read frame');
      assert(await index.isDisabled(), 'index locked for a non-indexed instruction');
      assert((await frame('protocol-doc-write-frame')) === '', 'write frame empty while the keys are empty');
      await shots('default');
    });

    await check(`${lang}: the write frame appears once every multicast field is filled`, async () => {
      await fillHex('lorawan.multicast.addr', '01020304');
      await fillHex('lorawan.multicast.appskey', '00112233445566778899AABBCCDDEEFF');
      assert((await frame('protocol-doc-write-frame')) === '', 'still empty with one key missing');
      await fillHex('lorawan.multicast.nwskey', 'FFEEDDCCBBAA99887766554433221100');
      const written = await frame('protocol-doc-write-frame');
      assert(written.startsWith('ce de 61 00 00 00 01 02 03 04') && written.endsWith('ec ed') && written.split(' ').length === 45, `write frame ${written}`);
      await shots('written');
    });

    await check(`${lang}: the rows carry the catalogue's own names; only the buzzer and relay rows are the reference's`, async () => {
      const shown = await tool.getByTestId('protocol-doc-row').evaluateAll((els) =>
        els.map((el) => [el.dataset.code, el.dataset.variant ?? '', el.querySelector('.pd-row__name')?.textContent?.trim() ?? '']));
      assert(shown.length > 80, `rows ${shown.length}`);
      assert(shown.find(([c]) => c === '00')?.[2] === '任意指令', `0x00 row ${JSON.stringify(shown.find(([c]) => c === '00'))}`);
      if (!zhRows) zhRows = shown;
      else {
        const own = (c) => c === 'a1' || c === 'b5';
        const differ = shown.filter(([c, v, n], i) => !own(c) && JSON.stringify([c, v, n]) !== JSON.stringify(zhRows[i]));
        assert(differ.length === 0, `rows named otherwise than in zh: ${JSON.stringify(differ.slice(0, 5))}`);
        assert(shown.filter(([c]) => own(c)).every(([, , n], i) => n !== zhRows.filter(([c]) => own(c))[i][2]), 'the reference names its own rows in the interface language');
      }
    });

    await check(`${lang}: search by code and by name; relay control has two rows`, async () => {
      await search.fill('0x1');
      const found = await codes();
      assert(found.length > 0 && found.every((c) => c.includes('1')), `0x1: ${found}`);
      await search.fill('ADR');
      assert(JSON.stringify(await codes()) === JSON.stringify(['19']), `ADR: ${await codes()}`);
      await search.fill('b5');
      const names = await tool.getByTestId('protocol-doc-row').allInnerTexts();
      assert(names.length === 2 && names[0].includes(x.relay) && names[1].includes(x.sound), `b5 rows ${names}`);
      await search.fill('');
      await pickRow('19');
      assert((await frame('protocol-doc-read-frame')) === 'ce de 02 19 00 1b ec ed', 'read of 0x19');
    });

    await check(`${lang}: an indexed instruction takes an index; one digit gives no read frame and reverts on leaving`, async () => {
      await pickRow('b2');
      assert(!(await index.isDisabled()), 'index editable');
      await index.fill('05');
      assert((await frame('protocol-doc-read-frame')) === 'ce de 02 b2 05 b5 ec ed', 'read at 05');
      // Rule 05 is the second rule of the second relay: the frame names relay 1, rule 1.
      await page.getByTestId('config-field-relays[1]-rules[1]-enable').waitFor();
      await index.fill('0');
      assert((await frame('protocol-doc-read-frame')) === '', 'no read frame with one digit');
      await index.blur();
      await page.locator('.q-notification').filter({ hasText: x.warn }).first().waitFor();
      assert((await index.inputValue()) === '05', 'index back to 05');
      assert((await frame('protocol-doc-write-frame')).startsWith('ce de b2 01 01'), `linkage write ${await frame('protocol-doc-write-frame')}`);
      await shots('linkage');
    });

    await check(`${lang}: an instruction without fields offers only the read frame; Batch shows its rules`, async () => {
      await pickRow('b5', 'sound-light');
      await page.getByTestId('protocol-doc-no-fields').filter({ hasText: x.noFields }).waitFor();
      assert((await page.getByTestId('protocol-doc-name').innerText()) === x.sound, 'variant name');
      await pickRow('ff');
      await page.getByTestId('protocol-doc-batch').filter({ hasText: x.batch }).waitFor();
      const examples = await page.getByTestId('protocol-doc-example').allInnerTexts();
      assert(examples[0] === 'CE DE FF 04 18 01 19 01 FA EC ED' && examples.length === 3, `examples ${examples}`);
      assert((await page.getByTestId('protocol-doc-read-frame').count()) === 0, 'no read section');
      await shots('batch');
    });

    assert(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  } finally {
    await close();
  }
}

finish({});
