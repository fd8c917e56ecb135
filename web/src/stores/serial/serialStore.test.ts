// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { watch } from 'vue';
import { ProtocolManager } from '../../protocol/engine';
import { notify } from '../../ui/notify';
import { FakeIpc } from '../../../tests/support/serial/fakeIpc';
import { EmulatorLink } from '../../../tests/support/serial/emulatorLink';
import { useSerialStore, type SerialStore } from './index';
import { TASK_END_PAUSE_MS } from '../link/deviceTasks';

const progressNotice = { update: vi.fn(), close: vi.fn() };
vi.mock('../../ui/notify', () => ({
  notify: {
    success: vi.fn(),
    warning: vi.fn(),
    error: vi.fn(),
    info: vi.fn(),
    errorUntilClosed: vi.fn(),
    working: vi.fn(() => progressNotice),
  },
}));

const translate = (key: string) => `<${key}>`;
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

let ipc: FakeIpc;
let link: EmulatorLink;
let store: SerialStore;
let stores: SerialStore[] = [];

function makeStore(profile: string | number = 'sht3x', options: ConstructorParameters<typeof EmulatorLink>[2] = {}) {
  ipc = new FakeIpc().install();
  link = new EmulatorLink(ipc, profile, options);
  store = useSerialStore();
  stores.push(store);
  return store;
}

beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  vi.mocked(notify.success).mockClear();
  vi.mocked(notify.warning).mockClear();
  vi.mocked(notify.error).mockClear();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  for (const s of stores) s.disposeRuntime();
  stores = [];
  link?.device.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__BELVARIN_IPC__;
});

async function connect(port = '/dev/pts/7') {
  store.serialCfg.port = port;
  const ok = store.connectSerial(null);
  await advance(0);
  return ok;
}

describe('auto-detection', () => {
  const candidate = (sessionId: number, port: string, devEui: string) => ({
    sessionId,
    port,
    baud: 115200,
    dataBits: 8,
    stopBits: 1,
    parityBits: 0,
    devEui,
    deviceType: 1,
  });

  it('keeps events that arrive before the session id, replays them in order, and never applies other sessions', async () => {
    makeStore();
    ipc.handle('scan_serial_auto_detect_stream', () => {
      ipc.emit('serial_auto_detect_ports', { sessionId: 7, ports: ['COM3'] });
      ipc.emit('serial_auto_detect_candidate', candidate(7, 'COM5', 'AA01'));
      ipc.emit('serial_auto_detect_candidate', candidate(99, 'COM3', 'FF00'));
      ipc.emit('serial_auto_detect_candidate', candidate(7, 'COM3', 'AA02'));
      ipc.emit('serial_auto_detect_candidate', candidate(7, 'COM5', 'AA03'));
      ipc.emit('serial_auto_detect_ports', { sessionId: 99, ports: ['COM9'] });
      return 7;
    });
    const run = store.startAutoDetect({ ports: ['COM3'], silent: true });
    await advance(100);
    expect(store.autoDetecting).toBe(true);
    // Subscribed before the scan was asked for.
    const scanAt = ipc.order.indexOf('invoke:scan_serial_auto_detect_stream');
    for (const event of ['serial_auto_detect_ports', 'serial_auto_detect_candidate', 'serial_auto_detect_complete']) {
      expect(ipc.order.indexOf(`listen:${event}`)).toBeLessThan(scanAt);
    }
    // Ports first, then candidates: COM5 is not listed but came after the list, so it stays.
    expect(store.ports).toEqual(['COM3']);
    expect(store.autoDetectCandidates.map((c) => [c.port, c.devEui])).toEqual([
      ['COM5', 'AA03'],
      ['COM3', 'AA02'],
    ]);
    ipc.emit('serial_auto_detect_complete', { sessionId: 99, canceled: false });
    ipc.emit('serial_auto_detect_candidate', candidate(99, 'COM7', 'FF01'));
    await advance(0);
    expect(store.autoDetecting).toBe(true);
    ipc.emit('serial_auto_detect_complete', { sessionId: 7, canceled: false });
    await run;
    expect(store.autoDetecting).toBe(false);
    expect(store.autoDetectCandidates).toHaveLength(2);
    expect(ipc.listenerCount('serial_auto_detect_candidate')).toBe(0);
  });

  it('a completion kept before the answer ends the run at once; an empty loud run warns', async () => {
    makeStore();
    ipc.handle('scan_serial_auto_detect_stream', () => {
      ipc.emit('serial_auto_detect_complete', { sessionId: 3, canceled: false });
      return 3;
    });
    const run = store.startAutoDetect({ ports: ['/dev/pts/7'] });
    await advance(100);
    await run;
    expect(store.autoDetecting).toBe(false);
    expect(ipc.callsOf('scan_serial_auto_detect_stream')[0]).toMatchObject({
      preferredPorts: ['/dev/pts/7'],
      maxConcurrency: 4,
    });
    expect(notify.warning).toHaveBeenCalledTimes(1);
  });

  it('a connect during detection cancels it and connects once the native side has finished', async () => {
    makeStore();
    ipc.answer('scan_serial_auto_detect_stream', 5);
    ipc.handle('cancel_serial_auto_detect', () => {
      setTimeout(() => ipc.emit('serial_auto_detect_complete', { sessionId: 5, canceled: true }), 400);
      return null;
    });
    void store.startAutoDetect({ ports: ['/dev/pts/7'], silent: true });
    await advance(150);
    store.serialCfg.port = '/dev/pts/7';
    const ok = store.connectSerial(translate);
    await advance(500);
    await expect(ok).resolves.toBe(true);
    expect(store.connected).toBe(true);
    expect(ipc.commands().filter((c) => c === 'transport_connect')).toHaveLength(1);
  });

  it('a connect refuses with the scanning warning when detection does not end within 3 s', async () => {
    makeStore();
    ipc.answer('scan_serial_auto_detect_stream', 5);
    void store.startAutoDetect({ ports: ['/dev/pts/7'], silent: true });
    await advance(150);
    store.serialCfg.port = '/dev/pts/7';
    const ok = store.connectSerial(translate);
    await advance(2900);
    expect(store.autoDetecting).toBe(true);
    await advance(200);
    await expect(ok).resolves.toBe(false);
    expect(ipc.commands()).not.toContain('transport_connect');
    expect(notify.warning).toHaveBeenCalledWith('<desktop.serialConnectPanel.scanning>');
  });
});

describe('connection bounds', () => {
  it('a connect that takes longer than 10 s fails, and is closed again when it completes later', async () => {
    makeStore('sht3x', { connectDelayMs: 15000 });
    store.serialCfg.port = '/dev/pts/7';
    const ok = store.connectSerial(translate);
    await advance(9999);
    expect(store.connecting).toBe(true);
    await advance(1);
    await expect(ok).resolves.toBe(false);
    expect(notify.error).toHaveBeenCalledWith('<desktop.serialAssistantPage.connectFailed>: serial connect timeout');
    expect(ipc.commands()).not.toContain('transport_disconnect');
    await advance(5000);
    expect(ipc.commands()).toContain('transport_disconnect');
    expect(link.open).toBe(false);
    expect(store.connected).toBe(false);
  });

  it('a disconnect that takes longer than 7 s fails and keeps the link shown as connected', async () => {
    makeStore();
    await expect(connect()).resolves.toBe(true);
    ipc.handle('transport_disconnect', () => new Promise(() => undefined));
    const done = store.disconnectSerial(translate).catch((e: Error) => e.message);
    await advance(7000);
    await expect(done).resolves.toBe('serial disconnect timeout');
    expect(notify.error).toHaveBeenCalledWith('<desktop.serialAssistantPage.disconnectFailed>: serial disconnect timeout');
    expect(store.connected).toBe(true);
  });

  it('a refused connect answers false with the native reason', async () => {
    makeStore();
    ipc.fail('transport_connect', '打开串口失败: Permission denied');
    await expect(connect()).resolves.toBe(false);
    expect(store.connected).toBe(false);
    expect(store.flowState).toBe('idle');
  });

  it('an unsolicited link loss adds one disconnect line and lists the ports again', async () => {
    makeStore();
    await expect(connect()).resolves.toBe(true);
    const listings = ipc.callsOf('get_serial_ports').length;
    link.lose();
    await advance(50);
    expect(store.connected).toBe(false);
    expect(store.logs.filter((e) => e.ascii === '[serial disconnected]')).toHaveLength(1);
    expect(store.logs.filter((e) => e.ascii === '[connected]')).toHaveLength(1);
    expect(ipc.callsOf('get_serial_ports').length).toBeGreaterThan(listings);
  });

  it('while another component owns the port, events add nothing and connects are refused silently', async () => {
    makeStore();
    await expect(connect()).resolves.toBe(true);
    await store.acquireExclusiveSerialSession();
    expect(store.exclusiveSessionActive).toBe(true);
    expect(link.open).toBe(false);
    await advance(50);
    const before = store.logs.length;
    link.push(Uint8Array.of(0x41), 'rx');
    await advance(50);
    expect(store.logs.length).toBe(before);
    await expect(store.connectSerial(translate)).resolves.toBe(false);
    expect(notify.warning).not.toHaveBeenCalled();
    store.releaseExclusiveSerialSession();
    await expect(connect()).resolves.toBe(true);
  });
});

describe('ports', () => {
  it.each([
    ['the configured COM port listed under its long name', 'COM7', ['COM3', 'usb serial device (COM7)'], 'usb serial device (COM7)'],
    ['the configured port gone from two ports', 'COM9', ['COM3', 'COM4'], ''],
    ['the configured port gone, one port left', 'COM9', ['COM4'], 'COM4'],
    ['nothing configured', '', ['COM3', 'COM4'], 'COM3'],
  ])('%s', async (_name, configured, listed, expected) => {
    makeStore('sht3x', { ports: listed });
    store.serialCfg.port = configured;
    await store.loadPorts(null);
    expect(store.serialCfg.port).toBe(expected);
  });

  // A page that shows the port field is in front: the port stays the engineer's.
  it.each([
    ['the configured port gone, one port left', 'COM9', ['COM4'], 'COM9'],
    ['the configured port gone from two ports', 'COM9', ['COM3', 'COM4'], 'COM9'],
    ['the configured COM port listed under its long name', 'COM7', ['usb serial device (COM7)'], 'usb serial device (COM7)'],
    ['nothing configured', '', ['COM3', 'COM4'], 'COM3'],
  ])('held: %s', async (_name, configured, listed, expected) => {
    makeStore('sht3x', { ports: listed });
    store.holdPortChoice(true);
    store.serialCfg.port = configured;
    await store.loadPorts(null);
    expect(store.serialCfg.port).toBe(expected);
  });

  it('a held port that went away is not swapped for the one port left when connecting', async () => {
    makeStore('sht3x', { ports: ['/dev/pts/8'] });
    store.holdPortChoice(true);
    store.serialCfg.port = '/dev/pts/7';
    expect(await store.connectSerial(translate)).toBe(false);
    expect(ipc.callsOf('transport_connect')).toEqual([]);
    expect(store.serialCfg.port).toBe('/dev/pts/7');
    expect(notify.warning).toHaveBeenCalledWith('<desktop.serialAssistantPage.pleaseSelectPort>');
  });
});

describe('device operations against the emulator', () => {
  it('waits 180 ms after the connect, wakes, reads with rising progress and sets the heartbeat by type', async () => {
    makeStore('rtu_hek');
    const heartbeat = vi.spyOn(ProtocolManager.prototype, 'set_heartbeat_interval');
    const sends: number[] = [];
    const connectedAt = { ms: 0 };
    const send = ipc['handlers'].get('transport_send')!;
    ipc.handle('transport_send', (args) => {
      sends.push(Date.now() - connectedAt.ms);
      return send(args);
    });
    await expect(connect()).resolves.toBe(true);
    connectedAt.ms = Date.now();
    const progress: (number | null)[] = [];
    watch(() => store.taskProgress, (v) => progress.push(v), { flush: 'sync' });
    // The values are handed over before the closing pause, while the task still runs.
    let valuesRead: { at: number; devEui: unknown; task: string } | null = null;
    let endedAt = 0;
    const ok = store.wakeAndRead({
      onValuesRead: () => (valuesRead = { at: Date.now(), devEui: store.protocolParam?.lorawan.dev_eui, task: store.activeTask }),
    });
    void ok.then(() => (endedAt = Date.now()));
    await advance(179);
    expect(sends).toEqual([]);
    await advance(10_000);
    await expect(ok).resolves.toBe(true);
    expect(valuesRead).toMatchObject({ devEui: store.protocolParam?.lorawan.dev_eui, task: 'read' });
    expect(endedAt - valuesRead!.at).toBe(TASK_END_PAUSE_MS);
    expect(sends[0]).toBeGreaterThanOrEqual(180);
    expect(store.protocolParam?.lorawan.dev_eui).toBeTruthy();
    expect(heartbeat).toHaveBeenLastCalledWith(1000);
    const percents = progress.filter((v): v is number => typeof v === 'number');
    expect(percents.slice(-1)).toEqual([100]);
    expect(percents.slice(0, -1).every((v) => v <= 98)).toBe(true);
    expect(percents).toEqual([...percents].sort((a, b) => a - b));
    expect(store.activeTask).toBe('none');
    expect(store.flowState).toBe('connected');
  });

  it('stops at the deadline when the wake uses it all, and never waits longer', async () => {
    makeStore();
    await expect(connect()).resolves.toBe(true);
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockImplementation(() => new Promise(() => undefined));
    const terminate = vi.spyOn(ProtocolManager.prototype, 'terminate');
    const result = store.wakeAndRead({ timeoutMs: 5000 }).catch((e: Error) => e.message);
    await advance(5000);
    await expect(result).resolves.toBe('serial initialization deadline exceeded');
    expect(terminate).toHaveBeenCalled();
    expect(store.isInitializing).toBe(false);
  });

  it('a wake answered false ends without a read and without stopping the engine', async () => {
    makeStore();
    await expect(connect()).resolves.toBe(true);
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockResolvedValue(false);
    const read = vi.spyOn(ProtocolManager.prototype, 'read_data');
    const terminate = vi.spyOn(ProtocolManager.prototype, 'terminate');
    const result = store.wakeAndRead({});
    await advance(500);
    await expect(result).resolves.toBe(false);
    expect(read).not.toHaveBeenCalled();
    expect(terminate).not.toHaveBeenCalled();
    expect(store.activeTask).toBe('none');
  });

  it('a cancel during the read stops the engine and fails with the cancel text', async () => {
    makeStore();
    await expect(connect()).resolves.toBe(true);
    vi.spyOn(ProtocolManager.prototype, 'wake_up').mockResolvedValue(true);
    vi.spyOn(ProtocolManager.prototype, 'read_data').mockImplementation(
      () => new Promise((resolve) => setTimeout(() => resolve(true), 3000)),
    );
    const terminate = vi.spyOn(ProtocolManager.prototype, 'terminate');
    const result = store.wakeAndRead({}).catch((e: Error) => e.message);
    await advance(500);
    expect(store.activeTask).toBe('read');
    store.cancelCurrentTask();
    expect(terminate).toHaveBeenCalled();
    await advance(3000);
    await expect(result).resolves.toBe('task canceled by user');
    expect(store.isTaskCanceledError(new Error('task canceled by user'))).toBe(true);
  });

  it('a write without changes warns and sends nothing', async () => {
    makeStore();
    await expect(connect()).resolves.toBe(true);
    const woke = store.wakeAndRead({});
    await advance(10_000);
    await expect(woke).resolves.toBe(true);
    const sent = ipc.callsOf('transport_send').length;
    const written = store.writeConfig(store.protocolParam!);
    await advance(200);
    await expect(written).resolves.toMatchObject({ changed: false, count: 0 });
    expect(notify.warning).toHaveBeenCalledTimes(1);
    // Only heartbeats may have gone out meanwhile.
    expect(ipc.callsOf('transport_send').length - sent).toBeLessThanOrEqual(1);
  });

  it('operations need a connected device', async () => {
    makeStore();
    await expect(store.wakeDevice()).rejects.toThrow('Device not connected');
    await expect(store.lorawanLinkTest()).rejects.toThrow('Device not connected');
    await expect(store.startChannelScan()).rejects.toThrow('Device not connected');
  });
});

describe('terminal send and save', () => {
  it.each([
    ['0d 0a', true, false, { data: '0D0A', sendHex: true }],
    ['CE:DE', true, true, { data: 'CEDE0D0A', sendHex: true }],
    ['AT+INFO', false, true, { data: 'AT+INFO\r\n', sendHex: false }],
  ])('sends %j (hex %s, crlf %s)', async (data, isHex, addCrlf, expected) => {
    makeStore();
    await expect(connect()).resolves.toBe(true);
    await store.sendData(translate, { data, isHex, addCrlf });
    expect(ipc.callsOf('transport_send').slice(-1)).toEqual([{ ...expected, source: 0 }]);
  });

  it.each(['0x12', '123', '12 ZZ'])('hex %j warns and sends nothing', async (data) => {
    makeStore();
    await expect(connect()).resolves.toBe(true);
    await store.sendData(translate, { data, isHex: true });
    expect(ipc.callsOf('transport_send')).toEqual([]);
    expect(notify.warning).toHaveBeenCalledWith('<desktop.serialAssistantPage.invalidHex>');
    expect(store.sending).toBe(false);
  });

  it('warns when not connected', async () => {
    makeStore();
    await store.sendData(translate, { data: '01' });
    expect(notify.warning).toHaveBeenCalledWith('<desktop.serialAssistantPage.notConnected>');
  });

  // The path the dialog answered is the only one it allowed: it is written as it is.
  it.each([
    ['/tmp/trace.LOG', '/tmp/trace.LOG'],
    ['/tmp/trace.txt', '/tmp/trace.txt'],
    ['/tmp/session', '/tmp/session'],
  ])('saves the shown lines to %s as %s, without the hex column when hex is off', async (chosen, written) => {
    makeStore();
    ipc.answer('plugin:dialog|save', chosen);
    ipc.answer('plugin:fs|write_text_file', null);
    store.addLog('rx', '4F4B', new Date(2026, 0, 5, 10, 0, 0, 250).getTime());
    await store.saveLogs(translate);
    const dialog = ipc.callsOf('plugin:dialog|save')[0] as { options: { filters: unknown; defaultPath: string } };
    expect(dialog.options.filters).toEqual([{ name: 'Log Files', extensions: ['log'] }]);
    expect(dialog.options.defaultPath).toMatch(/^\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.\d{3}\.log$/);
    const write = ipc.callsOf('plugin:fs|write_text_file')[0] as { body: string; headers: { path: string } };
    expect(decodeURIComponent(write.headers.path)).toBe(written);
    expect(new TextDecoder().decode(Uint8Array.from(atob(write.body), (c) => c.charCodeAt(0)))).toBe(
      '[2026-01-05 10:00:00.250] [RX] OK\n',
    );
    expect(notify.success).toHaveBeenCalledWith('<desktop.serialAssistantPage.saveSuccess>');
  });

  describe('everything received before the click', () => {
    const rx = (hex: string) =>
      ipc.emit('transport_data', { source: 0, time_ms: new Date(2026, 0, 5, 10, 0, 0, 0).getTime(), segments: [], hex, id: 0, time_diff_ms: null, direction: 'rx' });
    const written = () => {
      const write = ipc.callsOf('plugin:fs|write_text_file')[0] as { body: string } | undefined;
      return write && new TextDecoder().decode(Uint8Array.from(atob(write.body), (c) => c.charCodeAt(0)));
    };
    // The native side's mark comes `after` ms after the page asks, with `before` still on its way ahead of it and `later` behind.
    function markAfter(after: number, before: string[], later: string[]) {
      ipc.handle('transport_receive_mark', (args) => {
        setTimeout(() => {
          before.forEach(rx);
          ipc.emit('transport_mark', { source: 0, mark: args.mark, records: 3, bytes: 3 });
          later.forEach(rx);
        }, after);
        return null;
      });
    }

    beforeEach(async () => {
      makeStore();
      await expect(connect()).resolves.toBe(true);
      await advance(20);
      store.clearLogs();
      ipc.answer('plugin:dialog|save', '/tmp/burst.log');
      ipc.answer('plugin:fs|write_text_file', null);
      vi.mocked(notify.working).mockClear();
      progressNotice.close.mockClear();
    });

    it.each([
      ['quickly', 50, false],
      ['after a while, with progress on screen', 2000, true],
    ])('holds the records still on their way at the click and none after, when the mark comes %s', async (_, after, progress) => {
      rx('41');
      markAfter(after, ['42', '43'], ['44']);
      const saving = store.saveLogs(translate);
      await advance(after + 10);
      await saving;
      expect(written()).toBe(['A', 'B', 'C'].map((c) => `[2026-01-05 10:00:00.000] [RX] ${c}\n`).join(''));
      expect(ipc.callsOf('transport_receive_mark')).toEqual([{ mark: expect.stringMatching(/^log-save-/), source: 0 }]);
      expect(vi.mocked(notify.working).mock.calls.length).toBe(progress ? 1 : 0);
      if (progress) expect(vi.mocked(notify.working).mock.calls[0][0]).toBe('<desktop.serialAssistantPage.saveCollecting>');
      expect(progressNotice.close.mock.calls.length).toBe(progress ? 1 : 0);
      expect(notify.success).toHaveBeenCalledWith('<desktop.serialAssistantPage.saveSuccess>');
      expect(ipc.listenerCount('transport_mark')).toBe(0);
    });

    it('an empty page waits for what is on its way before it asks for a name', async () => {
      markAfter(20, ['42'], []);
      const saving = store.saveLogs(translate);
      await advance(30);
      await saving;
      expect(written()).toBe('[2026-01-05 10:00:00.000] [RX] B\n');
    });

    it('a refused mark is a failed save that writes nothing', async () => {
      rx('41');
      ipc.fail('transport_receive_mark', 'mark must be 1 to 64 bytes');
      await store.saveLogs(translate);
      expect(written()).toBeUndefined();
      expect(notify.errorUntilClosed).toHaveBeenCalled();
      expect(ipc.listenerCount('transport_mark')).toBe(0);
    });

    it('a selection is saved as chosen, without a mark', async () => {
      rx('41');
      await advance(20);
      await store.saveLogs(translate, store.logs.slice(0, 1));
      expect(ipc.callsOf('transport_receive_mark')).toEqual([]);
      expect(written()).toBe('[2026-01-05 10:00:00.000] [RX] A\n');
    });
  });

  it('an empty log is not saved', async () => {
    makeStore();
    await store.saveLogs(translate);
    expect(ipc.callsOf('plugin:dialog|save')).toEqual([]);
    expect(notify.warning).toHaveBeenCalledWith('<desktop.serialAssistantPage.noDataToSave>');
  });
});

describe('exclusive use', () => {
  it('is released even when taking the port failed', async () => {
    const { runWithExclusiveSerialSession } = await import('./exclusiveSession');
    makeStore();
    await expect(connect()).resolves.toBe(true);
    ipc.fail('transport_disconnect', 'port busy');
    const done = runWithExclusiveSerialSession(store, async () => 'worked').catch((e) => e);
    await advance(100);
    await expect(done).resolves.toBe('port busy');
    expect(store.exclusiveSessionActive).toBe(false);
  });
});
