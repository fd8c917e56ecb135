// UI check of the tools hub and the gateway address tool in Debian's chromium
// with a fake native bridge whose gateway query answers as the test plans it.
// Run: node web/tests/ui/gateway-tools.ui.mjs   (after `npm run build` in web/)
// Screenshots go to tests/ui/artifacts and, when BELVARIN_SHOTS names a folder, there too.
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, desktopBridge, finish, openApp } from './harness.mjs';
import { describeFailures, measureContrast } from './readability.mjs';

// Installed after the desktop bridge.
function gatewayConsole() {
  const report = {
    interfaces: [
      { name: 'eth0', kind: 'wired', status: 'up', addresses: ['192.168.1.20'] },
      { name: 'eth1', kind: 'wired', status: 'up', addresses: ['10.0.0.7', '10.0.1.7'] },
      { name: 'ra0', kind: 'wireless', status: 'up', addresses: ['10.10.10.254'] },
      { name: 'wlan0', kind: 'wireless', status: 'down', addresses: [] },
    ],
    memory_total_kib: 250000,
    memory_used_kib: 200000,
    uptime_seconds: 93784,
    load_average: [0.08, 1.5, 2],
    storage: [
      { mount: '/', total_kib: 7340032, used_kib: 2097152 },
      { mount: '/overlay', total_kib: 7340032, used_kib: 2097152 },
      { mount: '/mnt/sd', total_kib: 31457280, used_kib: 29360128 },
      { mount: '/media/usb-stick-with-a-rather-long-volume-label/data', total_kib: 15728640, used_kib: 1048576 },
    ],
    hostname: 'gw-site-7',
    // The console asked for the login and took it, so the page may keep it.
    credentials_verified: true,
  };
  // Each query takes the next plan entry: { delay, error } or { delay } for the report.
  window.__gwPlan = [];
  // A by-id path as Linux names USB adapters: long enough to test the form's width.
  window.__gwStoredPort = '/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0';
  Object.assign(window.__bridge.commands, {
    get_serial_ports: () => ['/dev/ttyUSB0', 'COM3'],
    gateway_address_credentials_load: () => ({ port: window.__gwStoredPort, username: 'admin', password: 'pw' }),
    gateway_address_query: () => {
      const step = window.__gwPlan.shift() ?? { delay: 300 };
      return new Promise((resolve, reject) =>
        setTimeout(() => (step.error ? reject(step.error) : resolve(report)), step.delay));
    },
  });
}

const { base, page, pageErrors, close } = await openApp({ locale: 'en-US', fakeIpc: [desktopBridge, gatewayConsole] });
const shots = process.env.BELVARIN_SHOTS;
if (shots) fs.mkdirSync(shots, { recursive: true });
async function shot(name) {
  await page.waitForTimeout(350);
  await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
  if (shots) fs.copyFileSync(path.join(artifacts, `${name}.png`), path.join(shots, `${name}.png`));
}

const tool = page.getByTestId('gateway-address-tool');
const calls = (cmd) => page.evaluate((c) => window.__ipcCalls.filter((x) => x.cmd === c), cmd);
async function openHub(query, { lang = 'en', theme = 'light' } = {}) {
  if (!page.url().startsWith(base)) await page.goto(`${base}/home`);
  await page.evaluate(([l, t]) => {
    localStorage.setItem('app_lang', l);
    localStorage.setItem('app_theme', t);
  }, [lang, theme]);
  await page.goto(`${base}/desktop/toolbox${query}`);
  await page.getByTestId('tools-hub').waitFor();
}
const activeTool = () => page.locator('.cfg-nav__item.is-active').innerText();
const figures = {};

try {
  await check('the hub lists its twelve tools in order; the query picks one, an unknown key changes nothing', async () => {
    await openHub('');
    const labels = await page.locator('.cfg-nav__label').allInnerTexts();
    assert(
      JSON.stringify(labels.map((s) => s.trim())) ===
        JSON.stringify([
          'Communication Protocol', 'Device Payload Decoder', 'Gateway Load', 'Gateway IP lookup',
          'LoRaWAN Packet Parser', 'Encoding & Checksums', 'Modbus RTU Generator', 'Modbus RTU Client',
          'Modbus RTU Server', 'Modbus TCP Generator', 'Modbus TCP Client', 'Modbus TCP Server',
        ]),
      `labels: ${labels}`,
    );
    assert((await activeTool()).includes('Communication Protocol'), 'default tool');
    await openHub('?tool=codec');
    assert((await activeTool()).includes('Encoding & Checksums'), 'codec by query');
    await page.locator('.tools-head', { hasText: 'Common encoding, decoding, and CRC calculations' }).waitFor();
    await openHub('?tool=nothing');
    assert((await activeTool()).includes('Communication Protocol'), 'unknown key');
    await page.locator('.cfg-nav__item', { hasText: 'Modbus TCP Server' }).click();
    await page.locator('.tools-head', { hasText: 'Start a local Modbus TCP server' }).waitFor();
    assert((await calls('gateway_address_credentials_load')).length === 0, 'gateway tool loaded before it was shown');
  });

  await check('the gateway tool loads the stored login on first showing and queries with it', async () => {
    await page.locator('.cfg-nav__item', { hasText: 'Gateway IP lookup' }).click();
    await tool.waitFor();
    await page.getByTestId('gateway-empty').waitFor();
    assert((await page.getByTestId('gateway-username').inputValue()) === 'admin', 'stored user name');
    assert((await tool.locator('.q-select').innerText()).includes('usb-FTDI'), 'stored port kept');
    const form = await tool.locator('.gw-form').boundingBox();
    const refresh = await page.getByTestId('gateway-refresh').boundingBox();
    assert(refresh.x + refresh.width <= form.x + form.width, 'a long port name pushes the refresh button out');
    await page.evaluate(() => window.__gwPlan.push({ delay: 1500 }));
    const started = Date.now();
    await page.getByTestId('gateway-query').click();
    await page.getByTestId('gateway-querying').waitFor();
    assert(await page.getByTestId('gateway-cancel').isVisible(), 'cancel button while querying');
    assert((await page.getByTestId('gateway-username').getAttribute('readonly')) !== null, 'form locked');
    await shot('gateway-querying-en-light');
    await tool.locator('[data-card="memory"]').waitFor();
    figures.queryToReportMs = Date.now() - started;
    const q = (await calls('gateway_address_query'))[0].args;
    assert(q.credentials.port.startsWith('/dev/serial/by-id/') && q.credentials.username === 'admin' && q.credentials.password === 'pw', 'sent');
    assert(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(q.requestId), q.requestId);
    const saved = await calls('gateway_address_credentials_save');
    assert(saved.length === 1 && saved[0].args.credentials.username === 'admin', 'saved after success');
  });

  await check('the report: address cards, memory, storage without the equal overlay, uptime and load', async () => {
    const wired = await tool.locator('[data-card="wired"]').innerText();
    assert(wired.includes('192.168.1.20') && wired.includes('10.0.1.7') && wired.includes('eth1'), wired);
    const hotspot = await tool.locator('[data-card="hotspot"]').innerText();
    assert(hotspot.includes('10.10.10.254') && hotspot.includes('ra0'), hotspot);
    assert((await tool.locator('[data-card="wifi"]').innerText()).includes('Not detected'), 'wifi');
    assert((await tool.locator('[data-card="memory"]').innerText()).includes('80%'), 'memory percent');
    const disks = await tool.locator('[data-card="storage"]').allInnerTexts();
    assert(disks.length === 3 && disks[0].includes('System storage (/)') && disks[1].includes('Storage (/mnt/sd)'), `${disks}`);
    for (const card of await tool.locator('[data-card="storage"]').all()) {
      const box = await card.boundingBox();
      const percent = await card.locator('.gw-percent').boundingBox();
      assert(percent.x + percent.width <= box.x + box.width, 'a percentage outside its card');
    }
    assert(disks[0].includes('2.0 GiB used / 7.0 GiB total'), disks[0]);
    assert((await page.getByTestId('gateway-uptime').innerText()).includes('1d 2h 3m'), 'uptime');
    assert((await page.getByTestId('gateway-load').innerText()).includes('0.08 / 1.50 / 2.00'), 'load');
    await shot('gateway-result-en-light');
  });

  await check('a failed query shows the translated error with its detail', async () => {
    await page.evaluate(() =>
      window.__gwPlan.push({ delay: 100, error: 'desktop.gatewayAddress.errors.openPort|Permission denied' }));
    await page.getByTestId('gateway-query').click();
    const alert = page.getByTestId('gateway-error');
    await alert.waitFor();
    const text = await alert.innerText();
    assert(text.includes('Unable to open the serial port. Check the connection and serial driver.: Permission denied'), text);
    await shot('gateway-error-en-light');
  });

  await check('switching to another tool during a query cancels it', async () => {
    await page.evaluate(() => window.__gwPlan.push({ delay: 2500 }));
    await page.getByTestId('gateway-query').click();
    await page.getByTestId('gateway-querying').waitFor();
    const id = (await calls('gateway_address_query')).at(-1).args.requestId;
    await page.locator('.cfg-nav__item', { hasText: 'Gateway Load' }).click();
    await page.waitForFunction(() => window.__ipcCalls.some((c) => c.cmd === 'gateway_address_cancel'));
    assert((await calls('gateway_address_cancel')).at(-1).args.requestId === id, 'cancel id');
  });

  for (const [lang, theme] of [['zh', 'dark'], ['en', 'dark'], ['zh', 'light']]) {
    await check(`screens in ${lang} ${theme}: empty, result and error speak the language and every text is readable`, async () => {
      // Each screen photographed and held to its language and theme.
      const judge = async (screen) => {
        const han = /\p{Script=Han}/u.test(await tool.innerText());
        assert(han === (lang === 'zh'), `${screen}: ${han ? 'Chinese' : 'no Chinese'} in ${lang}`);
        const { measured, failures, backdrop } = await measureContrast(page.locator('#app.theme'));
        assert(theme === 'dark' ? backdrop.luminance < 0.2 : backdrop.luminance > 0.5, `${screen}: ${theme} backdrop ${backdrop.colour}`);
        assert(measured >= 10, `${screen}: only ${measured} texts measured`);
        assert(failures.length === 0, `${screen}: ${describeFailures(failures)}`);
      };
      await openHub('?tool=gatewayAddress', { lang, theme });
      await tool.waitFor();
      await page.getByTestId('gateway-empty').waitFor();
      await shot(`gateway-empty-${lang}-${theme}`);
      await judge('empty');
      await page.evaluate(() => window.__gwPlan.push({ delay: 100 }));
      await page.getByTestId('gateway-query').click();
      await tool.locator('[data-card="memory"]').waitFor();
      await shot(`gateway-result-${lang}-${theme}`);
      await judge('result');
      await page.evaluate(() => window.__gwPlan.push({ delay: 100, error: 'desktop.gatewayAddress.errors.loginTimeout' }));
      await page.getByTestId('gateway-query').click();
      await page.getByTestId('gateway-error').waitFor();
      await shot(`gateway-error-${lang}-${theme}`);
      await judge('error');
    });
  }

  await check('no page errors', async () => {
    assert(pageErrors.length === 0, pageErrors.join('\n'));
  });
} finally {
  await close();
}
finish(figures);
