// UI check of the Bluetooth LE side in Debian's chromium: a fake native bridge
// whose Bluetooth scan reports a fixed set of advertisers and whose Bluetooth
// link leads to the emulated device running in the page (notifications cut at
// 20 bytes), so the real store, session, engine and pages drive it.
// Run: node web/tests/ui/bluetooth.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, desktopBridge, finish, openApp } from './harness.mjs';
import { emulatorBundle } from './emulatedIpc.mjs';

const SHOTS = process.env.BELVARIN_SHOTS_DIR || artifacts;
fs.mkdirSync(SHOTS, { recursive: true });
const figures = {};

// Installed after the desktop bridge.
function bluetoothLink() {
  const { answers, commands, emit } = window.__bridge;
  const toHex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();
  const advertisers = [
    { name: 'Sensor [2]', id: 'C8:47:8C:00:00:01', address: 'C8:47:8C:00:00:01', rssi: -75, services: [] },
    { name: 'K-GATEWAY', id: 'C8:47:8C:00:00:02', address: '00:00:00:00:00:00', rssi: -95, services: [] },
    { name: 'K-HAQ-PA-1A2B3C4D', id: 'C8:47:8C:00:00:03', address: 'C8:47:8C:00:00:03', rssi: -85, services: [] },
    { name: 'Room [K-VAK-1A2B3C4D]', id: 'C8:47:8C:00:00:04', address: 'C8:47:8C:00:00:04', rssi: -66, services: [] },
    { name: 'K-VAK-00112233AABBCCDD', id: 'C8:47:8C:01:2A:F0', address: 'C8:47:8C:01:2A:F0', rssi: -58, services: ['0000FFE0-0000-1000-8000-00805F9B34FB'] },
  ];
  const link = { connected: false, id: null, device: null, dataId: 0 };
  window.__link = link;
  window.__device = () => {
    if (!link.device) {
      link.device = new window.BelvarinEmu.EmulatedDevice(sessionStorage.getItem('__profile') ?? 'sht3x');
      link.device.connect((bytes) => {
        if (!link.connected) return;
        for (let i = 0; i < bytes.length; i += 20) {
          emit('transport_rx', { source: 1, hex: toHex(bytes.slice(i, i + 20)) });
          emit('transport_data', { source: 1, hex: toHex(bytes.slice(i, i + 20)), direction: 'rx', segments: [], time_ms: Date.now(), id: ++link.dataId, time_diff_ms: null });
        }
      });
    }
    return link.device;
  };
  window.__dropLink = () => {
    link.connected = false;
    emit('transport_status', { connected: false, source: 1 });
    emit('bluetooth_disconnect', null);
  };
  Object.assign(answers, {
    get_serial_ports: [],
    get_serial_connection_info: { connected: false, port: null, baud: null },
    transport_status: false,
    stop_bluetooth_scan: null,
    scan_serial_auto_detect_stream: 1,
  });
  // Configuration files, answered from an in-page file table.
  window.__files = {};
  window.__nextOpen = null;
  Object.assign(commands, {
    'plugin:haptics|impact_feedback': () => Promise.reject(new Error('no haptics')),
    'plugin:dialog|save': (args) => '/home/engineer/' + args.options.defaultPath,
    'plugin:dialog|open': () => window.__nextOpen,
    'plugin:fs|read_text_file'(args) {
      const text = window.__files[args.path];
      if (text === undefined) throw new Error('no such file');
      return Array.from(new TextEncoder().encode(text));
    },
    'plugin:fs|write_text_file'(args) {
      const bytes = Uint8Array.from(atob(args.body), (c) => c.charCodeAt(0));
      window.__lastWritten = new TextDecoder().decode(bytes);
      return null;
    },
    scan_bluetooth_stream() {
      setTimeout(() => emit('bluetooth_scan_update', advertisers.slice(0, 3)), 100);
      setTimeout(() => emit('bluetooth_scan_update', advertisers), 300);
      return new Promise((resolve) => setTimeout(() => resolve(advertisers), 900));
    },
    transport_connect(args) {
      const config = args.config ?? {};
      if (config.source !== 1) return Promise.reject(new Error('serial is not part of this check'));
      window.__device();
      return new Promise((resolve) =>
        setTimeout(() => {
          link.connected = true;
          link.id = config.bluetooth?.device_id ?? null;
          resolve(null);
        }, 300),
      );
    },
    transport_disconnect(args) {
      if (args.source === 1 && link.connected) {
        link.connected = false;
        emit('transport_status', { connected: false, source: 1 });
      }
      return null;
    },
    transport_send(args) {
      if (!link.connected || args.source !== 1) return Promise.reject(new Error('传输层未初始化'));
      const hex = String(args.data);
      const bytes = Uint8Array.from(hex.match(/../g).map((h) => parseInt(h, 16)));
      emit('transport_data', { source: 1, hex: toHex(bytes), direction: 'tx', segments: [], time_ms: Date.now(), id: ++link.dataId, time_diff_ms: null });
      window.__device().receive(bytes);
      return null;
    },
  });
  if (sessionStorage.getItem('__dark') === '1') localStorage.setItem('theme', 'dark');
}

const calls = (page, cmd) => page.evaluate((c) => window.__ipcCalls.filter((x) => x.cmd === c).length, cmd);
const wakes = (page) =>
  page.evaluate(() => window.__device().received().filter((r) => r.cmd === 0x02 && r.data.length === 2 && r.data[0] === 0 && r.data[1] === 0).length);
const themeDark = (page, on) =>
  page.evaluate((dark) => {
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
    document.body.classList.toggle('body--dark', dark);
    window.dispatchEvent(new Event('app-theme-change'));
  }, on);
const openMenu = async (page) => {
  await page.getByTestId('ks-action--terminal.config.actions.open').click();
  await page.locator('.cfg-menu').waitFor();
};
const shot = async (page, name) => {
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(SHOTS, `bluetooth-${name}.png`) });
};

async function open(locale, profile = 'sht3x') {
  const app = await openApp({ locale, fakeIpc: [desktopBridge, bluetoothLink], missingAssets: 'not-found' });
  await app.context.addInitScript(emulatorBundle);
  await app.context.addInitScript((p) => sessionStorage.setItem('__profile', p), profile);
  app.page.setDefaultTimeout(10000);
  await app.page.goto(`${app.base}/home`);
  await app.page.locator('.home-module[data-panel="bluetoothConfig"]').click();
  await app.page.getByTestId('bluetooth-home-panel').waitFor();
  return app;
}

for (const [locale, lang] of [['zh-CN', 'zh'], ['en-US', 'en']]) {
  const { page, pageErrors, close } = await open(locale);
  try {
    await check(`${lang}: the home panel scans by itself and lists maker names, best match first`, async () => {
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="bluetooth-candidate"]').length === 4);
      const ids = await page.getByTestId('bluetooth-candidate').evaluateAll((els) => els.map((e) => `${e.dataset.deviceId}:${e.dataset.tier}`));
      assert(
        JSON.stringify(ids) ===
          JSON.stringify(['C8:47:8C:01:2A:F0:0', 'C8:47:8C:00:00:04:1', 'C8:47:8C:00:00:02:3', 'C8:47:8C:00:00:03:3']),
        `order ${ids}`,
      );
      await page.waitForFunction(() => document.querySelector('[data-testid="bluetooth-home-panel"]').dataset.status === 'found');
      assert((await calls(page, 'scan_bluetooth_stream')) === 1, 'one automatic scan');
      await shot(page, `home-${lang}-light`);
      await themeDark(page, true);
      await shot(page, `home-${lang}-dark`);
      await themeDark(page, false);
    });

    await check(`${lang}: the manual-connect dialog scans again and its card lists every device, searchable`, async () => {
      const before = await calls(page, 'scan_bluetooth_stream');
      await page.getByTestId('bluetooth-manual').click();
      await page.getByTestId('bluetooth-manual-dialog').waitFor();
      await page.waitForFunction((n) => window.__ipcCalls.filter((x) => x.cmd === 'scan_bluetooth_stream').length > n, before);
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="bluetooth-card-row"]').length === 5);
      await shot(page, `manual-${lang}-light`);
      await themeDark(page, true);
      await shot(page, `manual-${lang}-dark`);
      await themeDark(page, false);
      await page.getByTestId('bluetooth-card-search').fill('c8:47:8c:01');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="bluetooth-card-row"]').length === 1);
      await page.getByTestId('bluetooth-card-search').fill('zz');
      await page.getByTestId('bluetooth-card-empty').waitFor();
      await shot(page, `manual-${lang}-nomatch`);
      await page.getByTestId('bluetooth-manual-close').click();
      await page.getByTestId('bluetooth-manual-dialog').waitFor({ state: 'detached' });
    });

    if (lang === 'zh') {
      await check('configure connects, hands over and reads the device exactly once', async () => {
        await page.getByTestId('bluetooth-go-config').first().click();
        await page.waitForURL('**/desktop/bluetooth-config');
        await page.waitForFunction(() => document.querySelector('[data-testid="bluetooth-flow-state"]')?.dataset.state === 'connected');
        await page.getByTestId('config-read').waitFor();
        await page.waitForFunction(() => window.__device().received().length > 8, null, { timeout: 20000 });
        await page.waitForFunction(() => !document.querySelector('[data-testid="config-activity-mask"]'), null, { timeout: 20000 });
        await page.waitForTimeout(1500);
        figures.wakesOnEntry = await wakes(page);
        assert(figures.wakesOnEntry === 1, `wakes ${figures.wakesOnEntry}`);
        const connect = await page.evaluate(() => window.__ipcCalls.find((x) => x.cmd === 'transport_connect').args.config);
        assert(connect.source === 1 && connect.bluetooth.device_id === 'C8:47:8C:01:2A:F0' && connect.bluetooth.service_uuid === null, JSON.stringify(connect));
        await shot(page, 'config-zh-light');
        await themeDark(page, true);
        await shot(page, 'config-zh-dark');
        await themeDark(page, false);
      });

      await check('an edit is written to the device and the restart notice follows', async () => {
        await page.getByTestId('config-tab-overview').click();
        const channelStart = page.getByTestId('ks-parameter--lorawan.channel--start');
        await channelStart.click();
        await channelStart.fill('12');
        await channelStart.blur();
        await page.waitForFunction(() => document.querySelector('[data-ks-id="terminal.config.pending_changes"]')?.dataset.state === 'dirty');
        await page.getByTestId('config-write').click();
        await page.locator('.app-toast--restart-required').waitFor({ timeout: 15000 });
        const stored = await page.evaluate(() => window.__device().model.read(0x1b, 0));
        assert(stored?.[0]?.[0] === 12 && stored[0][1] >= 12, `device channels ${JSON.stringify(stored)}`);
        await shot(page, 'config-zh-saved');
        await page.locator('.app-toast__action--later').click();
        await page.locator('.app-toast--restart-required').waitFor({ state: 'detached' });
      });

      await check('the log panel shows the frames as hex and as text, and clears', async () => {
        await openMenu(page);
        await page.getByTestId('config-menu-bluetooth-log').click();
        await page.getByTestId('bluetooth-logs').waitFor();
        const rows = await page.getByTestId('bluetooth-log-row').count();
        assert(rows > 5, `rows ${rows}`);
        const hex = await page.locator('[data-testid="bluetooth-log-row"][data-type="tx"] [data-testid="bluetooth-log-payload"]').first().innerText();
        assert(/^[0-9A-F ]+$/i.test(hex) && /CE ?DE/i.test(hex), `hex ${hex}`);
        await shot(page, 'logs-zh-hex');
        await page.getByTestId('bluetooth-logs-ascii').click();
        const text = await page.locator('[data-testid="bluetooth-log-row"][data-type="tx"] [data-testid="bluetooth-log-payload"]').first().innerText();
        assert(!/^[0-9A-F ]+$/.test(text) && text.length < hex.length, `ascii ${text}`);
        await themeDark(page, true);
        await shot(page, 'logs-zh-ascii-dark');
        await themeDark(page, false);
        // Frames keep coming while the page polls the device: cleared means every row shown before is gone.
        const before = await page.getByTestId('bluetooth-log-row').evaluateAll((els) => els.map((x) => x.innerText));
        await page.getByTestId('bluetooth-logs-clear').click();
        await page.waitForFunction((old) => {
          const now = [...document.querySelectorAll('[data-testid="bluetooth-log-row"]')].map((x) => x.innerText);
          return now.length < old.length && !now.some((row) => old.includes(row));
        }, before, { timeout: 15000 }).catch(async (e) => {
          console.log(await page.locator('[data-testid="bluetooth-log-row"]').evaluateAll((els) => els.slice(0, 8).map((x) => x.innerText)));
          throw e;
        });
        await page.getByTestId('bluetooth-log-close').click();
      });

      await check('the more menu holds the serial assistant, the Bluetooth logs and the configuration transfer', async () => {
        // A failed log check above leaves its panel open; close it so this check stands on its own.
        if (await page.getByTestId('bluetooth-log-close').count()) await page.getByTestId('bluetooth-log-close').click();
        await openMenu(page);
        const items = await page.locator('.cfg-menu .q-item').evaluateAll((els) => els.map((e) => e.dataset.testid));
        assert(JSON.stringify(items) === JSON.stringify([
          'config-menu-read', 'config-menu-terminal', 'config-menu-bluetooth-log', 'config-menu-preview', 'config-menu-device-decoder',
          'config-menu-transfer', 'config-menu-ota', 'ks-action--terminal.restart', 'config-menu-reset',
        ]), `menu ${items}`);
        await shot(page, 'menu-zh-light');
        await page.getByTestId('config-menu-terminal').click();
        await page.getByTestId('config-terminal-overlay').waitFor();
        await shot(page, 'terminal-zh-light');
        await themeDark(page, true);
        await shot(page, 'terminal-zh-dark');
        await themeDark(page, false);
        await page.getByTestId('module-overlay-back').click();
        await page.getByTestId('config-terminal-overlay').waitFor({ state: 'detached' });
        assert((await page.getByTestId('bluetooth-config-page').count()) === 1 && (await page.getByTestId('bluetooth-flow-state').getAttribute('data-state')) === 'connected', 'the link stays under the overlay');
      });

      await check('a configuration file is exported and, imported with a changed spreading factor, written to the device at once', async () => {
        await openMenu(page);
        await page.getByTestId('config-menu-transfer').click();
        await page.getByTestId('config-transfer-dialog').waitFor();
        await shot(page, 'transfer-zh-light');
        await themeDark(page, true);
        await shot(page, 'transfer-zh-dark');
        await themeDark(page, false);
        await page.getByTestId('config-transfer-export').click();
        await page.getByTestId('config-transfer-dialog').waitFor({ state: 'detached' });
        const file = JSON.parse(await page.evaluate(() => window.__lastWritten));
        figures.exportedLorawan = file.config.lorawan;
        assert(file.config.lorawan.channel.start === 12, `exported channel start ${file.config.lorawan.channel?.start}`);
        const sf = file.config.lorawan.sf === 9 ? 10 : 9;
        file.config.lorawan.sf = sf;
        await page.evaluate((text) => {
          window.__files['/home/engineer/in.json'] = text;
          window.__nextOpen = '/home/engineer/in.json';
        }, JSON.stringify(file));
        await openMenu(page);
        await page.getByTestId('config-menu-transfer').click();
        await page.getByTestId('config-transfer-import').click();
        await page.getByTestId('config-transfer-apply').click();
        await page.locator('.app-toast--restart-required').waitFor({ timeout: 15000 });
        figures.importedSf = await page.evaluate(() => window.__device().model.read(0x1c, 0));
        assert(figures.importedSf?.[0]?.[0] === sf, `device sf ${JSON.stringify(figures.importedSf)}`);
        assert((await page.locator('[data-ks-id="terminal.config.pending_changes"]').getAttribute('data-state')) === 'clean', 'working copy left dirty');
        await page.locator('.app-toast__action--later').click();
        await page.locator('.app-toast--restart-required').waitFor({ state: 'detached' });
      });

      await check('a lost link takes the page back home', async () => {
        await page.evaluate(() => window.__dropLink());
        await page.waitForURL(/\/home$/, { timeout: 10000 });
        await page.getByTestId('bluetooth-home-panel').waitFor();
      });
    }

    await check(`${lang}: no page errors`, async () => {
      assert(pageErrors.length === 0, pageErrors.join('; '));
    });
  } finally {
    await close();
  }
}

// An RTU over Bluetooth: its outputs are switched from the board on this page.
{
  const { page, pageErrors, close } = await open('en-US', 'rtu_hek');
  try {
    await check('en: an RTU output switched on the Bluetooth page reaches the device over the Bluetooth link', async () => {
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="bluetooth-candidate"]').length === 4);
      await page.getByTestId('bluetooth-go-config').first().click();
      await page.waitForURL('**/desktop/bluetooth-config');
      await page.waitForFunction(() => window.__device().received().length > 8, null, { timeout: 20000 });
      await page.waitForFunction(() => !document.querySelector('[data-testid="config-activity-mask"]'), null, { timeout: 20000 });
      await page.getByTestId('config-tab-app').click();
      await page.getByTestId('rtu-board').waitFor();
      await shot(page, 'rtu-en-light');
      await themeDark(page, true);
      await shot(page, 'rtu-en-dark');
      await themeDark(page, false);
      const sent = await page.evaluate(() => window.__ipcCalls.filter((x) => x.cmd === 'transport_send').length);
      await page.getByTestId('rtu-menu-1').click();
      await page.getByTestId('rtu-action-1-1').click();
      await page.waitForFunction(() => window.__device().model.get(0xb5, 1)?.[2] === 1, null, { timeout: 10000 });
      const frames = await page.evaluate((n) => window.__ipcCalls.filter((x) => x.cmd === 'transport_send').slice(n).map((x) => [x.args.source, x.args.data]), sent);
      figures.relayFrames = frames;
      assert(frames.some(([source, hex]) => source === 1 && /^CEDEB5/i.test(hex)), `frames ${JSON.stringify(frames)}`);
      assert((await page.locator('.app-toast--error').count()) === 0, 'an error toast was shown');
      await openMenu(page);
      await shot(page, 'menu-en-light');
    });
    await check('en rtu: the payload decoder opens over the page, fixed to the connected device\'s type', async () => {
      await page.getByTestId('config-menu-device-decoder').click();
      const overlay = page.getByTestId('config-decoder-overlay');
      await overlay.waitFor();
      await overlay.locator('[data-testid="decoder-source"][data-key="0x14"]').waitFor();
      assert((await overlay.getByTestId('decoder-device-select').count()) === 0, 'no selector on a fixed type');
      await shot(page, 'decoder-en-light');
      await page.getByTestId('module-overlay-back').click();
      await overlay.waitFor({ state: 'detached' });
    });
    await check('en rtu: no page errors', async () => {
      assert(pageErrors.length === 0, pageErrors.join('; '));
    });
  } finally {
    await close();
  }
}

finish(figures);
