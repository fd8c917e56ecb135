// Prints the transfer time of the largest application image against the wire
// floor of its packets at 115,200 baud; asserts nothing.
//   npx tsx bench/firmware-transfer-bench.ts
// 1. Over an emulated 115,200-baud link on a virtual clock: every byte takes its
//    ten bit times in each direction, the device answers as it hears (stop and
//    wait, indexed answers). The run's time against the floor (packets and
//    answers on the wire) shows what the protocol adds: pauses, waits, resends.
// 2. The processing time per packet on this machine (session, cipher, frame
//    reader and the emulated device together), measured on the real clock with
//    the device answering at once; added per packet to the floor it gives the
//    projected share of wire speed.
import { mock } from 'node:test';
import { performance } from 'node:perf_hooks';
import { EmulatedFirmware } from '../emulator/firmware';
import { crc32 } from '../src/codec/crc';
import { buildOtaPackets, prepareOtaImage, type PreparedOtaImage } from '../src/firmware/frames';
import { OtaTransferSession, type OtaBridge } from '../src/firmware/session';

const BAUD = 115200;
const wireMs = (bytes: number) => (bytes * 10 * 1000) / BAUD;
const PREFIX = Uint8Array.from({ length: 12 }, (_, i) => 0x40 + i);
const STATE_ANSWER_BYTES = 9; // CE DE 91 status sector packet xor EC ED

function largestApp(): PreparedOtaImage {
  const size = 122876;
  const b = new Uint8Array(size + 4);
  for (let i = 0; i < size; i++) b[i] = (i * 131 + 7) & 0xff;
  new DataView(b.buffer).setUint32(8192, size, true);
  new DataView(b.buffer).setUint32(size, crc32(b, 0, size), true);
  return prepareOtaImage(b, 'largest.bin', true, 'app');
}

function link(fw: EmulatedFirmware, paced: boolean): { bridge: OtaBridge; packetPhase: { first: number; last: number } } {
  const listeners = new Set<(c: Uint8Array) => void>();
  const packetPhase = { first: 0, last: 0 };
  const wait = (ms: number) => (paced ? new Promise<void>((r) => setTimeout(r, ms)) : Promise.resolve());
  fw.connect((bytes) => {
    void wait(wireMs(bytes.length)).then(() => {
      packetPhase.last = performance.now();
      for (const l of listeners) l(bytes);
    });
  });
  const bridge: OtaBridge = {
    kind: 'serial',
    suspendProtocol: () => {},
    resumeProtocol: () => {},
    async sendRaw(bytes) {
      if (bytes[0] === 0xd8 && packetPhase.first === 0) packetPhase.first = performance.now();
      await wait(wireMs(bytes.length));
      fw.receive(bytes);
    },
    onData: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  return { bridge, packetPhase };
}

async function virtualRun(image: PreparedOtaImage) {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: 0 });
  const fw = new EmulatedFirmware(PREFIX);
  fw.flashMsPerSector = 0;
  const { bridge } = link(fw, true);
  const marks: number[] = [];
  const session = new OtaTransferSession({
    bridge,
    image,
    keyPrefix: () => PREFIX,
    onStateChange: (s) => {
      if (s.stage === 'sending' && s.currentBlock === 0) marks[0] = Date.now();
      if (s.stage === 'waiting_flash' && marks[1] === undefined) marks[1] = Date.now();
    },
  });
  let done = false;
  const running = session.run().finally(() => (done = true));
  const step = 0.02;
  while (!done) {
    mock.timers.tick(step);
    await new Promise((r) => setImmediate(r));
  }
  const result = await running;
  const total = Date.now();
  mock.timers.reset();
  const same = fw.installed.app?.bytes.every((b, i) => b === image.firmware[i]) ?? false;
  return { result: result.outcome, sendingMs: marks[1] - marks[0], totalMs: total, same };
}

async function processingPerPacket(image: PreparedOtaImage, rounds: number) {
  let best = Infinity;
  for (let r = 0; r < rounds; r++) {
    const fw = new EmulatedFirmware(PREFIX);
    fw.flashMsPerSector = 0;
    const { bridge, packetPhase } = link(fw, false);
    const result = await new OtaTransferSession({ bridge, image, keyPrefix: () => PREFIX }).run();
    if (result.outcome !== 'success') throw new Error(`run ended ${result.outcome}: ${result.message}`);
    best = Math.min(best, packetPhase.last - packetPhase.first);
  }
  return best;
}

const image = largestApp();
const packets = buildOtaPackets(image);
const packetBytes = packets.reduce((n, p) => n + 3 + Math.ceil(p.payload.length / 16) * 16 + 1, 0);
const floorMs = wireMs(packetBytes) + packets.length * wireMs(STATE_ANSWER_BYTES);

console.log(`largest application: ${image.firmware.length} bytes, ${packets.length} packets, ${image.sectors} sectors, ${packetBytes} packet bytes`);
console.log(`wire floor at ${BAUD} baud (packets + indexed answers): ${(floorMs / 1000).toFixed(2)} s`);

const virtual = await virtualRun(image);
console.log(
  `virtual 115,200-baud link: ${virtual.result}, image ${virtual.same ? 'identical' : 'DIFFERENT'} on the device; ` +
    `sending ${(virtual.sendingMs / 1000).toFixed(2)} s (${((floorMs / virtual.sendingMs) * 100).toFixed(1)} % of wire speed), ` +
    `whole run with start pause and flash wait ${(virtual.totalMs / 1000).toFixed(2)} s`,
);

const processingMs = await processingPerPacket(image, 3);
const perPacket = processingMs / packets.length;
const projected = floorMs + processingMs;
console.log(
  `processing on this machine: ${perPacket.toFixed(3)} ms per packet (session, cipher, reader and emulated device), ` +
    `${processingMs.toFixed(0)} ms for the image`,
);
console.log(
  `projected transfer at ${BAUD} baud: ${(projected / 1000).toFixed(2)} s = ${((floorMs / projected) * 100).toFixed(1)} % of wire speed (goal 95 %)`,
);
