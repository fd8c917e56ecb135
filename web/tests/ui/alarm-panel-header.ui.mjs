// UI check of the sound-and-light alarm panel as the device header shows it
// (not compact): the transmit icon and the heartbeat badge, the grid's columns
// by window width, and what a press hands to its host. A small harness page
// mounts the panel alone with props the check sets. Screenshots in light and
// dark, Chinese and English.
// Run: node web/tests/ui/alarm-panel-header.ui.mjs   (no build needed: Vite serves the sources)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, finish, openSourcePage } from './harness.mjs';
import { describeFailures, measureContrast } from './readability.mjs';

const shotDir = process.env.BELVARIN_SHOTS ?? artifacts;
fs.mkdirSync(shotDir, { recursive: true });

const entry = `
import { createApp, h, reactive } from 'vue';
import { Dark, Quasar } from 'quasar';
import SoundLightAlarmPanel from '@/pages/config/alarm/SoundLightAlarmPanel.vue';

const channel = (source, actual) => ({ source, actual, value: actual });
const props = reactive({
  sensor: { white: channel(0, 0), blue: channel(1, 1), green: channel(0, 0), yellow: channel(0, 0), red: channel(2, 1), buzzer: channel(0, 0) },
  isConnected: true, lastHeartbeatTs: null, nextHeartbeatAt: null, nextHeartbeatStatus: null, lorawanTxNotifyActive: false,
});
const requests = [];
window.__h = { props, requests };
const app = createApp({
  setup: () => () => h('div', { style: 'padding:16px;min-height:100vh;background:var(--bg-theme);color:var(--font-color)' }, [h('div', { style: 'max-width:760px' }, [
    h(SoundLightAlarmPanel, { ...props, onRelayControl: (r) => requests.push(r) }),
  ])]),
});
app.use(Quasar, { config: { dark: Dark.isActive } });
app.use(i18n);
app.mount('#root');
window.__ready = true;
`;
const { base, page, pageErrors, close } = await openSourcePage({
  name: 'alarm-panel',
  entry,
  viewport: { width: 1100, height: 360 },
});

async function open(lang, theme) {
  await page.goto(`${base}?lang=${lang}&theme=${theme}`);
  await page.waitForFunction(() => window.__ready === true, null, { timeout: 60_000 });
  await page.getByTestId('sound-light-alarm-panel').waitFor();
}
const badge = () => page.getByTestId('sound-light-alarm-badge').innerText();
const columns = () => page.locator('.sla-grid').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);

try {
  await open('en', 'light');

  await check('the badge: "--" before a heartbeat, a countdown, the age, "Off" while heartbeats are off', async () => {
    assert((await badge()) === '--', `before: ${await badge()}`);
    // A countdown far enough ahead that a loaded machine's late frame still
    // finds it running: the badge shows the seconds left, rounded up, from a
    // clock that ticks once a second (so at most one second more).
    const due = await page.evaluate(() => (window.__h.props.nextHeartbeatAt = Date.now() + 30500));
    await page.waitForFunction(() => /^\d+s$/.test(document.querySelector('[data-testid="sound-light-alarm-badge"]')?.textContent ?? ''));
    const shown = Number.parseInt(await badge(), 10);
    const left = Math.ceil((due - (await page.evaluate(() => Date.now()))) / 1000);
    assert(shown >= left && shown <= 32, `countdown ${shown}s with ${left}s left`);
    await page.evaluate(() => { window.__h.props.nextHeartbeatAt = null; window.__h.props.lastHeartbeatTs = Date.now() - 4200; });
    await page.waitForFunction(() => /^[45]s$/.test(document.querySelector('[data-testid="sound-light-alarm-badge"]')?.textContent ?? ''));
    // The one-second clock moves the age on by itself.
    const before = await badge();
    await page.waitForFunction((b) => document.querySelector('[data-testid="sound-light-alarm-badge"]')?.textContent !== b, before, { timeout: 2500 });
    await page.evaluate(() => { window.__h.props.nextHeartbeatStatus = 'disabled'; });
    await page.waitForFunction(() => document.querySelector('[data-testid="sound-light-alarm-badge"]')?.textContent === 'Off');
    await page.evaluate(() => { window.__h.props.nextHeartbeatStatus = null; });
  });

  await check('the transmit icon turns positive while a LoRaWAN transmission is reported', async () => {
    const icon = page.locator('.sla-head__tx');
    assert(!(await icon.evaluate((el) => el.classList.contains('text-positive'))), 'positive at rest');
    await page.evaluate(() => { window.__h.props.lorawanTxNotifyActive = true; });
    await page.waitForFunction(() => document.querySelector('.sla-head__tx')?.classList.contains('text-positive'));
  });

  await check('three tiles a row, two below a 980 px window', async () => {
    assert((await columns()) === 3, `columns at 1100: ${await columns()}`);
    await page.setViewportSize({ width: 900, height: 420 });
    assert((await columns()) === 2, `columns at 900: ${await columns()}`);
    await page.setViewportSize({ width: 1100, height: 360 });
  });

  await check('a press hands channel, action and done to the host; pending until done, ignored when the link is down', async () => {
    await page.getByTestId('sound-light-alarm-switch-red').click();
    const req = await page.evaluate(() => window.__h.requests.map((r) => [r.relayIndex, r.action, typeof r.done]));
    assert(JSON.stringify(req) === '[[4,0,"function"]]', JSON.stringify(req));
    assert(await page.getByTestId('sound-light-alarm-switch-white').isDisabled(), 'white enabled while red is pending');
    await page.evaluate(() => window.__h.requests[0].done());
    await page.waitForFunction(() => !document.querySelector('[data-testid="sound-light-alarm-switch-white"]').disabled);
    await page.evaluate(() => { window.__h.props.isConnected = false; });
    await page.waitForFunction(() => document.querySelector('[data-testid="sound-light-alarm-switch-white"]').disabled);
    await page.getByTestId('sound-light-alarm-switch-white').click({ force: true });
    assert((await page.evaluate(() => window.__h.requests.length)) === 1, 'a press went out with the link down');
  });

  for (const lang of ['zh', 'en']) {
    for (const theme of ['light', 'dark']) {
      await check(`${lang} ${theme}: the header speaks the language and every text is readable`, async () => {
        await open(lang, theme);
        await page.evaluate(() => { window.__h.props.lastHeartbeatTs = Date.now() - 7000; });
        await page.waitForTimeout(1200);
        await page.screenshot({ path: path.join(shotDir, `alarm-header-${lang}-${theme}.png`) });
        const panel = page.getByTestId('sound-light-alarm-panel');
        const text = await panel.innerText();
        const han = /\p{Script=Han}/u.test(text);
        assert(lang === 'zh' ? han : !han, `${lang} panel reads: ${text}`);
        const { measured, failures, backdrop } = await measureContrast(panel);
        assert(theme === 'dark' ? backdrop.luminance < 0.2 : backdrop.luminance > 0.5, `${theme} page background ${backdrop.colour}`);
        assert(measured >= 6, `only ${measured} texts measured`);
        assert(failures.length === 0, describeFailures(failures));
      });
    }
  }

  await check('no page errors', async () => {
    assert(pageErrors.length === 0, pageErrors.join('\n'));
  });
} finally {
  await close();
}
finish({});
