// A fake native bridge whose serial transport leads to the emulated device
// running in the page itself, for the configuration page's checks and benchmark.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildSync } from 'esbuild';
import { desktopBridge, openApp } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// The emulator is bundled for the page as it is: the same device the engine tests use.
export const emulatorBundle = buildSync({
  entryPoints: [path.resolve(here, '../../emulator/index.ts')],
  bundle: true,
  format: 'iife',
  globalName: 'BelvarinEmu',
  platform: 'browser',
  write: false,
}).outputFiles[0].text + '\nwindow.BelvarinEmu = BelvarinEmu;';

// From here on `window.__writes` lists, by command code, every write that
// reaches the emulated device's model, whatever frame carried it (and even
// when the device is made silent: it still applies what it is sent).
export async function recordWrites(page) {
  await page.evaluate(() => {
    window.__writes = [];
    const model = window.__device().model;
    const write = model.write.bind(model);
    model.write = (cmd, value, index) => {
      window.__writes.push(cmd);
      return write(cmd, value, index);
    };
  });
}

// The serial half: ports /dev/pts/3 and /dev/pts/7, the device on /dev/pts/7.
// `window.__sent` keeps every frame that reached the device.
function emulatedSerial() {
  const { answers, commands, emit } = window.__bridge;
  const toHex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const link = { connected: false, port: null, device: null, dataId: 0 };
  window.__sent = [];
  window.__link = link;
  window.__device = () => {
    if (!link.device) {
      link.device = new window.BelvarinEmu.EmulatedDevice(sessionStorage.getItem('__profile') ?? 'sht3x');
      link.device.connect((bytes) => {
        if (!link.connected) return;
        link.receivedAt = performance.now();
        emit('transport_rx', { source: 0, hex: toHex(bytes) });
        emit('transport_data', { source: 0, hex: toHex(bytes), direction: 'rx', segments: [], time_ms: Date.now(), id: ++link.dataId, time_diff_ms: null });
      });
    }
    return link.device;
  };
  window.__dropLink = () => {
    link.connected = false;
    emit('transport_status', { connected: false, source: 0 });
  };
  let session = 40;
  answers.get_serial_ports = ['/dev/pts/3', '/dev/pts/7'];
  Object.assign(commands, {
    'plugin:haptics|impact_feedback': () => Promise.reject(new Error('no haptics')),
    get_serial_connection_info: () => ({ connected: link.connected, port: link.port, baud: link.connected ? 115200 : null }),
    transport_status: () => link.connected,
    transport_connect(args) {
      const port = args.config?.serial?.port;
      if (port !== '/dev/pts/7') return Promise.reject(new Error(`cannot open ${port}`));
      window.__device();
      link.connected = true;
      link.port = port;
      setTimeout(() => emit('transport_status', { connected: true, source: 0 }), 0);
      return null;
    },
    transport_disconnect() {
      if (link.connected) window.__dropLink();
      return null;
    },
    // As the native side: a frame with a quiet time leaves once the link has received nothing
    // that long, and a held frame is dropped by its id.
    async transport_send(args) {
      // The native command's argument types and bounds, refused before anything waits.
      const describe = (v) => (v === null ? 'null' : typeof v === 'boolean' ? `boolean \`${v}\``
        : typeof v === 'number' ? `${Number.isInteger(v) ? 'integer' : 'floating point'} \`${v}\``
          : typeof v === 'string' ? `string ${JSON.stringify(v)}` : Array.isArray(v) ? 'sequence' : 'map');
      const invalid = (key, reason) => new Error(`invalid args \`${key}\` for command \`transport_send\`: ${reason}`);
      const q = args.quietMs;
      // An optional argument given as null counts as left out, as in the native checker.
      if (q != null && !(Number.isInteger(q) && q >= 0 && q <= 0xffffffff)) {
        throw invalid('quietMs', Number.isInteger(q) ? `invalid value: integer \`${q}\`, expected u32` : `invalid type: ${describe(q)}, expected u32`);
      }
      if (args.holdId != null && typeof args.holdId !== 'string') throw invalid('holdId', `invalid type: ${describe(args.holdId)}, expected a string`);
      if (args.quietMs > 1000) throw new Error('quietMs must be at most 1000');
      if (typeof args.holdId === 'string' && new TextEncoder().encode(args.holdId).length > 64) throw new Error('holdId must be at most 64 bytes');
      const dropped = () => link.dropped?.has(args.holdId);
      if (dropped()) throw new Error('held frame dropped');
      const wait = args.quietMs > 0 && link.receivedAt !== undefined ? link.receivedAt + args.quietMs - performance.now() : 0;
      if (wait > 0) {
        await new Promise((resolve) => setTimeout(resolve, Math.ceil(wait)));
        if (dropped()) throw new Error('held frame dropped');
      }
      if (!link.connected) throw new Error('port closed');
      const hex = String(args.data).replace(/\s+/g, '');
      const bytes = Uint8Array.from(hex.match(/../g).map((h) => parseInt(h, 16)));
      window.__sent.push(hex.toUpperCase().match(/../g).join(' '));
      window.__device().receive(bytes);
      return null;
    },
    transport_drop_held(args) {
      (link.dropped ??= new Set()).add(args.holdId);
      return null;
    },
    scan_serial_auto_detect_stream(args) {
      const id = ++session;
      emit('serial_auto_detect_ports', { sessionId: id, ports: ['/dev/pts/3', '/dev/pts/7'] });
      setTimeout(() => {
        if ((args.preferredPorts ?? []).includes('/dev/pts/7') && !link.connected) {
          emit('serial_auto_detect_candidate', {
            sessionId: id, port: '/dev/pts/7', baud: 115200, dataBits: 8, stopBits: 1, parityBits: 0,
            devEui: '0102030405060a0b', deviceType: 1, deviceModel: 'LT-22',
          });
        }
        emit('serial_auto_detect_complete', { sessionId: id, canceled: false });
      }, 200);
      return id;
    },
    cancel_serial_auto_detect() {
      emit('serial_auto_detect_complete', { sessionId: session, canceled: true });
      return null;
    },
  });
  localStorage.setItem('desktop_classic_config_ui', sessionStorage.getItem('__classic') === '1' ? '1' : '0');
}

// The whole fake bridge, installed before any page script.
export const fakeIpc = [desktopBridge, emulatedSerial];

// The built app over the emulated device with `profile` (the emulator's
// default when none is named), its steps bounded at 10 s.
export async function openEmulated(locale, profile) {
  const app = await openApp({ locale, fakeIpc, missingAssets: 'not-found' });
  await app.context.addInitScript(emulatorBundle);
  if (profile) await app.context.addInitScript((p) => sessionStorage.setItem('__profile', p), profile);
  app.page.setDefaultTimeout(10000);
  return app;
}

// From the home page to the configuration page of the device that detection
// finds on /dev/pts/7, until its first read is done; with `profile`, the
// device is that profile's from this page load on.
export async function enterConfigPage(page, base, profile) {
  if (profile) {
    // The emulated device's profile is read at page load, from the session's
    // storage of this origin: a page already on it only needs the reload.
    if (!page.url().startsWith(base)) await page.goto(`${base}/home`);
    await page.evaluate((p) => sessionStorage.setItem('__profile', p), profile);
  }
  await page.goto(`${base}/home`);
  const configure = page.locator('[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="/dev/pts/7"]');
  await configure.waitFor({ timeout: 15000 });
  await configure.click();
  await page.waitForURL('**/desktop/serial-config');
  await page.getByTestId('config-operation-ready').waitFor({ timeout: 30000 });
}

// Written out from the device protocol, never from the encoders: SF 9, channels 12..15, multicast on (class C).
