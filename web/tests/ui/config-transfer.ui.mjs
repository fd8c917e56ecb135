// UI check of configuration files on the configuration page in Debian's chromium,
// with the emulated device behind the fake bridge: export, hostile files refused
// before any frame, and an import into another device type saved at once.
// Run: node web/tests/ui/config-transfer.ui.mjs   (after `npm run build` in web/)
import path from 'node:path';
import { artifacts, assert, check, finish, openApp, settle } from './harness.mjs';
import { emulatorBundle, enterConfigPage, fakeIpc } from './emulatedIpc.mjs';
import { themeDark } from './theme.mjs';

// The shell's file dialogs and file access, answered from an in-page file table.
function fakeFiles() {
  window.__files = {};
  window.__sizes = {};
  window.__reads = [];
  window.__nextOpen = null;
  const ipc = window.__BELVARIN_IPC__;
  const invoke = ipc.invoke.bind(ipc);
  ipc.invoke = (cmd, args) => {
    if (cmd === 'plugin:dialog|save') return Promise.resolve('/home/engineer/' + args.options.defaultPath);
    if (cmd === 'plugin:dialog|open') return Promise.resolve(window.__nextOpen);
    if (cmd === 'plugin:fs|stat') {
      const text = window.__files[args.path];
      if (text === undefined) return Promise.reject(new Error('no such file'));
      return Promise.resolve({ isFile: true, size: window.__sizes[args.path] ?? new TextEncoder().encode(text).length });
    }
    if (cmd === 'plugin:fs|read_text_file') {
      window.__reads.push(args.path);
      const text = window.__files[args.path];
      return text === undefined ? Promise.reject(new Error('no such file')) : Promise.resolve(Array.from(new TextEncoder().encode(text)));
    }
    if (cmd === 'plugin:fs|write_text_file') {
      const bytes = Uint8Array.from(atob(args.body), (c) => c.charCodeAt(0));
      window.__files[decodeURIComponent(args.headers.path ?? args.headers.Path ?? '')] = new TextDecoder().decode(bytes);
      window.__lastWritten = new TextDecoder().decode(bytes);
      return Promise.resolve(null);
    }
    return invoke(cmd, args);
  };
}

const figures = {};
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, `config-transfer-${name}.png`) });
const sentCount = (page) => page.evaluate(() => window.__sent.length);

async function enter(page, base, profile) {
  await enterConfigPage(page, base, profile);
  await page.locator('.q-notification').first().waitFor({ state: 'detached', timeout: 10000 }).catch(() => {});
}

/** The refusal the transfer dialog shows, once it names `text` (any refusal when none is given). */
const refusalShown = (page, text) => (text ? page.getByTestId('config-transfer-refusal-text').filter({ hasText: text }) : page.getByTestId('config-transfer-refusal-text'));
const refusalsOnScreen = (page) => page.getByTestId('config-transfer-refusal-text').allInnerTexts();

async function openTransfer(page) {
  await page.getByTestId('ks-action--terminal.config.actions.open').click();
  await page.getByTestId('config-menu-transfer').click();
  await page.getByTestId('config-transfer-dialog').waitFor();
}

async function importText(page, text, size) {
  await page.evaluate(([t, n]) => {
    window.__files['/home/engineer/in.json'] = t;
    if (n) window.__sizes['/home/engineer/in.json'] = n;
    else delete window.__sizes['/home/engineer/in.json'];
    window.__nextOpen = '/home/engineer/in.json';
  }, [text, size]);
  await page.getByTestId('config-transfer-import').click();
}

for (const lang of ['zh-CN', 'en-US']) {
  const { base, page, context, pageErrors, close } = await openApp({ locale: lang, fakeIpc, missingAssets: 'not-found' });
  await context.addInitScript(emulatorBundle);
  await context.addInitScript(fakeFiles);
  page.setDefaultTimeout(10000);
  const tag = lang.slice(0, 2);
  try {
    let exported = '';
    await check(`${tag}: export writes the working copy without the device's readings`, async () => {
      await enter(page, base, 'sht3x');
      await openTransfer(page);
      await settle(page);
      await shot(page, `${tag}-light`);
      await themeDark(page, true);
      await settle(page);
      await shot(page, `${tag}-dark`);
      await themeDark(page, false);
      await page.getByTestId('config-transfer-export').click();
      await page.getByTestId('config-transfer-dialog').waitFor({ state: 'detached' });
      exported = await page.evaluate(() => window.__lastWritten);
      const file = JSON.parse(exported);
      assert(file.schema === 'belvarin-config.v1' && typeof file.device_type === 'number', `file head ${exported.slice(0, 80)}`);
      assert(file.config.info.dev_type === undefined && file.config.link_test === undefined, 'readings left in');
      assert(typeof file.config.lorawan.sf === 'number', 'sf missing');
      figures.exportBytes = exported.length;
    });

    await check(`${tag}: hostile and ill-typed files are refused with a message before any frame`, async () => {
      const mark = await sentCount(page);
      const bad = JSON.parse(exported);
      bad.config.lorawan.sf = 99;
      const hex = JSON.parse(exported);
      hex.config.lorawan.dev_eui = '0102';
      const cases = [
        ['not JSON', '{"lorawan":', false],
        // Read through the shell's file reader, the mark must still reach the parser.
        ['a byte-order mark', `\uFEFF${exported}`, false],
        ['a list', '[1,2]', false],
        ['deep nesting', `${'{"a":'.repeat(300)}1${'}'.repeat(300)}`, false],
        ['oversize', `{"pad":"${'x'.repeat(2 * 1024 * 1024)}"}`, false],
        // Named by the field's label in the page's language, never by an internal path.
        ['sf outside its choices', JSON.stringify(bad), tag === 'zh' ? '扩频因子：99 不是可选的值' : 'Spreading Factor: 99 is not one of the choices', null],
        // Keys are left out unless chosen: the engineer ticks them.
        ['a key of the wrong length', JSON.stringify(hex), tag === 'zh' ? 'DevEUI）：应为 16 位十六进制字符，现为 4 位' : '(DevEUI): must be 16 hexadecimal characters, has 4', 'lorawanKeys'],
        // Refused as it is read, before any group is offered.
        ['a key given twice', '{"config":{"lorawan":{"sf":9,"sf":10}}}', tag === 'zh' ? '扩频因子：在文件中出现了不止一次（config.lorawan.sf）' : 'Spreading Factor: given more than once in the file (config.lorawan.sf)', 'onRead'],
      ];
      for (const [name, text, named, tick] of cases) {
        await openTransfer(page);
        await importText(page, text);
        if (named && tick !== 'onRead') {
          if (tick) await page.getByTestId(`config-transfer-group-${tick}`).locator('input').check();
          await page.getByTestId('config-transfer-apply').click();
        }
        // Earlier refusals may still be on screen: wait for this one's own text.
        const refused = refusalShown(page, named || undefined);
        await refused.waitFor({ timeout: 15000 }).catch(async () => {
          throw new Error(`${name}: no refusal shown (on screen: ${await refusalsOnScreen(page)})`);
        });
        const msg = await refused.innerText();
        if (named) assert(msg.includes(named) && !/lorawan\./.test(msg.replace('config.lorawan.sf', '')), `${name}: ${msg}`);
        if (named && name === 'sf outside its choices') await shot(page, `refused-${tag}-light`);
        if (await page.getByTestId('config-transfer-dialog').count()) await page.getByTestId('config-transfer-close').click();
      }
      // Reads of live values go on meanwhile; no write may leave.
      const writes = (await page.evaluate((n) => window.__sent.slice(n), mark)).filter((f) => !f.startsWith('CE DE 02 '));
      assert(writes.length === 0, `a frame left for a refused file: ${writes}`);
      assert((await page.locator('[data-ks-id="terminal.config.pending_changes"]').getAttribute('data-state')) === 'clean', 'working copy touched');
    });

    await check(`${tag}: a 40 MB file is refused from its size, unread, and a script with bad hex is named by its slot`, async () => {
      const mark = await sentCount(page);
      await openTransfer(page);
      const reads = await page.evaluate(() => window.__reads.length);
      await importText(page, '{}', 40 * 1024 * 1024);
      const sizeText = tag === 'zh' ? '配置文件过大（最大 1024 KB），未读取' : 'The configuration file is too large (at most 1024 KB)';
      let refused = refusalShown(page, sizeText);
      await refused.waitFor({ timeout: 15000 });
      let msg = await refused.innerText();
      assert(msg.includes(sizeText), `size: ${msg}`);
      assert((await page.evaluate(() => window.__reads.length)) === reads, 'the large file was read');
      await settle(page);
      await shot(page, `too-large-${tag}`);
      await page.getByTestId('config-transfer-close').click();
      const sizeWrites = (await page.evaluate((n) => window.__sent.slice(n), mark)).filter((f) => !f.startsWith('CE DE 02 '));
      assert(sizeWrites.length === 0, `a frame left for the large file: ${sizeWrites}`);

      // The page loads afresh for the DTU: its frame log starts again.
      await enter(page, base, 'dtu');
      const dtuMark = await sentCount(page);
      await openTransfer(page);
      await importText(page, JSON.stringify({ script: [null, { script: '', hex: 'zz-not-hex' }] }));
      await page.getByTestId('config-transfer-apply').click();
      const hexText = tag === 'zh' ? '脚本 1：含有非十六进制字符' : 'Script 1: contains characters that are not hexadecimal';
      refused = refusalShown(page, hexText);
      await refused.waitFor({ timeout: 15000 });
      msg = await refused.innerText();
      assert(!/script\[/.test(msg), `hex: ${msg}`);
      await settle(page);
      await shot(page, `bad-hex-${tag}-light`);
      await themeDark(page, true);
      await settle(page);
      await shot(page, `bad-hex-${tag}-dark`);
      await themeDark(page, false);
      if (await page.getByTestId('config-transfer-dialog').count()) await page.getByTestId('config-transfer-close').click();

      // A slot given as hex alone gets its text from the bytes: a long printable run is refused by its length.
      await openTransfer(page);
      await importText(page, JSON.stringify({ script: [null, null, null, null, { hex: '41'.repeat(450_000) }] }));
      await page.getByTestId('config-transfer-apply').click();
      const longText = tag === 'zh' ? '脚本 4：450000 字节' : 'Script 4: 450000 bytes';
      refused = refusalShown(page, longText);
      await refused.waitFor({ timeout: 15000 }).catch(async () => {
        throw new Error(`long hex: no refusal by length (on screen: ${await refusalsOnScreen(page)})`);
      });
      const writes = (await page.evaluate((n) => window.__sent.slice(n), dtuMark)).filter((f) => !f.startsWith('CE DE 02 '));
      assert(writes.length === 0, `a frame left for a refused file: ${writes}`);
    });

    await check(`${tag}: a file from another device type imports only what this one takes, and is saved at once`, async () => {
      await enter(page, base, 'ds18b20');
      const file = JSON.parse(exported);
      file.config.lorawan.sf = 9;
      await openTransfer(page);
      await importText(page, JSON.stringify(file));
      await page.getByTestId('config-transfer-apply').waitFor();
      const groups = await page.locator('[data-testid^="config-transfer-group-"]').evaluateAll((els) =>
        Object.fromEntries(els.map((e) => [e.dataset.testid.replace('config-transfer-group-', ''), [e.dataset.available, e.querySelector('input').checked]])));
      figures[`groups_${tag}`] = groups;
      assert(groups.lorawanKeys[1] === false && groups.uart[0] === 'false', `groups ${JSON.stringify(groups)}`);
      await settle(page);
      await shot(page, `${tag}-options`);
      const mark = await sentCount(page);
      await page.getByTestId('config-transfer-apply').click();
      await page.waitForFunction(() => document.querySelector('[data-testid="ks-state--terminal.config.operation"]')?.dataset.result === 'succeeded', null, { timeout: 30000 });
      const writes = (await page.evaluate((n) => window.__sent.slice(n), mark)).filter((f) => !f.startsWith('CE DE 02 '));
      figures[`importWrites_${tag}`] = writes;
      assert(writes.length === 1 && / 1C 09 /.test(writes[0]), `writes ${JSON.stringify(writes)}`);
    });

    await check(`${tag}: no uncaught page errors`, async () => {
      assert(pageErrors.length === 0, pageErrors.join('; '));
    });
  } finally {
    await close();
  }
}

finish(figures);
