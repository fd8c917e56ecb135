// Runs one emulated device on a pseudo-terminal:
//   npx tsx emulator/cli.ts --port /dev/pts/N [--baud 115200] [--device-type 1|sht3x|...]
//       [--fault silence|error:CODE:REPLY[:TIMES]|busy:CODE[:TIMES]|drop:CODE[:TIMES]|mute:CODE[:TIMES]|late:MS|corrupt[:N]|split:N|split:random[:SEED]|noise[:SEED[:MAX]]]...
//       [--report-ms MS] [--live-ms MS] [--stream TEXT [--stream-ms MS]] [--quiet]
// Lines on standard input change the device while it runs, the way a technician
// on site would behind the configuring program's back:
//   set CODE INDEX HEX...   store a value (what a read of CODE at INDEX then answers)
//   fault F                 add a fault, in the --fault form (e.g. late:400)
//   clear-faults            the device answers normally again
//   swap TYPE               another device (a number or a profile name) on the same line
// Each command is answered on standard output by "OK <command>" or "ERR <reason>".
// --stream writes TEXT (escapes \e \r \n \t \xHH understood) every --stream-ms ms
// (default 500), the way a device's console prints: ANSI colours, lines with or
// without their end.
import { writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';
import { Code } from './codes';
import { EmulatedDevice } from './device';
import { applyFaultOption, LinkShaper } from './faults';
import { applyFirmwareFault, EmulatedFirmware, keyPrefixFromHex } from './firmware';
import { openPty } from './ptyLink';
import { hex as bytesToHex } from './wire';
import { LiveFeed } from './livePushes';

function usage(message: string): never {
  process.stderr.write(`${message}\nusage: cli.ts --port PATH [--baud N] [--device-type T] [--fault F]... [--report-ms MS] [--quiet]\n`);
  process.exit(2);
}

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    baud: { type: 'string', default: '115200' },
    'device-type': { type: 'string', default: '1' },
    fault: { type: 'string', multiple: true, default: [] },
    'report-ms': { type: 'string' },
    'live-ms': { type: 'string' },
    stream: { type: 'string' },
    'stream-ms': { type: 'string', default: '500' },
    quiet: { type: 'boolean', default: false },
    // Firmware transfers: the key prefix (24 hex digits), faults, and a folder for the received images.
    firmware: { type: 'string' },
    'firmware-fault': { type: 'string', multiple: true, default: [] },
    'firmware-out': { type: 'string' },
  },
  strict: true,
});

if (!values.port) usage('missing --port');
const baud = Number(values.baud);
if (!Number.isFinite(baud) || baud < 0) usage(`bad --baud ${values.baud}`);

let device: EmulatedDevice;
try {
  device = new EmulatedDevice(values['device-type']!);
} catch (error) {
  usage((error as Error).message);
}
const link = new LinkShaper();
for (const fault of values.fault ?? []) {
  try {
    applyFaultOption(fault, device.faults, link);
  } catch (error) {
    usage((error as Error).message);
  }
}

const log = (text: string) => {
  if (!values.quiet) process.stdout.write(`${new Date().toISOString()} ${text}\n`);
};

let firmware: EmulatedFirmware | null = null;
if (values.firmware) {
  try {
    firmware = new EmulatedFirmware(keyPrefixFromHex(values.firmware), device);
    for (const fault of values['firmware-fault'] ?? []) applyFirmwareFault(fault, firmware);
  } catch (error) {
    usage((error as Error).message);
  }
  const out = values['firmware-out'];
  firmware.onInstalled = (target, image) => {
    if (out) writeFileSync(`${out}/${target}.bin`, image.bytes);
    process.stdout.write(`FIRMWARE ${target} ${image.len} ${image.crc.toString(16)}\n`);
  };
}
let receiver: EmulatedDevice | EmulatedFirmware = firmware ?? device;
const pty = openPty(
  values.port!,
  (chunk) => {
    log(`<< ${bytesToHex(chunk)}`);
    receiver.receive(chunk);
  },
  baud,
);
const send = (frame: Uint8Array) => {
  for (const chunk of link.shape(frame)) {
    log(`>> ${bytesToHex(chunk)}`);
    pty.write(chunk);
  }
};
receiver.connect(send);

let reportTimer: ReturnType<typeof setInterval> | null = null;
// The periodic push: `count` frames every `ms` milliseconds; 0 ms stops it.
function reportEvery(ms: number, count = 1) {
  if (reportTimer) clearInterval(reportTimer);
  reportTimer = null;
  if (ms <= 0) return;
  reportTimer = setInterval(() => {
    const code = device.model.knows(Code.DataPush) ? Code.DataPush : Code.SensorData;
    const value = device.model.read(code, 0)?.[0];
    for (let i = 0; value && i < count; i++) device.report(code, value);
  }, ms);
}
reportEvery(Number(values['report-ms'] ?? 0));

// Moving readings: a sensor's values, or an RTU's first analog reading, change with every push.
const liveMs = Number(values['live-ms'] ?? 0);
const live = new LiveFeed(device);
if (liveMs > 0) live.every(liveMs, (count) => live.tick(count));

function unescapeText(text: string): Uint8Array {
  const out: number[] = [];
  const bytes = new TextEncoder().encode(
    text.replace(/\\(e|r|n|t|x[0-9a-fA-F]{2}|\\)/g, (_, esc: string) => {
      if (esc === 'e') return '\u001b';
      if (esc === 'r') return '\r';
      if (esc === 'n') return '\n';
      if (esc === 't') return '\t';
      if (esc === '\\') return '\\';
      return String.fromCharCode(parseInt(esc.slice(1), 16));
    }),
  );
  for (const b of bytes) out.push(b);
  return Uint8Array.from(out);
}

let streamTimer: ReturnType<typeof setInterval> | null = null;
if (values.stream !== undefined) {
  const streamMs = Number(values['stream-ms']);
  if (!Number.isFinite(streamMs) || streamMs <= 0) usage(`bad --stream-ms ${values['stream-ms']}`);
  const text = unescapeText(values.stream);
  streamTimer = setInterval(() => {
    log(`>> ${bytesToHex(text)}`);
    pty.write(text);
  }, streamMs);
}

function control(line: string): string {
  const [command, ...args] = line.trim().split(/\s+/);
  switch (command) {
    case 'set': {
      const [code, index, ...bytes] = args.map(Number);
      if (![code, index, ...bytes].every(Number.isInteger) || bytes.length === 0 || bytes.some((b) => b < 0 || b > 255)) {
        throw new Error('set needs CODE INDEX and at least one byte');
      }
      if (!device.model.knows(code)) throw new Error(`device type ${device.model.devType} has no value ${code}`);
      device.model.set(code, index, bytes);
      return line.trim();
    }
    case 'fault':
      applyFaultOption(args[0] ?? '', device.faults, link);
      return line.trim();
    case 'report': {
      const [ms, count = 1] = args.map(Number);
      if (!Number.isInteger(ms) || ms < 0 || !Number.isInteger(count) || count < 1) {
        throw new Error('report needs MS (0 stops) and an optional frame COUNT per period');
      }
      reportEvery(ms, count);
      return line.trim();
    }
    case 'plan': {
      // The collection plan the device has committed, as JSON: {mode, period_s, revision, tasks, fields}.
      if (!device.dtuRound) throw new Error(`device type ${device.model.devType} runs no collection plan`);
      const plan = JSON.parse(line.trim().slice('plan'.length)) as typeof device.dtuRound.committed;
      if (!Array.isArray(plan?.tasks) || !Array.isArray(plan?.fields)) throw new Error('plan needs tasks and fields');
      device.dtuRound.committed = plan;
      return 'plan';
    }
    case 'clear-faults':
      device.faults.clear();
      return line.trim();
    case 'swap': {
      if (firmware || liveMs > 0) throw new Error('swap runs without --firmware and --live-ms');
      const next = new EmulatedDevice(args[0] ?? '');
      device.stop();
      device = next;
      receiver = next;
      next.connect(send);
      log(`swapped to device type ${next.model.devType} (${next.model.profile.name})`);
      return line.trim();
    }
    default:
      throw new Error(`unknown command ${command}`);
  }
}

createInterface({ input: process.stdin }).on('line', (line) => {
  if (!line.trim()) return;
  try {
    process.stdout.write(`OK ${control(line)}\n`);
  } catch (error) {
    process.stdout.write(`ERR ${(error as Error).message}\n`);
  }
});

log(`emulated device type ${device.model.devType} (${device.model.profile.name}) on ${values.port} at ${baud} baud`);
process.stdout.write('READY\n');

const stop = () => {
  live.stop();
  if (reportTimer) clearInterval(reportTimer);
  if (streamTimer) clearInterval(streamTimer);
  pty.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
