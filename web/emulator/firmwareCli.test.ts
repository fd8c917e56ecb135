// A whole two-image upgrade over a pseudo-terminal: the product's transfer
// session on one end, the emulator process on the other, which deciphers,
// checks and reassembles each image with its own cipher and CRC and writes
// what reached its flash to files. Faults: a check error, a lost answer, and a
// link that drops mid-transfer, after which a new run sends the image again.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { crc32 } from '../src/codec/crc';
import { prepareOtaImage, type PreparedOtaImage } from '../src/firmware/frames';
import { OtaTransferSession, type OtaBridge } from '../src/firmware/session';
import { openPty, type PtyLink } from './ptyLink';

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const hasSocat = spawnSync('socat', ['-V']).status === 0;
const PREFIX_HEX = '0f1e2d3c4b5a69788796a5b4';
const PREFIX = Uint8Array.from(PREFIX_HEX.match(/../g)!.map((h) => parseInt(h, 16)));

/**
 * Gathers a stream from the moment it is called, so that nothing printed while
 * the upgrade runs is missed; `until` then waits for the matches from that
 * moment on. Its guard starts only when asked: the runs before it take what a
 * busy machine makes them take, and are held by the test's own time-out.
 */
function gather(child: ChildProcess, stream: 'stdout' | 'stderr') {
  let text = '';
  let exited: number | null | undefined;
  const waiting = new Set<() => void>();
  child[stream]!.on('data', (chunk: Buffer) => {
    text += chunk.toString();
    waiting.forEach((w) => w());
  });
  child.on('exit', (code) => {
    exited = code;
    waiting.forEach((w) => w());
  });
  return {
    until(pattern: RegExp, count = 1, guardMs = 20000): Promise<string[]> {
      return new Promise((resolve, reject) => {
        const check = () => {
          const matches = [...text.matchAll(new RegExp(pattern, 'g'))].map((m) => m[1] ?? m[0]);
          if (matches.length >= count) done(() => resolve(matches.slice(0, count)));
          else if (exited !== undefined) done(() => reject(new Error(`exited with ${exited}: ${text}`)));
        };
        const timer = setTimeout(() => done(() => reject(new Error(`timed out waiting for ${pattern}: ${text}`))), guardMs);
        const done = (settle: () => void) => {
          clearTimeout(timer);
          waiting.delete(check);
          settle();
        };
        waiting.add(check);
        check();
      });
    },
  };
}

const waitFor = (child: ChildProcess, stream: 'stdout' | 'stderr', pattern: RegExp, count = 1) => gather(child, stream).until(pattern, count);

function image(target: 'app' | 'bootloader', size: number): PreparedOtaImage {
  const b = new Uint8Array(size + 4);
  for (let i = 0; i < size; i++) b[i] = (i * 97 + (target === 'app' ? 1 : 2)) & 0xff;
  if (target === 'app') new DataView(b.buffer).setUint32(8192, size, true);
  new DataView(b.buffer).setUint32(size, crc32(b, 0, size), true);
  return prepareOtaImage(b, `${target}.ota`, true, target);
}

describe.skipIf(!hasSocat)('firmware upgrade over a pseudo-terminal', () => {
  let socat: ChildProcess;
  let ports: string[];
  let out: string;
  let pty: PtyLink;
  const listeners = new Set<(c: Uint8Array) => void>();
  const bridge: OtaBridge = {
    kind: 'serial',
    wake: async () => true,
    suspendProtocol: () => {},
    resumeProtocol: () => {},
    sendRaw: async (bytes) => pty.write(bytes),
    onData: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };

  async function emulator(args: string[]) {
    const child = spawn(
      process.execPath,
      ['--import', 'tsx', 'emulator/cli.ts', '--port', ports[0], '--quiet', '--firmware', PREFIX_HEX, '--firmware-out', out, ...args],
      { cwd: webRoot, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    await waitFor(child, 'stdout', /READY/);
    return child;
  }

  const run = (img: PreparedOtaImage, extra: { wakeBeforeStart?: boolean; restartOnSuccess?: boolean } = {}) =>
    new OtaTransferSession({ bridge, image: img, keyPrefix: () => PREFIX, ...extra }).run();

  beforeAll(async () => {
    out = fs.mkdtempSync(path.join(os.tmpdir(), 'belvarin-fw-'));
    socat = spawn('socat', ['-d', '-d', 'pty,raw,echo=0', 'pty,raw,echo=0'], { stdio: ['ignore', 'ignore', 'pipe'] });
    ports = await waitFor(socat, 'stderr', /PTY is (\S+)/, 2);
    pty = openPty(ports[1], (chunk) => listeners.forEach((l) => l(chunk)));
  }, 30000);

  afterAll(() => {
    pty?.close();
    socat?.kill();
    fs.rmSync(out, { recursive: true, force: true });
  });

  it('sends the application and the bootloader through a check error and a lost answer; the device holds both', async () => {
    const device = await emulator(['--baud', '115200', '--firmware-fault', 'xor:5:1', '--firmware-fault', 'lose:9']);
    try {
      const app = image('app', 20000);
      const boot = image('bootloader', 3000);
      const printed = gather(device, 'stdout');
      expect(await run(app)).toMatchObject({ outcome: 'success', status: 0x22 });
      expect(await run(boot, { wakeBeforeStart: true, restartOnSuccess: true })).toMatchObject({ outcome: 'success' });
      expect(await printed.until(/FIRMWARE (\w+)/, 2)).toEqual(['app', 'bootloader']);
      expect(new Uint8Array(fs.readFileSync(path.join(out, 'app.bin')))).toEqual(app.firmware);
      expect(new Uint8Array(fs.readFileSync(path.join(out, 'bootloader.bin')))).toEqual(boot.firmware);
      // Asked again, the device holds both.
      expect((await run(app)).outcome).toBe('latest_version');
    } finally {
      device.kill();
    }
  }, 120000);

  it('a link that drops mid-transfer fails the run; the next run sends the image again and completes', async () => {
    fs.rmSync(path.join(out, 'app.bin'), { force: true });
    const app = image('app', 12000);
    const dropping = await emulator(['--firmware-fault', 'plain-reply', '--firmware-fault', 'silent-after:30']);
    const broken = await run(app);
    dropping.kill();
    expect(broken).toMatchObject({ outcome: 'failed', message: '等待第 30 个 OTA 数据块响应超时' });
    expect(fs.existsSync(path.join(out, 'app.bin'))).toBe(false);

    const device = await emulator([]);
    try {
      expect((await run(app)).outcome).toBe('success');
      expect(new Uint8Array(fs.readFileSync(path.join(out, 'app.bin')))).toEqual(app.firmware);
    } finally {
      device.kill();
    }
  }, 120000);
});
