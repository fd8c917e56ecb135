// Runs the emulated AT DTU on a pseudo-terminal:
//   npx tsx emulator/privateDtuCli.ts --port /dev/pts/N [--role MASTER|SLAVE] [--nodes 1,2,3] [--silent 3:UART]... [--quiet]
// Lines on stdin steer it while it runs: "restart" (sends +READY=), "restart-on-info N",
// "busy N", "tx-error CHANNEL_BUSY N", "drop-accepts N".
import { parseArgs } from 'node:util';
import readline from 'node:readline';
import { EmulatedPrivateDtu } from './privateDtu';
import { openPty } from './ptyLink';

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    role: { type: 'string', default: 'MASTER' },
    nodes: { type: 'string', default: '1,2,3' },
    silent: { type: 'string', multiple: true, default: [] },
    quiet: { type: 'boolean', default: false },
  },
  strict: true,
});
if (!values.port) {
  process.stderr.write('usage: privateDtuCli.ts --port PATH [--role MASTER|SLAVE] [--nodes 1,2,3] [--silent NODE:ITEM]...\n');
  process.exit(2);
}

const dtu = new EmulatedPrivateDtu(values.nodes!.split(',').filter(Boolean).map(Number));
dtu.role = values.role === 'SLAVE' ? 'SLAVE' : 'MASTER';
for (const rule of values.silent ?? []) {
  const [node, item] = rule.split(':');
  dtu.nodes.get(Number(node))?.silentItems.add(item);
}
const log = (text: string) => {
  if (!values.quiet) process.stdout.write(`${new Date().toISOString()} ${text}\n`);
};
const pty = openPty(values.port!, (chunk) => {
  log(`<< ${JSON.stringify(Buffer.from(chunk).toString('latin1'))}`);
  dtu.receive(chunk);
});
dtu.connect((bytes) => {
  log(`>> ${JSON.stringify(Buffer.from(bytes).toString('latin1'))}`);
  pty.write(bytes);
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const [cmd, a, b] = line.trim().split(/\s+/);
  if (cmd === 'restart') dtu.restart();
  else if (cmd === 'restart-on-info') dtu.faults.restartOnInfo = Number(a);
  else if (cmd === 'busy') dtu.faults.busyTimes = Number(a);
  else if (cmd === 'tx-error') Object.assign(dtu.faults, { txError: a, txErrorTimes: Number(b) });
  else if (cmd === 'drop-accepts') dtu.faults.dropAccepts = Number(a);
});

process.stdout.write('READY\n');
const stop = () => {
  dtu.stop();
  pty.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
