// UI check of the six Modbus tool pages in Debian's chromium with a fake
// native bridge that plays both slaves and answers the client requests.
// Run: node web/tests/ui/modbus-tools.ui.mjs   (after `npm run build` in web/)
// Screenshots (light and dark, zh and en) go to the artifacts folder; each is
// checked for its theme, its language and the contrast of its texts.
import path from 'node:path';
import { artifacts, assert, check, desktopBridge, finish, openApp } from './harness.mjs';
import { describeFailures, measureContrast } from './readability.mjs';

// Installed after the desktop bridge.
function modbusSlaves() {
  const { commands, emit } = window.__bridge;
  const stores = { tcp: new Map(), rtu: new Map() };
  // The slaves outlive a page: their state survives the page loads of a run.
  const running = JSON.parse(localStorage.getItem('fake_modbus_running') ?? '{"tcp":false,"rtu":false}');
  const keep = () => localStorage.setItem('fake_modbus_running', JSON.stringify(running));
  const snapshot = (store) =>
    [...store.entries()].map(([k, value]) => {
      const [reg_type, address] = k.split(':');
      return { reg_type, address: Number(address), value };
    });
  const set = (store, { regType, address, value }) => {
    const bit = regType === 'Coil' || regType === 'DiscreteInput';
    store.set(`${regType}:${address}`, bit ? (value ? 1 : 0) : value);
    return null;
  };
  Object.assign(commands, {
    get_serial_ports: () => ['/dev/ttyUSB0', '/dev/ttyUSB1'],
    start_modbus_server: () => {
      if (running.tcp) throw 'Server is already running';
      running.tcp = true;
      keep();
      return null;
    },
    stop_modbus_server: () => {
      if (!running.tcp) throw 'Server is not running';
      running.tcp = false;
      keep();
      return null;
    },
    start_modbus_rtu_server: () => {
      if (running.rtu) throw 'RTU Server is already running';
      running.rtu = true;
      keep();
      return null;
    },
    stop_modbus_rtu_server: () => {
      if (!running.rtu) throw 'RTU Server is not running';
      running.rtu = false;
      keep();
      return null;
    },
    get_modbus_server_data: () => snapshot(stores.tcp),
    get_modbus_rtu_server_data: () => snapshot(stores.rtu),
    set_modbus_server_data: (a) => set(stores.tcp, a),
    set_modbus_rtu_server_data: (a) => set(stores.rtu, a),
    modbus_client_request: ({ req }) => {
      if (req.function_code === 3) {
        const data = [];
        for (let i = 0; i < req.quantity; i++) data.push(stores.tcp.get(`HoldingRegister:${req.address + i}`) ?? 0);
        return { success: true, data, error: null };
      }
      if (req.function_code === 4) return { success: false, data: null, error: 'Modbus Exception: IllegalDataAddress' };
      return { success: true, data: null, error: null };
    },
    modbus_rtu_client_request: ({ req }) => {
      throw `Failed to open port ${req.port}: Device or resource busy: the port is already in use`;
    },
  });
  // A master writing the TCP slave: the store changes, then the update event.
  window.__clientWrites = (address, value) => {
    stores.tcp.set(`HoldingRegister:${address}`, value);
    emit('modbus-server-update', { payload: null });
  };
}

const figures = {};
const PAGES = ['modbus-tcp-server', 'modbus-rtu-server', 'modbus-tcp-client', 'modbus-rtu-client', 'modbus-rtu', 'modbus-tcp'];

// Each page in each theme: photographed, and held to what the photographs are
// for: the stored theme applied, the page in the language, every text readable.
async function shots(page, base, lang) {
  const problems = [];
  for (const theme of ['light', 'dark']) {
    // The stored theme is applied at start, as the app applies a user's choice.
    if (!page.url().startsWith(base)) await page.goto(`${base}/desktop/toolbox/modbus-tcp`);
    await page.evaluate((t) => localStorage.setItem('app_theme', t), theme);
    for (const p of PAGES) {
      await page.goto(`${base}/desktop/toolbox/${p}`);
      const tool = page.locator('.mb-tool');
      await tool.waitFor();
      await page.waitForTimeout(250);
      await page.screenshot({ path: path.join(artifacts, `modbus-${p}-${lang}-${theme}.png`) });
      const where = `${p} ${theme}`;
      const dark = await page.evaluate(() => document.body.classList.contains('body--dark'));
      if (dark !== (theme === 'dark')) problems.push(`${where}: the UI kit is ${dark ? 'dark' : 'light'}`);
      const han = /\p{Script=Han}/u.test(await tool.innerText());
      if (han !== (lang === 'zh')) problems.push(`${where}: ${han ? 'Chinese' : 'no Chinese'} on the page`);
      const { measured, failures, backdrop } = await measureContrast(tool);
      if (theme === 'dark' ? backdrop.luminance >= 0.2 : backdrop.luminance <= 0.5) problems.push(`${where}: backdrop ${backdrop.colour}`);
      if (measured < 5) problems.push(`${where}: only ${measured} texts measured`);
      if (failures.length) problems.push(`${where}: ${describeFailures(failures)}`);
    }
  }
  assert(problems.length === 0, problems.join('\n'));
}

for (const [locale, lang] of [['en-US', 'en'], ['zh-CN', 'zh']]) {
  const { base, page, pageErrors, close } = await openApp({ locale, fakeIpc: [desktopBridge, modbusSlaves] });
  const toast = (text) => page.locator('.q-notification', { hasText: text }).first().waitFor();
  // Quasar hands a field's attributes to its native input.
  const field = (name) => page.locator(`input[data-field="${name}"], textarea[data-field="${name}"]`);
  try {
    if (lang === 'en') {
      await check('TCP slave page: start, preset, and a master write refreshes the table', async () => {
        await page.goto(`${base}/desktop/toolbox/modbus-tcp-server`);
        await page.locator('[data-action="start"]').click();
        await page.locator('[data-field="status"]', { hasText: 'Running' }).waitFor();
        assert((await page.locator('.status-indicator--active').count()) === 1, 'indicator not active');
        await field('preset-address').fill('40');
        await field('preset-address').blur();
        await field('preset-value').fill('1234');
        await field('preset-value').blur();
        await page.locator('[data-action="apply"]').click();
        await page.waitForFunction(() => window.__ipcCalls.some((c) => c.cmd === 'set_modbus_server_data'));
        assert((await field('preset-address').inputValue()) === '41', 'address did not step');
        await page.evaluate(() => window.__clientWrites(7, 999));
        await page.locator('.mb-reg-row[data-address="7"]').waitFor();
        const rows = await page.locator('.mb-reg-row').allInnerTexts();
        await page.screenshot({ path: path.join(artifacts, 'modbus-tcp-server-serving-en.png') });
        assert(rows[0].includes('Add: 7') && rows[1].includes('Add: 40'), `rows ${rows}`);
        await page.locator('[data-action="stop"]').click();
        await page.locator('[data-field="status"]', { hasText: 'Stopped' }).waitFor();
      });

      await check('a slave page made while its server runs offers its stop', async () => {
        await page.goto(`${base}/desktop/toolbox/modbus-rtu-server`);
        await page.locator('[data-action="start"]').click();
        await page.locator('[data-action="stop"]').waitFor();
        await page.goto(`${base}/desktop/toolbox/modbus-tcp`);
        await page.goto(`${base}/desktop/toolbox/modbus-rtu-server`);
        await page.locator('[data-action="start"]').click();
        await page.locator('[data-action="stop"]').waitFor();
        await toast('RTU Server is already running');
        await page.locator('[data-action="stop"]').click();
        await page.locator('[data-action="start"]').waitFor();
      });

      await check('generators reproduce the reference frames', async () => {
        await page.goto(`${base}/desktop/toolbox/modbus-rtu`);
        const preview = field('preview');
        assert((await preview.inputValue()) === '01 03 00 00 00 01 84 0a', `rtu preview ${await preview.inputValue()}`);
        await field('data').fill('000A');
        await field('data').blur();
        await page.locator('[data-action="generate"]').click();
        await page.locator('.mb-history-item', { hasText: '01 03 00 00 00 0A C5 CD' }).waitFor();
        await field('data').fill('123');
        await field('data').blur();
        assert((await field('data').inputValue()) === '000A', 'odd digits kept');
        await page.goto(`${base}/desktop/toolbox/modbus-tcp`);
        await page.locator('[data-action="generate"]').click();
        await page.locator('.mb-history-item', { hasText: '00 01 00 00 00 06 01 03 00 00 00 01' }).waitFor();
        await page.screenshot({ path: path.join(artifacts, 'modbus-tcp-generated-en.png') });
        assert((await page.locator('.mb-hint').innerText()) === 'TxID(2B) + ProtoID=0000 + Len(2B) + UnitID(1B) + FC+Reg+Data', 'hint');
      });

      await check('client pages log requests, answers and refusals', async () => {
        await page.goto(`${base}/desktop/toolbox/modbus-tcp-client`);
        await page.evaluate(() => window.__clientWrites(0, 321));
        await page.locator('[data-action="send"]').click();
        await page.locator('.mb-log-line--res', { hasText: 'RX Data: [321]' }).waitFor();
        assert((await page.locator('.mb-log-line--req').innerText()).includes('TX FC3 Addr:0 Qty:1'), 'req line');
        await page.screenshot({ path: path.join(artifacts, 'modbus-tcp-client-answered-en.png') });
        await page.goto(`${base}/desktop/toolbox/modbus-rtu-client`);
        await page.locator('[data-action="send"]').click();
        await page.locator('.mb-log-line--err', { hasText: 'ERR Failed to open port /dev/ttyUSB0' }).waitFor();
        await toast('Connection error');
        await page.screenshot({ path: path.join(artifacts, 'modbus-rtu-client-refused-en.png') });
        figures.rtuClientLogColour = await page.locator('.mb-log-line--err').evaluate((e) => getComputedStyle(e).color);
      });
    }

    await check(`every tool page in ${lang}, light and dark: the stored theme applies and every text is readable`, async () =>
      shots(page, base, lang));

    await check(`no uncaught page errors (${lang})`, async () => {
      assert(pageErrors.length === 0, pageErrors.join('; '));
    });
  } finally {
    await close();
  }
}
finish(figures);
