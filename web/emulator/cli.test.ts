// The emulator as its own process on one end of a socat pseudo-terminal pair, with
// the engine on the other end: the same path the native and whole-app tests use.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { build_batch_frame } from '../src/protocol/batch';
import { Command } from '../src/codec/commands';
import { ProtocolManager } from '../src/protocol/engine';
import { CommandData, type ProtocolLogger } from '../src/protocol/types';
import { PtyDeviceTransport } from './ptyTransport';

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const hasSocat = spawnSync('socat', ['-V']).status === 0;

function waitFor(child: ChildProcess, stream: 'stdout' | 'stderr', pattern: RegExp, count = 1): Promise<string[]> {
  return new Promise((resolve, reject) => {
    const found: string[] = [];
    let text = '';
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${pattern}: ${text}`)), 20000);
    child[stream]!.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      const matches = [...text.matchAll(new RegExp(pattern, 'g'))].map((m) => m[1] ?? m[0]);
      if (matches.length >= count) {
        clearTimeout(timer);
        found.push(...matches.slice(0, count));
        resolve(found);
      }
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code}: ${text}`)));
  });
}


async function runEmulator(ports: string[], args: string[], stdin: 'ignore' | 'pipe' = 'ignore') {
  const child = spawn(process.execPath, ['--import', 'tsx', 'emulator/cli.ts', '--port', ports[0], '--quiet', ...args], {
    cwd: webRoot,
    stdio: [stdin, 'pipe', 'pipe'],
  });
  await waitFor(child, 'stdout', /READY/);
  return child;
}

describe.skipIf(!hasSocat)('emulator process on a pseudo-terminal', () => {
  let socat: ChildProcess;
  let ports: string[];

  beforeAll(async () => {
    socat = spawn('socat', ['-d', '-d', 'pty,raw,echo=0', 'pty,raw,echo=0'], { stdio: ['ignore', 'ignore', 'pipe'] });
    ports = await waitFor(socat, 'stderr', /PTY is (\S+)/, 2);
  }, 30000);

  afterAll(() => {
    socat?.kill();
  });

  it.each([
    ['clean line', [] as string[]],
    ['split byte by byte with noise', ['--fault', 'split:1', '--fault', 'noise:4:6']],
    ['split at random with noise, unpaced', ['--fault', 'split:random:9', '--fault', 'noise:5', '--baud', '0']],
  ])('answers the engine over the %s', async (_name, faults) => {
    const emulator = await runEmulator(ports, ['--device-type', 'sht3x', ...faults]);
    const transport = new PtyDeviceTransport(ports[1]);
    try {
      const warnings: string[] = [];
      let sends = 0;
      const logger: ProtocolLogger = {
        info() {},
        warn: (text) => warnings.push(text),
        error: (text) => warnings.push(text),
        rx() {},
        tx: () => (sends += 1),
      };
      const engine = new ProtocolManager(transport, logger);
      const items = [Command.DevEui, Command.AppEui, Command.Ack].map(
        (code) => new CommandData({ instr: Command.WakeOrGetConfig, data: [code, 0] }),
      );
      for (const frame of build_batch_frame(items)) {
        engine.push_command({
          buff: Array.from(frame.buff),
          sent_command: frame.commands.map((c) => c.data[0]),
          timeout_ms: 3000,
        });
      }
      expect(await engine.process_queue({ silent: true })).toBe(true);
      // Every chunk arrived in order: no retry and no broken frame.
      expect(sends).toBe(1);
      expect(warnings).toEqual([]);
      expect(engine.protocol_param.lorawan.dev_eui).toBe('0102030405060a0b');
      expect(engine.protocol_param.lorawan.ack).toBe(true);
    } finally {
      transport.close();
      emulator.kill();
    }
  }, 30000);

  it('takes new values and another device from its standard input while it runs', async () => {
    const emulator = await runEmulator(ports, ['--device-type', 'sht3x'], 'pipe');
    const transport = new PtyDeviceTransport(ports[1]);
    const quiet: ProtocolLogger = { info() {}, warn() {}, error() {}, rx() {}, tx() {} };
    const engine = new ProtocolManager(transport, quiet);
    const ask = async (codes: number[]) => {
      for (const frame of build_batch_frame(codes.map((code) => new CommandData({ instr: Command.WakeOrGetConfig, data: [code, 0] })))) {
        engine.push_command({ buff: Array.from(frame.buff), sent_command: frame.commands.map((c) => c.data[0]), timeout_ms: 3000 });
      }
      expect(await engine.process_queue({ silent: true })).toBe(true);
    };
    const command = async (line: string) => {
      const answered = waitFor(emulator, 'stdout', /(?:OK|ERR) [^\n]*/);
      emulator.stdin!.write(`${line}\n`);
      return (await answered)[0];
    };
    try {
      await ask([Command.Sf, Command.DevType]);
      const before = engine.protocol_param.lorawan.sf;
      expect(await command('set 28 0 11')).toBe('OK set 28 0 11');
      await ask([Command.Sf]);
      expect(before).not.toBe(11);
      expect(engine.protocol_param.lorawan.sf).toBe(11);
      expect(await command('swap dtu')).toBe('OK swap dtu');
      await ask([Command.DevType]);
      expect(engine.protocol_param.info.dev_type).toBe(16);
      expect(await command('set 999 0 1')).toMatch(/^ERR /);
    } finally {
      transport.close();
      emulator.kill();
    }
  }, 30000);
});
