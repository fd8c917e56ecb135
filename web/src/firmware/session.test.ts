// Transfer sessions against the emulated device's firmware side, which
// deciphers with its own cipher, checks and reassembles the images: whole
// upgrades, checks, and the faults a field link brings (check errors, lost
// answers, a dropped link, a missing final status), on a virtual clock.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EmulatedDevice } from '../../emulator/device';
import { applyFirmwareFault, EmulatedFirmware } from '../../emulator/firmware';
import { crc32 } from '../codec/crc';
import { TRANSFER_KEY_MISSING } from './keyPrefix';
import { prepareOtaImage, type PreparedOtaImage } from './frames';
import {
  OtaTransferSession,
  checkOtaImages,
  estimateFlashWait,
  type OtaBridge,
  type OtaLogLevel,
  type OtaSessionOptions,
  type OtaSessionSnapshot,
} from './session';

const PREFIX = Uint8Array.from([0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18, 0x29, 0x3a, 0x4b, 0x5c]);

function appImage(size: number, seed = 1): Uint8Array {
  const b = new Uint8Array(size + 4);
  for (let i = 0; i < size; i++) b[i] = (i * 31 + seed * 17) & 0xff;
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

interface Link {
  bridge: OtaBridge;
  sent: Uint8Array[];
  dropLink(): void;
}

/** A link to the emulated device; over Bluetooth it also reports the link going down. */
function linkTo(fw: EmulatedFirmware, kind: 'serial' | 'bluetooth' = 'serial'): Link {
  const listeners = new Set<(c: Uint8Array) => void>();
  const down = new Set<() => void>();
  let linkUp = true;
  fw.connect((bytes) => {
    if (linkUp) for (const l of [...listeners]) l(bytes);
  });
  const sent: Uint8Array[] = [];
  const bridge: OtaBridge = {
    kind,
    suspendProtocol: vi.fn(),
    resumeProtocol: vi.fn(),
    async sendRaw(bytes) {
      if (!linkUp) throw new Error('link down');
      sent.push(bytes);
      fw.receive(bytes);
    },
    onData(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  if (kind === 'bluetooth') {
    bridge.onDisconnect = (listener) => {
      down.add(listener);
      if (!linkUp) listener();
      return () => down.delete(listener);
    };
  } else {
    bridge.wake = async () => true;
  }
  return {
    bridge,
    sent,
    dropLink() {
      linkUp = false;
      for (const l of [...down]) l();
    },
  };
}

async function settle<T>(promise: Promise<T>): Promise<T> {
  let done = false;
  void promise.finally(() => (done = true));
  while (!done) await vi.advanceTimersByTimeAsync(50);
  return promise;
}

interface Run {
  result: Awaited<ReturnType<OtaTransferSession['run']>>;
  logs: [OtaLogLevel, string][];
  snapshots: OtaSessionSnapshot[];
  elapsedMs: number;
}

async function transfer(link: Link, image: PreparedOtaImage, extra: Partial<OtaSessionOptions> = {}): Promise<Run> {
  const logs: [OtaLogLevel, string][] = [];
  const snapshots: OtaSessionSnapshot[] = [];
  const session = new OtaTransferSession({
    bridge: link.bridge,
    image,
    keyPrefix: () => PREFIX,
    onLog: (level, text) => logs.push([level, text]),
    onStateChange: (s) => snapshots.push(s),
    ...extra,
  });
  const started = Date.now();
  const result = await settle(session.run());
  return { result, logs, snapshots, elapsedMs: Date.now() - started };
}

let fw: EmulatedFirmware;
beforeEach(() => {
  vi.useFakeTimers();
  fw = new EmulatedFirmware(PREFIX);
});
afterEach(() => {
  fw.stop();
  vi.useRealTimers();
});

describe('a whole upgrade', () => {
  it('checks, then transfers the application and the bootloader; the device holds both byte for byte', async () => {
    const app = prepareOtaImage(appImage(20000), 'node.app.ota', true, 'app');
    const boot = prepareOtaImage(bootImage(4000), 'node.bl.ota', true, 'bootloader');
    const link = linkTo(fw);
    const maps: unknown[] = [];
    const checks = await settle(
      checkOtaImages([app, boot], () => link.bridge, (m) => maps.push(m), { cancelled: () => false, sessionChanged: () => {} }),
    );
    expect(checks).toEqual({ app: 'required', bootloader: 'required' });
    expect(maps[0]).toEqual({ app: 'checking' });
    expect(fw.packets).toHaveLength(0);
    expect(fw.starts.map((s) => s.clear)).toEqual([false, false]);

    const first = await transfer(link, app);
    expect(first.result).toMatchObject({ outcome: 'success', status: 0x22, message: '升级完成' });
    const second = await transfer(link, boot, { wakeBeforeStart: true, restartOnSuccess: true });
    expect(second.result.outcome).toBe('success');
    expect(fw.installed.app!.bytes).toEqual(app.firmware);
    expect(fw.installed.bootloader!.bytes).toEqual(boot.firmware);
    expect(fw.resets).toBe(2);

    // Stages as the dialog sees them, and the engine handed back.
    const stages = [...new Set(first.snapshots.map((s) => s.stage))];
    // Idle until the start stage has run 180 ms, then preparing.
    expect(stages).toEqual(['idle', 'preparing', 'sending', 'waiting_flash', 'success']);
    // The final packet is answered with the flash wait, so sending ends one block short.
    expect(first.snapshots.filter((s) => s.stage === 'sending').at(-1)).toMatchObject({ currentBlock: 156, progress: 99, totalBlocks: 157 });
    // Once the flash copy reports, the counters show its steps.
    expect(first.snapshots.at(-1)).toMatchObject({ busy: false, progress: 100, currentBlock: 10, totalBlocks: 10 });
    expect(link.bridge.suspendProtocol).toHaveBeenCalledTimes(4);
    expect(link.bridge.resumeProtocol).toHaveBeenCalledTimes(4);
    expect(first.logs).toContainEqual(['info', `发送 1.0 OTA 元信息: target=app size=20000 crc=0x${app.crc.toString(16).toUpperCase()}`]);
    expect(second.logs).toContainEqual(['success', '新 APP 已运行，设备唤醒成功，继续升级 Bootloader']);
    // Neither the session value nor the key prefix ever reaches the log.
    const logText = [...first.logs, ...second.logs].map(([, t]) => t).join('\n');
    for (const secret of [app.key, boot.key].map((k) => k.toString(16).toUpperCase()).filter((k) => k.length > 4)) {
      expect(logText.toUpperCase()).not.toContain(secret);
    }
    expect(logText.toUpperCase()).not.toContain('A1B2C3');

    const again = await settle(
      checkOtaImages([app, boot], () => link.bridge, () => {}, { cancelled: () => false, sessionChanged: () => {} }),
    );
    expect(again).toEqual({ app: 'latest', bootloader: 'latest' });
    const latest = await transfer(link, app);
    expect(latest.result).toMatchObject({ outcome: 'latest_version', status: 0x24, message: '设备已是最新版本' });
  });

  it('does not start without the key prefix setting, and sends nothing', async () => {
    const link = linkTo(fw);
    const image = prepareOtaImage(appImage(9000), 'a.bin', true);
    for (const keyPrefix of [undefined, () => Promise.reject(new Error('no file'))]) {
      const run = await transfer(link, image, { keyPrefix });
      expect(run.result.outcome).toBe('failed');
      expect(run.result.message.startsWith(TRANSFER_KEY_MISSING)).toBe(true);
    }
    expect(link.sent).toHaveLength(0);
    expect(link.bridge.suspendProtocol).not.toHaveBeenCalled();
  });
});

describe('faults on the link', () => {
  const image = () => prepareOtaImage(appImage(9000), 'a.bin', true);

  it.each([
    {
      what: 'a check error twice, then accepted',
      setup: () => fw.faults.blockStatuses.set(5, [0x04, 0x04]),
      outcome: 'success',
      message: '升级完成',
      warnings: ['第 5 个 OTA 数据块校验失败，重传 1/2', '第 5 个 OTA 数据块校验失败，重传 2/2'],
    },
    {
      what: 'a check error on every send',
      setup: () => fw.faults.blockStatuses.set(5, [0x04, 0x04, 0x04]),
      outcome: 'failed',
      message: 'OTA 数据校验失败',
      warnings: ['第 5 个 OTA 数据块校验失败，重传 1/2', '第 5 个 OTA 数据块校验失败，重传 2/2'],
    },
    {
      what: 'a check error without indexed answers',
      setup: () => {
        fw.indexedAnswers = false;
        fw.faults.blockStatuses.set(5, [0x05]);
      },
      outcome: 'failed',
      message: 'OTA 包头错误',
      warnings: [],
    },
    {
      what: 'a plain reply to the start frame (no indexed answers)',
      setup: () => (fw.startAnswer = 'reply'),
      outcome: 'success',
      message: '升级完成',
      warnings: [],
    },
    {
      what: 'a lost answer',
      setup: () => fw.faults.lostAnswers.set(3, 1),
      outcome: 'success',
      message: '升级完成',
      warnings: ['第 3 个 OTA 数据块失败：等待第 3 个 OTA 数据块响应超时，重传 1/2'],
    },
    {
      what: 'a lost answer without indexed answers',
      setup: () => {
        fw.indexedAnswers = false;
        fw.faults.lostAnswers.set(3, 1);
      },
      outcome: 'failed',
      message: '等待第 3 个 OTA 数据块响应超时',
      warnings: [],
    },
    {
      what: 'no answer to the start frame',
      setup: () => (fw.startAnswer = 'silent'),
      outcome: 'failed',
      message: '等待 OTA 元信息响应超时',
      warnings: [],
    },
    {
      what: 'an early flash answer over a serial link',
      setup: () => fw.faults.blockStatuses.set(2, [0x21]),
      outcome: 'finished_without_status',
      message: '设备升级结束',
      warnings: [],
    },
  ])('$what', async ({ setup, outcome, message, warnings }) => {
    setup();
    const run = await transfer(linkTo(fw), image());
    expect(run.result.outcome).toBe(outcome);
    expect(run.result.message).toBe(message);
    expect(run.logs.filter(([l, t]) => l === 'warning' && t.startsWith('第')).map(([, t]) => t)).toEqual(warnings);
    if (outcome === 'success') expect(fw.installed.app!.bytes).toEqual(image().firmware);
  });

  it('a bootloader on firmware that cannot take one is refused with its own text', async () => {
    fw.acceptsBootloader = false;
    const run = await transfer(linkTo(fw), prepareOtaImage(bootImage(1000), 'b', true, 'bootloader'));
    expect(run.result.message).toBe('设备当前固件未确认 bootloader 升级目标，请先升级到支持 bootloader OTA 的应用版本');
  });

  it('a link dropped mid-transfer fails the run; the next run sends the image again and completes', async () => {
    fw.faults.silentAfterBlock = 40;
    const link = linkTo(fw);
    const prepared = image();
    const broken = await transfer(link, prepared);
    expect(broken.result).toMatchObject({ outcome: 'failed', status: 0x10, message: '等待第 40 个 OTA 数据块响应超时' });
    expect(broken.snapshots.at(-1)).toMatchObject({ stage: 'failed', currentBlock: 39, progress: 55 });
    expect(fw.installed.app).toBeUndefined();

    fw.faults.silentAfterBlock = null;
    fw.restart();
    const resumed = await transfer(link, prepareOtaImage(prepared.firmware, 'a.bin', true));
    expect(resumed.result.outcome).toBe('success');
    expect(fw.installed.app!.bytes).toEqual(prepared.firmware);
  });

  it('without a final status the flash wait ends at the estimated time as unconfirmed', async () => {
    fw.faults.noFinalStatus = true;
    const prepared = prepareOtaImage(appImage(30000), 'a.bin', true);
    const run = await transfer(linkTo(fw), prepared);
    expect(run.result).toMatchObject({ outcome: 'finished_without_status', status: 0x21, message: '设备升级结束' });
    const flashStart = run.snapshots.findIndex((s) => s.stage === 'waiting_flash');
    expect(flashStart).toBeGreaterThan(0);
    const estimate = estimateFlashWait(30000);
    expect(estimate).toMatchObject({ sectors: 15, estimatedSectors: 20, waitMs: 11000, seconds: 11 });
    // The whole run: the flash wait's limit plus the 350 ms pause and the transfer itself.
    expect(run.elapsedMs).toBeGreaterThanOrEqual(estimate.waitMs + 15000);
    expect(run.elapsedMs).toBeLessThan(estimate.waitMs + 15000 + 1000);
    // The device's flash progress (10 steps) lifts the bar and names the step.
    const third = run.snapshots.find((s) => s.message.includes('(3/10)'));
    expect(third).toBeDefined();
    expect(third!.progress).toBeGreaterThanOrEqual(30);
    expect(run.logs).toContainEqual(['info', '收到 Flash 搬运进度 3/10']);
  });

  // The emulator's command-line faults that fire once: a link that comes back
  // by itself (the device restarted and lost the transfer, not its flash), and
  // a final status withheld for one flash copy only.
  it.each([
    ['silent-after:20:5000', 'failed', '等待第 20 个 OTA 数据块响应超时', false],
    ['no-final:1', 'finished_without_status', '设备升级结束', true],
  ])('%s: the first run ends %s, the next one completes', async (fault, outcome, message, flashed) => {
    applyFirmwareFault(fault, fw);
    const link = linkTo(fw);
    // A drop meant for the other image leaves this one alone.
    if (fault.startsWith('silent')) {
      applyFirmwareFault(`${fault}:app`, fw);
      const other = prepareOtaImage(bootImage(4000), 'b.bin', true, 'bootloader');
      expect((await transfer(link, other)).result.outcome).toBe('success');
      applyFirmwareFault(fault, fw);
    }
    const first = prepareOtaImage(appImage(12000, 2), 'a.bin', true);
    expect((await transfer(link, first)).result).toMatchObject({ outcome, message });
    expect(fw.installed.app?.bytes).toEqual(flashed ? first.firmware : undefined);
    await vi.advanceTimersByTimeAsync(5000);
    expect(fw.isSilent).toBe(false);

    const second = prepareOtaImage(appImage(12000, 3), 'a.bin', true);
    expect((await transfer(link, second)).result).toMatchObject({ outcome: 'success', status: 0x22 });
    expect(fw.installed.app!.bytes).toEqual(second.firmware);
  });

  it('the largest application waits 36 s for its flash write', () => {
    expect(estimateFlashWait(122876)).toEqual({ sectors: 60, estimatedSectors: 65, writeMs: 35750, waitMs: 35750, seconds: 36 });
    expect(estimateFlashWait(1)).toMatchObject({ waitMs: 3300, seconds: 4 });
  });

  it('a session disposed from outside ends as aborted and gives the engine back', async () => {
    fw.startAnswer = 'silent';
    const link = linkTo(fw);
    const session = new OtaTransferSession({ bridge: link.bridge, image: image(), keyPrefix: () => PREFIX });
    const running = session.run();
    await vi.advanceTimersByTimeAsync(1000);
    session.dispose();
    const result = await settle(running);
    expect(result).toMatchObject({ outcome: 'failed', message: 'OTA 会话已中止' });
    expect(link.bridge.resumeProtocol).toHaveBeenCalled();
  });
});

describe('over Bluetooth', () => {
  it('a flash answer to a middle packet fails the run', async () => {
    fw.faults.blockStatuses.set(2, [0x21]);
    const run = await transfer(linkTo(fw, 'bluetooth'), prepareOtaImage(appImage(9000), 'a', true));
    expect(run.result).toMatchObject({ outcome: 'failed', status: 0x21, message: '固件尚未发送完整，不能确认升级完成' });
  });

  it('the link dropping after the reset completes the stage', async () => {
    const link = linkTo(fw, 'bluetooth');
    const send = link.bridge.sendRaw;
    link.bridge.sendRaw = async (bytes) => {
      await send(bytes);
      if (bytes.length === 7 && bytes[2] === 0x04) queueMicrotask(() => link.dropLink());
    };
    const run = await transfer(link, prepareOtaImage(appImage(9000), 'a', true));
    expect(run.result).toMatchObject({ outcome: 'success', status: 0x21, message: '设备已接收完整固件并重启，本阶段升级完成' });
  });

  it('wakes the device itself when the bridge cannot', async () => {
    const link = linkTo(fw, 'bluetooth');
    const run = await transfer(link, prepareOtaImage(bootImage(1000), 'b', true, 'bootloader'), {
      wakeBeforeStart: true,
    });
    expect(run.logs).toContainEqual(['info', 'APP 升级后重新唤醒设备 (1/3)']);
    expect(run.result.outcome).toBe('success');
    expect(Array.from(link.sent[0])).toEqual([0xce, 0xde, 0x02, 0x00, 0x00, 0x02, 0xec, 0xed]);
  });

  it('takes the one-byte answer a device gives to a wake (CE DE 01 00 01 EC ED) on the first attempt', async () => {
    fw.stop();
    fw = new EmulatedFirmware(PREFIX, new EmulatedDevice('sht3x'));
    const link = linkTo(fw, 'bluetooth');
    const run = await transfer(link, prepareOtaImage(bootImage(1000), 'b', true, 'bootloader'), { wakeBeforeStart: true });
    expect(run.result.outcome).toBe('success');
    expect(run.logs.filter(([, t]) => t.startsWith('APP 升级后重新唤醒设备'))).toEqual([['info', 'APP 升级后重新唤醒设备 (1/3)']]);
    expect(run.logs).toContainEqual(['success', '新 APP 已运行，设备唤醒成功，继续升级 Bootloader']);
  });
});
