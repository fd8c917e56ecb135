// UI check of the private-protocol page in Debian's chromium: the fake native
// bridge's serial port leads to the emulated AT DTU (web/emulator/privateDtu.ts)
// running in the page. Ready, scan, collect, polling, a restart during
// initialisation, and the adapter pulled.
// Run: node web/tests/ui/serial-assistant-private-protocol.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildSync } from 'esbuild';
import { artifacts, assert, check, desktopBridge, finish, openApp, settle } from './harness.mjs';
import { describeFailures, measureContrast } from './readability.mjs';
import { setTheme } from './theme.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const shots = process.env.BELVARIN_SHOTS_DIR || artifacts;
fs.mkdirSync(shots, { recursive: true });

// The emulator writes its lines through Buffer; the page gets a small stand-in (dtuPort).
const dtuBundle =
  buildSync({
    entryPoints: [path.resolve(here, '../../emulator/privateDtu.ts')],
    bundle: true,
    format: 'iife',
    globalName: 'PrivateDtuEmu',
    platform: 'browser',
    write: false,
  }).outputFiles[0].text + '\nwindow.PrivateDtuEmu = PrivateDtuEmu;';

// Installed after the desktop bridge.
function dtuPort() {
  const { answers, commands, emit } = window.__bridge;
  window.Buffer ??= { from: (text) => Uint8Array.from(text, (c) => c.charCodeAt(0)) };
  const hexOf = (bytes) => Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join('');
  const link = { connected: false, dtu: null, exclusive: 0 };
  window.__link = link;
  window.__calls = [];
  window.__dtu = () => {
    if (!link.dtu) {
      link.dtu = new window.PrivateDtuEmu.EmulatedPrivateDtu([1, 2, 3]);
      link.dtu.radioDelayMs = 30;
      link.dtu.nodes.get(3).silentItems.add('UART');
      link.dtu.connect((bytes) => {
        if (link.connected) emit('transport_rx', { source: 0, hex: hexOf(bytes) });
        if (link.connected) emit('transport_data', { source: 0, direction: 'rx', hex: hexOf(bytes), segments: [], time_ms: Date.now(), id: 0, time_diff_ms: null });
      });
    }
    return link.dtu;
  };
  window.__unplug = () => {
    link.connected = false;
    emit('transport_status', { connected: false, source: 0 });
  };
  answers.get_serial_ports = ['/dev/pts/7'];
  Object.assign(commands, {
    get_serial_connection_info: () => ({ connected: false, port: null, baud: null }),
    transport_status: () => link.connected,
    transport_connect(args) {
      window.__calls.push(['connect', args.config]);
      if (sessionStorage.getItem('__refuse') === '1') return Promise.reject(new Error('cannot open /dev/pts/7'));
      window.__dtu();
      link.connected = true;
      setTimeout(() => emit('transport_status', { connected: true, source: 0 }), 0);
      return null;
    },
    transport_disconnect() {
      window.__calls.push(['disconnect']);
      link.connected = false;
      return null;
    },
    transport_send(args) {
      if (!link.connected) return Promise.reject(new Error('port closed'));
      window.__dtu().receive(Uint8Array.from(String(args.data), (c) => c.charCodeAt(0)));
      return null;
    },
    scan_serial_auto_detect_stream: () => 1,
    cancel_serial_auto_detect: () => {
      window.__calls.push(['cancel-detect']);
      return null;
    },
  });
}

const { base, page, context, pageErrors, close } = await openApp({ locale: 'zh-CN', fakeIpc: [desktopBridge, dtuPort] });
await context.addInitScript(dtuBundle);
const figures = {};
const shot = (name) => page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });
const route = `${base}/desktop/private-protocol?port=%2Fdev%2Fpts%2F7&baud=9600&dataBits=8&stopBits=1&parityBits=0&devEui=&deviceType=&deviceModel=QELT-DTU`;
const phase = () => page.getByTestId('pp-phase').innerText();
const waitPhase = (text, timeout = 15000) =>
  page.waitForFunction((t) => document.querySelector('[data-testid="pp-phase"]')?.textContent?.trim() === t, text, { timeout });

try {
  await check('the page connects at 115200 8N1, initialises the master and scans its nodes', async () => {
    await page.goto(route);
    await waitPhase('设备已就绪');
    const connect = await page.evaluate(() => window.__calls.find((c) => c[0] === 'connect')[1]);
    assert(JSON.stringify(connect.serial) === '{"port":"/dev/pts/7","baud":115200,"data_bits":8,"stop_bits":1,"parity_bits":0}', JSON.stringify(connect));
    const subtitle = await page.getByTestId('pp-subtitle').innerText();
    assert(subtitle.includes('/dev/pts/7 · 115200 8N1'), subtitle);
    await page.getByTestId('pp-row-3').waitFor();
    const row3 = await page.getByTestId('pp-row-3').innerText();
    assert(row3.includes('UART:NO_RESPONSE'), row3);
    const row1 = await page.getByTestId('pp-row-1').innerText();
    assert(row1.includes('在线') && row1.includes('9600 / 8N1') && row1.includes('1000 ms / AUTO'), row1);
    assert((await page.getByTestId('pp-node-caption').innerText()).startsWith('3 / 16 · '), 'caption');
    assert((await page.getByTestId('pp-node-4').innerText()).includes('离线'), 'node 4 missing');
    assert((await page.getByTestId('pp-selected').innerText()).endsWith('0007'), 'selection');
    await page.waitForTimeout(300);
    await shot('private-protocol-ready-zh-light');
  });

  await check('collect once fills the latest data of each node', async () => {
    await page.getByTestId('pp-collect').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="pp-row-2"]')?.textContent?.includes('11 字节'));
    const tx = await page.getByTestId('pp-transaction').innerText();
    assert(tx.includes('事务成功') && tx.includes('0007'), tx);
  });

  await check('polling at the least interval runs every 500 ms until stopped', async () => {
    // a collection takes its radio time, then the next one waits the interval
    await page.evaluate(() => (window.__link.dtu.radioDelayMs = 5));
    await page.getByTestId('pp-interval').fill('100');
    const count = () => page.evaluate(() => window.__link.dtu.received.filter((l) => l.startsWith('AT+SEND=')).length);
    const before = await count();
    const t0 = Date.now();
    await page.getByTestId('pp-poll').click();
    const start = before;
    // Three polls seen: they keep coming, and never faster than every 500 ms
    // (the third cannot arrive before two intervals have passed).
    let polled = 0;
    while ((polled = (await count()) - start) < 3 && Date.now() - t0 < 30000) await page.waitForTimeout(50);
    const elapsed = Date.now() - t0;
    figures.msForThreePolls = elapsed;
    assert(polled >= 3, `polls ${polled} in ${elapsed} ms`);
    assert(elapsed >= 950, `three polls in ${elapsed} ms`);
    assert((await page.getByTestId('pp-interval').inputValue()) === '500', 'bounded interval');
    await shot('private-protocol-polling-zh-light');
    await page.getByTestId('pp-poll').click();
  });

  await check('a restart during initialisation three times ends it with the restart message', async () => {
    await page.evaluate(() => {
      window.__link.dtu.faults.restartOnInfo = 3;
    });
    await page.getByTestId('pp-disconnect').click();
    await page.getByTestId('pp-reconnect').click();
    await waitPhase('初始化失败');
    const banner = await page.getByTestId('pp-error').innerText();
    assert(banner.includes('设备返回了无效的协议数据'), banner);
    assert((await page.getByTestId('pp-disconnect').count()) === 1, 'port stays open');
    await page.getByText('连接失败').first().waitFor();
  });

  await check('one restart while initialising is survived', async () => {
    await page.evaluate(() => {
      window.__link.dtu.faults.restartOnInfo = 1;
    });
    await page.getByTestId('pp-disconnect').click();
    await page.getByTestId('pp-reconnect').click();
    await waitPhase('设备已就绪');
    // The device spent its one restart: the ready page came after it, not around it.
    assert((await page.evaluate(() => window.__link.dtu.faults.restartOnInfo)) === 0, 'the device never restarted');
  });

  await check('pulling the adapter while polling stops it and says the link is gone', async () => {
    await page.getByTestId('pp-poll').click();
    await page.waitForTimeout(700);
    await page.evaluate(() => window.__unplug());
    await waitPhase('未连接');
    const banner = await page.getByTestId('pp-error').innerText();
    assert(banner.includes('串口连接已断开'), banner);
    assert((await page.getByTestId('pp-reconnect').count()) === 1, 'reconnect offered');
    const log = await page.getByTestId('pp-log').innerText();
    assert(log.includes('serial disconnected'), 'log line');
    await shot('private-protocol-unplugged-zh-light');
  });

  await check('leaving the page closes the port and gives it back', async () => {
    await page.getByTestId('pp-reconnect').click();
    await waitPhase('设备已就绪');
    await page.getByTestId('pp-back').click();
    await page.waitForURL(/\/home/);
    const last = await page.evaluate(() => window.__calls.at(-1));
    assert(last[0] === 'disconnect', JSON.stringify(last));
  });

  await check('without a candidate the page says so and offers reconnect', async () => {
    await page.goto(`${base}/desktop/private-protocol`);
    await page.getByText('缺少有效的私有协议串口信息').first().waitFor();
    await page.getByTestId('pp-reconnect').click();
    await page.getByText('连接失败: 缺少有效的私有协议串口信息').first().waitFor();
  });

  await check('English and dark: the page reads in English, and in dark every text stays readable in both languages', async () => {
    const readable = async (where) => {
      const { measured, failures, backdrop } = await measureContrast(page.locator('#app.theme'));
      assert(backdrop.luminance < 0.2, `${where}: the page is not dark: ${backdrop.colour}`);
      assert(measured >= 10, `${where}: only ${measured} texts measured`);
      assert(failures.length === 0, `${where}: ${describeFailures(failures)}`);
    };
    await page.evaluate(() => localStorage.setItem('app_lang', 'en'));
    await page.goto(route);
    await waitPhase('Device ready');
    await page.getByTestId('pp-collect').click();
    await page.waitForTimeout(600);
    await shot('private-protocol-ready-en-light');
    await setTheme(page, 'dark');
    try {
      await settle(page);
      await shot('private-protocol-ready-en-dark');
      await readable('en');
      await page.evaluate(() => localStorage.setItem('app_lang', 'zh'));
      await page.reload();
      await waitPhase('设备已就绪');
      await settle(page);
      await shot('private-protocol-ready-zh-dark');
      await readable('zh');
    } finally {
      await setTheme(page, 'light');
    }
  });

  await check('no uncaught page errors', async () => {
    assert(pageErrors.length === 0, pageErrors.join('; '));
  });
} finally {
  await close();
}

finish(figures);
