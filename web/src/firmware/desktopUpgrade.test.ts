// The desktop upgrade flow against the emulated device: which images go, in
// which order, with which wake and reset, and how the end is told.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { watch } from 'vue';
import { EmulatedFirmware } from '../../emulator/firmware';
import { crc32 } from '../codec/crc';
import { OTA_RESET_FRAME, inspectOtaImage, type OtaTarget } from './frames';
import type { OtaPackage } from './loader';
import { baseName, createDesktopUpgrade, formatSize, packageFitsDevice, protocolVersionHint, type UpgradeDeps } from './desktopUpgrade';
import type { OtaBridge } from './session';

const PREFIX = new Uint8Array(12).fill(0x3c);

function appImage(size: number): Uint8Array {
  const b = new Uint8Array(size + 4);
  for (let i = 0; i < size; i++) b[i] = (i * 11 + 5) & 0xff;
  new DataView(b.buffer).setUint32(8192, size, true);
  new DataView(b.buffer).setUint32(size, crc32(b, 0, size), true);
  return b;
}

function bootImage(size: number): Uint8Array {
  const b = new Uint8Array(size + 4);
  for (let i = 0; i < size; i++) b[i] = (i * 3) & 0xff;
  new DataView(b.buffer).setUint32(size, crc32(b, 0, size), true);
  return b;
}

function pkgOf(images: [OtaTarget, Uint8Array][]): OtaPackage {
  return {
    packageKind: images.length > 1 ? 'otapack' : 'single',
    device: '',
    region: '',
    upgradeOrder: images.length > 1 ? ['app', 'bootloader'] : [images[0][0]],
    images: images.map(([target, firmware]) => ({
      fileName: `${target}.ota`,
      version: '',
      target,
      firmware,
      inspection: inspectOtaImage(firmware, target, 'otapack'),
    })),
  };
}

let fw: EmulatedFirmware;
let toasts: [string, string][];
let wakes: number;
let sent: number;
let written: string[];

function deps(pkg: OtaPackage, extra: Partial<UpgradeDeps> = {}): UpgradeDeps {
  const listeners = new Set<(c: Uint8Array) => void>();
  fw.connect((b) => listeners.forEach((l) => l(b)));
  const bridge: OtaBridge = {
    kind: 'serial',
    wake: async () => {
      wakes += 1;
      return true;
    },
    suspendProtocol: () => {},
    resumeProtocol: () => {},
    sendRaw: async (b) => {
      sent += 1;
      written.push(Array.from(b).join(','));
      fw.receive(b);
    },
    onData: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  return {
    parse: async () => pkg,
    bridge: () => bridge,
    keyPrefix: async () => PREFIX,
    connected: () => true,
    protocolVersion: () => '5.2',
    config: () => ({ lorawan: { region: 1 } }),
    t: (key) => key,
    toast: (kind, text) => toasts.push([kind, text]),
    log: () => {},
    ...extra,
  };
}

async function settle(p: Promise<unknown>): Promise<void> {
  let done = false;
  void p.finally(() => (done = true));
  while (!done) await vi.advanceTimersByTimeAsync(50);
  await p;
}

beforeEach(() => {
  vi.useFakeTimers();
  fw = new EmulatedFirmware(PREFIX);
  toasts = [];
  wakes = 0;
  sent = 0;
  written = [];
});
afterEach(() => {
  fw.stop();
  vi.useRealTimers();
});

describe('desktop upgrade flow', () => {
  it('a two-image package: application, then the bootloader with a wake first and the reset after', async () => {
    const app = appImage(12000);
    const boot = bootImage(3000);
    const flow = createDesktopUpgrade(deps(pkgOf([['bootloader', boot], ['app', app]])));
    await settle(flow.chooseFile('C:\\fw\\node.otapack'));
    expect(flow.state.checks).toEqual({ app: 'required', bootloader: 'required' });
    expect(flow.state.prepared.map((p) => p.target)).toEqual(['app', 'bootloader']);
    expect(flow.state.snapshot).toMatchObject({ stage: 'idle', busy: false, message: 'ota.mobile.ready' });
    // The dialog offers only the disconnect once a stage is final: none may show before the last image.
    const stages: string[] = [];
    const stop = watch(() => flow.state.snapshot.stage, (s) => stages.push(s), { flush: 'sync' });
    await settle(flow.start());
    stop();
    expect(stages.filter((s) => ['success', 'failed', 'latest_version', 'finished_without_status'].includes(s))).toEqual(['success']);
    expect(stages.at(-1)).toBe('success');
    expect(flow.state.targets).toEqual({ app: 'completed', bootloader: 'completed' });
    expect(fw.installed.app!.bytes).toEqual(app);
    expect(fw.installed.bootloader!.bytes).toEqual(boot);
    expect(wakes).toBe(1);
    expect(flow.state.snapshot.stage).toBe('success');
    expect(toasts.at(-1)).toEqual(['success', 'ota.dialog.success_hint']);
    expect(flow.isTerminal()).toBe(true);
  });

  it('an unconfirmed application of a two-image package still lets the bootloader follow', async () => {
    fw.faults.noFinalStatus = true;
    const flow = createDesktopUpgrade(deps(pkgOf([['app', appImage(9000)], ['bootloader', bootImage(1000)]])));
    await settle(flow.chooseFile('/fw/x.otapack'));
    await settle(flow.start());
    expect(flow.state.targets).toEqual({ app: 'unconfirmed', bootloader: 'unconfirmed' });
    expect(wakes).toBe(1);
    expect(flow.state.snapshot).toMatchObject({ stage: 'finished_without_status', message: 'ota.dialog.finished_hint' });
  });

  it('a current application leaves only the bootloader, still woken first', async () => {
    const app = appImage(9000);
    fw.installed.app = { len: 9000, crc: new DataView(app.buffer).getUint32(9000, true), bytes: app };
    const flow = createDesktopUpgrade(deps(pkgOf([['app', app], ['bootloader', bootImage(1000)]])));
    await settle(flow.chooseFile('/fw/x.otapack'));
    expect(flow.state.targets.app).toBe('latest');
    expect(flow.state.prepared.map((p) => p.target)).toEqual(['bootloader']);
    await settle(flow.start());
    expect(wakes).toBe(1);
    expect(flow.state.targets.bootloader).toBe('completed');
  });

  it('all images current: nothing to send', async () => {
    const boot = bootImage(1000);
    fw.installed.bootloader = { len: 1000, crc: crc32(boot, 0, 1000), bytes: boot };
    const flow = createDesktopUpgrade(deps(pkgOf([['bootloader', boot]])));
    await settle(flow.chooseFile('/fw/node.bl.ota'));
    expect(flow.state.snapshot).toMatchObject({ stage: 'latest_version', progress: 100, message: 'ota.mobile.no_update' });
    expect(flow.state.current).toBeNull();
    expect(fw.packets).toHaveLength(0);
  });

  it('a single raw application: no wake; a failure stops the run and restores nothing', async () => {
    fw.faults.blockStatuses.set(2, [0x06]);
    const restore = vi.fn(async () => {});
    const flow = createDesktopUpgrade(deps(pkgOf([['app', appImage(9000)]]), { restore }));
    await settle(flow.chooseFile('/fw/app.bin'));
    flow.state.restoreConfig = true;
    await settle(flow.start());
    expect(wakes).toBe(0);
    expect(flow.state.targets.app).toBe('failed');
    expect(restore).not.toHaveBeenCalled();
    expect(toasts.at(-1)).toEqual(['error', '设备保存升级数据失败']);
  });

  it('with the restore switch on, the configuration captured before sending is written back', async () => {
    const restore = vi.fn(async (_captured: unknown) => {});
    const config = { lorawan: { region: 1 } };
    const flow = createDesktopUpgrade(deps(pkgOf([['app', appImage(9000)]]), { restore, config: () => config }));
    await settle(flow.chooseFile('/fw/app.bin'));
    flow.state.restoreConfig = true;
    const run = flow.start();
    config.lorawan.region = 9;
    await settle(run);
    expect(restore).toHaveBeenCalledWith({ lorawan: { region: 1 } });
    expect(flow.state.snapshot).toMatchObject({ stage: 'success', message: 'ota.dialog.restore_config_success' });
  });

  it('refusals: an invalid image, no link, no file', async () => {
    const broken = pkgOf([['app', new Uint8Array(100)]]);
    const flow = createDesktopUpgrade(deps(broken, { connected: () => false }));
    await settle(flow.chooseFile('/fw/app.bin'));
    // Back to "choose a file", the reason kept on screen beside the toast.
    expect(flow.state.refusal).toEqual({ kind: 'file', text: '固件镜像缺少 OTA 1.0 长度字段', file: 'app.bin' });
    expect(flow.state).toMatchObject({ filePath: '', inspection: null, current: null });
    expect(flow.state.snapshot).toMatchObject({ stage: 'idle', busy: false, message: '' });
    expect(toasts).toEqual([['error', 'ota.refusal.with_file']]);
    await flow.start();
    expect(toasts.at(-1)).toEqual(['warning', 'ota.dialog.connect_first']);
    const empty = createDesktopUpgrade(deps(broken));
    await empty.start();
    expect(toasts.at(-1)).toEqual(['warning', 'ota.dialog.select_file_first']);
  });

  it('without the transfer key nothing reaches the device, and the reason is the key', async () => {
    const parse = vi.fn(async () => pkgOf([['app', appImage(9000)]]));
    const keyPrefix = async (): Promise<Uint8Array> => {
      throw new Error('OTA 传输密钥前缀未配置: 请在 /cfg/ota_transfer_key.txt 中填写 24 位十六进制数');
    };
    const flow = createDesktopUpgrade(deps(pkgOf([['app', appImage(9000)]]), { parse, keyPrefix }));
    await settle(flow.chooseFile('/fw/app.bin'));
    expect(flow.state.refusal?.kind).toBe('key');
    expect(flow.state.current).toBeNull();
    expect(flow.state.snapshot.remoteStatus).toBeNull();
    expect(parse).not.toHaveBeenCalled();
    expect(sent).toBe(0);
  });

  it('a refused file, then a good one: the refusal goes and the good file is checked', async () => {
    let pkg = pkgOf([['app', new Uint8Array(100)]]);
    const flow = createDesktopUpgrade(deps(pkgOf([['app', appImage(9000)]]), { parse: async () => pkg }));
    await settle(flow.chooseFile('/fw/bad.bin'));
    expect(flow.state.refusal?.kind).toBe('file');
    expect(sent).toBe(0);
    pkg = pkgOf([['app', appImage(9000)]]);
    await settle(flow.chooseFile('/fw/good.bin'));
    expect(flow.state.refusal).toBeNull();
    expect(flow.state.filePath).toBe('/fw/good.bin');
    expect(flow.state.snapshot).toMatchObject({ stage: 'idle', message: 'ota.mobile.ready' });
  });

  it('a damaged image reported valid by the reader is still refused before any frame', async () => {
    const damaged = appImage(9000);
    damaged[300] ^= 1;
    const flow = createDesktopUpgrade(deps(pkgOf([['app', damaged]])));
    await settle(flow.chooseFile('/fw/app.bin'));
    expect(flow.state.refusal?.text).toMatch(/^固件镜像 CRC 校验失败/);
    expect(sent).toBe(0);
  });

  it('closing during the check stops it quietly: no restart, no toast, nothing shown', async () => {
    const flow = createDesktopUpgrade(deps(pkgOf([['app', appImage(9000)]])));
    const choosing = flow.chooseFile('/fw/app.bin');
    // The check's session is waiting to send its start frame.
    while (!flow.state.prepared.length) await vi.advanceTimersByTimeAsync(10);
    await vi.advanceTimersByTimeAsync(100);
    expect(flow.state.snapshot.busy).toBe(true);
    flow.cancelCheck();
    await settle(choosing);
    expect(flow.state.snapshot).toMatchObject({ stage: 'idle', busy: false });
    expect(flow.state.current).toBeNull();
    expect(toasts).toEqual([]);
    expect(written).not.toContain(Array.from(OTA_RESET_FRAME).join(','));
  });

  it.each([
    [5, 5],
    [4.9, 4],
    ['12abc', 12],
    ['v5', null],
    [null, null],
    [-1, null],
  ])('protocol version %s is passed as %s', (value, hint) => {
    expect(protocolVersionHint(value)).toBe(hint);
  });

  it('names and sizes as shown', () => {
    expect(baseName('C:\\fw\\node.otapack')).toBe('node.otapack');
    expect(baseName('/fw/')).toBe('firmware.bin');
    expect([1023, 1024, 1536 * 1024, 3 * 1024 * 1024].map(formatSize)).toEqual(['1023 B', '1.0 KB', '1.50 MB', '3.00 MB']);
  });
});

describe('a package made for another device', () => {
  it.each([
    ['the package names none', '', { model: '', codes: ['VAK'] }, true],
    ['the device model itself', 'k-gw-x9 ', { model: 'K-GW-X9', codes: [] }, true],
    ['the code in the device model', 'VAK', { model: 'K-VAK-01', codes: ['VAK', 'VIJ'] }, true],
    ['another model of the same type', 'VIJ', { model: 'K-VAK-01', codes: ['VAK', 'VIJ'] }, false],
    ['a model code of the device type', 'vak', { model: '', codes: ['VAK', 'VIJ'] }, true],
    ['a Bluetooth name of that code', 'K-VIJ-1', { model: '', codes: ['VAK', 'VIJ'] }, true],
    ['another device', 'SOME-OTHER-GATEWAY-X9', { model: '', codes: ['VAK'] }, false],
    ['a device that says nothing of itself', 'VAK', { model: '', codes: [] }, false],
  ])('%s', (_what, device, connected, fits) => {
    expect(packageFitsDevice(device, connected)).toBe(fits);
  });

  it('a package for another device asks as soon as it is chosen, before any frame; declined sends nothing, confirmed is checked and upgraded without asking again', async () => {
    const pkg = { ...pkgOf([['app', appImage(12000)]]), device: 'SOME-OTHER-GATEWAY-X9', region: 'EU868' };
    pkg.images[0].version = '3.0.1';
    const events: string[] = [];
    const flow = createDesktopUpgrade(
      deps(pkg, {
        deviceModel: () => ({ model: '', codes: ['VAK'] }),
        transferStarted: (file) => events.push(`started ${file}`),
        transferEnded: () => events.push('ended'),
      }),
    );
    let choosing = flow.chooseFile('/fw/other.ota');
    await vi.advanceTimersByTimeAsync(2000);
    expect(flow.state.mismatch).toEqual({ packageDevice: 'SOME-OTHER-GATEWAY-X9', connected: 'VAK' });
    expect(flow.state).toMatchObject({ packageDevice: 'SOME-OTHER-GATEWAY-X9', packageRegion: 'EU868', current: null });
    expect(flow.state.versions).toEqual([{ target: 'app', version: '3.0.1', file: 'app.ota' }]);
    expect(flow.state.snapshot.busy).toBe(false);
    expect(sent).toBe(0);
    flow.confirmDevice(false);
    await settle(choosing);
    expect(flow.state).toMatchObject({ mismatch: null, filePath: '', current: null });
    expect(sent).toBe(0);

    choosing = flow.chooseFile('/fw/other.ota');
    await vi.advanceTimersByTimeAsync(50);
    expect(sent).toBe(0);
    flow.confirmDevice(true);
    await settle(choosing);
    expect(flow.state.mismatch).toBeNull();
    expect(flow.state.current?.target).toBe('app');
    const checked = sent;
    expect(checked).toBeGreaterThan(0);
    expect(events).toEqual([]);
    await settle(flow.start());
    expect(flow.state.mismatch).toBeNull();
    expect(flow.state.snapshot.stage).toBe('success');
    expect(sent).toBeGreaterThan(checked);
    expect(events).toEqual(['started other.ota', 'ended']);
  });

  it('closing the dialog while it asks about another device sends nothing', async () => {
    const pkg = { ...pkgOf([['app', appImage(12000)]]), device: 'SOME-OTHER-GATEWAY-X9' };
    const flow = createDesktopUpgrade(deps(pkg, { deviceModel: () => ({ model: 'K-VAK-01', codes: [] }) }));
    const choosing = flow.chooseFile('/fw/other.ota');
    await vi.advanceTimersByTimeAsync(50);
    expect(flow.state.mismatch).toEqual({ packageDevice: 'SOME-OTHER-GATEWAY-X9', connected: 'K-VAK-01' });
    flow.cancelCheck();
    await settle(choosing);
    expect(flow.state.mismatch).toBeNull();
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent).toBe(0);
  });

  it('a refused file is named in the panel and in the toast', async () => {
    const flow = createDesktopUpgrade(
      deps(pkgOf([['app', appImage(12000)]]), {
        parse: async () => {
          throw new Error('固件包已损坏，压缩头无效: broken.ota');
        },
        t: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key),
      }),
    );
    await settle(flow.chooseFile('C:\\fw\\broken.ota'));
    expect(flow.state.refusal).toEqual({ kind: 'file', text: '固件包已损坏，压缩头无效: broken.ota', file: 'broken.ota' });
    expect(toasts).toEqual([
      ['error', 'ota.refusal.with_file {"file":"broken.ota","reason":"ota.refusal.damaged_header {\\"file\\":\\"broken.ota\\"}"}'],
    ]);
  });
});
