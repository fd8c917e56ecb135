// The stored Bluetooth upgrade task against the emulated device's firmware side
// over a fake Bluetooth link: a device that restarts and drops its link after
// each image, reconnections inside and outside the auto-return window, another
// device, an application restart mid-transfer, a broken stored task, a pause.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EmulatedFirmware } from '../../emulator/firmware';
import { crc32 } from '../codec/crc';
import { inspectOtaImage, type OtaTarget } from './frames';
import type { OtaPackage } from './loader';
import {
  OTA_TASK_STORAGE_KEY,
  OtaPackageTask,
  deviceModelText,
  type OtaDeviceIdentity,
  type OtaTaskAdapter,
  type OtaTaskState,
} from './persistentTask';
import type { OtaBridge } from './session';

const PREFIX = Uint8Array.from([0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18, 0x29, 0x3a, 0x4b, 0x5c]);

function appImage(size: number): Uint8Array {
  const b = new Uint8Array(size + 4);
  for (let i = 0; i < size; i++) b[i] = (i * 31 + 17) & 0xff;
  new DataView(b.buffer).setUint32(8192, size, true);
  new DataView(b.buffer).setUint32(size, crc32(b, 0, size), true);
  return b;
}

function bootImage(size: number): Uint8Array {
  const b = new Uint8Array(size + 4);
  for (let i = 0; i < size; i++) b[i] = (i * 5 + 1) & 0xff;
  new DataView(b.buffer).setUint32(size, crc32(b, 0, size), true);
  return b;
}

const APP = appImage(9000);
const BOOT = bootImage(1000);
/** A two-image test package: the application's length, the application, the bootloader. */
const PACKAGE = (() => {
  const b = new Uint8Array(4 + APP.length + BOOT.length);
  new DataView(b.buffer).setUint32(0, APP.length, true);
  b.set(APP, 4);
  b.set(BOOT, 4 + APP.length);
  return b;
})();

async function testLoader(bytes: Uint8Array, fileName: string): Promise<OtaPackage> {
  const split = 4 + new DataView(bytes.buffer, bytes.byteOffset).getUint32(0, true);
  const image = (firmware: Uint8Array, target: OtaTarget, name: string) => ({
    fileName: name,
    version: '',
    target,
    firmware,
    inspection: inspectOtaImage(firmware, target),
  });
  return {
    packageKind: 'otapack',
    device: '',
    region: '',
    upgradeOrder: ['app', 'bootloader'],
    images: [image(bytes.slice(4, split), 'app', `${fileName}/app`), image(bytes.slice(split), 'bootloader', `${fileName}/bl`)],
  };
}

interface Rig {
  fw: EmulatedFirmware;
  task: OtaPackageTask;
  adapter: OtaTaskAdapter;
  storage: Map<string, string>;
  logs: string[];
  restored: unknown[];
  identity: OtaDeviceIdentity;
  states: OtaTaskState[];
  linkUp: () => boolean;
  drop(): void;
  reconnect(): void;
  /** The device restarts (and the link drops) right after taking the reset. */
  dropOnReset: boolean;
}

function rig(storage = new Map<string, string>(), fw = new EmulatedFirmware(PREFIX)): Rig {
  const data = new Set<(c: Uint8Array) => void>();
  const down = new Set<() => void>();
  let up = true;
  fw.connect((bytes) => {
    if (up) for (const l of [...data]) l(bytes);
  });
  const r = {
    fw,
    storage,
    logs: [] as string[],
    restored: [] as unknown[],
    identity: { id: 'BLE-1', eui: '0011223344556677', model: 'KX100', type: 7, software: '1.0' },
    states: [] as OtaTaskState[],
    linkUp: () => up,
    dropOnReset: false,
    drop() {
      up = false;
      for (const l of [...down]) l();
    },
    reconnect() {
      up = true;
    },
  } as Rig;
  const bridge = (): OtaBridge => ({
    kind: 'bluetooth',
    suspendProtocol: () => {},
    resumeProtocol: () => {},
    async sendRaw(bytes) {
      if (!up) throw new Error('link down');
      fw.receive(bytes);
      if (r.dropOnReset && bytes.length === 7 && bytes[2] === 0x04) queueMicrotask(() => r.drop());
    },
    onData(listener) {
      data.add(listener);
      return () => data.delete(listener);
    },
    onDisconnect(listener) {
      down.add(listener);
      if (!up) listener();
      return () => down.delete(listener);
    },
  });
  r.adapter = {
    logReconnect: (text) => r.logs.push(text),
    loadPackage: testLoader,
    connected: () => up,
    bridge,
    async readIdentity() {
      if (!up) throw new Error('ota.mobile.read_failed');
      return { ...r.identity };
    },
    captureConfiguration: () => ({ lorawan: { adr: 1 } }),
    restoreConfiguration: async (c) => void r.restored.push(c),
    randomKey: () => 0x1234abcd,
    keyPrefix: () => PREFIX,
    storage: {
      get: () => storage.get(OTA_TASK_STORAGE_KEY) ?? null,
      set: (text) => void storage.set(OTA_TASK_STORAGE_KEY, text),
      remove: () => void storage.delete(OTA_TASK_STORAGE_KEY),
    },
  };
  r.task = new OtaPackageTask(r.adapter);
  r.task.subscribe((s) => r.states.push(s));
  return r;
}

async function settle<T>(promise: Promise<T>): Promise<T> {
  let done = false;
  void promise.then(
    () => (done = true),
    () => (done = true),
  );
  while (!done) await vi.advanceTimersByTimeAsync(50);
  return promise;
}

const stored = (r: Rig) => JSON.parse(r.storage.get(OTA_TASK_STORAGE_KEY) ?? 'null');
const pick = (s: OtaTaskState) => ({ phase: s.phase, message: s.message, index: s.index, target: s.target, awaiting: s.awaitingVerification });

let r: Rig;
beforeEach(() => {
  vi.useFakeTimers();
  r = rig();
});
afterEach(() => {
  r.fw.stop();
  vi.useRealTimers();
});

describe('a two-image upgrade across restarts', () => {
  it('app, restart and reconnect within 30 s, auto-return verifies, then the bootloader; both images byte for byte', async () => {
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    expect(pick(r.task.getState())).toEqual({ phase: 'ready', message: 'ota.mobile.ready', index: 0, target: 'app', awaiting: false });
    expect(r.task.getState().checks).toEqual({ app: 'required', bootloader: 'required' });
    expect(stored(r)).toMatchObject({ format: 1, phase: 'ready', index: 0, identity: { id: 'BLE-1' } });

    r.dropOnReset = true;
    await settle(r.task.run());
    expect(pick(r.task.getState())).toEqual({ phase: 'reconnect', message: 'ota.mobile.reconnect', index: 1, target: 'bootloader', awaiting: true });
    expect(stored(r)).toMatchObject({ phase: 'reconnect', index: 1, verificationPending: true, started: true });
    await vi.advanceTimersByTimeAsync(1000); // the device finishes its flash copy offline
    expect(r.fw.installed.app?.bytes).toEqual(APP);

    expect(r.task.requestReconnect(Date.now())).toBe(true);
    const asked = Date.now();
    r.reconnect();
    r.task.noteConnection('BLE-1', asked + 12000);
    let shown = 0;
    expect(r.task.handleReconnect('BLE-1', () => shown++, asked + 15000)).toBe(true);
    expect(shown).toBe(1);
    await settle(new Promise<void>((ok) => r.task.subscribe((s) => !s.busy && s.message !== 'ota.mobile.verifying' && ok())));
    expect(pick(r.task.getState())).toEqual({ phase: 'reconnect', message: 'ota.mobile.verified_remaining', index: 1, target: 'bootloader', awaiting: false });
    expect(r.task.getState().checks).toEqual({ app: 'latest', bootloader: 'required' });
    expect(r.logs).toEqual(['已开启自动返回：等待 30 秒内重连原设备', '已在窗口内重连原设备：用时 12000ms，等待初始化完成', '原设备初始化完成：自动打开 OTA 面板并核验']);

    r.dropOnReset = false;
    await settle(r.task.run());
    expect(pick(r.task.getState())).toMatchObject({ phase: 'done', message: 'ota.mobile.done', awaiting: false });
    expect(r.fw.installed.bootloader?.bytes).toEqual(BOOT);
    expect(r.storage.has(OTA_TASK_STORAGE_KEY)).toBe(false);
  });

  it('a reconnection after 31 s does not return by itself; the log names the delay and the task stays', async () => {
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    r.dropOnReset = true;
    await settle(r.task.run());
    const asked = Date.now();
    r.task.requestReconnect(asked);
    r.reconnect();
    r.task.noteConnection('BLE-1', asked + 31000);
    expect(r.task.handleReconnect('BLE-1', () => {}, asked + 31000)).toBe(false);
    expect(r.logs.at(-1)).toBe('未自动返回：连接原设备超时 1000ms，任务仍保留');
    expect(r.task.hasPendingTask()).toBe(true);
    expect(stored(r)).toMatchObject({ phase: 'reconnect', verificationPending: true });
    // Without a window nothing returns any more.
    expect(r.task.handleReconnect('BLE-1', () => {}, asked + 32000)).toBe(false);
  });

  it('every image already current: nothing is stored, done with no_update', async () => {
    r.fw.installed.app = { len: 9000, crc: crc32(APP, 0, 9000), bytes: APP.slice(0, 9000) };
    r.fw.installed.bootloader = { len: 1000, crc: crc32(BOOT, 0, 1000), bytes: BOOT.slice(0, 1000) };
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    expect(r.task.getState()).toMatchObject({ phase: 'done', message: 'ota.mobile.no_update', progress: 100, deviceId: 'BLE-1' });
    expect(r.storage.size).toBe(0);
  });

  it('restores the captured configuration after the last image when asked to', async () => {
    r.fw.installed.bootloader = { len: 1000, crc: crc32(BOOT, 0, 1000), bytes: BOOT.slice(0, 1000) };
    r.task.setRestoreConfig(true);
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    expect(r.task.getState()).toMatchObject({ phase: 'ready', index: 0, restoreConfig: true });
    await settle(r.task.run());
    expect(r.restored).toEqual([{ lorawan: { adr: 1 } }]);
    expect(r.task.getState()).toMatchObject({ phase: 'done', message: 'ota.dialog.restore_config_success' });
    expect(r.storage.size).toBe(0);
  });
});

describe('configuration restore failures', () => {
  it('a failed restore stays in restore_config with the read-failed message; the main button tries again', async () => {
    r.fw.installed.bootloader = { len: 1000, crc: crc32(BOOT, 0, 1000), bytes: BOOT.slice(0, 1000) };
    r.task.setRestoreConfig(true);
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    const restore = r.adapter.restoreConfiguration!;
    r.adapter.restoreConfiguration = () => Promise.reject(new Error('ota.dialog.restore_config_read_failed'));
    await settle(r.task.run());
    expect(r.task.getState()).toMatchObject({ phase: 'restore_config', message: 'ota.dialog.restore_config_read_failed' });
    expect(stored(r)).toMatchObject({ phase: 'restore_config', configuration: { lorawan: { adr: 1 } } });
    // Tried again and failing again: it says so, not "restoring".
    await expect(settle(r.task.run())).rejects.toThrow('ota.dialog.restore_config_read_failed');
    expect(r.task.getState()).toMatchObject({ phase: 'restore_config', busy: false, message: 'ota.dialog.restore_config_read_failed' });
    r.adapter.restoreConfiguration = restore;
    await settle(r.task.run());
    expect(r.task.getState()).toMatchObject({ phase: 'done', message: 'ota.dialog.restore_config_success' });
    expect(r.restored).toEqual([{ lorawan: { adr: 1 } }]);
    expect(r.fw.starts.filter((x) => x.clear)).toHaveLength(1); // the image was sent once
  });

  it('without capture and restore functions the switch refuses the transfer before anything is sent', async () => {
    r.adapter.captureConfiguration = undefined;
    r.task.setRestoreConfig(true);
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    await expect(settle(r.task.run())).rejects.toThrow('ota.dialog.restore_config_failed');
    expect(r.fw.starts.filter((x) => x.clear)).toHaveLength(0);
  });
});

describe('refusals before the device is touched', () => {
  const KEY_MISSING = 'OTA 传输密钥前缀未配置: 请在 /cfg/ota_transfer_key.txt 中填写 24 位十六进制数';
  const noKey = () => {
    throw new Error(KEY_MISSING);
  };

  it('without the transfer key a chosen file is refused before the device is read or checked', async () => {
    const readIdentity = vi.spyOn(r.adapter, 'readIdentity');
    r.adapter.keyPrefix = noKey;
    await expect(settle(r.task.select(PACKAGE, 'node.otapack'))).rejects.toThrow(KEY_MISSING);
    expect(r.task.getState()).toMatchObject({ phase: 'idle', busy: false, fileName: '', detail: KEY_MISSING, message: 'ota.mobile.select_hint' });
    expect(readIdentity).not.toHaveBeenCalled();
    expect(r.fw.starts).toHaveLength(0);
    expect(stored(r)).toBeNull();
  });

  it('a key removed after the check refuses the run without reading the device, and the task stays ready', async () => {
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    const checks = r.fw.starts.length;
    const readIdentity = vi.spyOn(r.adapter, 'readIdentity');
    r.adapter.keyPrefix = noKey;
    await expect(settle(r.task.run())).rejects.toThrow(KEY_MISSING);
    expect(r.task.getState()).toMatchObject({ phase: 'ready', busy: false, detail: KEY_MISSING, message: 'ota.mobile.ready' });
    expect(readIdentity).not.toHaveBeenCalled();
    expect(r.fw.starts).toHaveLength(checks);
  });

  it('a refused file after a validated one goes back to "choose a file" with the reason', async () => {
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    expect(r.task.getState().phase).toBe('ready');
    const damaged = PACKAGE.slice();
    damaged[4 + 500] ^= 1;
    await expect(settle(r.task.select(damaged, 'bad.otapack'))).rejects.toThrow(/^固件镜像 CRC 校验失败/);
    expect(r.task.getState()).toMatchObject({
      phase: 'idle',
      fileName: '',
      total: 0,
      message: 'ota.mobile.select_hint',
      refusedFile: 'bad.otapack',
      versions: [],
    });
    expect(r.task.getState().detail).toMatch(/^固件镜像 CRC 校验失败/);
    expect(stored(r)).toBeNull();
    await settle(r.task.run()); // nothing to run
    expect(r.fw.starts.filter((x) => x.clear)).toHaveLength(0);
  });

  it('a chosen package shows what it is made for and the model the device gave, also after a restart', async () => {
    const made = rig(new Map(), r.fw);
    made.adapter.loadPackage = async (bytes, name) => ({
      ...(await testLoader(bytes, name)),
      device: 'SOME-OTHER-GATEWAY-X9',
      region: 'EU868',
    });
    await settle(made.task.select(PACKAGE, 'node.otapack'));
    const facts = (s: OtaTaskState) => ({ device: s.packageDevice, region: s.packageRegion, versions: s.versions, model: s.deviceModel });
    const expected = {
      device: 'SOME-OTHER-GATEWAY-X9',
      region: 'EU868',
      versions: [
        { target: 'app', version: '' },
        { target: 'bootloader', version: '' },
      ],
      model: 'KX100',
    };
    expect(facts(made.task.getState())).toEqual(expected);
    const again = rig(made.storage, r.fw);
    again.adapter.loadPackage = made.adapter.loadPackage;
    await again.task.restore();
    expect(facts(again.task.getState())).toEqual(expected);
  });

  it('a package for another device is asked about once the device is read, before any of its frames; no sends nothing, yes goes on', async () => {
    r.adapter.loadPackage = async (bytes, name) => ({ ...(await testLoader(bytes, name)), device: 'SOME-OTHER-GATEWAY-X9' });
    const plain = r.adapter.bridge;
    let frames = 0;
    r.adapter.bridge = () => {
      const b = plain();
      return { ...b, sendRaw: async (bytes) => void (frames++, await b.sendRaw(bytes)) };
    };
    const asked: { packageDevice: string; deviceModel: string }[] = [];
    for (const yes of [false, true]) {
      await settle(
        r.task.select(PACKAGE, 'node.otapack', async (facts) => {
          asked.push(facts);
          expect(frames).toBe(0);
          return yes;
        }),
      );
      if (!yes) {
        expect(frames).toBe(0);
        expect(r.task.getState()).toMatchObject({ phase: 'idle', busy: false, fileName: '', detail: '', refusedFile: '' });
        expect(stored(r)).toBeNull();
      }
    }
    expect(asked).toEqual([
      { packageDevice: 'SOME-OTHER-GATEWAY-X9', deviceModel: 'KX100' },
      { packageDevice: 'SOME-OTHER-GATEWAY-X9', deviceModel: 'KX100' },
    ]);
    expect(frames).toBeGreaterThan(0);
    expect(pick(r.task.getState())).toEqual({ phase: 'ready', message: 'ota.mobile.ready', index: 0, target: 'app', awaiting: false });
  });

  it('a file that could not be read is refused the same way', async () => {
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    r.task.refuseFile('Failed to read OTA file: file larger than 4194304 bytes', 'huge.ota');
    expect(r.task.getState()).toMatchObject({
      phase: 'idle',
      fileName: '',
      detail: 'Failed to read OTA file: file larger than 4194304 bytes',
      refusedFile: 'huge.ota',
    });
    expect(stored(r)).toBeNull();
  });

  it('a refused file leaves a task under way as it was', async () => {
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    await settle(r.task.run()); // the application goes; the bootloader is pending
    const before = stored(r);
    expect(before.phase).toBe('reconnect');
    await expect(settle(r.task.select(new Uint8Array(0), 'empty.bin'))).rejects.toThrow();
    expect(r.task.getState()).toMatchObject({ phase: 'reconnect', fileName: 'node.otapack' });
    expect(stored(r)).toEqual(before);
  });
});

describe('the wrong device never receives data', () => {
  it.each([
    ['another id', { id: 'BLE-2' }],
    ['another DevEUI', { eui: 'FFFF000000000000' }],
    ['no id', { id: '' }],
  ])('%s: run and verify refuse with wrong_device', async (_what, other) => {
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    const starts = r.fw.starts.length;
    Object.assign(r.identity, other);
    await expect(settle(r.task.run())).rejects.toThrow('ota.mobile.wrong_device');
    expect(r.fw.starts.length).toBe(starts);
    r.task.requestReconnect();
    await settle(r.task.run()); // pending verification: verify, whose errors are shown, not thrown
    expect(r.task.getState()).toMatchObject({ phase: 'unconfirmed', detail: 'ota.mobile.wrong_device', awaitingVerification: true });
    expect(r.fw.starts.length).toBe(starts);
  });

  it('a device without a DevEUI is bound by its Bluetooth id alone', async () => {
    r.identity.eui = '';
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    r.identity.eui = '0011223344556677';
    await settle(r.task.run());
    expect(r.task.getState().phase).toBe('reconnect');
  });
});

describe('persistence', () => {
  it('an application closed mid-transfer comes back unconfirmed; run checks the identity and sends the stage again', async () => {
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    let seen = '';
    r.task.subscribe((s) => {
      if (s.progress >= 30 && !seen) seen = stored(r).phase;
    });
    await settle(r.task.run()).catch(() => {});
    expect(seen).toBe('transferring');
    // The application went away at that moment: the record as it was then.
    r.fw.installed.app = undefined;
    r.fw.restart();
    r.storage.set(OTA_TASK_STORAGE_KEY, JSON.stringify({ ...stored(r), phase: 'transferring', index: 0, checks: { app: 'required', bootloader: 'required' } }));

    const again = rig(r.storage, r.fw);
    await again.task.restore();
    expect(pick(again.task.getState())).toEqual({ phase: 'unconfirmed', message: 'ota.mobile.unconfirmed', index: 0, target: 'app', awaiting: false });
    expect(stored(again).phase).toBe('transferring');
    expect(again.task.hasPendingTask()).toBe(true);
    await settle(again.task.run());
    expect(again.task.getState().phase).toBe('reconnect');
    expect(again.fw.installed.app?.bytes).toEqual(APP);
  });

  it.each([
    ['a byte of 256', { bytes: [1, 256] }],
    ['format 2', { format: 2 }],
    ['no device id', { identity: { id: '', model: '' } }],
    ['a model that is not a text', { identity: { id: 'BLE-1', model: 3 } }],
    ['an unknown phase', { phase: 'sending' }],
    ['done without a pending verification', { phase: 'done', verificationPending: false }],
    ['an index past the images', { index: 2 }],
  ])('a stored task with %s is refused and stays stored until cleared', async (_what, over) => {
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    const text = JSON.stringify({ ...stored(r), ...over });
    const again = rig(new Map([[OTA_TASK_STORAGE_KEY, text]]), r.fw);
    await again.task.restore();
    expect(again.task.getState()).toMatchObject({ phase: 'failed', message: 'ota.mobile.restore_failed', busy: false });
    expect(again.storage.get(OTA_TASK_STORAGE_KEY)).toBe(text);
    again.task.clear();
    expect(again.storage.size).toBe(0);
    expect(again.task.getState()).toMatchObject({ phase: 'idle', message: 'ota.mobile.select_hint' });
  });

  it('open keeps a pending task and clears a finished or untouched one', async () => {
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    expect(r.task.hasPendingTask()).toBe(false);
    r.task.open(r.task.hasPendingTask());
    expect(r.storage.size).toBe(0);
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    r.dropOnReset = true;
    await settle(r.task.run());
    r.task.open(r.task.hasPendingTask());
    expect(r.task.getState().phase).toBe('reconnect');
    expect(r.storage.size).toBe(1);
  });
});

describe('link changes between operations', () => {
  it('a link dropped within 30 s of a successful stage makes the task verify first', async () => {
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    await settle(r.task.run());
    expect(r.task.getState()).toMatchObject({ phase: 'reconnect', awaitingVerification: false });
    r.drop();
    r.task.noteDisconnection(Date.now() + 5000);
    expect(r.task.getState().awaitingVerification).toBe(true);
    expect(stored(r).verificationPending).toBe(true);
    await expect(r.task.run()).rejects.toThrow('ota.mobile.reconnect');
  });

  it('a link dropped 30 s or more after the stage changes nothing', async () => {
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    await settle(r.task.run());
    r.task.noteDisconnection(Date.now() + 30000);
    expect(r.task.getState().awaitingVerification).toBe(false);
  });

  it('hiding the window mid-transfer pauses it with the foreground hint', async () => {
    await settle(r.task.select(PACKAGE, 'node.otapack'));
    r.task.subscribe((s) => s.phase === 'transferring' && s.progress >= 30 && r.task.pause());
    await settle(r.task.run());
    const s = r.task.getState();
    expect(s.detail).toBe('ota.mobile.foreground_hint');
    // Cut short by the pause, not failed by the device: verified before more is sent.
    expect(s.phase).toBe('unconfirmed');
    expect(s.busy).toBe(false);
    expect(stored(r).phase).toBe(s.phase);
  });
});

describe('the model text', () => {
  it.each([
    [' KX\u0000100 ', 'K-ab-01', 'KX100'],
    ['', ' k-ab-01 ', 'AB'],
    ['\0', 'K-CD', ''],
    [undefined, 'X-AB-1', ''],
  ])('%j with name %j is %j', (model, name, expected) => {
    expect(deviceModelText(model, name, [{ code: 'cd' }, { code: 'ab' }])).toBe(expected);
  });
});
