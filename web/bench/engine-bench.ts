// Prints figures for the protocol engine; asserts nothing.
//   npx tsx bench/engine-bench.ts
// 1. Frames extracted per second from a noisy stream cut into random chunks.
// 2. The engine's own latency per request, with the emulated device answering at
//    once, against the time the same bytes take on the wire at 115,200 baud.
import { performance } from 'node:perf_hooks';
import { EmulatedDevice } from '../emulator/device';
import { seededRandom } from '../emulator/faults';
import { FakeDeviceTransport } from '../emulator/fakeTransport';
import { build_batch_frame, estimateCommandReplyBytes } from '../src/protocol/batch';
import { Command } from '../src/codec/commands';
import { build_frame, isValidFrameAt } from '../src/protocol/frame';
import { FrameReceiver } from '../src/protocol/frameReceiver';
import { ProtocolManager } from '../src/protocol/engine';
import { CommandData, type ProtocolLogger } from '../src/protocol/types';

const BAUD = 115200;
const wireMs = (bytes: number) => (bytes * 10 * 1000) / BAUD;
const fmt = (n: number, digits = 2) => n.toFixed(digits);

function noisyStream(frames: number, seed: number, withFooterInData: boolean) {
  const random = seededRandom(seed);
  const bytes: number[] = [];
  for (let i = 0; i < frames; i++) {
    const noise = Math.floor(random() * 6);
    for (let n = 0; n < noise; n++) bytes.push(Math.floor(random() * 0xce));
    const length = 1 + Math.floor(random() * 40);
    const data = Array.from({ length }, () => Math.floor(random() * 256));
    if (withFooterInData && length > 4 && random() < 0.3) {
      data[1] = 0xec;
      data[2] = 0xed;
    }
    // Codes 0x38-0x3D are cut by their fixed lengths; keep to codes ended by their footer.
    bytes.push(...build_frame(0x10 + (i % 0x28), data));
  }
  return Uint8Array.from(bytes);
}

function extractionRate(label: string, stream: Uint8Array, expected: number) {
  const random = seededRandom(99);
  const cuts: number[] = [];
  for (let at = 0; at < stream.length; ) {
    const n = 1 + Math.floor(random() * 64);
    cuts.push(Math.min(n, stream.length - at));
    at += n;
  }
  let count = 0;
  const receiver = new FrameReceiver((frame) => {
    if (isValidFrameAt(frame, 0, frame.length)) count += 1;
  });
  const rounds = 5;
  let start = 0;
  // The first pass warms the code up and is not counted.
  for (let r = -1; r < rounds; r++) {
    if (r === 0) {
      start = performance.now();
      count = 0;
    }
    let at = 0;
    for (const n of cuts) {
      receiver.push(stream.subarray(at, at + n));
      at += n;
    }
  }
  const seconds = (performance.now() - start) / 1000;
  const frames = count / rounds;
  console.log(
    `${label}: ${frames}/${expected} valid frames per pass, ${fmt((count / seconds) / 1e6, 3)} M frames/s, ` +
      `${fmt((stream.length * rounds) / seconds / 1e6)} MB/s ` +
      `(the line carries at most ${fmt(BAUD / 10 / 1e3, 1)} kB/s at ${BAUD} baud)`,
  );
}

async function engineLatency(label: string, items: () => CommandData[], requests: number) {
  const device = new EmulatedDevice(1);
  const transport = new FakeDeviceTransport(device);
  const quiet: ProtocolLogger = { info() {}, warn() {}, error() {}, rx() {}, tx() {} };
  const engine = new ProtocolManager(transport, quiet);
  const frame = build_batch_frame(items())[0];

  // Time inside the engine: queueing and sending a frame, and handling the reply bytes.
  let sendSide = 0;
  let receiveSide = 0;
  let sendStart = 0;
  const send = transport.send.bind(transport);
  transport.send = (bytes) => {
    sendSide += performance.now() - sendStart;
    return send(bytes);
  };
  const deliver = transport.inject.bind(transport);
  transport.inject = (bytes) => {
    const t0 = performance.now();
    deliver(bytes);
    receiveSide += performance.now() - t0;
  };
  const logTx = quiet.tx;
  quiet.tx = (...args) => {
    sendStart = performance.now();
    logTx(...args);
  };

  for (let i = 0; i < requests; i++) {
    engine.push_command({
      buff: Array.from(frame.buff),
      sent_command: frame.commands.map((c) => c.data[0]),
      timeout_ms: 1000,
      max_retries: 0,
    });
  }
  const start = performance.now();
  const ok = await engine.process_queue({ silent: true });
  const wall = performance.now() - start;
  if (!ok) throw new Error('benchmark run failed');

  const replyBytes = estimateCommandReplyBytes(frame.commands);
  const wire = wireMs(frame.buff.length + replyBytes);
  const engineMs = (sendSide + receiveSide) / requests;
  // The queue pauses 50 ms once per run and 10 ms between requests by design.
  const pausesMs = (50 + 10 * requests) / requests;
  console.log(
    `${label}: ${frame.buff.length} B out, ${replyBytes} B back, wire ${fmt(wire)} ms at ${BAUD} baud; ` +
      `engine ${fmt(engineMs * 1000, 1)} µs/request (send ${fmt((sendSide / requests) * 1000, 1)} µs, ` +
      `receive ${fmt((receiveSide / requests) * 1000, 1)} µs) = ${fmt((engineMs / wire) * 100, 3)} % of wire time; ` +
      `wall ${fmt(wall / requests)} ms/request of which ${fmt(pausesMs)} ms are the queue's own pauses`,
  );
}

async function main() {
  console.log('Frame extraction');
  extractionRate('  noisy stream, 20000 frames', noisyStream(20000, 1, false), 20000);
  extractionRate('  noisy stream with EC ED inside 30% of the data', noisyStream(20000, 2, true), 20000);

  console.log('Engine latency per request (emulated device answers at once)');
  const read = (code: number) => new CommandData({ instr: Command.WakeOrGetConfig, data: [code, 0] });
  await engineLatency('  one read (DevEui)', () => [read(Command.DevEui)], 300);
  await engineLatency(
    '  identity batch (4 reads)',
    () => [read(Command.DevAddress), read(Command.DevEui), read(Command.AppEui), read(Command.AppKey)],
    300,
  );
  await engineLatency(
    '  LoRaWAN batch (12 reads)',
    () => [0x16, 0x17, 0x18, 0x19, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x21, 0x80, 0x78].map(read),
    300,
  );
}

void main();
