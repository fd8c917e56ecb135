// A fake native bridge whose serial transport leads to the emulated device
// running in the page itself, for the configuration page's checks and benchmark.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildSync } from 'esbuild';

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

// Installed before any page script. Ports /dev/pts/3 and /dev/pts/7; the device
// sits on /dev/pts/7. `window.__sent` keeps every frame that reached the device.
export function fakeIpc() {
  const listeners = new Map();
  const emit = (event, payload) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  };
  const monitor = {
    name: 'fake', scaleFactor: 1, position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 },
    workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
  };
  const toHex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const link = { connected: false, port: null, device: null, dataId: 0 };
  window.__sent = [];
  window.__calls = [];
  window.__link = link;
  window.__device = () => {
    if (!link.device) {
      link.device = new window.BelvarinEmu.EmulatedDevice(sessionStorage.getItem('__profile') ?? 'sht3x');
      link.device.connect((bytes) => {
        if (!link.connected) return;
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
  const answers = {
    get_platform: 'windows', window_start: null, 'plugin:app|name': 'Belvarin', 'plugin:app|version': '26.10.16',
    'plugin:os|os_type': 'windows', 'plugin:window|current_monitor': monitor, 'plugin:window|primary_monitor': monitor,
    'plugin:window|outer_size': { width: 1200, height: 820 }, 'plugin:window|is_always_on_top': false,
    'plugin:window|scale_factor': 1, 'plugin:updater|check': null, 'plugin:log|log': null,
    get_korvanstep_safe_serial_status: {
      apiVersion: 'korvanstep-safe-serial-v1', mode: 'production', autoDetect: 'allowed', connection: 'idle',
      scanAllowed: true, serialIoAllowed: true, bindingDigest: null, baud: null, dataBits: null, stopBits: null,
      parity: null, flowControl: null,
    },
    get_serial_ports: ['/dev/pts/3', '/dev/pts/7'],
  };
  const commands = {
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
    transport_send(args) {
      if (!link.connected) return Promise.reject(new Error('port closed'));
      const hex = String(args.data).replace(/\s+/g, '');
      const bytes = Uint8Array.from(hex.match(/../g).map((h) => parseInt(h, 16)));
      window.__sent.push(hex.toUpperCase().match(/../g).join(' '));
      window.__device().receive(bytes);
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
  };
  window.__BELVARIN_IPC__ = {
    invoke(cmd, args) {
      window.__calls.push(cmd);
      try {
        if (cmd in commands) return Promise.resolve(commands[cmd](args ?? {}));
      } catch (error) {
        return Promise.reject(error);
      }
      return Promise.resolve(cmd in answers ? answers[cmd] : null);
    },
    listen(event, handler) {
      const list = listeners.get(event) ?? [];
      list.push(handler);
      listeners.set(event, list);
      return Promise.resolve(() => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler)));
    },
    emit() {
      return Promise.resolve();
    },
  };
  localStorage.setItem('startup_animation_done', 'true');
  localStorage.setItem('desktop_classic_config_ui', sessionStorage.getItem('__classic') === '1' ? '1' : '0');
}

// Written out from the device protocol, never from the encoders: SF 9, channels 12..15, multicast on (class C).
