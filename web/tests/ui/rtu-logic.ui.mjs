// UI check of the RTU logic editor in Debian's chromium: opened from the
// configuration page of an emulated RTU, palette limits, the 12 V board's
// palette, the parameter dialog, the IR preview and copying the source.
// Run: node web/tests/ui/rtu-logic.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, finish, settle } from './harness.mjs';
import { enterConfigPage, openEmulated } from './emulatedIpc.mjs';

const shotsDir = process.env.RTU_SHOTS_DIR || artifacts;
fs.mkdirSync(shotsDir, { recursive: true });
const figures = {};
const shot = (page, name) => page.screenshot({ path: path.join(shotsDir, `rtu-logic-${name}.png`) });
const themeDark = (page, on) =>
  page.evaluate((dark) => {
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
    document.body.classList.toggle('body--dark', dark);
    window.dispatchEvent(new Event('app-theme-change'));
  }, on);

async function openEditor(locale, profile) {
  const app = await openEmulated(locale, profile);
  const { page, base } = app;
  await enterConfigPage(page, base);
  await page.getByTestId('config-rtu-generator').click();
  await page.getByTestId('rtu-advanced-panel').waitFor();
  await settle(page);
  return app;
}

const nodes = (page) => page.getByTestId('rtu-flow-node');
const nodeById = (page, id) => page.locator(`[data-testid="rtu-flow-node"][data-node-id="${id}"]`);
const lastNodeId = async (page) => (await nodes(page).evaluateAll((els) => els.map((e) => e.dataset.nodeId))).at(-1);

/** The canvas does not follow new nodes; pan it with the wheel, as a user does, until the node is in view. */
async function reveal(page, nodeId) {
  const panel = await page.getByTestId('rtu-advanced-panel').boundingBox();
  for (let i = 0; i < 20; i++) {
    const box = await nodeById(page, nodeId).boundingBox();
    const dx = box.x + box.width + 60 > panel.x + panel.width ? box.x + box.width + 120 - (panel.x + panel.width) : box.x < panel.x + 20 ? box.x - panel.x - 120 : 0;
    const dy = box.y + box.height + 60 > panel.y + panel.height ? box.y + box.height + 120 - (panel.y + panel.height) : box.y < panel.y + 60 ? box.y - panel.y - 120 : 0;
    if (!dx && !dy) return;
    await page.mouse.move(panel.x + panel.width / 2, panel.y + panel.height / 2);
    await page.mouse.wheel(dx, dy);
    await page.waitForTimeout(80);
  }
}

/** Closes the palette with a click on an empty corner of the canvas (outside the dialog the page's mask takes the click). */
async function closePalette(page) {
  const panel = await page.getByTestId('rtu-advanced-panel').boundingBox();
  await page.mouse.click(panel.x + 12, panel.y + 12);
  await page.getByTestId('rtu-palette').waitFor({ state: 'detached' });
}

async function openPalette(page, nodeId, how = 'pointer') {
  await reveal(page, nodeId);
  const add = nodeById(page, nodeId).getByTestId('rtu-node-add');
  const button = await add.boundingBox();
  if (how === 'keyboard') {
    await add.focus();
    await page.keyboard.press('Enter');
  } else await add.click();
  await page.getByTestId('rtu-palette').waitFor();
  // It opens beside the "+" that opened it (moved in only where the window ends).
  const box = await page.getByTestId('rtu-palette').boundingBox();
  const view = page.viewportSize();
  const cx = button.x + button.width / 2;
  const cy = button.y + button.height / 2;
  const wantX = cx + 16 + 280 > view.width ? view.width - 296 : cx + 16;
  const wantY = cy - 20 + 400 > view.height ? view.height - 416 : cy - 20;
  assert(Math.abs(box.x - wantX) <= 2 && Math.abs(box.y - Math.max(0, wantY)) <= 2, `palette at ${box.x},${box.y}, "+" at ${cx},${cy}`);
}

async function paletteEntries(page) {
  return page.getByTestId('rtu-palette-entry').evaluateAll((els) => els.map((e) => [Number(e.dataset.nodeType), e.dataset.disabled === 'true']));
}

// The editor ignores opening its parameter dialog within 400 ms of its last
// opening or closing (so a double click cannot open it twice); a pick made
// that soon would be lost, so the next one waits the lock out.
const PARAM_DIALOG_LOCK_MS = 400;
let paramDialogClosedAt = 0;
async function waitOutParamLock(page) {
  const left = paramDialogClosedAt + PARAM_DIALOG_LOCK_MS + 30 - Date.now();
  if (left > 0) await page.waitForTimeout(left);
}
async function paramDialogHidden(page) {
  await page.getByTestId('rtu-param-dialog').waitFor({ state: 'hidden' });
  paramDialogClosedAt = Date.now();
}

/** Adds a node of a type under a node through the palette and the parameter dialog. */
async function addThrough(page, parentId, type, edit) {
  await openPalette(page, parentId);
  await waitOutParamLock(page);
  await page.locator(`[data-testid="rtu-palette-entry"][data-node-type="${type}"]`).click();
  await page.getByTestId('rtu-param-dialog').waitFor();
  if (edit) await edit(page);
  // The dialog is still sliding in; its button takes the click where it stands.
  await page.getByTestId('rtu-param-confirm').dispatchEvent('click');
  await paramDialogHidden(page);
  await settle(page);
  return lastNodeId(page);
}

const T = { timer: 0, ai1: 1, ai2: 2, av1: 5, av2: 6, di1: 9, di2: 10, di3: 11, uart1rx: 13, relay1state: 18, relay3state: 20, relay1: 24, relay2: 25, relay3: 26, uart1tx: 28, lorawan: 32, script: 33, delay: 34, printf: 35 };

// ------------------------------------------------------------- full board, zh
{
  const { page, pageErrors, close } = await openEditor('zh-CN', 'rtu_hek');
  try {
    await check('a new flow shows the head alone; its palette offers triggers of the board', async () => {
      assert((await nodes(page).count()) === 1, 'only the head');
      // From the keyboard too, the palette opens at its "+", not at the window's corner.
      await openPalette(page, 'head_node', 'keyboard');
      await closePalette(page);
      await openPalette(page, 'head_node');
      assert((await page.getByTestId('rtu-palette').getAttribute('data-mode')) === 'trigger', 'trigger mode');
      const types = (await paletteEntries(page)).map(([t]) => t);
      assert(JSON.stringify(types) === JSON.stringify([0, 1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 17, 18, 19, 20, 21]), `full board triggers ${types}`);
      await shot(page, 'palette-zh-light');
      await page.getByTestId('rtu-palette-search').fill('数字');
      const found = (await paletteEntries(page)).map(([t]) => t);
      assert(JSON.stringify(found) === JSON.stringify([9, 10, 11, 12]), `search ${found}`);
      await closePalette(page);
      await page.getByTestId('rtu-palette').waitFor({ state: 'hidden' });
    });

    let di = '';
    await check('after a Digital Input 1 chain, its entry shows "Added" while the timer stays available', async () => {
      di = await addThrough(page, 'head_node', T.di1);
      await openPalette(page, 'head_node');
      const entries = new Map(await paletteEntries(page));
      assert(entries.get(T.di1) === true && entries.get(T.timer) === false, 'DI1 disabled, timer open');
      const badge = await page.locator(`[data-testid="rtu-palette-entry"][data-node-type="${T.di1}"]`).innerText();
      assert(badge.includes('已添加'), `badge ${badge}`);
      await closePalette(page);
      await settle(page);
    });

    await check('a chain takes 8 actions, then its add button disappears; handles follow successors', async () => {
      let last = di;
      const t0 = Date.now();
      for (let i = 0; i < 8; i++) last = await addThrough(page, last, i === 0 ? T.relay1 : T.delay);
      figures.addEightActionsMs = Date.now() - t0;
      assert((await nodeById(page, last).getByTestId('rtu-node-add').count()) === 0, 'no add button at 8 actions');
      assert((await nodeById(page, di).getByTestId('rtu-node-add').count()) === 0, 'a node with a successor has no add button');
      assert((await nodeById(page, last).locator('.vue-flow__handle-right').count()) === 0, 'last action has no right handle');
      assert((await nodeById(page, di).locator('.vue-flow__handle-right').count()) === 1, 'trigger keeps its right handle');
    });

    await check('parameter dialog: fields follow their rules; a pulse relay shows length and execution', async () => {
      const relay = (await nodes(page).evaluateAll((els) => els.filter((e) => e.dataset.nodeType === '24').map((e) => e.dataset.nodeId)))[0];
      await reveal(page, relay);
      await waitOutParamLock(page);
      await nodeById(page, relay).dblclick();
      const dialog = page.getByTestId('rtu-param-dialog');
      await dialog.waitFor();
      assert((await dialog.locator('[data-field="action.pulse_ms"]').count()) === 0, 'no pulse length for On');
      await dialog.getByTestId('rtu-param-action.action').click();
      await page.locator('.card-select__option').filter({ hasText: '脉冲' }).click();
      await dialog.locator('[data-field="action.pulse_ms"]').waitFor();
      await shot(page, 'params-zh-light');
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'params-zh-dark');
      await themeDark(page, false);
      await page.getByTestId('rtu-param-confirm').click();
      await paramDialogHidden(page);
      await settle(page);
    });

    await check('IR preview: status, C source and copy through the native clipboard', async () => {
      await page.evaluate(() => {
        const ipc = window.__BELVARIN_IPC__;
        const invoke = ipc.invoke.bind(ipc);
        window.__copied = [];
        ipc.invoke = (cmd, args) => {
          if (cmd === 'plugin:clipboard-manager|write_text') window.__copied.push(args.text);
          return invoke(cmd, args);
        };
      });
      const button = page.getByTestId('rtu-ir-preview-open');
      assert((await button.getAttribute('data-errors')) === 'false', 'no errors');
      await button.click();
      await page.getByTestId('rtu-ir-preview').waitFor();
      const status = await page.getByTestId('rtu-ir-status').innerText();
      assert(status.includes('当前链路可编译为语义 IR 和 C 代码'), `status ${status}`);
      const code = await page.getByTestId('rtu-ir-code').innerText();
      assert(code.startsWith('#include "user_task.h"') && code.includes('.edge = RTU_TRIGGER_EDGE_CHANGE,') && code.includes('task_sleep(500U);'), 'code');
      const semantic = JSON.parse(await page.getByTestId('rtu-ir-semantic').innerText());
      assert(semantic.chains[0].trigger.kind === 'state' && semantic.chains[0].ops.length === 8, 'semantic IR');
      await page.getByTestId('rtu-ir-copy').click();
      await page.locator('.q-notification').filter({ hasText: '已复制' }).first().waitFor();
      const copied = await page.evaluate(() => window.__copied);
      assert(copied.length === 1 && copied[0].endsWith('}\n') && copied[0].trimEnd() === code.trimEnd(), 'copied the source');
      await shot(page, 'preview-zh-light');
      await page.getByTestId('rtu-ir-close').click();
      await settle(page);
    });

    await check('errors withhold the code: a UART receive chain; copy then does nothing', async () => {
      await addThrough(page, 'head_node', T.uart1rx);
      const button = page.getByTestId('rtu-ir-preview-open');
      assert((await button.getAttribute('data-errors')) === 'true', 'errors flagged');
      assert((await page.getByTestId('rtu-ir-badge').innerText()).trim() === '1', 'badge 1');
      await button.click();
      await page.getByTestId('rtu-ir-preview').waitFor();
      const issues = await page.getByTestId('rtu-ir-issue').allInnerTexts();
      assert(issues.length === 1 && issues[0].includes('当前代码生成器暂不支持触发源 uart_rx。') && issues[0].includes('链路 2'), `issues ${issues}`);
      assert((await page.getByTestId('rtu-ir-code').innerText()) === '', 'no code');
      assert(await page.getByTestId('rtu-ir-copy').isDisabled(), 'copy disabled');
      await shot(page, 'preview-errors-zh-light');
      await page.getByTestId('rtu-ir-close').click();
      await settle(page);
      await shot(page, 'canvas-zh-light');
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'canvas-zh-dark');
      await themeDark(page, false);
    });

    await check('deleting a chain\'s trigger removes its actions; the flow survives closing the editor', async () => {
      const uart = (await nodes(page).evaluateAll((els) => els.filter((e) => e.dataset.nodeType === '13').map((e) => e.dataset.nodeId)))[0];
      await reveal(page, uart);
      await nodeById(page, uart).getByTestId('rtu-node-delete').click();
      await settle(page);
      const before = await nodes(page).count();
      assert(before === 10, `head + DI chain of 9, got ${before}`);
      await page.getByTestId('rtu-logic-close').click();
      await page.getByTestId('rtu-logic-dialog').waitFor({ state: 'hidden' });
      await page.getByTestId('config-rtu-generator').click();
      await page.getByTestId('rtu-advanced-panel').waitFor();
      await settle(page);
      assert((await nodes(page).count()) === before, 'same flow after reopening');
    });

    await check('the head takes 32 chains, then its add button disappears', async () => {
      const t0 = Date.now();
      while ((await nodes(page).evaluateAll((els) => els.filter((e) => e.dataset.nodeRole === 'trigger').length)) < 32) {
        await addThrough(page, 'head_node', T.timer);
      }
      figures.fill32ChainsMs = Date.now() - t0;
      assert((await nodeById(page, 'head_node').getByTestId('rtu-node-add').count()) === 0, 'no add button on the head');
      const t1 = Date.now();
      await page.getByTestId('rtu-ir-preview-open').click();
      await page.getByTestId('rtu-ir-preview').waitFor();
      figures.previewOpenAt32ChainsMs = Date.now() - t1;
      const code = await page.getByTestId('rtu-ir-code').innerText();
      assert(code.includes('poll_trigger_chain_32(now_ms);'), '32 chains generated');
      await page.getByTestId('rtu-ir-close').click();
    });
    assert(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  } finally {
    await close();
  }
}

// ------------------------------------------------------------- 12 V board, en
{
  const { page, pageErrors, close } = await openEditor('en-US', 'rtu_haq');
  try {
    await check('12 V board: AI 1, AV 1, DI 1-2 and relay 1-2 only', async () => {
      await openPalette(page, 'head_node');
      const types = (await paletteEntries(page)).map(([t]) => t);
      assert(JSON.stringify(types) === JSON.stringify([0, 1, 5, 9, 10, 13, 14, 17, 18, 19]), `12 V triggers ${types}`);
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'palette-en-dark');
      await themeDark(page, false);
      await closePalette(page);
      await settle(page);
      const timer = await addThrough(page, 'head_node', T.timer);
      await openPalette(page, timer);
      const actions = (await paletteEntries(page)).map(([t]) => t);
      assert(actions.includes(T.relay1) && actions.includes(T.relay2) && !actions.includes(T.relay3), `12 V actions ${actions}`);
      await closePalette(page);
      await settle(page);
    });

    await check('12 V board: template fields offer Current 1 and Voltage 1 only', async () => {
      const timer = await lastNodeId(page);
      await openPalette(page, timer);
      await waitOutParamLock(page);
      await page.locator(`[data-testid="rtu-palette-entry"][data-node-type="${T.lorawan}"]`).click();
      const dialog = page.getByTestId('rtu-param-dialog');
      await dialog.waitFor();
      await dialog.getByTestId('rtu-param-action.payload_mode').click();
      await page.locator('.card-select__option').filter({ hasText: 'Template' }).click();
      await dialog.getByTestId('rtu-template-add').click();
      await dialog.getByTestId('rtu-template-source').click();
      const options = await page.locator('.card-select__option').allInnerTexts();
      assert(JSON.stringify(options.map((o) => o.trim())) === JSON.stringify(['Fixed bytes', 'Current 1', 'Voltage 1', 'Relay states']), `sources ${options}`);
      await page.locator('.card-select__option').filter({ hasText: 'Current 1' }).click();
      await settle(page);
      await shot(page, 'params-template-en-light');
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'params-template-en-dark');
      await themeDark(page, false);
      await page.getByTestId('rtu-param-confirm').click();
      await paramDialogHidden(page);
      await settle(page);
      await page.getByTestId('rtu-ir-preview-open').click();
      await page.getByTestId('rtu-ir-preview').waitFor();
      const code = await page.getByTestId('rtu-ir-code').innerText();
      assert(code.includes('if (!api->ai_get_ua(1U, &sample))'), 'template builder in the code');
      await shot(page, 'preview-en-light');
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'preview-en-dark');
      await page.getByTestId('rtu-ir-close').click();
      await settle(page);
      await shot(page, 'canvas-en-dark');
      await themeDark(page, false);
      await shot(page, 'canvas-en-light');
    });
    assert(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  } finally {
    await close();
  }
}

// ------------------------------------------- a refusal in each language, full board
{
  const { page, pageErrors, close } = await openEditor('en-US', 'rtu_hek');
  // Switches the language as the title bar's menu does, with the editor open.
  const setLanguage = (code) =>
    page.evaluate((c) => {
      const host = [...document.querySelectorAll('*')].find((el) => el.__vue_app__);
      host.__vue_app__.config.globalProperties.$i18n.locale = c;
      document.documentElement.setAttribute('lang', c);
    }, code);
  try {
    await check('a threshold float cannot hold is refused, in en, zh and cht; no code is generated', async () => {
      const ai = await addThrough(page, 'head_node', T.ai1);
      await addThrough(page, ai, T.delay);
      // Beyond what the dialog's input takes: a flow can still carry it (an older or a hand-made one).
      await page.evaluate((id) => {
        const host = [...document.querySelectorAll('*')].find((el) => el.__vue_app__);
        const store = host.__vue_app__.config.globalProperties.$pinia._s.get('rtu-flow');
        const node = store.nodes.find((n) => n.id === id);
        node.data.params = { ...node.data.params, trigger: { ...node.data.params.trigger, threshold1: 1e300 } };
      }, ai);
      await page.getByTestId('rtu-ir-preview-open').click();
      await page.getByTestId('rtu-ir-preview').waitFor();
      assert((await page.getByTestId('rtu-ir-code').innerText()) === '', 'no code');
      const expected = {
        en: 'Chain 1: the threshold 1 value 1e+300 is outside the range of the C type float.',
        zh: '链路 1 的阈值 1 数值 1e+300 超出 C 类型 float 的范围。',
        cht: '鏈路 1 的閾值 1 數值 1e+300 超出 C 型別 float 的範圍。',
      };
      for (const [code, text] of Object.entries(expected)) {
        await setLanguage(code);
        await settle(page);
        const shown = await page.getByTestId('rtu-ir-issue-text').allInnerTexts();
        assert(shown.length === 1 && shown[0] === text, `${code}: ${shown}`);
        await shot(page, `refusal-${code}-light`);
      }
      await themeDark(page, true);
      await settle(page);
      await shot(page, 'refusal-cht-dark');
      await themeDark(page, false);
      await page.getByTestId('rtu-ir-close').click();
    });
    assert(pageErrors.length === 0, `page errors: ${pageErrors.join('; ')}`);
  } finally {
    await close();
  }
}

finish(figures);
