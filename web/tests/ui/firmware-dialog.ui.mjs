// UI check of the desktop firmware upgrade dialog in Debian's chromium: a small
// harness page mounts the dialog with a scripted device behind its transfer
// link (start-frame echo, indexed block answers, flash progress, final status)
// and a package answered in place of the package command; each state is
// screenshot in light and dark, Chinese and English.
// Run: node web/tests/ui/firmware-dialog.ui.mjs   (no build needed: Vite serves the sources)
// SHOTS=<folder> copies the screenshots there as well.
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, finish, openSourcePage } from './harness.mjs';

const shotsDir = process.env.SHOTS ?? '';

const entry = `
import { createApp, h, reactive } from 'vue';
import { createPinia } from 'pinia';
import { Dark, Notify, Quasar } from 'quasar';
import DesktopOtaUpgradeDialog from '@/firmware/dialogs/DesktopOtaUpgradeDialog.vue';
import { appImage, bootImage } from '/tests/support/firmware/otaImages';
import { inspectOtaImage } from '@/firmware/frames';
import { FakeIpc } from '/tests/support/serial/fakeIpc';

const ipc = new FakeIpc().install();
ipc.answer('plugin:dialog|open', 'C:\\\\firmware\\\\node-eu868-2.1.otapack');

const image = (target, firmware, kind, raw) => ({
  fileName: target + '.ota', version: '2.1', target, firmware,
  inspection: { ...inspectOtaImage(firmware, target, kind), rawFileSize: raw },
});
const packages = {
  two: { packageKind: 'otapack', device: 'node', region: 'EU868', upgradeOrder: ['app', 'bootloader'],
    images: [image('app', appImage(40000), 'otapack', 23817), image('bootloader', bootImage(3000), 'otapack', 2210)] },
  invalid: { packageKind: 'single', device: '', region: '', upgradeOrder: ['app'],
    images: [image('app', new Uint8Array(5000).fill(9), 'raw_image', 5000)] },
};

// The scripted device: answers as soon as it hears, unless held at a block.
const device = reactive({ latest: [], holdAt: 0, held: null, heard: [], events: [] });
const listeners = new Set();
const frame = (instr, data) => {
  let x = instr;
  for (const b of data) x ^= b;
  return Uint8Array.from([0xce, 0xde, instr, ...data, x, 0xec, 0xed]);
};
const say = (bytes, ms = 2) => setTimeout(() => listeners.forEach((l) => l(bytes)), ms);
const bridge = {
  kind: 'serial',
  wake: async () => true,
  suspendProtocol() {},
  resumeProtocol() {},
  async sendRaw(b) {
    device.heard.push(b[0] === 0xd8 ? 'packet' : b[2]);
    if (b[0] === 0xce && b[2] === 0x90) {
      const target = b[16] === 1 ? 'bootloader' : 'app';
      if (device.latest.includes(target)) say(frame(0x91, [0x24]));
      else say(frame(0x90, [...b.slice(3, 16), b[16], 1]));
    } else if (b[0] === 0xd8) {
      const header = (b[1] << 8) | b[2];
      const sector = header >> 10, packet = (header >> 4) & 0x3f, flag = header & 3;
      const block = sector * 16 + packet + 1;
      const answer = frame(0x91, [flag === 3 ? 0x21 : 0x00, sector, packet]);
      if (device.holdAt === block) device.held = answer;
      else say(answer);
    } else if (b[0] === 0xce && b[2] === 0x04) {
      for (let i = 1; i <= 4; i++) say(frame(0x92, [i, 4]), i * 250);
      say(frame(0x91, [0x22]), 1200);
    }
  },
  onData(l) {
    listeners.add(l);
    return () => listeners.delete(l);
  },
};

const ui = reactive({ open: true, connected: params.get('connected') !== '0', pkg: params.get('pkg') ?? 'two', events: [] });
window.__ui = ui;
window.__device = device;
window.__release = () => {
  const held = device.held;
  device.held = null;
  device.holdAt = 0;
  if (held) say(held);
};

const app = createApp({
  setup() {
    return () => h('div', { id: 'app', class: 'theme', style: 'height:100vh' }, [
      h('div', { id: 'app-area', style: 'position:relative;height:100%;' }, [
        h(DesktopOtaUpgradeDialog, {
          modelValue: ui.open,
          'onUpdate:modelValue': (v) => (ui.open = v),
          bridge,
          connected: ui.connected,
          protocolVersion: '5',
          config: { info: { dev_type: 1 } },
          // The device the packages below are made for.
          deviceModel: { model: 'node', codes: [] },
          restoreConfiguration: async () => {},
          parse: async () => packages[ui.pkg],
          keyPrefix: async () => new Uint8Array(12).fill(7),
          onDisconnect: () => ui.events.push('disconnect'),
        }),
      ]),
    ]);
  },
});
app.use(Quasar, { plugins: { Notify }, config: { dark: Dark.isActive } });
app.use(createPinia());
app.use(i18n);
app.mount('#root');
window.__ready = true;
`;

const { base, page, pageErrors, close } = await openSourcePage({
  name: 'firmware-dialog',
  entry,
  viewport: { width: 1000, height: 760 },
});

async function open(query) {
  await page.goto(`${base}?${new URLSearchParams(query)}`);
  await page.waitForFunction(() => window.__ready === true, null, { timeout: 60_000 });
  await page.locator('[data-testid="ota-dialog"]').waitFor({ timeout: 30_000 });
}
const stage = () => page.locator('[data-testid="ota-dialog"]').getAttribute('data-stage');
const waitStage = (name, timeout = 30_000) =>
  page.waitForFunction((s) => document.querySelector('[data-testid="ota-dialog"]')?.getAttribute('data-stage') === s, name, { timeout });
async function shot(name) {
  await page.waitForTimeout(300);
  const file = path.join(artifacts, `firmware-dialog-${name}.png`);
  await page.screenshot({ path: file });
  if (shotsDir) {
    fs.mkdirSync(shotsDir, { recursive: true });
    fs.copyFileSync(file, path.join(shotsDir, `firmware-dialog-${name}.png`));
  }
}
const TEXT = {
  zh: { title: '终端 OTA 升级', ready: '升级包已校验，可以开始升级。', required: '需要升级', done: '升级完成', latest: '升级包中的固件均已与设备一致。', closeConfirm: '升级流程已结束。是否同时重启设备并断开连接？选择“保持连接”只关闭本窗口。', noLengthField: '固件镜像缺少 OTA 1.0 长度字段', statusSuccess: '升级完成' },
  en: { title: 'Device OTA Upgrade', ready: 'Package verified. Ready to upgrade.', required: 'Update required', done: 'Upgrade Complete', latest: 'All packaged firmware images already match the device.', closeConfirm: 'The upgrade flow has ended. Restart the device and disconnect as well? "Keep connected" only closes this window.', noLengthField: 'The firmware image lacks the OTA 1.0 length field.', statusSuccess: 'Upgrade complete' },
};
const figures = {};

for (const lang of ['zh', 'en']) {
  for (const theme of ['light', 'dark']) {
    const tag = `${lang}-${theme}`;
    const text = TEXT[lang];

    await check(`${tag}: a two-image package is checked, sent image by image and ends offering only the disconnect`, async () => {
      await open({ lang, theme });
      const title = await page.locator('.ota-title').innerText();
      assert(title === text.title, title);
      assert(await page.locator('[data-testid="ota-start"]').isDisabled(), 'start disabled without a file');
      await shot(`initial-${tag}`);
      await page.locator('[data-testid="ota-choose"]').click();
      await page.waitForFunction((t) => document.querySelector('[data-testid="ota-message"]')?.textContent === t, text.ready, { timeout: 30_000 });
      const targets = await page.locator('.ota-steps').innerText();
      assert(targets.split(text.required).length === 3, targets);
      const kind = await page.locator('[data-testid="ota-kind"]').innerText();
      assert(kind === 'OTAPACK', kind);
      await shot(`ready-${tag}`);

      await page.evaluate(() => (window.__device.holdAt = 150));
      const started = Date.now();
      await page.locator('[data-testid="ota-start"]').click();
      await page.waitForFunction(() => window.__device.held !== null, null, { timeout: 30_000 });
      assert((await stage()) === 'sending', await stage());
      const blocks = await page.locator('[data-testid="ota-blocks"]').innerText();
      assert(blocks === '1/2 · APP', blocks);
      await shot(`sending-${tag}`);
      await page.evaluate(() => window.__release());
      await waitStage('success');
      figures[`twoImageRunMs-${tag}`] = Date.now() - started;
      const stageText = await page.locator('[data-testid="ota-stage"]').innerText();
      assert(stageText === text.done, stageText);
      const remote = await page.locator('[data-testid="ota-remote"]').innerText();
      assert(remote.endsWith(`0x22 · ${text.statusSuccess}`), remote);
      assert((await page.locator('[data-testid="ota-start"]').count()) === 0, 'no start button in a terminal stage');
      await shot(`success-${tag}`);
      await page.locator('[data-testid="ota-disconnect"]').click();
      await page.locator('[data-testid="ota-dialog"]').waitFor({ state: 'detached' });
      const events = await page.evaluate(() => [...window.__ui.events]);
      assert(JSON.stringify(events) === '["disconnect"]', JSON.stringify(events));
      const heard = await page.evaluate(() => window.__device.heard.filter((x) => x !== 'packet'));
      // Two checks, then per image a start frame; the bootloader's run ends with the common reset.
      assert(JSON.stringify(heard) === JSON.stringify([0x90, 0x90, 0x90, 0x04, 0x90, 0x04]), JSON.stringify(heard));
    });

    await check(`${tag}: a package the device already holds leaves nothing to send; the header's close then asks before disconnecting`, async () => {
      await open({ lang, theme });
      await page.evaluate(() => window.__device.latest.push('app', 'bootloader'));
      await page.locator('[data-testid="ota-choose"]').click();
      await waitStage('latest_version');
      const message = await page.locator('[data-testid="ota-message"]').innerText();
      assert(message === text.latest, message);
      assert((await page.locator('[data-testid="ota-disconnect"]').count()) === 1, 'only the disconnect button');
      await shot(`latest-${tag}`);
      // The header's close after the end asks first; keeping the link only closes the window.
      await page.locator('[data-testid="ota-close"]').click();
      const question = await page.locator('[data-testid="ota-close-confirm-text"]').innerText();
      assert(question === text.closeConfirm, question);
      assert((await page.locator('[data-testid="ota-disconnect"]').count()) === 0, 'the question stands in place of the footer');
      await shot(`close-question-${tag}`);
      await page.locator('[data-testid="ota-close-keep"]').click();
      await page.locator('[data-testid="ota-dialog"]').waitFor({ state: 'detached' });
      const events = await page.evaluate(() => [...window.__ui.events]);
      assert(events.length === 0, JSON.stringify(events));
    });

    await check(`${tag}: an invalid image shows its rule in the chosen language; without a link the start stays off`, async () => {
      await open({ lang, theme, pkg: 'invalid', connected: '0' });
      await page.locator('[data-testid="ota-choose"]').click();
      await page.locator('[data-testid="ota-refusal"]').waitFor({ timeout: 30_000 });
      const warning = await page.locator('[data-testid="ota-refusal-text"]').innerText();
      assert(warning === text.noLengthField, warning);
      assert((await page.locator('[data-testid="ota-connect-first"]').count()) === 1, 'connect-first hint shown');
      assert(await page.locator('[data-testid="ota-start"]').isDisabled(), 'start disabled');
      await shot(`invalid-${tag}`);
    });
  }
}

await check('no page errors', async () => assert(pageErrors.length === 0, pageErrors.join(' | ')));
await close();
finish(figures);
