// UI check of the Bluetooth firmware upgrade dialog in Debian's chromium: a
// small harness page mounts the dialog over a stored upgrade task (as after an
// application restart), with the package command answered in place, and
// screenshots each state in light and dark, Chinese and English.
// Run: node web/tests/ui/firmware-mobile-dialog.ui.mjs   (SHOTS=<folder> copies the screenshots)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, finish, openSourcePage } from './harness.mjs';

const shotsDir = process.env.SHOTS ?? '';

const entry = `
import { createApp, h } from 'vue';
import { createPinia } from 'pinia';
import { createMemoryHistory, createRouter } from 'vue-router';
import { Dark, Notify, Quasar } from 'quasar';
import MobileOtaUpgradeDialog from '@/firmware/dialogs/MobileOtaUpgradeDialog.vue';
import { otaDialogOpen } from '@/firmware/persistentTaskHost';
import { appImage, bootImage } from '/tests/support/firmware/otaImages';
import { inspectOtaImage } from '@/firmware/frames';
import { FakeIpc } from '/tests/support/serial/fakeIpc';

const ipc = new FakeIpc().install();

const record = (target, file, bytes) => {
  const i = inspectOtaImage(bytes, target, 'otapack');
  return { target, file, version: '2.1', inspection: {
    input_kind: 'otapack', raw_file_size: bytes.length, decoded_file_size: bytes.length, max_file_size: i.maxFileSize,
    image_size: i.imageSize, transfer_size: i.transferSize, image_crc: i.imageCrc, size_field_offset: i.sizeFieldOffset,
    size_field_bytes: i.sizeFieldBytes, valid: i.valid, error_message: i.errorMessage, decoded_bytes: Array.from(bytes) } };
};
ipc.answer('parse_ota_v1_bytes', {
  package_kind: 'otapack', format: 'otapack', format_version: 1, device: 'node', region: 'EU868', upgrade_order: ['app', 'bootloader'],
  images: [record('app', 'app.ota', appImage(12000)), record('bootloader', 'bl.ota', bootImage(2000))],
});

const task = (over) => JSON.stringify({
  format: 1, fileName: 'node-eu868-2.1.otapack', bytes: [1, 2, 3, 4],
  identity: { id: 'AA:BB:CC:DD:EE:01', eui: '0011223344556677', model: 'KX100', type: 1, software: '2.0' },
  index: 1, checks: { app: 'completed', bootloader: 'required' }, phase: 'reconnect', restoreConfig: false, started: true,
  ...over,
});
const stored = {
  reconnect: task({ verificationPending: true }),
  unconfirmed: task({ phase: 'transferring', index: 0, checks: { app: 'required', bootloader: 'required' } }),
  broken: task({ bytes: [1, 256] }),
};
localStorage.clear();
const which = params.get('task');
if (stored[which]) localStorage.setItem('mobile-ota-task-v1', stored[which]);

const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] });
otaDialogOpen.value = true;
const app = createApp({
  setup() {
    return () => h('div', { id: 'app', class: 'theme', style: 'height:100vh' }, [
      h('div', { id: 'app-area', style: 'position:relative;height:100%;' }, [h(MobileOtaUpgradeDialog)]),
    ]);
  },
});
app.use(Quasar, { plugins: { Notify }, config: { dark: Dark.isActive } });
app.use(createPinia());
app.use(router);
app.use(i18n);
app.mount('#root');
window.__ready = true;
`;

const { base, page, pageErrors, close } = await openSourcePage({
  name: 'firmware-mobile-dialog',
  entry,
  viewport: { width: 1000, height: 820 },
});

const dialog = '[data-testid="mobile-ota-dialog"]';
async function open(query) {
  await page.goto(`${base}?${new URLSearchParams(query)}`);
  await page.waitForFunction(() => window.__ready === true, null, { timeout: 60_000 });
  await page.locator(dialog).waitFor({ timeout: 30_000 });
}
const waitPhase = (name) =>
  page.waitForFunction((s) => document.querySelector('[data-testid="mobile-ota-dialog"]')?.getAttribute('data-phase') === s, name, { timeout: 30_000 });
const text = (id) => page.locator(`[data-testid="${id}"]`).innerText();
async function shot(name) {
  await page.waitForTimeout(300);
  const file = path.join(artifacts, `firmware-mobile-${name}.png`);
  await page.screenshot({ path: file });
  if (shotsDir) {
    fs.mkdirSync(shotsDir, { recursive: true });
    fs.copyFileSync(file, path.join(shotsDir, `firmware-mobile-${name}.png`));
  }
}
const TEXT = {
  zh: { hint: '请选择 .otapack、.ota 或带 CRC 尾部的 .bin 镜像。', app: 'APP 阶段已完成', verify: '核验升级结果', restore: '无法恢复任务，请清除任务并重新选择升级包。', connect: '连接设备' },
  en: { hint: 'Choose an .otapack, .ota, or .bin image with a CRC footer.', app: 'APP stage complete', verify: 'Verify upgrade result', restore: 'Unable to restore the task. Clear it and choose the package again.', connect: 'Connect device' },
};

for (const lang of ['zh', 'en']) {
  for (const theme of ['light', 'dark']) {
    const tag = `${lang}-${theme}`;
    const t = TEXT[lang];

    await check(`${tag}: without a task the dialog asks for a package; choosing needs the link`, async () => {
      await open({ lang, theme });
      assert((await text('mobile-ota-message')) === t.hint, await text('mobile-ota-message'));
      assert(await page.locator('[data-testid="mobile-ota-choose"]').isDisabled(), 'choose disabled without a link');
      assert(await page.locator('[data-testid="mobile-ota-main"]').isDisabled(), 'main disabled without a file');
      await shot(`idle-${tag}`);
    });

    await check(`${tag}: a stored task after the app stage offers to reconnect the device`, async () => {
      await open({ lang, theme, task: 'reconnect' });
      await waitPhase('reconnect');
      assert((await text('mobile-ota-heading')) === t.app, await text('mobile-ota-heading'));
      assert((await text('mobile-ota-position')) === '2/2 · Bootloader', await text('mobile-ota-position'));
      assert((await text('mobile-ota-connect')).endsWith(t.connect), await text('mobile-ota-connect'));
      assert((await page.locator('[data-testid="mobile-ota-check-bootloader"]').count()) === 1, 'check rows');
      await shot(`reconnect-${tag}`);
    });

    await check(`${tag}: a task stored mid-transfer comes back unconfirmed`, async () => {
      await open({ lang, theme, task: 'unconfirmed' });
      await waitPhase('unconfirmed');
      assert((await text('mobile-ota-heading')) === t.verify, await text('mobile-ota-heading'));
      assert((await text('mobile-ota-position')) === '1/2 · APP', await text('mobile-ota-position'));
      await shot(`unconfirmed-${tag}`);
    });

    await check(`${tag}: a broken stored task is refused and cleared only on confirmation`, async () => {
      await open({ lang, theme, task: 'broken' });
      await waitPhase('failed');
      assert((await text('mobile-ota-message')) === t.restore, await text('mobile-ota-message'));
      await shot(`broken-${tag}`);
      await page.locator('[data-testid="mobile-ota-clear"]').click();
      await page.locator('[data-testid="mobile-ota-clear-confirm"]').click();
      await waitPhase('idle');
      const left = await page.evaluate(() => localStorage.getItem('mobile-ota-task-v1'));
      assert(left === null, String(left));
    });
  }
}

await check('no page errors', async () => assert(pageErrors.length === 0, pageErrors.join(' | ')));
await close();
finish({});
