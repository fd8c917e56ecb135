// The device emulator (web/emulator) as its own process on one end of a
// socat pseudo-terminal pair; the app sees the other end.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { repoRoot, ptyPair, waitFor } from './app.mjs';

export async function startEmulator(options = [], { verbose = false, link = null } = {}) {
  const pty = await ptyPair(link);
  const tsx = path.join(repoRoot, 'web/node_modules/.bin/tsx');
  const proc = spawn(tsx, ['emulator/cli.ts', '--port', pty.a, ...(verbose ? [] : ['--quiet']), ...options], {
    cwd: path.join(repoRoot, 'web'), stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  proc.stdout.on('data', (d) => { out += d.toString(); });
  proc.stderr.on('data', (d) => { out += d.toString(); });
  await waitFor('emulator READY', () => out.includes('READY'), 30000, 50);
  return {
    port: pty.b,
    output: () => out,
    // A change made at the device itself (see the emulator's README): resolves on its "OK", rejects on "ERR".
    async command(line) {
      const from = out.length;
      proc.stdin.write(`${line}\n`);
      const answer = await waitFor(`emulator answer to ${line}`, () => out.slice(from).match(/^(OK|ERR) .*$/m)?.[0], 15000, 20);
      if (answer.startsWith('ERR')) throw new Error(`emulator refused "${line}": ${answer}`);
      return answer;
    },
    // Pulling the adapter: the emulator and its end of the line vanish.
    pull() { proc.kill('SIGKILL'); pty.stop(); },
    stop() { proc.kill('SIGTERM'); pty.stop(); },
  };
}
