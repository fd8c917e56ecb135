// UI check of the RTU event panel on the configuration page, in Debian's
// chromium, against the emulated RTU boards (relay board and 12 V board) running
// in the page: the board picture, edits in the detail dialogs, the refused pulse
// timer, and the save, whose record writes the emulator's model reports.
// Run: node web/tests/ui/rtu-event.ui.mjs   (after `npm run build` in web/)
import path from 'node:path';
import { artifacts, assert, check, finish, settle } from './harness.mjs';
import { enterConfigPage, openEmulated } from './emulatedIpc.mjs';

const figures = {};
const shotDir = process.env.BELVARIN_SHOTS ?? artifacts;
const shot = (page, name) => page.screenshot({ path: path.join(shotDir, `rtu-event-${name}.png`) });
const waitOp = (page, result, timeout = 20000) =>
  page.waitForFunction((want) => document.querySelector('[data-testid="ks-state--terminal.config.operation"]')?.dataset.result === want, result, { timeout });
const themeDark = (page, on) =>
  page.evaluate((dark) => {
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
    document.body.classList.toggle('body--dark', dark);
    window.dispatchEvent(new Event('app-theme-change'));
  }, on);
// Every record the device model takes from now on: (command, first bytes).
const spyWrites = (page) =>
  page.evaluate(() => {
    const model = window.__device().model;
    const write = model.write.bind(model);
    window.__writes = [];
    model.write = (cmd, value, index) => {
      window.__writes.push([cmd, Array.from(value).slice(0, 3), index ?? null]);
      return write(cmd, value, index);
    };
  });
const writes = (page) => page.evaluate(() => window.__writes);
const hex = (n) => n.toString(16);

async function open(locale, profile) {
  const app = await openEmulated(locale, profile);
  const { page, base } = app;
  await enterConfigPage(page, base);
  await page.getByTestId('config-tab-app').click();
  await page.getByTestId('rtu-board').waitFor();
  return app;
}
const setNumber = async (page, testId, value) => {
  const input = page.getByTestId(testId);
  await input.click();
  await input.fill(String(value));
  await input.blur();
};
const pick = async (page, testId, value) => {
  await page.getByTestId(testId).click();
  await page.locator(`.card-select__list [role="option"][data-value="${value}"]`).click();
};
const closeDialog = (page) => page.getByTestId('rtu-detail-confirm').click();

// ---------------------------------------------------------------- relay board, zh
{
  const { page, pageErrors, close } = await open('zh-CN', 'rtu_hek');
  try {
    // The page hands the board the device's status packet: the emulated board reports relay 1 closed, relays 2 to 4 open.
    await check('relay board: 19 bottom pins and 12 contacts, lit as the live packet says', async () => {
      const ids = await page.locator('[data-testid^="rtu-pin-"]').evaluateAll((els) => els.map((e) => e.dataset.testid.slice(8)));
      const top = ids.filter((id) => /^rt_\d_(nc|com|no)$/.test(id));
      figures.relayPins = { bottom: ids.length - top.length, top: top.length };
      assert(top.length === 12 && ids.length - top.length === 19, JSON.stringify(figures.relayPins));
      const lit = (id) => page.getByTestId(`rtu-pin-${id}`).getAttribute('data-active');
      for (const n of [2, 3, 4]) assert((await lit(`rt_${n}_nc`)) === '1' && (await lit(`rt_${n}_no`)) === '0', `NC ${n}`);
      assert((await lit('rt_1_no')) === '1' && (await lit('rt_1_nc')) === '0', 'relay 1 closed: NO lit, NC dark');
      await settle(page);
      await shot(page, 'relay-zh-light');
    });

    await check('a pulse timer as long as its period is refused and the dialog returns to the last values', async () => {
      await page.getByTestId('rtu-group-rt_1').click();
      // A 1000 ms pulse against the 1 s default period.
      await setNumber(page, 'rtu-relay-pulse', 1000);
      await page.getByTestId('rtu-tab-timer').click();
      await page.getByTestId('rtu-relay-timer').click();
      await setNumber(page, 'rtu-relay-period', 1);
      await pick(page, 'rtu-relay-timer-action', 3);
      await page.locator('.app-toast--error', { hasText: '脉冲时长' }).waitFor({ timeout: 15000 });
      await settle(page);
      await shot(page, 'relay-zh-refused');
      const action = await page.getByTestId('rtu-relay-timer-action').getAttribute('data-value');
      assert(action === '0', `action back to the committed one: ${action}`);
      await setNumber(page, 'rtu-relay-period', 2);
      await pick(page, 'rtu-relay-timer-action', 3);
      await settle(page);
      assert((await page.getByTestId('rtu-relay-timer-action').getAttribute('data-value')) === '3', 'pulse kept with a 2 s period');
      await closeDialog(page);
    });

    await check('edits of a rule, an analog limit, an input report and a script trigger', async () => {
      await page.getByTestId('rtu-group-rt_2').click();
      await page.getByTestId('rtu-tab-linkage').click();
      await page.getByTestId('rtu-rule-2').click();
      await page.getByTestId('rtu-rule-enable').click();
      // An analog source shows its parameters under their title and the condition's description.
      await pick(page, 'rtu-rule-source', 0);
      const dialog = page.getByTestId('rtu-detail-dialog');
      await page.getByTestId('rtu-rule-summary').getByText('触发源参数').waitFor();
      await dialog.getByText('所选模拟量满足该条件时执行动作。').waitFor();
      await settle(page);
      await shot(page, 'relay-zh-linkage-analog');
      await pick(page, 'rtu-rule-source', 5);
      await dialog.getByText('输入电平按该方向变化时触发。').waitFor();
      await dialog.getByText('条件满足时对该继电器执行的动作。').waitFor();
      await settle(page);
      await shot(page, 'relay-zh-linkage');
      await closeDialog(page);
      await page.getByTestId('rtu-group-av1').click();
      await page.getByTestId('rtu-tab-report').click();
      // Typed with a fraction: the field shows, and the save writes, the whole number, and says so by the field's name.
      await setNumber(page, 'rtu-analog-upper_limit', '9000.4');
      const notice = page.locator('.app-toast--warning', { hasText: '9000.4' }).last();
      await notice.waitFor({ timeout: 15000 });
      assert((await notice.innerText()).includes('设备只保存整数，9000.4 已改为 9000'), await notice.innerText());
      assert((await page.getByTestId('rtu-analog-upper_limit').inputValue()) === '9000', 'shown as written');
      await closeDialog(page);
      await page.getByTestId('rtu-group-d1').click();
      await page.getByTestId('rtu-tab-report').click();
      await page.getByTestId('rtu-input-report-1').click();
      await closeDialog(page);
      await page.getByTestId('rtu-group-serial').click();
      await page.locator('[data-testid="config-field-script[1]-trigger"] .q-chip').click();
      await page.getByTestId('rtu-trigger-dialog').waitFor();
      const hint = await page.getByTestId('rtu-trigger-hint').innerText();
      assert(hint === '设置脚本按周期发送，或在输入、输出、模拟量事件发生时发送。', hint);
      await page.getByTestId('rtu-trigger-period-enable').click();
      await settle(page);
      await shot(page, 'relay-zh-trigger');
      await page.getByTestId('rtu-trigger-done').click();
      await settle(page);
      await shot(page, 'relay-zh-scripts');
      await closeDialog(page);
      await page.getByTestId('config-pending-bar').waitFor();
    });

    await check('the save writes exactly the changed records', async () => {
      await spyWrites(page);
      await page.getByTestId('config-write-pending').click();
      await waitOp(page, 'succeeded');
      const list = await writes(page);
      figures.relaySaveWrites = list.map(([c, v]) => `${hex(c)}:${v.map(hex).join(' ')}`);
      const cmds = [...new Set(list.map(([c]) => c))].sort((a, b) => a - b);
      assert(JSON.stringify(cmds.map(hex)) === JSON.stringify(['32', 'b1', 'b2', 'b3', 'b4']), `commands ${cmds.map(hex)}`);
      // Output 0, output 1 rule 2, analog slot 2 (AV1), input 0, script 1's period (0: switched off).
      const heads = Object.fromEntries(list.map(([c, v]) => [hex(c), v]));
      assert(list.length === 5, `writes ${figures.relaySaveWrites}`);
      assert(heads.b1[0] === 0 && heads.b2[0] === 1 && heads.b2[1] === 2 && heads.b3[0] === 2 && heads.b4[0] === 0, `slots ${figures.relaySaveWrites}`);
      assert(heads['32'][0] === 1 && heads['32'][1] === 0 && heads['32'][2] === 0, `script period ${heads['32']}`);
      await page.waitForFunction(() => document.querySelector('[data-ks-id="terminal.config.pending_changes"]')?.getAttribute('data-state') === 'clean');
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'relay-zh-dark');
    });
    await check('no page errors (relay board)', async () => assert(pageErrors.length === 0, pageErrors.join('\n')));
  } finally {
    await close();
  }
}

// ---------------------------------------------------------------- 12 V board, en
{
  const { page, pageErrors, close } = await open('en-US', 'rtu_haq');
  try {
    await check('12 V board: its 14 pins and no contact row', async () => {
      const ids = await page.locator('[data-testid^="rtu-pin-"]').evaluateAll((els) => els.map((e) => e.dataset.testid.slice(8)));
      figures.haqPins = ids.length;
      assert(ids.length === 14 && !ids.some((id) => /_nc$/.test(id)), ids.join(','));
      await settle(page);
      await shot(page, 'haq-en-light');
    });

    await check('12 V board: an output edit writes that output only', async () => {
      await page.getByTestId('rtu-group-rt_2').click();
      const title = await page.getByTestId('rtu-detail-dialog').locator('.text-subtitle1').innerText();
      assert(title.includes('Voltage output 2'), title);
      await page.getByTestId('rtu-relay-enabled').click();
      await closeDialog(page);
      await spyWrites(page);
      await page.getByTestId('config-write-pending').click();
      await waitOp(page, 'succeeded');
      const list = await writes(page);
      figures.haqSaveWrites = list.map(([c, v]) => `${hex(c)}:${v.map(hex).join(' ')}`);
      assert(list.length === 1 && list[0][0] === 0xb1, JSON.stringify(figures.haqSaveWrites));
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'haq-en-dark');
    });
    await check('no page errors (12 V board)', async () => assert(pageErrors.length === 0, pageErrors.join('\n')));
  } finally {
    await close();
  }
}

// ---------------------------------------------------------------- classic layout, relay board, zh
{
  const { page, pageErrors, base, close } = await openEmulated('zh-CN', 'rtu_hek');
  try {
    await check('classic layout: the RTU block opens the RTU logic editor', async () => {
      await page.goto(`${base}/home`);
      await page.evaluate(() => sessionStorage.setItem('__classic', '1'));
      await page.goto(`${base}/home`);
      await page.waitForURL('**/desktop/serial-config');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="classic-port"] option').length >= 2);
      await page.getByTestId('classic-port').selectOption('/dev/pts/7');
      await page.getByTestId('classic-connect-toggle').click();
      await page.getByTestId('classic-rtu-block').waitFor({ timeout: 20000 });
      await page.getByTestId('classic-rtu-logic').click();
      await page.getByTestId('rtu-logic-dialog').waitFor();
      await page.getByTestId('rtu-advanced-panel').waitFor();
      await settle(page);
      await shot(page, 'classic-zh-logic');
      await page.getByTestId('rtu-logic-close').click();
      await page.getByTestId('rtu-logic-dialog').waitFor({ state: 'hidden' });
    });
    await check('no page errors (classic layout)', async () => assert(pageErrors.length === 0, pageErrors.join('\n')));
  } finally {
    await close();
  }
}

finish(figures);
