// UI check of the configuration page's dialogs in Debian's chromium: a small
// harness page mounts the band map, the link-test dialog and the confirmation
// dialog over the real serial store, with the emulated device behind the fake
// native bridge, and screenshots each in light and dark, Chinese and English.
// The device's behaviour runs once per language; each state it reaches is
// photographed in both themes, switched in place the way the theme menu does.
// Run: node web/tests/ui/config-dialogs.ui.mjs   (no build needed: Vite serves the sources)
import path from 'node:path';
import { artifacts, assert, check, finish, openSourcePage } from './harness.mjs';
import { setTheme } from './theme.mjs';

// The page: the dialogs over the emulated device (see openSourcePage).
const entry = `
import { createApp, h, reactive, ref } from 'vue';
import { createPinia } from 'pinia';
import { Dark, Notify, Quasar } from 'quasar';
import { notify } from '@/ui/notify';
import { useSerialStore } from '@/stores/serial';
import ChannelScanDialog from '@/pages/config/dialogs/ChannelScanDialog.vue';
import LinkTestDialog from '@/pages/config/dialogs/LinkTestDialog.vue';
import ConfirmationDialog from '@/components/config/ConfirmationDialog.vue';
import SerialCandidateCard from '@/pages/home/SerialCandidateCard.vue';
import { channelScanBindings, createChannelScanHandlers } from '@/pages/config/dialogs/channelScanActions';
import { createLinkTestActions } from '@/pages/config/dialogs/linkTestActions';
import { FakeIpc } from '/tests/support/serial/fakeIpc';
import { EmulatorLink } from '/tests/support/serial/emulatorLink';
import { Code } from '/emulator/codes';

const profile = params.get('profile') ?? 'sht3x';

const ipc = new FakeIpc().install();
const link = new EmulatorLink(ipc, profile);
window.__device = link.device;
if (params.get('region')) {
  const region = Number(params.get('region'));
  const info = [...(link.device.model.get(Code.BaseInfo, 0) ?? [])];
  info[4] = region;
  link.device.model.set(Code.BaseInfo, 0, info);
  link.device.model.set(Code.Region, 0, [region]);
}
if (profile === 'dtu') {
  link.device.model.set(Code.ItermSwitch, 3, [3, 1]);
  link.device.model.set(Code.ItermScript, 3, [3, 3, 0x01, 0x03]);
  link.device.scriptTest.responses.set(3, []);
  link.device.scriptTest.slotMs = 1500;
}
if (profile === 'dtu_round') {
  link.device.dtuRound.committed = {
    mode: 1, period_s: 60, revision: 41,
    tasks: [
      { id: 1, port: 0, slave: 1, function: 3, retries: 1, start: 0, count: 4, timeout_ms: 1000 },
      { id: 2, port: 1, slave: 2, function: 3, retries: 0, start: 100, count: 2, timeout_ms: 1000 },
    ],
    fields: [
      { task_id: 1, packet_id: 0, offset: 0, count: 4 },
      { task_id: 2, packet_id: 0, offset: 0, count: 2 },
    ],
  };
  link.device.dtuRound.roundMs = Number(params.get('roundMs') ?? 3000);
  link.device.dtuRound.failTasks = Number(params.get('failTasks') ?? 0);
}

const pinia = createPinia();
const app = createApp({
  setup() {
    const store = useSerialStore();
    const t = (k) => i18n.global.t(k);
    const scan = createChannelScanHandlers(store, notify, t);
    const working = ref(null);
    const tests = createLinkTestActions(store, notify, t, () => working.value);
    const ui = reactive({ scan: false, confirm: false, confirmEvents: [] });
    window.__h = { store, ui, tests, working, link };
    return () => h('div', { id: 'app', class: 'theme', style: 'height:100vh' }, [
      h('div', { id: 'app-area', style: 'position:relative;height:100%;padding:16px;' }, [
        h('div', { style: 'width:420px;display:flex;flex-direction:column;gap:10px' }, [
          h(SerialCandidateCard, { device: { port: '/dev/pts/7', baud: 115200, dataBits: 8, stopBits: 1, parityBits: 0, devEui: '0102030405060A0B', deviceType: 1 } }),
          h(SerialCandidateCard, { device: { port: '/dev/pts/8', baud: 9600, dataBits: 8, stopBits: 1, parityBits: 0, devEui: '0102030405060A0C', deviceType: 16 } }),
          h(SerialCandidateCard, { device: { port: '/dev/pts/9', baud: 9600, dataBits: 8, stopBits: 1, parityBits: 0, devEui: '', deviceType: 55 } }),
        ]),
        h(ChannelScanDialog, {
          modelValue: ui.scan, 'onUpdate:modelValue': (v) => (ui.scan = v),
          ...channelScanBindings(store, working.value),
          onStart: scan.start, onStop: scan.stop, onClear: scan.clear,
        }),
        h(LinkTestDialog, {
          modelValue: tests.dialogOpen.value, 'onUpdate:modelValue': (v) => (tests.dialogOpen.value = v),
          initialMode: tests.dialogMode.value, ...tests.bindings(),
        }),
        h(ConfirmationDialog, {
          modelValue: ui.confirm, 'onUpdate:modelValue': (v) => (ui.confirm = v),
          title: t('common.confirm'), message: t('config.confirm_reset'), icon: 'warning', iconColor: 'negative',
          confirmColor: 'negative', confirmLabel: t('ui.button.reset'), messageEmphasis: true, showClose: true,
          onConfirm: () => ui.confirmEvents.push('confirm'), onCancel: () => ui.confirmEvents.push('cancel'),
        }),
      ]),
    ]);
  },
});
app.use(Quasar, { plugins: { Notify }, config: { dark: Dark.isActive } });
app.use(pinia);
app.use(i18n);
app.mount('#root');

window.__connectAndRead = async () => {
  const store = window.__h.store;
  store.serialCfg.port = '/dev/pts/7';
  await store.connectSerial(null);
  const ok = await store.wakeAndRead({});
  window.__h.working.value = JSON.parse(JSON.stringify(store.protocolParam));
  return ok;
};
`;

const { base, page, pageErrors, close } = await openSourcePage({
  name: 'config-dialogs',
  entry,
  viewport: { width: 1100, height: 800 },
});

async function open(query) {
  await page.goto(`${base}?${new URLSearchParams(query)}`);
  await page.waitForFunction(() => !!window.__connectAndRead, null, { timeout: 60_000 });
  const ok = await page.evaluate(() => window.__connectAndRead());
  assert(ok === true, 'the emulated device was read');
}

const figures = {};

for (const lang of ['zh', 'en']) {
  const tag = lang;
  const theme = 'light';
  /** The state on screen, in the light theme and then the dark one. */
  const shot = async (name) => {
    for (const shown of ['light', 'dark']) {
      await setTheme(page, shown);
      await page.screenshot({ path: path.join(artifacts, `config-dialogs-${name}-${shown}.png`) });
    }
    await setTheme(page, 'light');
  };

  await check(`${tag}: band map fills its grid from the emulated scan`, async () => {
    await open({ lang, theme, profile: 'sht3x', region: '2' });
    await page.evaluate(() => (window.__h.ui.scan = true));
    await page.locator('[data-testid="channel-scan-grid"]').waitFor();
    await page.locator('[data-testid="channel-scan-channel_end"]').fill('15');
    await page.locator('[data-testid="channel-scan-sf_end"]').fill('9');
    await page.locator('[data-testid="channel-scan-start"]').click();
    await page.waitForFunction(() => Object.keys(window.__h.store.channelScanLatest).length >= 40, null, { timeout: 90_000 });
    const drawn = await page.locator('.scan-cell[data-cell]:not(.is-empty)').count();
    assert(drawn >= 40, `cells drawn: ${drawn}`);
    figures[`bandMapCells-${tag}`] = drawn;
    await shot(`band-map-${tag}`);
    await page.locator('[data-testid="channel-scan-stop"]').click();
    await page.waitForFunction(() => !window.__h.store.channelScanRunning, null, { timeout: 90_000 });
  });

  await check(`${tag}: LoRaWAN link test succeeds after a busy answer`, async () => {
    await open({ lang, theme, profile: 'sht3x' });
    await page.evaluate(() => (window.__device.lorawanTest.busyTimes = 1));
    await page.evaluate(() => void window.__h.tests.openLinkTest('lorawan'));
    await page.locator('[data-testid="link-test-lorawan"] .q-spinner').waitFor();
    await shot(`lorawan-waiting-${tag}`);
    await page.locator('[data-testid="link-test-lorawan"] .lt-metrics').waitFor({ timeout: 15_000 });
    const text = await page.locator('[data-testid="link-test-lorawan"]').innerText();
    assert(text.includes('-60 dBm') && text.includes('-10 dB'), text);
    await shot(`lorawan-success-${tag}`);
  });

  await check(`${tag}: serial port test shows slots as they report`, async () => {
    await open({ lang, theme, profile: 'dtu' });
    await page.evaluate(() => void window.__h.tests.openLinkTest('script'));
    await page.locator('[data-testid="link-test-script"] tbody tr').first().waitFor({ timeout: 10_000 });
    await shot(`script-running-${tag}`);
    await page.locator('.lt-line.is-warning[data-testid="link-test-script-summary"]').waitFor({ timeout: 30_000 });
    await shot(`script-done-${tag}`);
  });

  await check(`${tag}: collection round shows its ranges; a long one can be cancelled`, async () => {
    await open({ lang, theme, profile: 'dtu_round', failTasks: '2' });
    await page.evaluate(() => {
      window.__h.tests.dialogMode.value = 'script';
      window.__h.tests.dialogOpen.value = true;
    });
    await page.locator('[data-testid="link-test-round-summary"]').waitFor({ timeout: 20_000 });
    await shot(`round-result-${tag}`);
    await open({ lang, theme, profile: 'dtu_round', roundMs: '100000000' });
    await page.evaluate(() => {
      window.__h.tests.dialogMode.value = 'script';
      window.__h.tests.dialogOpen.value = true;
    });
    await page.locator('[data-testid="link-test-round-cancel"]').waitFor();
    await page.waitForTimeout(1500);
    await shot(`round-running-${tag}`);
    const started = Date.now();
    await page.locator('[data-testid="link-test-round-cancel"]').click();
    await page.locator('[data-testid="link-test-close"]:not([disabled])').waitFor({ timeout: 2_000 });
    figures[`roundCancelMs-${tag}`] = Date.now() - started;
    await page.locator('[data-testid="link-test-close"]').click();
    await page.locator('[data-testid="link-test-dialog"]').waitFor({ state: 'detached' });
  });

  await check(`${tag}: factory reset confirmation with the home cards behind`, async () => {
    await open({ lang, theme, profile: 'sht3x' });
    await page.evaluate(() => (window.__h.ui.confirm = true));
    await page.locator('[data-testid="confirmation-dialog"]').waitFor();
    await page.waitForTimeout(400);
    await shot(`confirm-${tag}`);
    await page.locator('[data-testid="confirmation-cancel"]').click();
    await page.locator('[data-testid="confirmation-dialog"]').waitFor({ state: 'detached' });
    const events = await page.evaluate(() => [...window.__h.ui.confirmEvents]);
    assert(JSON.stringify(events) === '["cancel"]', JSON.stringify(events));
    const pictures = await page.locator('.device-picture img').evaluateAll((imgs) =>
      imgs.map((i) => `${i.getAttribute('src')}:${i.naturalWidth}`),
    );
    assert(JSON.stringify(pictures) === '["/device/1.png:256","/device/16.png:256","/device/device.png:256"]', JSON.stringify(pictures));
  });
}

await check('no page errors', async () => assert(pageErrors.length === 0, pageErrors.join(' | ')));
await close();
finish(figures);
