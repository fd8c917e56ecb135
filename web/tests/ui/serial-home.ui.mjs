// UI check of the home page's serial panel in Debian's chromium, with a fake
// native bridge that lists ports and reports a detected device.
// Run: node web/tests/ui/serial-home.ui.mjs   (after `npm run build` in web/)
import path from 'node:path';
import { artifacts, assert, check, desktopBridge, finish, openApp, settle } from './harness.mjs';
import { describeFailures, measureContrast } from './readability.mjs';
import { setTheme } from './theme.mjs';

// Installed after the desktop bridge: two pseudo-terminals, one of which holds
// a device that auto-detection finds.
function serialPorts() {
  const { answers, commands, emit } = window.__bridge;
  let session = 40;
  Object.assign(answers, {
    get_serial_ports: ['/dev/pts/3', '/dev/pts/7'],
    get_serial_connection_info: { connected: false, port: null, baud: null },
    transport_status: false,
    transport_disconnect: null,
  });
  Object.assign(commands, {
    scan_serial_auto_detect_stream(args) {
      const id = ++session;
      window.__scanStartedAt ??= performance.now();
      // The ports event may come before the command answers, as on the desktop.
      emit('serial_auto_detect_ports', { sessionId: id, ports: ['/dev/pts/3', '/dev/pts/7'] });
      setTimeout(() => {
        if ((args.preferredPorts ?? []).includes('/dev/pts/7')) {
          emit('serial_auto_detect_candidate', {
            sessionId: id, port: '/dev/pts/7', baud: 115200, dataBits: 8, stopBits: 1, parityBits: 0,
            devEui: '0102030405060A0B', deviceType: 1, deviceModel: 'LT-22',
          });
        }
        emit('serial_auto_detect_complete', { sessionId: id, canceled: false });
      }, 400);
      return id;
    },
    cancel_serial_auto_detect() {
      emit('serial_auto_detect_complete', { sessionId: session, canceled: true });
      return null;
    },
  });
}

const { base, page, pageErrors, close } = await openApp({
  locale: 'zh-CN', fakeIpc: [desktopBridge, serialPorts], missingAssets: 'not-found',
});

const home = page.locator('[data-testid="desktop-home"]');
const attr = (name) => home.getAttribute(name);
const marker = (id) => page.locator(`[data-ks-id="${id}"]`).first().getAttribute('data-state');
const figures = {};

try {
  await check('the page root carries its automation markers before and after the status read', async () => {
    await page.goto(`${base}/home`);
    await home.waitFor({ state: 'attached' });
    await page.waitForFunction(() =>
      document.querySelector('[data-testid="desktop-home"]')?.getAttribute('data-korvanstep-startup-gate') === 'ready');
    assert((await attr('data-ks-id')) === 'terminal.home', 'data-ks-id');
    assert((await attr('data-ks-kind')) === 'page', 'data-ks-kind');
    assert((await attr('data-ks-aliases')) === 'ks-page--terminal.home', 'aliases');
    assert((await attr('data-korvanstep-safe-serial-mode')) === 'production', 'mode');
    for (const id of ['terminal.home.ready', 'terminal.home.connection', 'terminal.home.scan.scheduled', 'terminal.home.scan-pending']) {
      assert((await page.locator(`[data-ks-id="${id}"]`).count()) === 1, `${id} missing`);
    }
    assert((await page.getByTestId('ks-observation--terminal.home.connection').getAttribute('data-state')) === 'disconnected', 'connection');
  });

  await check('detection starts by itself and finds the device with its DevEUI and model', async () => {
    const card = page.locator('[data-ks-id="terminal.home.serial.candidate"][data-serial-path="/dev/pts/7"]');
    await card.waitFor({ timeout: 20000 });
    figures.scanStartAfterLoadMs = await page.evaluate(() =>
      Math.round(window.__scanStartedAt - performance.getEntriesByType('navigation')[0].loadEventStart));
    figures.cardAfterLoadMs = await page.evaluate(() =>
      Math.round(performance.now() - performance.getEntriesByType('navigation')[0].loadEventStart));
    const text = await card.innerText();
    assert(text.includes('EUI: 0102030405060A0B'), `card text: ${text}`);
    assert(text.includes('LT-22'), `model missing: ${text}`);
    assert(text.includes('/dev/pts/7') && text.includes('波特率: 115200 / 8N1'), `port line: ${text}`);
    assert(text.includes('去配置'), `configure label: ${text}`);
    const scan = await page.evaluate(() => window.__ipcCalls.find((c) => c.cmd === 'scan_serial_auto_detect_stream').args);
    assert(JSON.stringify(scan.preferredPorts) === JSON.stringify(['/dev/pts/3', '/dev/pts/7']), `scan ports ${JSON.stringify(scan)}`);
    assert(scan.maxConcurrency === 4, 'concurrency');
    const configure = page.locator('[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="/dev/pts/7"]');
    assert((await configure.count()) === 1, 'configure marker');
    await page.waitForFunction(() =>
      document.querySelector('[data-ks-id="terminal.home.scan-pending"]')?.getAttribute('data-state') === 'ready');
    assert((await attr('data-serial-released')) === 'true', 'released');
    assert((await page.getByTestId('serial-transport-disconnected').count()) === 1, 'released marker');
    assert((await marker('terminal.home.ready')) === 'ready', 'ready');
    const title = await page.locator('.panel-title').first().innerText();
    assert(title.includes('已扫描到 1 个设备'), `panel title ${title}`);
    await page.mouse.move(5, 5);
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(artifacts, 'serial-home-found.png') });
  });

  await check('the manual dialog lists the ports with the configured one chosen', async () => {
    await page.locator('.panel-manual').click();
    const dialog = page.getByTestId('serial-manual-dialog');
    await dialog.waitFor();
    const options = await dialog.getByTestId('serial-form-port').locator('option').allInnerTexts();
    assert(JSON.stringify(options) === JSON.stringify(['/dev/pts/3', '/dev/pts/7']), `ports ${options}`);
    assert((await dialog.getByTestId('serial-form-port').inputValue()) === '/dev/pts/7', 'configured port');
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(artifacts, 'serial-home-manual.png') });
    await dialog.locator('.app-panel-close-btn').click();
    await dialog.waitFor({ state: 'detached' });
  });

  await check('refresh runs a loud detection of the ordered ports', async () => {
    const before = await page.evaluate(() => window.__ipcCalls.filter((c) => c.cmd === 'scan_serial_auto_detect_stream').length);
    await page.locator('.panel-refresh').click();
    await page.waitForFunction((n) =>
      window.__ipcCalls.filter((c) => c.cmd === 'scan_serial_auto_detect_stream').length > n, before);
    await page.waitForTimeout(150);
    await page.screenshot({ path: path.join(artifacts, 'serial-home-scanning.png') });
    await page.locator('[data-ks-id="terminal.home.serial.candidate"]').waitFor();
  });

  await check('the assistant panel offers the inline form', async () => {
    await page.locator('.home-module[data-panel="serialAssistant"]').click();
    await page.locator('.assistant-form').waitFor();
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(artifacts, 'serial-home-assistant.png') });
    await page.locator('.home-module[data-panel="serialConfig"]').click();
  });

  await check('dark theme keeps the panel readable', async () => {
    await setTheme(page, 'dark');
    await settle(page);
    await page.screenshot({ path: path.join(artifacts, 'serial-home-dark.png') });
    const { measured, failures, backdrop } = await measureContrast(home);
    assert(backdrop.luminance < 0.2, `the page is not dark: ${backdrop.colour}`);
    // The title, the device card's lines and the panel's buttons at the least.
    assert(measured >= 5, `only ${measured} texts measured`);
    assert(failures.length === 0, describeFailures(failures));
  });

  await check('no uncaught page errors', async () => {
    assert(pageErrors.length === 0, pageErrors.join('; '));
  });
} finally {
  await close();
}

finish(figures);
