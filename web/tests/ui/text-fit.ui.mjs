// UI check in Debian's chromium, with the emulated device in the page: on every
// tab of the configuration page of every emulated device type, and on the
// window's other pages, in each language and at the window's default and
// smallest size, no text is cut without a way to read all of it, and the live
// values of the RTU board picture never run into each other (nor its pin
// labels and group titles).
//
// Cut: a text that a box clipping its overflow (hidden, clip, or an ellipsis)
// shows only in part. Readable all the same: the text sits in a box that
// scrolls that way, or the box or one of its ancestors carries the whole text
// as its title, or hovering it shows a tooltip that holds it. A text wholly
// outside its clipping box is not shown at all (a closed panel) and not cut.
//
// One browser and one page for the whole run: each device is entered once and
// every language and size is then measured on that same page. The RTU
// board's detail dialogs are opened from the board at the smallest size.
// Run: node web/tests/ui/text-fit.ui.mjs   (after `npm run build` in web/)
import path from 'node:path';
import { artifacts, assert, check, finish, holdStill, settle } from './harness.mjs';
import { openEmulated } from './emulatedIpc.mjs';

// The window's default size and the smallest the shell lets it take.
const SIZES = [
  { width: 1200, height: 820 },
  { width: 960, height: 720 },
];
const LANGUAGES = [
  ['zh', '简体中文'],
  ['en', 'English'],
  ['cht', '繁體中文'],
];
// A status packet at its widest: periodic with event, every event bit of
// every resource set, every value at its largest. Written out from the packet
// layout of each board, so the overview and the board picture show their
// longest texts.
const WIDEST_RTU_PACKET = {
  // 12 V board: AI1, AV1, DI1, DI2, outputs 1 and 2, supply.
  rtu_haq: [0x13, 0x03, 0x0f, 0xff, 0xff, 0x0f, 0xff, 0xff, 0x03, 0x01, 0x03, 0x00, 0x03, 0x01, 0x03, 0x00, 0xff, 0xff],
  // Relay board: AI1, AI2, AV1, AV2, DI1..DI4, relays 1..4, supply.
  rtu_hek: [
    0x14, 0x03,
    0x0f, 0xff, 0xff, 0x0f, 0xff, 0xff, 0x0f, 0xff, 0xff, 0x0f, 0xff, 0xff,
    0x03, 0x01, 0x03, 0x00, 0x03, 0x01, 0x03, 0x00,
    0x03, 0x01, 0x03, 0x00, 0x03, 0x01, 0x03, 0x00,
    0xff, 0xff,
  ],
};

// Every cut text of the page that has no title holding it; each is marked
// with `data-cut-probe` so that its tooltip can be tried by hovering.
const findCutTexts = (page) =>
  page.evaluate(() => {
    for (const el of document.querySelectorAll('[data-cut-probe]')) el.removeAttribute('data-cut-probe');
    const norm = (s) => s.replace(/\s+/g, ' ').trim();
    const root = document.documentElement;
    const viewport = { left: 0, top: 0, right: root.clientWidth, bottom: root.clientHeight };
    const titled = (el, text, upTo) => {
      for (let e = el, depth = 0; e && e !== document.body; e = e.parentElement, depth++) {
        if (e.title && norm(e.title).includes(text)) return true;
        if (depth > 2 && upTo && !upTo.contains(e)) break;
      }
      return false;
    };
    const cut = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = norm(node.textContent);
      const el = node.parentElement;
      if (!text || !el || !el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
      if (el.closest('[aria-hidden="true"], .q-tooltip')) continue;
      if (/material-icons|Material Icons/.test(getComputedStyle(el).fontFamily)) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const r = range.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      // The first box up the tree that clips this text decides: it shows it
      // whole, hides it whole, lets it be scrolled to, or cuts it.
      let clipper = null;
      let ellipsis = false;
      let hidden = false;
      for (let a = el; a && a !== root; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.textOverflow === 'ellipsis' && s.overflowX !== 'visible' && a.scrollWidth > a.clientWidth) {
          clipper = a;
          ellipsis = true;
          break;
        }
        const clipX = s.overflowX !== 'visible';
        const clipY = s.overflowY !== 'visible';
        if (!clipX && !clipY) continue;
        // The padding box on screen: client sizes are the box's own, so a
        // scaled box (a floated field label) scales them as it is drawn.
        const box = a.getBoundingClientRect();
        const sx = a.offsetWidth ? box.width / a.offsetWidth : 1;
        const sy = a.offsetHeight ? box.height / a.offsetHeight : 1;
        const left = box.left + a.clientLeft * sx;
        const top = box.top + a.clientTop * sy;
        const right = left + a.clientWidth * sx;
        const bottom = top + a.clientHeight * sy;
        // Past the box, and the box's own layout overflows that way: a CJK
        // font's glyph box is taller than its line, which overflows nothing.
        const outX = clipX && a.scrollWidth > a.clientWidth + 1 && (r.left < left - 1 || r.right > right + 1);
        const outY = clipY && a.scrollHeight > a.clientHeight + 1 && (r.top < top - 1 || r.bottom > bottom + 1);
        if (!outX && !outY) continue;
        if (r.right <= left || r.left >= right || r.bottom <= top || r.top >= bottom) {
          hidden = true;
          break;
        }
        const scrollsX = /auto|scroll/.test(s.overflowX);
        const scrollsY = /auto|scroll/.test(s.overflowY);
        if ((outX && !scrollsX) || (outY && !scrollsY)) clipper = a;
        break;
      }
      if (hidden) continue;
      // The window itself does not scroll sideways: a text past its right edge is cut too.
      if (!clipper && r.right > viewport.right + 1 && r.left < viewport.right) clipper = document.body;
      if (!clipper || titled(el, text, clipper)) continue;
      el.setAttribute('data-cut-probe', String(cut.length));
      const owner = el.closest('[data-testid]')?.dataset.testid ?? (el.className || el.tagName);
      cut.push({
        text: text.slice(0, 60),
        full: text,
        owner: String(owner).slice(0, 60),
        how: ellipsis ? 'ellipsis' : clipper === document.body ? 'window' : 'clipped',
        shown: `${Math.round(r.width)}px of text in ${Math.round(clipper.clientWidth)}px`,
      });
    }
    return cut;
  });

// Hovering each cut text: one whose tooltip holds it is readable. A tooltip
// still fading from the last hover must not stand in for the next one's.
async function withoutTooltip(page, cut) {
  const left = [];
  for (let i = 0; i < cut.length; i++) {
    await page.mouse.move(0, 0);
    await page.locator('.q-tooltip').first().waitFor({ state: 'detached', timeout: 2000 }).catch(() => {});
    let shown = false;
    try {
      await page.locator(`[data-cut-probe="${i}"]`).hover({ force: true, timeout: 2000 });
      await page.locator('.q-tooltip').filter({ hasText: cut[i].full }).first().waitFor({ timeout: 1500 });
      shown = true;
    } catch {
      shown = false;
    }
    if (!shown) left.push(cut[i]);
  }
  await page.mouse.move(0, 0);
  return left;
}

// Pairs of texts in the board picture that run into each other: live values,
// pin labels and group titles, each line of a text by its own box.
const overlappingBoardTexts = (page) =>
  page.evaluate(() => {
    const lines = (el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
    };
    const texts = [...document.querySelectorAll('[data-testid^="rtu-live-"], .rtu-pin__label, .rtu-board__title')]
      .filter((el) => el.checkVisibility() && el.textContent.trim())
      .map((el) => ({ el, live: el.matches('[data-testid^="rtu-live-"]'), text: el.textContent.trim(), boxes: el.matches('[data-testid^="rtu-live-"]') ? [el.getBoundingClientRect()] : lines(el) }));
    const pairs = [];
    for (let i = 0; i < texts.length; i++) {
      for (let j = i + 1; j < texts.length; j++) {
        if (texts[i].el.contains(texts[j].el) || texts[j].el.contains(texts[i].el)) continue;
        for (const a of texts[i].boxes) {
          for (const b of texts[j].boxes) {
            const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
            const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
            if (w > 0.5 && h > 0.5) pairs.push(`"${texts[i].text}" (${Math.round(a.left)}-${Math.round(a.right)}) over "${texts[j].text}" (${Math.round(b.left)}-${Math.round(b.right)})`);
          }
        }
      }
    }
    return { live: texts.filter((t) => t.live).length, pairs: [...new Set(pairs)] };
  });

async function chooseLanguage(page, label) {
  await page.locator('.bar-menu-btn--menu').click();
  await page.locator('.bar-popover').waitFor({ state: 'visible' });
  await page.locator('.bar-popover [data-menu-id="language"]').click();
  await page.locator('.q-menu .app-popover-item', { hasText: label }).last().click();
  await page.locator('.bar-popover').waitFor({ state: 'hidden' });
}

// From home to the configuration page of the emulated device, until its read
// has ended: with the device's values, or (a device without a type) with the
// notice that the read is incomplete.
async function enter(page, base, profile) {
  await page.evaluate((p) => sessionStorage.setItem('__profile', p), profile);
  await page.goto(`${base}/home`);
  await page.locator('[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="/dev/pts/7"]').click();
  await page.waitForURL('**/desktop/serial-config');
  await page.locator('[data-testid="config-operation-ready"], [data-testid="config-read-incomplete"]').first().waitFor({ timeout: 30000 });
}

const tabsOf = (page) => page.evaluate(() => [...document.querySelectorAll('.cfg-tabs__btn')].map((b) => b.dataset.testid));

const app = await openEmulated('zh-CN');
const { base, page, pageErrors, close } = app;
await holdStill(app.context);
page.setDefaultTimeout(15000);
const figures = { measured: 0, boardViews: 0 };
try {
  await page.goto(`${base}/home`);
  const profiles = await page.evaluate(() => [
    ...Object.values(window.BelvarinEmu.DEVICE_PROFILES).map((make) => make().name),
    ...Object.keys(window.BelvarinEmu.PROFILE_VARIANTS),
  ]);
  figures.profiles = profiles;
  await check('the detector finds a cut text and lets one pass that shows its whole text or scrolls', async () => {
    await page.evaluate(() => {
      const long = 'A text far longer than the box that holds it';
      const box = document.createElement('div');
      box.id = 'fit-probe';
      box.style.cssText = 'position:fixed;left:10px;top:10px;z-index:99999;background:#fff';
      const cases = [
        ['cut-ellipsis', 'width:60px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis', ''],
        ['cut-clipped', 'width:60px;white-space:nowrap;overflow:hidden', ''],
        ['titled', 'width:60px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis', long],
        ['scrolls', 'width:60px;white-space:nowrap;overflow-x:auto', ''],
        ['wraps', 'width:60px;overflow:hidden', ''],
      ];
      for (const [id, css, title] of cases) {
        const el = document.createElement('div');
        el.dataset.testid = `fit-${id}`;
        el.style.cssText = css;
        if (title) el.title = title;
        el.textContent = long;
        box.append(el);
      }
      document.body.append(box);
    });
    const found = (await findCutTexts(page)).map((c) => c.owner).filter((o) => o.startsWith('fit-')).sort();
    await page.evaluate(() => document.getElementById('fit-probe').remove());
    assert(JSON.stringify(found) === JSON.stringify(['fit-cut-clipped', 'fit-cut-ellipsis']), `found ${found}`);
  });
  for (const profile of profiles.filter((p) => !process.env.TEXT_FIT_ONLY || process.env.TEXT_FIT_ONLY.split(',').includes(p))) {
    await check(`${profile}: no text is cut without its whole text, no live values overlap, on every tab in zh, en and cht at 1200x820 and 960x720`, async () => {
      await page.setViewportSize(SIZES[0]);
      await enter(page, base, profile);
      const packet = WIDEST_RTU_PACKET[profile];
      if (packet) {
        // Kept by the device as well, so the heartbeats that follow answer the same packet.
        await page.evaluate((bytes) => new window.BelvarinEmu.LiveFeed(window.__device()).pushStatus(bytes), packet);
        await page.getByTestId('data-view-rtu-packet').getByTestId('live-item').first().waitFor();
      }
      const tabs = await tabsOf(page);
      const groups = await page.evaluate(() => [...document.querySelectorAll('[data-testid^="rtu-group-"]')].map((el) => el.dataset.testid));
      assert(tabs.length > 0, `${profile}: no tab`);
      const faults = [];
      for (const [lang, label] of LANGUAGES) {
        await chooseLanguage(page, label);
        for (const size of SIZES) {
          await page.setViewportSize(size);
          for (const tab of tabs) {
            await page.getByTestId(tab).click();
            await settle(page);
            const where = `${lang} ${size.width}x${size.height} ${tab.replace('config-tab-', '')}`;
            const cut = await withoutTooltip(page, await findCutTexts(page));
            for (const c of cut) faults.push(`${where}: "${c.text}" (${c.owner}, ${c.how}, ${c.shown})`);
            const board = await overlappingBoardTexts(page);
            if (board.live > 0) figures.boardViews += 1;
            for (const p of board.pairs) faults.push(`${where}: board texts overlap: ${p}`);
            figures.measured += 1;
            // The board's detail dialogs, each opened from its group as the engineer does, at
            // the smallest window (where a text is cut first: the dialogs keep their width above it).
            for (const group of tab.endsWith('-app') && size === SIZES.at(-1) ? groups : []) {
              await page.getByTestId(group).click();
              await page.getByTestId('rtu-detail-dialog').waitFor();
              await settle(page);
              const inDialog = await withoutTooltip(page, await findCutTexts(page));
              for (const c of inDialog) faults.push(`${where} ${group.replace('rtu-group-', '')} dialog: "${c.text}" (${c.owner}, ${c.how}, ${c.shown})`);
              await page.getByTestId('rtu-detail-confirm').click();
              await page.getByTestId('rtu-detail-dialog').waitFor({ state: 'hidden' });
              figures.dialogs = (figures.dialogs ?? 0) + 1;
            }
            if (faults.length && !figures[`first-${profile}`]) {
              figures[`first-${profile}`] = where;
              await page.screenshot({ path: path.join(artifacts, `text-fit-${profile}-${lang}-${size.width}-${tab}.png`) });
            }
          }
        }
      }
      assert(faults.length === 0, `${faults.length} faults:\n  ${faults.slice(0, 40).join('\n  ')}${faults.length > 40 ? `\n  … ${faults.length - 40} more` : ''}`);
    });
  }
  // The other pages of the window, reached through the app's router as its links do.
  const routes = ['/home', '/desktop/private-protocol', ...(await page.evaluate(() => {
    const host = [...document.querySelectorAll('*')].find((el) => el.__vue_app__);
    return host.__vue_app__.config.globalProperties.$router.getRoutes().map((r) => r.path);
  })).filter((r) => r.startsWith('/desktop/') && r !== '/desktop/serial-config' && r !== '/desktop/private-protocol')];
  figures.routes = routes;
  if (!process.env.TEXT_FIT_ONLY || process.env.TEXT_FIT_ONLY.split(',').includes('pages')) {
    await check('no text is cut without its whole text on the other pages, in zh, en and cht at 1200x820 and 960x720', async () => {
      const faults = [];
      await page.setViewportSize(SIZES[0]);
      await page.goto(`${base}/home`);
      await page.locator('.home-module').first().waitFor();
      for (const [lang, label] of LANGUAGES) {
        await chooseLanguage(page, label);
        for (const size of SIZES) {
          await page.setViewportSize(size);
          for (const route of routes) {
            await page.evaluate((r) => {
              const host = [...document.querySelectorAll('*')].find((el) => el.__vue_app__);
              return host.__vue_app__.config.globalProperties.$router.push(r);
            }, route);
            await settle(page);
            const cut = await withoutTooltip(page, await findCutTexts(page));
            for (const c of cut) faults.push(`${lang} ${size.width}x${size.height} ${route}: "${c.text}" (${c.owner}, ${c.how}, ${c.shown})`);
            figures.measured += 1;
          }
        }
      }
      assert(faults.length === 0, `${faults.length} faults:\n  ${faults.slice(0, 40).join('\n  ')}${faults.length > 40 ? `\n  … ${faults.length - 40} more` : ''}`);
    });
  }
  await check('the board picture was measured with live values', async () => assert(figures.boardViews > 0, 'no board picture showed live values'));
  await check('no page errors', async () => assert(pageErrors.length === 0, pageErrors.join('\n')));
} finally {
  await close();
}
finish(figures);
