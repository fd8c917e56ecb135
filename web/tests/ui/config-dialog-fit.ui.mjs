// UI check of every dialog the configuration page opens, at the smallest
// window (1200×820) in Debian's chromium, against emulated devices (a sensor,
// a DTU, an RTU): each dialog's card lies inside the window, every scrolling
// part of it reaches its end, and each of its controls then takes a real click
// (nothing clipped by the card or its parents). After every dialog has been
// opened and closed, the page still has no changes, a save says "no changes"
// and the device receives no write. Screenshots in zh and en, light and dark.
// Run: node web/tests/ui/config-dialog-fit.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, finish, holdStill, openApp, settle } from './harness.mjs';
import { emulatorBundle, enterConfigPage, fakeIpc, recordWrites } from './emulatedIpc.mjs';
import { themeDark } from './theme.mjs';

const shots = process.env.SHOTS_DIR ?? artifacts;
fs.mkdirSync(shots, { recursive: true });
async function enter(page, base, profile) {
  await enterConfigPage(page, base, profile);
  await page.locator('[data-ks-id="terminal.config.pending_changes"][data-state="clean"]').waitFor({ state: 'attached', timeout: 30000 });
  await recordWrites(page);
  await page.locator('.q-notification').first().waitFor({ state: 'detached', timeout: 10000 }).catch(() => {});
}

const menu = (id) => async (page) => {
  await page.getByTestId('ks-action--terminal.config.actions.open').click();
  await page.getByTestId(id).click();
};
const click = (id) => async (page) => page.getByTestId(id).first().click();
const appTab = (id) => async (page) => {
  await page.getByTestId('config-tab-app').click();
  await settle(page);
  await page.getByTestId(id).first().click();
};

// What each device shows: the opener, the dialog's card, and a control that closes it.
const common = [
  { name: 'terminal', open: menu('config-menu-terminal'), card: 'config-terminal-overlay', close: 'module-overlay-back' },
  { name: 'decoder', open: menu('config-menu-device-decoder'), card: 'config-decoder-overlay', close: 'module-overlay-back' },
  { name: 'transfer', open: menu('config-menu-transfer'), card: 'config-transfer-dialog', close: 'config-transfer-close' },
  { name: 'reset-confirm', open: menu('config-menu-reset'), card: 'confirmation-dialog', close: 'confirmation-cancel' },
];
// sht3x last: the pending-changes bar's check goes on from its clean page.
const devices = [
  {
    profile: 'dtu_round',
    dialogs: common,
  },
  {
    profile: 'rtu_hek',
    dialogs: [
      ...common,
      { name: 'rtu-event', open: appTab('rtu-group-rt_1'), card: 'rtu-detail-dialog', close: 'rtu-detail-confirm' },
    ],
  },
  {
    profile: 'sht3x',
    dialogs: [
      ...common,
      { name: 'band-map', open: menu('config-menu-channel-scan'), card: 'channel-scan-dialog', close: '[data-testid="channel-scan-dialog"] .q-btn[aria-label]' },
      // Measured and closed once the test has its answer: the answer (1.5 s
      // from the emulated device) makes the card taller, the centred card moves
      // up, and a click aimed at the close button just before it landed beside it.
      {
        name: 'link-test', open: click('config-network-test'), card: 'link-test-dialog', close: 'link-test-close',
        ready: (page) => page.locator('[data-testid="link-test-lorawan"] :is(.is-success, .is-failed)').waitFor({ timeout: 20000 }),
      },
      { name: 'lorawan-more', open: click('config-lorawan-more'), card: 'config-lorawan-more-dialog', close: 'config-lorawan-more-close' },
    ],
  },
];

/**
 * Scrolls every scrolling part of the card to its end and reports each
 * control that is then outside the window, clipped by a parent, or covered.
 */
function unreachable(card) {
  const scrolls = (el) => /(auto|scroll)/.test(getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight + 1;
  for (const el of [card, ...card.querySelectorAll('*')]) if (scrolls(el)) el.scrollTop = el.scrollHeight;
  const controls = [...card.querySelectorAll('button, input:not([type="hidden"]), textarea, select, [role="switch"], [role="combobox"], [role="tab"]')]
    .filter((el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden' && el.getBoundingClientRect().width > 1);
  // Inside each scrolling part, the last control is the one the scroll must reach; outside, all of them.
  const scroller = (el) => {
    for (let p = el.parentElement; p && p !== card.parentElement; p = p.parentElement) if (scrolls(p)) return p;
    return null;
  };
  const last = new Map();
  const judged = [];
  for (const el of controls) {
    const s = scroller(el);
    if (s) last.set(s, el);
    else judged.push(el);
  }
  judged.push(...last.values());
  const problems = [];
  for (const el of judged) {
    const r = el.getBoundingClientRect();
    const name = `${el.tagName.toLowerCase()}[${el.getAttribute('data-testid') ?? el.getAttribute('aria-label') ?? (el.textContent ?? '').trim().slice(0, 30)}]`;
    if (r.top < 0 || r.left < 0 || r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5) {
      problems.push(`${name} outside the window`);
      continue;
    }
    let clipped = false;
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      if (getComputedStyle(p).overflowY === 'visible' && getComputedStyle(p).overflowX === 'visible') continue;
      const c = p.getBoundingClientRect();
      const midY = r.top + r.height / 2;
      if (midY < c.top || midY > c.bottom || r.left + r.width / 2 < c.left || r.left + r.width / 2 > c.right) clipped = true;
    }
    if (clipped) {
      problems.push(`${name} clipped`);
      continue;
    }
    if (el.matches(':disabled, .disabled, [aria-disabled="true"]')) continue;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !(hit === el || el.contains(hit) || hit.contains(el) || hit.closest('label')?.contains(el))) problems.push(`${name} covered by ${hit?.className ?? 'nothing'}`);
  }
  return { problems, judged: judged.length };
}

async function fits(page, cardId) {
  const card = page.getByTestId(cardId).first();
  await card.waitFor();
  await settle(page);
  const box = await card.boundingBox();
  assert(box && box.x >= 0 && box.y >= 0 && box.x + box.width <= 1200.5 && box.y + box.height <= 820.5, `${cardId} outside the window: ${JSON.stringify(box)}`);
  const { problems, judged } = await card.evaluate(unreachable);
  assert(judged > 0, `${cardId}: no control found`);
  assert(problems.length === 0, `${cardId}: ${problems.join('; ')}`);
}

async function closeDialog(page, dialog) {
  const card = page.getByTestId(dialog.card).first();
  if (dialog.close?.startsWith('[')) await page.locator(dialog.close).first().click();
  else if (dialog.close) await page.getByTestId(dialog.close).first().click();
  else await page.keyboard.press('Escape');
  await card.waitFor({ state: 'hidden', timeout: 10000 });
  await settle(page);
}

// The pending-changes bar with its three parts whole. `entered`: the page is
// already on a clean sht3x configuration (the last dialog check left it so).
async function pendingBar(page, base, tag, entered) {
  await check(`${tag}: the pending-changes bar shows its text and both buttons whole`, async () => {
    if (!entered) await enter(page, base, 'sht3x');
    else await page.locator('.q-notification').first().waitFor({ state: 'detached', timeout: 10000 }).catch(() => {});
    await page.getByTestId('ks-parameter--lorawan.sf').click();
    await page.locator('.card-select__list [role="option"][data-value="9"]').click();
    const bar = page.getByTestId('config-pending-bar');
    await bar.waitFor();
    await settle(page);
    const parts = await bar.evaluate((el) => {
      const box = el.getBoundingClientRect();
      return [el.querySelector('.cfg-pending__text'), ...el.querySelectorAll('.q-btn__content')].map((p) => {
        const r = p.getBoundingClientRect();
        return { text: p.textContent.trim(), whole: p.scrollWidth <= p.clientWidth + 0.5, inside: r.left >= box.left && r.right <= box.right + 0.5, onScreen: r.left >= 0 && r.right <= innerWidth };
      });
    });
    const bad = parts.filter((p) => !p.whole || !p.inside || !p.onScreen);
    assert(parts.length === 3 && bad.length === 0, `clipped: ${JSON.stringify(bad)}`);
    for (const dark of [false, true]) {
      await themeDark(page, dark);
      await settle(page);
      await page.screenshot({ path: path.join(shots, `pending-bar-${tag}-${dark ? 'dark' : 'light'}.png`) });
    }
    await themeDark(page, false);
    // The command preview opens only with something to send.
    await menu('config-menu-preview')(page);
    await fits(page, 'config-command-preview');
    await page.screenshot({ path: path.join(shots, `sht3x-command-preview-${tag}-light.png`) });
    await themeDark(page, true);
    await settle(page);
    await page.screenshot({ path: path.join(shots, `sht3x-command-preview-${tag}-dark.png`) });
    await themeDark(page, false);
    await page.keyboard.press('Escape');
    await page.getByTestId('config-command-preview').waitFor({ state: 'hidden' });
    await page.getByTestId('config-restore').click();
    await bar.waitFor({ state: 'detached' });
  });
}

for (const lang of ['zh-CN', 'en-US', 'zh-TW']) {
  const tag = { 'zh-CN': 'zh', 'en-US': 'en', 'zh-TW': 'cht' }[lang];
  const { base, page, context, pageErrors, close } = await openApp({ locale: lang, fakeIpc, missingAssets: 'not-found' });
  await context.addInitScript(emulatorBundle);
  await holdStill(context);
  page.setDefaultTimeout(8000);
  try {
    // The bar's own check needs only the page texts; the dialogs' checks run in zh and en.
    for (const device of tag === 'cht' ? [] : devices) {
      await check(`${tag} ${device.profile}: every dialog fits 1200×820 and reaches its last control; opening and closing them writes nothing`, async () => {
        await enter(page, base, device.profile);
        const failures = [];
        for (const dialog of device.dialogs) {
          try {
            await dialog.open(page);
            await dialog.ready?.(page);
            await fits(page, dialog.card);
            for (const dark of [false, true]) {
              await themeDark(page, dark);
              await settle(page);
              await page.screenshot({ path: path.join(shots, `${device.profile}-${dialog.name}-${tag}-${dark ? 'dark' : 'light'}.png`) });
            }
            await themeDark(page, false);
            await closeDialog(page, dialog);
          } catch (e) {
            failures.push(`${dialog.name}: ${e.message.split('\n')[0]}`);
            await page.keyboard.press('Escape').catch(() => {});
            await settle(page);
          }
          const state = await page.locator('[data-ks-id="terminal.config.pending_changes"]').getAttribute('data-state');
          if (state !== 'clean') failures.push(`${dialog.name}: opening and closing it left changes`);
          await page.getByTestId('config-tab-overview').click().catch(() => {});
        }
        await page.getByTestId('config-write').click({ timeout: 5000 }).catch((e) => failures.push(`save: ${e.message.split('\n')[0]}`));
        const want = tag === 'zh' ? '没有可保存的变更' : 'No changes to save';
        await page.locator('.q-notification', { hasText: want }).first().waitFor({ timeout: 15000 }).catch(() => failures.push(`save: no "${want}"`));
        await settle(page);
        const writes = await page.evaluate(() => window.__writes);
        assert(failures.length === 0, failures.join(' | '));
        assert(writes.length === 0, `writes reached the device: ${writes.join(', ')}`);
      });
    }
    await pendingBar(page, base, tag, tag !== 'cht');
    await check(`${tag}: no uncaught page errors`, async () => {
      assert(pageErrors.length === 0, pageErrors.join('; '));
    });
  } finally {
    await close();
  }
}

finish({});
