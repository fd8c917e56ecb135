// UI check of the data views above the configuration form, in Debian's chromium,
// against emulated devices running in the page: a smoke detector's alarm report
// mapped byte by byte, the 12 V RTU board's status packet in the packet preview
// (heartbeat, then an analog event), a temperature-humidity sensor's live values,
// and the heartbeat badge counting down after a LoRaWAN transmit notice.
// Run: node web/tests/ui/data-views.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, finish, settle } from './harness.mjs';
import { enterConfigPage, openEmulated } from './emulatedIpc.mjs';
import { themeDark } from './theme.mjs';

const figures = {};
const shotDir = process.env.BELVARIN_SHOTS ?? artifacts;
fs.mkdirSync(shotDir, { recursive: true });
const shot = (page, name) => page.locator('.device-data-view').screenshot({ path: path.join(shotDir, `data-views-${name}.png`) });
const pageShot = (page, name) => page.screenshot({ path: path.join(shotDir, `data-views-${name}-page.png`) });

async function open(locale, profile) {
  const app = await openEmulated(locale, profile);
  const { page, base } = app;
  await enterConfigPage(page, base);
  await page.locator('.device-data-view').waitFor();
  return app;
}

// The device sends on its own; the bytes come from the emulator's tables.
const pushStatus = (page, table) =>
  page.evaluate((name) => new window.BelvarinEmu.LiveFeed(window.__device()).pushStatus(window.BelvarinEmu[name]), table);

/** Every shown item as "key|value", and the view's hex line and byte total. */
const readView = (page) =>
  page.evaluate(() => {
    const root = document.querySelector('.device-data-view');
    return {
      testId: root?.dataset.testid ?? '',
      items: [...root.querySelectorAll('[data-testid="live-item"]')].map((el) => `${el.dataset.key}|${el.querySelector('[data-testid="live-value"]').textContent.trim()}`),
      tones: Object.fromEntries(
        [...root.querySelectorAll('[data-testid="live-item"]')].map((el) => [el.dataset.key, el.querySelector('.is-warn') ? 'warn' : el.querySelector('.is-ok') ? 'ok' : '']),
      ),
      hex: root.querySelector('[data-testid="live-hex"]')?.textContent.trim() ?? '',
      total: root.querySelector('[data-testid="live-total"]')?.textContent.trim() ?? '',
      empty: root.querySelector('[data-testid="live-empty"]')?.textContent.trim() ?? '',
      badge: root.querySelector('[data-testid="live-badge"]')?.textContent.trim() ?? '',
    };
  });
const waitItem = (page, entry) =>
  page.waitForFunction(
    (want) => [...document.querySelectorAll('.device-data-view [data-testid="live-item"]')].some((el) => `${el.dataset.key}|${el.querySelector('[data-testid="live-value"]').textContent.trim()}` === want),
    entry,
  );

// ---------------------------------------------------------------- smoke detector
for (const [locale, lang, texts] of [
  ['zh-CN', 'zh', { event: '事件包', alarm: '报警！', empty: '尚未收到心跳 / 上报数据。' }],
  ['en-US', 'en', { event: 'Event', alarm: 'Alarm!', empty: 'No heartbeat / report payload received yet.' }],
]) {
  const { page, pageErrors, close } = await open(locale, 'smoke');
  try {
    // A sensor type shows its own panel; the smoke detector's is one status tile.
    await check(`smoke (${lang}): an alarm report turns the sensor panel's status tile to the alarm`, async () => {
      await page.locator('.device-data-view.sensor-panel').waitFor({ state: 'attached', timeout: 20000 }).catch(async (e) => {
        throw new Error(`${e.message}; ${await page.evaluate(() => (document.querySelector('.device-data-view')?.outerHTML ?? 'no view').slice(0, 600))}`);
      });
      await pushStatus(page, 'SMOKE_ALARM_PUSH');
      await page.waitForFunction(
        (alarm) => (document.querySelector('.device-data-view [data-testid="sensor-status-value"]')?.textContent ?? '').includes(alarm),
        texts.alarm.replace(/[!！]$/, ''),
        { timeout: 15000 },
      ).catch(async (e) => {
        const shown = await page.evaluate(() => document.querySelector('.device-data-view')?.innerText);
        throw new Error(`${e.message}; view: ${shown}`);
      });
      const tile = await page.evaluate(() => ({
        value: document.querySelector('[data-testid="sensor-status-value"]')?.textContent.trim(),
        tone: document.querySelector('[data-testid="sensor-status-tile"]')?.dataset.tone,
        badge: document.querySelector('.device-data-view [data-testid="sensor-panel-badge"]')?.textContent.trim(),
      }));
      figures[`smoke_${lang}`] = tile;
      assert(tile.value === texts.alarm && tile.tone === 'warn', JSON.stringify(tile));
      // Before any transmit notice the badge counts the age of the report just received.
      assert(/^\d+s$/.test(tile.badge ?? ''), `badge ${tile.badge}`);
      await settle(page);
      await shot(page, `smoke-${lang}-light`);
      await themeDark(page, true);
      await settle(page);
      await shot(page, `smoke-${lang}-dark`);
      await pageShot(page, `smoke-${lang}-dark`);
      await themeDark(page, false);
    });

    await check(`smoke (${lang}): a transmit notice starts the countdown to the next heartbeat`, async () => {
      const badge = '.device-data-view [data-testid="sensor-panel-badge"]';
      await page.evaluate(() => window.__device().notifyUplink(2, 9, false, 30000));
      await page.waitForFunction((sel) => /^(29|30)s$/.test(document.querySelector(sel)?.textContent.trim() ?? ''), badge);
      figures[`smoke_badge_${lang}`] = await page.locator(badge).innerText();
      await page.evaluate(() => window.__device().notifyUplink(2, 9, false, 0xffffffff));
      const off = lang === 'zh' ? '关闭' : 'Off';
      await page.waitForFunction(([sel, want]) => document.querySelector(sel)?.textContent.trim() === want, [badge, off]);
    });
    await check(`no page errors (smoke, ${lang})`, async () => assert(pageErrors.length === 0, pageErrors.join('\n')));
  } finally {
    await close();
  }
}

// ---------------------------------------------------------------- 12 V RTU board
for (const [locale, lang, texts] of [
  ['zh-CN', 'zh', { heartbeat: '周期包', event: '事件包', none: '无', high: '超过上限', closed: '闭合', open: '断开', on: '有输出', off: '无输出' }],
  ['en-US', 'en', { heartbeat: 'Heartbeat', event: 'Event', none: 'None', high: 'Above Upper Limit', closed: 'Closed', open: 'Open', on: 'Output On', off: 'No Output' }],
]) {
  const { page, pageErrors, close } = await open(locale, 'rtu_haq');
  try {
    await check(`12 V RTU (${lang}): the heartbeat packet reads byte by byte, 18 bytes`, async () => {
      await pushStatus(page, 'RTU_12V_HEARTBEAT');
      await waitItem(page, 'current1|4.000 mA');
      const view = await readView(page);
      figures[`rtu_${lang}`] = view;
      assert(view.testId === 'data-view-rtu-packet', view.testId);
      const want = [
        'devType|RTU HAQ', `packetType|${texts.heartbeat}`, `ai1Event|${texts.none}`, 'current1|4.000 mA', `av1Event|${texts.none}`, 'voltage1|5.000 V',
        `di1Event|${texts.none}`, `di1|${texts.closed}`, `di2Event|${texts.none}`, `di2|${texts.open}`,
        `relay1Event|${texts.none}`, `relay1|${texts.on}`, `relay2Event|${texts.none}`, `relay2|${texts.off}`, 'innerVoltage|12.00 V',
      ];
      assert(JSON.stringify(view.items) === JSON.stringify(want), JSON.stringify(view.items));
      assert(view.total === '18B' && view.hex === '13 00 00 0F A0 00 13 88 00 01 00 00 00 01 00 00 04 B0', `${view.total} ${view.hex}`);
      await settle(page);
      await shot(page, `rtu12v-${lang}-light`);
      await themeDark(page, true);
      await settle(page);
      await shot(page, `rtu12v-${lang}-dark`);
      await themeDark(page, false);
    });

    await check(`12 V RTU (${lang}): an analog event report replaces it`, async () => {
      await pushStatus(page, 'RTU_12V_AI1_HIGH_EVENT');
      await waitItem(page, 'current1|20.500 mA');
      const view = await readView(page);
      assert(view.items.includes(`packetType|${texts.event}`) && view.items.includes(`ai1Event|${texts.high}`), JSON.stringify(view.items));
    });

    await check(`12 V RTU (${lang}): the event panel's board reads the same live packet`, async () => {
      await page.getByTestId('config-tab-app').click();
      await page.getByTestId('rtu-board').waitFor();
      // The board picture shows live readings only from a status packet it was handed.
      const live = await page.locator('[data-testid^="rtu-live-"]').allInnerTexts();
      figures[`rtu_board_live_${lang}`] = live;
      assert(live.length > 0, 'no live reading on the board');
    });
    await check(`no page errors (12 V RTU, ${lang})`, async () => assert(pageErrors.length === 0, pageErrors.join('\n')));
  } finally {
    await close();
  }
}

// ---------------------------------------------------------------- temperature-humidity sensor
for (const [locale, lang] of [['zh-CN', 'zh'], ['en-US', 'en']]) {
  const { page, pageErrors, close } = await open(locale, 'sht3x');
  try {
    await check(`temperature-humidity (${lang}): live values with two decimals and units`, async () => {
      const readSensor = () => page.evaluate(() =>
        [...document.querySelectorAll('.device-data-view [data-key]')].map((el) =>
          `${el.dataset.key}|${[...el.querySelectorAll('[data-testid="sensor-value-text"], .sp-value__unit, .sp-small__unit')].map((x) => x.textContent.trim()).join(' ')}`));
      const waitSensor = (want) => page.waitForFunction((w) =>
        [...document.querySelectorAll('.device-data-view [data-key]')].some((el) =>
          `${el.dataset.key}|${[...el.querySelectorAll('[data-testid="sensor-value-text"], .sp-value__unit, .sp-small__unit')].map((x) => x.textContent.trim()).join(' ')}` === w), want, { timeout: 15000 })
        .catch(async (e) => { throw new Error(`${e.message}; shown ${JSON.stringify(await readSensor())}`); });
      await page.locator('.device-data-view.sensor-panel').waitFor({ state: 'attached', timeout: 20000 });
      await waitSensor('temp|25 °C');
      const first = await readSensor();
      figures[`sht3x_read_${lang}`] = first;
      assert(JSON.stringify(first) === JSON.stringify(['temp|25 °C', 'humi|60 %']), JSON.stringify(first));
      // Beyond the device's upper temperature limit (45 °C) and below its lower humidity limit (40 %).
      await page.evaluate(() => new window.BelvarinEmu.LiveFeed(window.__device()).pushSensorValues([47.125, 38.5]));
      await waitSensor('temp|47.13 °C');
      await waitSensor('humi|38.50 %');
      figures[`sht3x_live_${lang}`] = await readSensor();
      await settle(page);
      await shot(page, `sht3x-${lang}-light`);
      await themeDark(page, true);
      await settle(page);
      await shot(page, `sht3x-${lang}-dark`);
      await pageShot(page, `sht3x-${lang}-dark`);
    });
    await check(`no page errors (temperature-humidity, ${lang})`, async () => assert(pageErrors.length === 0, pageErrors.join('\n')));
  } finally {
    await close();
  }
}

finish(figures);
