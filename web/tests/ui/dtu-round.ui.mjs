// UI check of the DTU round editor on the configuration page, in Debian's
// chromium: the real session, engine and page against the emulated DTU of
// protocol 7 running in the page. Edits go through the panel, the save through
// the page; the emulator says what reached the device and in which order.
// Run: node web/tests/ui/dtu-round.ui.mjs   (after `npm run build` in web/)
import path from 'node:path';
import vm from 'node:vm';
import { artifacts, assert, check, finish, settle } from './harness.mjs';
import { enterConfigPage, openEmulated } from './emulatedIpc.mjs';

const figures = {};
const shotDir = process.env.BELVARIN_SHOTS ?? artifacts;
const shot = (page, name) => page.screenshot({ path: path.join(shotDir, `dtu-round-${name}.png`) });
const received = (page) => page.evaluate(() => window.__device().received().map((r) => ({ cmd: r.cmd, data: r.data })));
const committed = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__device().dtuRound.committed)));
const waitOp = (page, result, timeout = 20000) =>
  page.waitForFunction((want) => document.querySelector('[data-testid="ks-state--terminal.config.operation"]')?.dataset.result === want, result, { timeout });
const marker = (page) => page.locator('[data-ks-id="terminal.config.pending_changes"]').getAttribute('data-state');
const themeDark = (page, on) =>
  page.evaluate((dark) => {
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
    document.body.classList.toggle('body--dark', dark);
    window.dispatchEvent(new Event('app-theme-change'));
  }, on);

// Records the DTU keeps its plan in, by command code.
const TASK = 0x3a;
const FIELD = 0x3b;
const CONTROL = 0x39;
const writesOf = (list) => list.filter((r) => [TASK, FIELD, CONTROL].includes(r.cmd)).map((r) => r.cmd);

async function open(locale) {
  const app = await openEmulated(locale, 'dtu_round');
  const { page, base } = app;
  await enterConfigPage(page, base);
  await page.getByTestId('config-tab-app').click();
  await page.getByTestId('dtu-round-panel').waitFor();
  return app;
}

for (const [locale, lang] of [['zh-CN', 'zh'], ['en-US', 'en']]) {
  const { page, pageErrors, close } = await open(locale);
  try {
    if (lang === 'zh') {
      await check('a combined plan edited in the panel is saved as tasks, fields, then control, and read back', async () => {
        await page.getByTestId('dtu-mode').getByText('合并采集').click();
        await page.getByTestId('dtu-add-task').click();
        await page.getByTestId('dtu-task-1').waitFor();
        const count = page.getByTestId('dtu-task-1-count');
        await count.click();
        await count.fill('6');
        await count.blur();
        // The new task's one item was all of it, so all six are selected now; drop 2, then Shift-extend back.
        await page.getByTestId('register-grid-1').waitFor();
        await page.waitForFunction(() => document.querySelectorAll('[data-testid^="register-1-"][aria-pressed="true"]').length === 6);
        for (const offset of [2, 3, 5]) await page.getByTestId(`register-1-${offset}`).click();
        await page.waitForFunction(() => document.querySelectorAll('[data-testid^="register-1-"][aria-pressed="true"]').length === 3);
        await page.getByTestId('register-1-3').click({ modifiers: ['Shift'] });
        const pressed = await page.locator('[data-testid^="register-1-"][aria-pressed="true"]').evaluateAll((els) => els.map((e) => e.dataset.testid.split('-').pop()));
        assert(JSON.stringify(pressed) === '["0","1","3","4","5"]', `selected ${pressed}`);
        await page.getByTestId('dtu-add-task').click();
        await page.getByTestId('dtu-task-2').waitFor();
        await page.getByTestId('packet-fragment-0').waitFor();
        figures.exampleHex = await page.getByTestId('packet-fragment-0').locator('code').allInnerTexts();
        assert((await marker(page)) === 'dirty', 'pending');
        await settle(page);
        await shot(page, 'zh-light-edited');

        const before = (await received(page)).length;
        await page.getByTestId('config-write-pending').click();
        await waitOp(page, 'succeeded');
        const after = (await received(page)).slice(before);
        figures.saveWrites = writesOf(after).map((c) => c.toString(16));
        assert(JSON.stringify(writesOf(after)) === JSON.stringify([TASK, TASK, FIELD, FIELD, FIELD, CONTROL]), `writes ${figures.saveWrites}`);
        const lastWrite = after.findLastIndex((r) => r.cmd === CONTROL);
        const readBack = after.slice(lastWrite + 1).filter((r) => r.cmd === 0x02 && r.data[0] >= 0x39 && r.data[0] <= 0x3b).map((r) => r.data[0]);
        figures.readBack = readBack.map((c) => c.toString(16));
        assert(readBack.includes(CONTROL) && readBack.includes(TASK) && readBack.includes(FIELD), `read back ${figures.readBack}`);
        const plan = await committed(page);
        figures.committed = plan;
        assert(plan.mode === 1 && plan.tasks.length === 2 && plan.tasks[0].count === 6, `plan ${JSON.stringify(plan)}`);
        assert(JSON.stringify(plan.fields.map((f) => [f.task_id, f.offset, f.count])) === '[[1,0,2],[1,3,3],[2,0,1]]', `fields ${JSON.stringify(plan.fields)}`);
        await page.waitForFunction(() => document.querySelector('[data-ks-id="terminal.config.pending_changes"]')?.getAttribute('data-state') === 'clean');
      });

      await check('the generated decoder, run apart from the app, decodes the example the panel shows', async () => {
        await page.getByTestId('dtu-decoder-open').click();
        const code = await page.getByTestId('dtu-decoder-code').inputValue();
        const shown = JSON.parse(await page.getByTestId('dtu-decoder-result').inputValue());
        const fragments = await page.locator('[data-testid^="packet-fragment-"]').evaluateAll((els) =>
          els.map((el) => [...el.querySelectorAll('code')].map((c) => c.textContent).join(' ')));
        const context = vm.createContext({ input: fragments.map((bytes) => ({ fPort: 33, bytes })) });
        const decoded = JSON.parse(vm.runInContext(`${code}\nJSON.stringify(decodeUplinkPackets(input))`, context));
        figures.decoded = decoded;
        assert(JSON.stringify(decoded) === JSON.stringify(shown), `node ${JSON.stringify(decoded)} app ${JSON.stringify(shown)}`);
        assert(decoded.complete === true && JSON.stringify(Object.keys(decoded.data)) === '["#1","#2"]', 'both tasks decoded');
        await settle(page);
        await shot(page, 'zh-light-decoder');
        await page.keyboard.press('Escape');
      });

      await check('a mode-only change writes only the control record', async () => {
        const before = (await received(page)).length;
        await page.getByTestId('dtu-mode').getByText('独立采集').click();
        await page.getByTestId('config-write-pending').click();
        await waitOp(page, 'succeeded');
        const writes = writesOf((await received(page)).slice(before));
        figures.modeOnlyWrites = writes.map((c) => c.toString(16));
        assert(JSON.stringify(writes) === JSON.stringify([CONTROL]), `writes ${figures.modeOnlyWrites}`);
        assert((await committed(page)).mode === 0, 'independent now');
        await page.getByTestId('dtu-mode').getByText('合并采集').click();
        await settle(page);
      });

      await check('growing the report past 100 items is refused with the warning and changes nothing', async () => {
        const pressed = () => page.locator('[data-testid^="register-"][aria-pressed="true"]').count();
        const setCount = async (id, value) => {
          const count = page.getByTestId(`dtu-task-${id}-count`);
          await count.click();
          await count.fill(String(value));
          await count.blur();
        };
        const warned = async () => {
          await page.locator('.app-toast--warning', { hasText: '100' }).last().waitFor({ timeout: 15000 });
          await settle(page);
        };
        for (const id of [3, 4]) {
          await page.getByTestId('dtu-add-task').click();
          await page.getByTestId(`dtu-task-${id}`).waitFor();
        }
        // A fully selected task keeps everything selected as it grows: 5 + 32 + 32 + 1 = 70 items.
        for (const id of [2, 3]) {
          await setCount(id, 32);
          await page.waitForFunction((k) => document.querySelectorAll(`[data-testid^="register-${k}-"][aria-pressed="true"]`).length === 32, id);
        }
        assert((await pressed()) === 70, `items ${await pressed()}`);
        // Task 4 growing to 32 would select 101 items: refused, its count stays.
        await setCount(4, 32);
        await warned();
        assert((await page.getByTestId('dtu-task-4-count').inputValue()) === '1', 'count kept');
        // With its item cleared and one item of task 1 dropped it may grow; selecting all of it reaches exactly 100.
        await page.getByTestId('bulk-registers-4').click();
        await page.getByTestId('register-1-0').click();
        await setCount(4, 32);
        await page.waitForFunction(() => document.querySelector('[data-testid="dtu-task-4-count"]')?.value === '32');
        await page.getByTestId('bulk-registers-4').click();
        await page.waitForFunction(() => document.querySelectorAll('[data-testid^="register-"][aria-pressed="true"]').length === 100);
        // The 101st item is refused.
        await page.getByTestId('register-1-0').click();
        await warned();
        figures.itemsAtLimit = await pressed();
        assert(figures.itemsAtLimit === 100, `items ${figures.itemsAtLimit}`);
        await shot(page, 'zh-light-limit');
      });

      await themeDark(page, true);
      await settle(page);
      await shot(page, 'zh-dark');
    } else {
      await check('english texts and the locked plan before a combined mode', async () => {
        assert((await page.getByTestId('dtu-mode').innerText()).includes('Combined'), 'mode labels');
        await page.getByTestId('dtu-mode').getByText('Combined').click();
        await page.getByTestId('dtu-add-task').click();
        await page.getByTestId('packet-fragment-0').waitFor();
        // A fraction in a whole-number cell becomes the number the save writes, and the warning names the cell.
        const count = page.getByTestId('dtu-task-1-count');
        await count.click();
        await count.fill('2.5');
        await count.blur();
        await page.locator('.app-toast--warning', { hasText: '#1 ' }).last().waitFor({ timeout: 15000 });
        const toast = await page.locator('.app-toast--warning', { hasText: '#1 ' }).last().innerText();
        assert(toast.includes('whole numbers') && toast.includes('2.5 changed to 3'), `notice ${toast}`);
        assert((await count.inputValue()) === '3', `count ${await count.inputValue()}`);
        await page.waitForFunction(() => document.querySelectorAll('[data-testid^="register-1-"]').length === 3);
        await settle(page);
        await shot(page, 'en-light');
        await themeDark(page, true);
        await settle(page);
        await shot(page, 'en-dark');
      });
    }
    await check(`no page errors (${lang})`, async () => assert(pageErrors.length === 0, pageErrors.join('\n')));
  } finally {
    await close();
  }
}

finish(figures);
