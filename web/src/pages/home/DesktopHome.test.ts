// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { Quasar } from 'quasar';
import { KeepAlive, defineComponent, h, ref, type Ref } from 'vue';
import { createMemoryHistory, type Router } from 'vue-router';
import i18n from '@/i18n';
import { createAppRouter } from '@/router';
import { ProtocolManager } from '@/protocol/engine';
import { notify } from '@/ui/notify';
import { useSerialStore, type SerialStore } from '@/stores/serial';
import { FakeIpc } from '../../../tests/support/serial/fakeIpc';
import { EmulatorLink } from '../../../tests/support/serial/emulatorLink';
import DesktopHome from './DesktopHome.vue';

vi.mock('@/ui/notify', async () => (await import('../../../tests/support/ui/pageHarness')).notifyModule());

const PORTS = ['/dev/pts/2', '/dev/pts/7'];
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
// A port plugged in: the shell lists it and reports the changed list.
const plugIn = (ports: string[]) => {
  ipc.answer('get_serial_ports', ports);
  ipc.emit('serial_ports_changed', ports);
};

let ipc: FakeIpc;
let link: EmulatorLink;
let router: Router;
let wrapper: VueWrapper | null = null;
let shown: Ref<boolean>;
let store: SerialStore;

function production() {
  ipc.answer('get_korvanstep_safe_serial_status', {
    apiVersion: 'korvanstep-safe-serial-v1',
    mode: 'production',
    autoDetect: 'allowed',
    connection: 'idle',
    scanAllowed: true,
    serialIoAllowed: true,
    bindingDigest: null,
    baud: null,
    dataBits: null,
    stopBits: null,
    parity: null,
    flowControl: null,
  });
}

/** The emulator answers a detection on its port with its own DevEUI and type. */
function detectsEmulator(sessionId = 11) {
  ipc.handle('scan_serial_auto_detect_stream', () => {
    setTimeout(() => {
      ipc.emit('serial_auto_detect_candidate', {
        sessionId,
        port: '/dev/pts/7',
        baud: 115200,
        dataBits: 8,
        stopBits: 1,
        parityBits: 0,
        devEui: '010203040506 0A0B'.replace(' ', ''),
        deviceType: 1,
        deviceModel: 'LT-22',
      });
      ipc.emit('serial_auto_detect_complete', { sessionId, canceled: false });
    }, 300);
    return sessionId;
  });
}

function scans(): string[][] {
  return ipc.callsOf('scan_serial_auto_detect_stream').map((a) => a.preferredPorts as string[]);
}

async function mountHome() {
  shown = ref(true);
  const Host = defineComponent({
    setup: () => () => h(KeepAlive, null, [shown.value ? h(DesktopHome) : h('div', 'elsewhere')]),
  });
  wrapper = mount(Host, { global: { plugins: [Quasar, router, i18n] }, attachTo: document.getElementById('app-area')! });
  store = useSerialStore();
  await advance(0);
}

// Route pages load on first navigation; loading them needs real time, which fake timers do not give.
beforeAll(async () => {
  await import('./DesktopHomeView.vue');
  await import('../config/DesktopConfigPage.vue');
  await import('../serialAssistant/DesktopSerialAssistant.vue');
});

beforeEach(async () => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="app-area"></div>';
  sessionStorage.clear();
  localStorage.setItem('desktop_classic_config_ui', '0');
  setActivePinia(createPinia());
  ipc = new FakeIpc().install();
  link = new EmulatorLink(ipc, 'sht3x', { ports: PORTS });
  production();
  router = createAppRouter(createMemoryHistory());
  await router.push('/home');
  vi.mocked(notify.error).mockClear();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  store?.disposeRuntime();
  link.device.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__BELVARIN_IPC__;
});

const root = () => document.querySelector('[data-testid="desktop-home"]') as HTMLElement;
const marker = (id: string) => document.querySelector(`[data-ks-id="${id}"]`)?.getAttribute('data-state');

describe('entry step', () => {
  it('lists the ports and detects silently 350 ms later, the configured port first', async () => {
    localStorage.setItem('serial_configs', '{}');
    await mountHome();
    store.serialCfg.port = '/dev/pts/7';
    await advance(10);
    expect(root().dataset.korvanstepStartupGate).toBe('ready');
    expect(root().dataset.korvanstepSafeSerialMode).toBe('production');
    expect(root().dataset.homeReady).toBe('true');
    expect(marker('terminal.home.scan.scheduled')).toBe('scheduled');
    await advance(330);
    expect(scans()).toEqual([]);
    await advance(120);
    expect(scans()).toEqual([['/dev/pts/7', '/dev/pts/2']]);
    expect(marker('terminal.home.scan-pending')).toBe('busy');
    expect(root().dataset.serialReleased).toBe('false');
  });

  it('honours the delayed-scan key on the first display and runs the entry once', async () => {
    sessionStorage.setItem('serial_config_delay_home_scan', '1');
    ipc.handle('scan_serial_auto_detect_stream', () => {
      setTimeout(() => ipc.emit('serial_auto_detect_complete', { sessionId: 1, canceled: false }), 50);
      return 1;
    });
    await mountHome();
    expect(sessionStorage.getItem('serial_config_delay_home_scan')).toBeNull();
    await advance(600);
    expect(scans()).toEqual([]);
    await advance(600);
    expect(scans()).toHaveLength(1);
    // Nothing found: the ports are listed again and one more detection runs 1.5 s later.
    await advance(1500 + 200);
    expect(scans()).toHaveLength(2);
    await advance(5000);
    expect(scans()).toHaveLength(2);
    expect(ipc.callsOf('get_korvanstep_safe_serial_status')).toHaveLength(1);
  });

  it('a scan scheduled before leaving the page never runs; coming back schedules a new one', async () => {
    await mountHome();
    shown.value = false;
    await advance(1000);
    expect(scans()).toEqual([]);
    shown.value = true;
    await advance(500);
    expect(scans()).toHaveLength(1);
  });

  it('the ports are listed on entry and then only the shell\'s reports of a change bring a new list', async () => {
    await mountHome();
    await advance(1000);
    const listings = ipc.callsOf('get_serial_ports').length;
    expect(listings).toBeGreaterThan(0);
    await advance(10000);
    expect(ipc.callsOf('get_serial_ports')).toHaveLength(listings);
    ipc.emit('serial_ports_changed', ['/dev/pts/7']);
    await advance(10);
    expect(store.ports).toEqual(['/dev/pts/7']);
    // Once the page is left, a report changes nothing.
    shown.value = false;
    await advance(10);
    ipc.emit('serial_ports_changed', [...PORTS, '/dev/pts/9']);
    await advance(10);
    expect(store.ports).toEqual(['/dev/pts/7']);
  });

  it('a new port is detected alone 800 ms after the watcher sees it', async () => {
    ipc.handle('scan_serial_auto_detect_stream', () => {
      setTimeout(() => ipc.emit('serial_auto_detect_complete', { sessionId: 2, canceled: false }), 10);
      return 2;
    });
    await mountHome();
    await advance(600);
    expect(scans()).toHaveLength(1);
    plugIn([...PORTS, '/dev/pts/9']);
    await advance(700);
    expect(scans()).toHaveLength(1);
    await advance(200);
    expect(scans()[1]).toEqual(['/dev/pts/9']);
  });
});

describe('ports that appear', () => {
  const found = (sessionId: number, port: string, devEui: string) => ({
    sessionId, port, baud: 115200, dataBits: 8, stopBits: 1, parityBits: 0, devEui, deviceType: 1, deviceModel: 'LT-22',
  });
  const cardPorts = () =>
    [...document.querySelectorAll('[data-ks-id="terminal.home.serial.candidate"]')].map((c) => (c as HTMLElement).dataset.serialPath);

  it('a port plugged in while a scan runs is probed on its own after that scan, and the cards found stay', async () => {
    const runs: { ports: string[]; only: boolean }[] = [];
    ipc.handle('scan_serial_auto_detect_stream', (args) => {
      const sessionId = 30 + runs.length;
      runs.push({ ports: args.preferredPorts as string[], only: args.onlyPreferredPorts === true });
      if (runs.length === 1) {
        setTimeout(() => ipc.emit('serial_auto_detect_candidate', found(sessionId, '/dev/pts/7', '0102030405060708')), 300);
        setTimeout(() => ipc.emit('serial_auto_detect_complete', { sessionId, canceled: false }), 4000);
      } else {
        setTimeout(() => ipc.emit('serial_auto_detect_candidate', found(sessionId, '/dev/pts/9', '0909090909090909')), 1000);
        setTimeout(() => ipc.emit('serial_auto_detect_complete', { sessionId, canceled: false }), 1200);
      }
      return sessionId;
    });
    await mountHome();
    await advance(1000);
    expect(runs).toHaveLength(1);
    plugIn([...PORTS, '/dev/pts/9']);
    await advance(3500);
    expect(runs).toHaveLength(1);
    expect(cardPorts()).toEqual(['/dev/pts/7']);
    // The scan ends; the new port is probed without a click, and alone.
    await advance(1000);
    expect(runs[1]).toEqual({ ports: ['/dev/pts/9'], only: true });
    expect(cardPorts()).toEqual(['/dev/pts/7']);
    await advance(1500);
    expect(cardPorts()).toEqual(['/dev/pts/7', '/dev/pts/9']);
    expect(runs).toHaveLength(2);
  });

  it('a port that gives nothing is tried once more, that port only', async () => {
    const runs: string[][] = [];
    ipc.handle('scan_serial_auto_detect_stream', (args) => {
      const sessionId = 40 + runs.length;
      runs.push(args.preferredPorts as string[]);
      if (runs.length === 1) setTimeout(() => ipc.emit('serial_auto_detect_candidate', found(sessionId, '/dev/pts/7', '0102030405060708')), 100);
      setTimeout(() => ipc.emit('serial_auto_detect_complete', { sessionId, canceled: false }), 200);
      return sessionId;
    });
    await mountHome();
    await advance(1000);
    plugIn([...PORTS, '/dev/pts/9']);
    await advance(10000);
    expect(runs.slice(1)).toEqual([['/dev/pts/9'], ['/dev/pts/9']]);
    expect(cardPorts()).toEqual(['/dev/pts/7']);
  });
});

describe('configure a found device', () => {
  async function findEmulator() {
    detectsEmulator();
    await mountHome();
    await advance(1000);
    const card = document.querySelector('[data-ks-id="terminal.home.serial.candidate"]') as HTMLElement;
    expect(card?.dataset.serialPath).toBe('/dev/pts/7');
    expect(card.textContent).toContain('EUI: 0102030405060A0B');
    expect(card.textContent).toContain('LT-22');
    expect(card.textContent).toContain('Baud: 115200 / 8N1');
    return document.querySelector(
      '[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="/dev/pts/7"]',
    ) as HTMLElement;
  }

  it('connects, wakes, records the entry and opens the configuration page', async () => {
    const button = await findEmulator();
    button.click();
    await advance(5000);
    expect(router.currentRoute.value.path).toBe('/desktop/serial-config');
    expect(JSON.parse(sessionStorage.getItem('serial_config_home_entry')!)).toEqual({ state: 'connected', errorCode: '' });
    expect(store.connected).toBe(true);
    expect(marker('terminal.home.connection')).toBe('connected');
  });

  it('a device that does not wake: toast, link closed, no record, no navigation', async () => {
    const button = await findEmulator();
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockResolvedValue(false);
    button.click();
    await advance(5000);
    expect(notify.error).toHaveBeenCalledWith(i18n.global.t('bluetooth.connect_wake_failed'));
    expect(router.currentRoute.value.path).toBe('/home');
    expect(sessionStorage.getItem('serial_config_home_entry')).toBeNull();
    expect(ipc.commands()).toContain('transport_disconnect');
    expect(store.connected).toBe(false);
  });
});

describe('safe-bound mode', () => {
  it('lists nothing, shows the binding and opens the configuration through the harness button', async () => {
    ipc.answer('get_korvanstep_safe_serial_status', {
      apiVersion: 'korvanstep-safe-serial-v1',
      mode: 'safe-bound',
      autoDetect: 'blocked',
      connection: 'idle',
      scanAllowed: false,
      serialIoAllowed: true,
      bindingDigest: 'abc',
      baud: 115200,
      dataBits: 8,
      stopBits: 1,
      parity: 'even',
      flowControl: 'none',
    });
    ipc.answer('authorize_korvanstep_safe_serial_connect', {
      port: '/dev/pts/7',
      baud: 115200,
      dataBits: 8,
      stopBits: 1,
      parity: 'none',
      flowControl: 'none',
    });
    await mountHome();
    await advance(2000);
    expect(root().dataset.korvanstepSafeSerialMode).toBe('safe-bound');
    expect(store.serialCfg.parityBits).toBe(2);
    expect(ipc.commands()).not.toContain('get_serial_ports');
    expect(scans()).toEqual([]);
    (document.querySelector('[data-ks-id="terminal.home.open_config"]') as HTMLElement).click();
    await advance(10_000);
    expect(JSON.parse(sessionStorage.getItem('korvanstep_safe_bound_config_entry')!)).toEqual({
      state: 'ready',
      errorCode: '',
    });
    expect(router.currentRoute.value.path).toBe('/desktop/serial-config');
    expect(ipc.callsOf('transport_connect')[0]).toMatchObject({ config: { serial: { port: '/dev/pts/7', parity_bits: 0 } } });
  });
});
