// UI check of the configuration page's read states in Debian's chromium, with
// the emulated device in the page: a read that the device stops answering
// part-way leaves the page marked incomplete, the form is not offered as the
// device's (no ready marker, no clean/dirty state), and Save is refused with
// the read-again message before any frame; a complete read clears it all.
// Screenshots in zh and en, light and dark.
// Run: node web/tests/ui/config-read-state.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, finish, openApp } from './harness.mjs';
import { emulatorBundle, fakeIpc, recordWrites } from './emulatedIpc.mjs';
import { themeDark } from './theme.mjs';

const shotDirs = [artifacts, ...(process.env.BELVARIN_SHOTS_DIR ? [process.env.BELVARIN_SHOTS_DIR] : [])];
async function shot(page, name) {
  await page.waitForTimeout(400);
  const png = await page.screenshot();
  for (const dir of shotDirs) {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `config-read-state-${name}.png`), png);
  }
}
const marker = (page) => page.locator('[data-ks-id="terminal.config.pending_changes"]').getAttribute('data-state');
const readState = (page) => page.locator('[data-ks-id="terminal.config.read.operation"]').getAttribute('data-state');
const frames = (page) => page.evaluate(() => window.__sent.length);
const READ_AGAIN = {
  'zh-CN': '这份配置不是已连接设备最近一次完整读取的结果',
  'en-US': 'Not saved: these values are not from the latest complete read',
};
const INCOMPLETE = { 'zh-CN': '读取未完成', 'en-US': 'Read incomplete' };

for (const locale of ['zh-CN', 'en-US']) {
  const lang = locale.slice(0, 2);
  const app = await openApp({ locale, fakeIpc, missingAssets: 'not-found' });
  await app.context.addInitScript(emulatorBundle);
  const { base, page, pageErrors, close } = app;
  page.setDefaultTimeout(15000);
  try {
    await check(`${lang}: a read the device stops answering leaves the page incomplete and unsaveable`, async () => {
      await page.goto(`${base}/home`);
      await page.locator('[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="/dev/pts/7"]').click();
      await page.getByTestId('config-operation-ready').waitFor({ timeout: 30000 });
      await page.getByTestId('config-tab-overview').click();
      await page.getByTestId('ks-parameter--lorawan.sf').click();
      await page.locator('.card-select__list [role="option"][data-value="9"]').click();
      await page.waitForFunction(() => document.querySelector('[data-ks-id="terminal.config.pending_changes"]')?.dataset.state === 'dirty');

      await page.evaluate(() => window.__device().faults.delayReplies(300));
      await page.getByTestId('config-read').click();
      await page.waitForFunction(() => document.querySelector('[data-ks-id="terminal.config.read.operation"]')?.dataset.state === 'busy');
      await page.evaluate(() => window.__device().faults.silence());
      await page.waitForFunction(
        () => ['failed', 'cancelled'].includes(document.querySelector('[data-ks-id="terminal.config.read.operation"]')?.dataset.state),
        null, { timeout: 120000 });
      const banner = page.getByTestId('config-read-incomplete');
      await banner.waitFor();
      assert((await banner.innerText()).includes(INCOMPLETE[locale]), `banner text ${await banner.innerText()}`);
      assert((await page.getByTestId('config-operation-ready').count()) === 0, 'no ready marker');
      // Nothing of the half read stands on screen as the device's values.
      assert((await page.getByTestId('ks-parameter--lorawan.sf').count()) === 0, 'no form values');
      assert((await marker(page)) === 'unknown', `marker ${await marker(page)}`);
      await page.waitForFunction(() => document.querySelectorAll('.q-notification').length === 0, null, { timeout: 30000 });
      await shot(page, `incomplete-${lang}-light`);
      await themeDark(page, true);
      await shot(page, `incomplete-${lang}-dark`);
      await themeDark(page, false);
    });

    await check(`${lang}: Save from that state is refused with the read-again message, before any frame`, async () => {
      const before = await frames(page);
      await recordWrites(page);
      for (const dark of [false, true]) {
        await themeDark(page, dark);
        await page.getByTestId('config-write').click();
        const toast = page.locator('.app-toast--error').last();
        await toast.waitFor();
        assert((await toast.innerText()).includes(READ_AGAIN[locale]), `toast ${await toast.innerText()}`);
        await shot(page, `refused-${lang}-${dark ? 'dark' : 'light'}`);
        await page.waitForFunction(() => document.querySelectorAll('.q-notification').length === 0, null, { timeout: 30000 });
      }
      await themeDark(page, false);
      // Only a save's frames count. A save writes from its first frame on (no
      // wake before it), and the silent device still applies what it is sent,
      // so the device model's writes are the first witness. Reads (02, alone or
      // as 02 <command> 00 items of an FF batch) and link tests (06) are the
      // engine's own background traffic, which a slow machine can move into
      // this window; anything else on the wire is the save leaking as well.
      const sent = await page.evaluate((n) => window.__sent.slice(n), before);
      const writes = await page.evaluate(() => window.__writes);
      const background = (hex) => {
        const b = hex.split(' ');
        if (b[2] === '02' || b[2] === '06') return true;
        if (b[2] !== 'FF') return false;
        const items = b.slice(4, 4 + parseInt(b[3], 16));
        return items.length % 3 === 0 && items.every((byte, i) => i % 3 !== 0 || byte === '02');
      };
      const leaked = sent.filter((hex) => !background(hex));
      assert(writes.length === 0 && leaked.length === 0,
        `writes ${writes.join(', ') || 'none'}; frames sent: ${sent.length}: ${sent.join(' | ')}`);
    });

    await check(`${lang}: one complete read clears it`, async () => {
      await page.evaluate(() => { window.__device().faults.clear(); window.__device().faults.delayReplies(80); });
      await page.getByTestId('config-read-incomplete-read').click();
      // While that read runs, the activity mask is the page's one message: the banner steps aside.
      const running = await (await page.waitForFunction(() => document.querySelector('[data-testid="config-activity-mask"]')
        && { banner: !!document.querySelector('[data-testid="config-read-incomplete"]') }, null, { timeout: 20000 })).jsonValue();
      assert(!running.banner, 'the banner stands beside the mask during the read');
      await page.evaluate(() => window.__device().faults.delayReplies(0));
      await page.getByTestId('config-operation-ready').waitFor({ timeout: 60000 });
      assert((await readState(page)) === 'succeeded', `read ${await readState(page)}`);
      assert((await page.getByTestId('config-read-incomplete').count()) === 0, 'banner gone');
      assert((await marker(page)) === 'clean', `marker ${await marker(page)}`);
    });
    await check(`${lang}: no page errors`, async () => assert(pageErrors.length === 0, pageErrors.join('\n')));
  } finally {
    await close();
  }
}
finish({});
