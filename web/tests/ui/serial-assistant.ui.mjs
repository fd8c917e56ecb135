// UI check and benchmark of the serial assistant in Debian's chromium: a fake
// native bridge whose serial port is an echo peer (every byte sent comes back),
// a coloured console, 200,000 records streamed in and scrolled, search, copy,
// save, and the send panel's command groups.
// Run: node web/tests/ui/serial-assistant.ui.mjs   (after `npm run build` in web/)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, check, desktopBridge, finish, openApp, settle } from './harness.mjs';
import { describeFailures, measureContrast } from './readability.mjs';
import { setTheme } from './theme.mjs';

const shots = process.env.BELVARIN_SHOTS_DIR || artifacts;
fs.mkdirSync(shots, { recursive: true });
const RECORDS = Number(process.env.BELVARIN_BENCH_RECORDS || 200_000);

// Installed after the desktop bridge.
function echoPort() {
  const { answers, commands, emit } = window.__bridge;
  const hexOf = (bytes) => Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join('');
  const link = { connected: false, port: null, id: 0 };
  window.__sent = [];
  window.__written = [];
  window.__clipboard = [];
  const data = (direction, bytes, segments = []) => {
    if (direction === 'rx') emit('transport_rx', { source: 0, hex: hexOf(bytes) });
    emit('transport_data', { source: 0, direction, hex: hexOf(bytes), segments, time_ms: Date.now(), id: ++link.id, time_diff_ms: 1 });
  };
  // A console line as the native side hands it over: text cut into coloured segments.
  window.__consoleLine = (parts) => {
    const enc = new TextEncoder();
    let at = 0;
    const segments = parts.map(([text, fg = 0, bg = 0, bold = false]) => ({
      text, start: at, end: (at += enc.encode(text).length),
      fg, bg, bold, dim: false, underline: false,
    }));
    data('rx', enc.encode(parts.map((p) => p[0]).join('')), segments);
  };
  window.__unplug = () => {
    link.connected = false;
    emit('transport_status', { connected: false, source: 0 });
  };
  Object.assign(answers, {
    get_serial_ports: ['/dev/pts/3'],
    'plugin:path|resolve_directory': '/cfg',
    'plugin:dialog|save': '/home/field/serial.log',
  });
  Object.assign(commands, {
    get_serial_connection_info: () => ({ connected: link.connected, port: link.port, baud: link.connected ? 115200 : null }),
    transport_status: () => link.connected,
    transport_connect(args) {
      link.connected = true;
      link.port = args.config?.serial?.port;
      window.__connectedWith = args.config;
      setTimeout(() => emit('transport_status', { connected: true, source: 0 }), 0);
      return null;
    },
    transport_disconnect() {
      if (link.connected) window.__unplug();
      return null;
    },
    // The stand-in link has nothing on its way: the mark follows what it has emitted.
    transport_receive_mark(args) {
      setTimeout(() => emit('transport_mark', { source: args.source, mark: args.mark, records: 0, bytes: 0 }), window.__markDelayMs ?? 0);
      return null;
    },
    transport_send(args) {
      if (!link.connected) return Promise.reject(new Error('port closed'));
      const bytes = args.sendHex
        ? Uint8Array.from(String(args.data).replace(/\s+/g, '').match(/../g).map((h) => parseInt(h, 16)))
        : new TextEncoder().encode(String(args.data));
      window.__sent.push(hexOf(bytes));
      data('tx', bytes);
      setTimeout(() => data('rx', bytes), 5); // the echo peer
      return null;
    },
    'plugin:path|join': (args) => args.paths.join('/'),
    'plugin:fs|read_dir': () => Promise.reject(new Error('not found')),
    'plugin:fs|write_text_file': (args) => {
      window.__written.push({ path: decodeURIComponent(args.headers.path), text: new TextDecoder().decode(Uint8Array.from(atob(args.body), (c) => c.charCodeAt(0))) });
      return null;
    },
    'plugin:clipboard-manager|write_text': (args) => window.__clipboard.push(args.text),
    scan_serial_auto_detect_stream: () => 1,
    cancel_serial_auto_detect: () => null,
  });
  window.__emitData = data;
}

const { base, page, context, pageErrors, close } = await openApp({ locale: 'zh-CN', fakeIpc: [desktopBridge, echoPort] });
await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base });
const figures = {};
const shot = (name) => page.screenshot({ path: path.join(shots, `${name}.png`) });
const viewer = page.getByTestId('canvas-viewer');
const records = async () => Number(await viewer.getAttribute('data-records'));

async function sendFromPanel(text, hex, crlf) {
  const mode = page.getByTestId('serial-send-mode');
  await mode.getByRole('button', { name: hex ? 'HEX' : 'ASCII' }).click();
  const box = page.getByTestId('serial-send-crlf');
  if ((await box.getAttribute('aria-checked')) !== String(crlf)) await box.click();
  const input = page.getByTestId('serial-send-input');
  await input.fill(text);
  const before = await page.evaluate(() => window.__sent.length);
  await page.getByTestId('serial-send').click();
  await page.waitForFunction((n) => window.__sent.length > n, before);
  return page.evaluate(() => window.__sent.at(-1));
}

try {
  await check('the page opens disconnected with the side panel of 280 px', async () => {
    await page.goto(`${base}/desktop/serial-assistant`);
    await page.getByTestId('serial-assistant').waitFor();
    const text = await page.getByTestId('serial-status-text').innerText();
    // the first listed port is chosen by itself, so the line shows beside the state
    assert(text === '已断开' || text === '已断开 · /dev/pts/3 · 115200 / 8N1', `status ${text}`);
    // The page's enter transition scales it for a moment: measure once it has come to rest.
    await page.waitForFunction(() => {
      const el = document.querySelector('[data-testid="serial-side-panel"]');
      return el && Math.round(el.getBoundingClientRect().width) === 280;
    }, null, { timeout: 15000 }).catch(() => {});
    await page.waitForTimeout(400);
    const width = await page.getByTestId('serial-side-panel').evaluate((el) => el.getBoundingClientRect().width);
    assert(Math.round(width) === 280, `panel ${width}`);
    assert((await viewer.innerText()).includes('暂无串口数据'), 'empty text');
    await page.waitForTimeout(300);
    await shot('serial-assistant-empty-zh-light');
  });

  await check('the side panel drags between 280 and 360 px on this page', async () => {
    const handle = page.getByTestId('serial-panel-handle');
    const pageBox = await page.getByTestId('serial-assistant').boundingBox();
    const widthAt = async (x) => {
      const box = await handle.boundingBox();
      await page.mouse.move(box.x + 3, box.y + 200);
      await page.mouse.down();
      await page.mouse.move(x, box.y + 200, { steps: 4 });
      await page.mouse.up();
      return Math.round((await page.getByTestId('serial-side-panel').boundingBox()).width);
    };
    const widest = await widthAt(pageBox.x + 10);
    const narrowest = await widthAt(pageBox.x + pageBox.width - 10);
    figures.panelRange = [narrowest, widest, Math.round(pageBox.width)];
    const max = Math.floor(0.3 * pageBox.width);
    assert(widest === max && narrowest === Math.min(280, max), `range ${narrowest}..${widest}`);
  });

  await check('opening the port shows the line in the status', async () => {
    await page.getByTestId('serial-port-select').click();
    await page.getByRole('option', { name: '/dev/pts/3' }).click();
    await page.getByTestId('serial-connect').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="serial-status-text"]')?.textContent?.startsWith('已连接'));
    const text = await page.getByTestId('serial-status-text').innerText();
    assert(text === '已连接 · /dev/pts/3 · 115200 / 8N1', `status ${text}`);
  });

  await check('sent bytes reach the peer exactly: hex and text, with and without CR LF', async () => {
    await page.getByTestId('serial-tab-send').click();
    const cases = [
      ['01 03 00 00 00 01', true, true, '0103000000010D0A'],
      ['0a0b', true, false, '0A0B'],
      ['AT+INFO?', false, true, '41542B494E464F3F0D0A'],
      ['héllo', false, false, '68C3A96C6C6F'],
    ];
    for (const [text, hex, crlf, expected] of cases) {
      const got = await sendFromPanel(text, hex, crlf);
      assert(got === expected, `${text}: ${got} != ${expected}`);
    }
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="canvas-viewer"]').dataset.records) >= 9);
    figures.sentCases = cases.length;
  });

  await check('a refused hex text is not sent and says why', async () => {
    const before = await page.evaluate(() => window.__sent.length);
    await page.getByTestId('serial-send-mode').getByRole('button', { name: 'HEX' }).click();
    await page.getByTestId('serial-send-input').fill('0G');
    await page.getByTestId('serial-send').click();
    await page.getByText('HEX 格式无效').first().waitFor();
    assert((await page.evaluate(() => window.__sent.length)) === before, 'sent anyway');
  });

  await check('a coloured console renders its colours', async () => {
    await page.evaluate(() => {
      window.__consoleLine([['[I] ', 32], ['boot ok ', 0], ['temp=21.5', 36, 0, true]]);
      window.__consoleLine([['[W] ', 33], ['battery low', 30, 43]]);
      window.__consoleLine([['[E] ', 31, 0, true], ['radio timeout', 97, 41]]);
    });
    await page.waitForTimeout(400);
    await shot('serial-assistant-console-zh-light');
    // the canvas holds pixels of the danger red and of the yellow background
    const colours = await page.evaluate(() => {
      const cv = document.querySelector('.cdv-canvas');
      const data = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
      let yellow = 0;
      let red = 0;
      for (let i = 0; i < data.length; i += 4) {
        const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
        if (r > 240 && g > 240 && b < 20) yellow++;
        if (r > 240 && g < 20 && b < 20) red++;
      }
      return { yellow, red };
    });
    figures.consolePixels = colours;
    assert(colours.yellow > 100 && colours.red > 100, `colours ${JSON.stringify(colours)}`);
  });

  await check('save writes what the log shows', async () => {
    await page.getByTestId('serial-tab-config').click();
    await page.getByTestId('serial-save').click();
    await page.getByTestId('serial-save-all').click();
    await page.waitForFunction(() => window.__written.length > 0);
    const written = await page.evaluate(() => window.__written.at(-1));
    assert(written.path === '/home/field/serial.log', written.path);
    const lines = written.text.trimEnd().split('\n');
    // the store writes each record's text with its control bytes as dots, as the list viewers show it
    assert(lines.some((l) => l.endsWith('[TX] AT+INFO?..')), `no TX line: ${lines.join(' | ')}`);
    assert(lines.some((l) => l.includes('[RX] [E] radio timeout')), 'console line');
    figures.savedLines = lines.length;
  });

  // What a save is waiting for is on screen while it waits: here the native side's mark comes late.
  async function slowSave(name) {
    const saved = await page.evaluate(() => window.__written.length);
    await page.evaluate(() => { window.__markDelayMs = 3000; });
    await page.getByTestId('serial-save').click();
    await page.getByTestId('serial-save-all').click();
    const notice = page.locator('.app-toast--working');
    await notice.waitFor();
    const shown = await notice.innerText();
    await page.waitForTimeout(600); // its entry animation
    await shot(name);
    await page.waitForFunction((n) => window.__written.length > n, saved);
    await notice.waitFor({ state: 'detached' });
    await page.evaluate(() => { window.__markDelayMs = 0; });
    return shown;
  }

  await check('a save that waits for data still on its way says so until it has written', async () => {
    const shown = await slowSave('serial-assistant-save-progress-zh-light');
    assert(/^正在保存：收取点击保存前已接收的数据（已有 \d+ 条）$/.test(shown.trim()), shown);
  });

  await check(`${RECORDS} records stream in and scroll with timed frames`, async () => {
    await page.getByTestId('serial-clear').click();
    const stream = await page.evaluate(async (total) => {
      const frames = [];
      let last = performance.now();
      let running = true;
      const tick = (t) => {
        frames.push(t - last);
        last = t;
        if (running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const started = performance.now();
      const enc = new TextEncoder();
      const hexText = (text) => Array.from(enc.encode(text), (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
      const tempHex = hexText('temp=21.5');
      const humHex = hexText(' hum=60\r\n');
      for (let i = 0; i < total; i += 2000) {
        for (let j = i; j < Math.min(total, i + 2000); j++) {
          const text = `sensor ${j} temp=21.5 hum=60\r\n`;
          const bytes = enc.encode(text);
          window.__emitData('rx', bytes, [
            { text: `sensor ${j} `, hex: hexText(`sensor ${j} `), fg: 0, bg: 0, bold: false, dim: false, underline: false },
            { text: 'temp=21.5', hex: tempHex, fg: 32, bg: 0, bold: false, dim: false, underline: false },
            { text: ' hum=60\r\n', hex: humHex, fg: 36, bg: 0, bold: false, dim: false, underline: false },
          ]);
        }
        await new Promise((r) => setTimeout(r, 0));
      }
      const el = document.querySelector('[data-testid="canvas-viewer"]');
      while (Number(el.dataset.records) < total) await new Promise((r) => setTimeout(r, 50));
      const shownAfter = performance.now() - started;
      running = false;
      frames.sort((a, b) => a - b);
      const pct = (p) => Math.round(frames[Math.floor((frames.length - 1) * p)] * 10) / 10;
      return { shownAfterMs: Math.round(shownAfter), recordsPerSecond: Math.round(total / (shownAfter / 1000)), frames: frames.length, p50: pct(0.5), p95: pct(0.95), max: pct(1) };
    }, RECORDS);
    figures.streaming = stream;
    assert((await records()) === RECORDS, 'not all shown');

    const scroll = await page.evaluate(async () => {
      const scroller = document.querySelector('[data-testid="canvas-scroller"]');
      const el = document.querySelector('[data-testid="canvas-viewer"]');
      el.__drawTimes.length = 0;
      const frames = [];
      scroller.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(r));
      let last = performance.now();
      for (let i = 0; i < 300; i++) {
        scroller.scrollTop += i < 150 ? 4000 : -2500;
        const t = await new Promise((r) => requestAnimationFrame(r));
        frames.push(t - last);
        last = t;
      }
      const draws = el.__drawTimes.slice().sort((a, b) => a - b);
      frames.sort((a, b) => a - b);
      const at = (list, p) => Math.round(list[Math.floor((list.length - 1) * p)] * 100) / 100;
      return {
        frames: frames.length, frameP50: at(frames, 0.5), frameP95: at(frames, 0.95), frameMax: at(frames, 1),
        draws: draws.length, drawP50: at(draws, 0.5), drawP95: at(draws, 0.95), drawMax: at(draws, 1),
        height: scroller.scrollHeight,
      };
    });
    figures.scrolling = scroll;
    // figures only: the times depend on the machine and its load
    await page.waitForTimeout(200);
    await shot('serial-assistant-200k-zh-light');
  });

  await check('search stops at 10,000 results and moves between them', async () => {
    await page.getByTestId('canvas-scroller').click({ position: { x: 200, y: 40 } });
    await page.keyboard.press('Control+f');
    await page.getByTestId('canvas-search-input').fill('temp');
    // every streamed record holds "temp" once: the results stop at 10,000 when there are more
    const total = Math.min(RECORDS, 10000);
    const suffix = RECORDS > 10000 ? '+' : '';
    await page.waitForFunction((want) => document.querySelector('[data-testid="canvas-search-count"]')?.textContent === want, `1/${total}${suffix}`, { timeout: 20000 });
    await page.getByTestId('canvas-search-input').press('Enter');
    const count = await page.getByTestId('canvas-search-count').innerText();
    assert(count === `2/${total}${suffix}`, count);
    await page.getByTestId('canvas-search-input').press('Shift+Enter');
    await page.getByTestId('canvas-search-input').press('Shift+Enter');
    assert((await page.getByTestId('canvas-search-count').innerText()) === `${total}/${total}${suffix}`, 'wrap around');
    await page.waitForTimeout(200);
    await shot('serial-assistant-search-zh-light');
    await page.getByTestId('canvas-search-input').press('Escape');
    await page.getByTestId('canvas-search').waitFor({ state: 'detached' });
  });

  await check('a selection of two records copies direction, time, difference, text and hex', async () => {
    await page.getByTestId('serial-show-hex').click();
    await page.waitForTimeout(200);
    const scroller = page.getByTestId('canvas-scroller');
    // the first click picks a record; Shift-clicks further down find its neighbour
    await scroller.click({ position: { x: 300, y: 20 } });
    const first = Number((await viewer.getAttribute('data-selection')).split('-')[0]);
    for (let y = 40; y < 300; y += 8) {
      await scroller.click({ position: { x: 300, y }, modifiers: ['Shift'] });
      const [a, b] = (await viewer.getAttribute('data-selection')).split('-').map(Number);
      if (a === first && b === first + 1) break;
    }
    const range = (await viewer.getAttribute('data-selection')).split('-').map(Number);
    assert(range[1] - range[0] === 1, `selection ${range}`);
    await page.keyboard.press('Control+c');
    await page.waitForTimeout(200);
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const lines = copied.split('\n');
    assert(lines.length === 2, `lines ${lines.length}`);
    assert(/^RX \d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \+0\.001 sensor \d+ temp=21\.5 hum=60\t[0-9A-F ]*$/.test(lines[0]), lines[0]);
    figures.copied = lines[0];
    await page.getByTestId('serial-show-hex').click();
  });

  await check('pausing keeps the view while records arrive and counts them', async () => {
    await page.getByTestId('canvas-pause').click();
    await page.evaluate(() => {
      for (let i = 0; i < 50; i++) window.__emitData('rx', new TextEncoder().encode(`late ${i}\n`));
    });
    await page.getByTestId('canvas-new').waitFor();
    const text = await page.getByTestId('canvas-new').innerText();
    assert(text === '50 条新数据', text);
    await page.getByTestId('canvas-pause').click();
    await page.waitForFunction((n) => Number(document.querySelector('[data-testid="canvas-viewer"]').dataset.records) === n, RECORDS + 50);
  });

  await check('command groups: a new group, a Modbus command, persisted', async () => {
    await page.getByTestId('serial-tab-send').click();
    await page.getByTestId('serial-group-new').click();
    await page.getByTestId('serial-group-name').fill('Modbus');
    await page.getByTestId('serial-group-name-ok').click();
    await page.getByTestId('serial-group-name-dialog').waitFor({ state: 'detached' });
    await page.getByTestId('serial-command-add').click();
    await page.getByTestId('serial-editor-modbus').click();
    await page.getByTestId('serial-editor-generate').click();
    const data = await page.getByTestId('serial-editor-data').inputValue();
    assert(data === '01 03 00 00 00 01 84 0A', data);
    await page.waitForTimeout(300);
    await shot('serial-assistant-editor-zh-light');
    await page.getByTestId('serial-editor-save').click();
    await page.getByTestId('serial-command').first().waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('serial_saved_commands')));
    assert(stored.Modbus.data_list[0].label === '01 03 00 00 00 01 84 0A' && stored.Modbus.data_list[0].send_hex === true, JSON.stringify(stored));
    assert((await page.evaluate(() => localStorage.getItem('serial_current_group'))) === 'Modbus', 'current group');
    const got = await (async () => {
      const before = await page.evaluate(() => window.__sent.length);
      await page.getByTestId('serial-command-send').first().click();
      await page.waitForFunction((n) => window.__sent.length > n, before);
      return page.evaluate(() => window.__sent.at(-1));
    })();
    assert(got === '010300000001840A', got);
    await page.waitForTimeout(300);
    await shot('serial-assistant-send-zh-light');
  });

  await check('dark theme and English: the assistant reads in English and every text stays readable in dark', async () => {
    await page.evaluate(() => {
      localStorage.setItem('app_lang', 'en');
    });
    await page.reload();
    await page.getByTestId('serial-assistant').waitFor();
    await page.getByTestId('serial-connect').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="serial-status-text"]')?.textContent?.startsWith('Connected'));
    await setTheme(page, 'dark');
    await page.evaluate(() => {
      window.__consoleLine([['[I] ', 32], ['boot ok ', 0], ['temp=21.5', 36, 0, true]]);
      window.__consoleLine([['[W] ', 33], ['battery low', 30, 43]]);
    });
    await page.waitForTimeout(400);
    await shot('serial-assistant-en-dark');
    const status = await page.getByTestId('serial-status-text').innerText();
    assert(status === 'Connected · /dev/pts/3 · 115200 / 8N1', status);
    await page.getByTestId('serial-tab-send').click();
    await page.waitForTimeout(300);
    await shot('serial-assistant-send-en-dark');
    await settle(page);
    const { measured, failures, backdrop } = await measureContrast(page.getByTestId('serial-assistant'));
    assert(backdrop.luminance < 0.2, `the assistant is not dark: ${backdrop.colour}`);
    assert(measured >= 10, `only ${measured} texts measured`);
    assert(failures.length === 0, describeFailures(failures));
    await page.getByTestId('serial-tab-config').click();
    const progress = await slowSave('serial-assistant-save-progress-en-dark');
    assert(/^Saving: taking in the data received before the click \(\d+ records so far\)$/.test(progress.trim()), progress);
    await setTheme(page, 'light');
    await page.getByTestId('serial-tab-config').click();
    await page.waitForTimeout(300);
    await shot('serial-assistant-en-light');
  });

  await check('no uncaught page errors', async () => {
    assert(pageErrors.length === 0, pageErrors.join('; '));
  });
} finally {
  await close();
}

finish(figures);
