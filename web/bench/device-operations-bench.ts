// Prints figures for whole device operations; asserts nothing.
//   npx tsx bench/device-operations-bench.ts
// For each emulated device family: the wall time of a full read and of a one-field
// save over an emulated 115,200-baud link (every frame takes its wire time in each
// direction), against the sum of the frames' wire times. What is left is the
// engine's own cost: its deliberate pauses (50 ms per queue run, 10 ms between
// requests, the 180 ms foreground drain of a save) and its processing.
import { performance } from 'node:perf_hooks';
import { EmulatedDevice } from '../emulator/device';
import { FakeDeviceTransport } from '../emulator/fakeTransport';
import { collectChanges } from '../src/devices/configChanges';
import { ProtocolParam } from '../src/devices/model/protocolParam';
import { ProtocolManager } from '../src/protocol/engine';
import type { ProtocolLogger } from '../src/protocol/types';

const BAUD = 115200;
const wireMs = (bytes: number) => (bytes * 10 * 1000) / BAUD;
const fmt = (n: number, digits = 1) => n.toFixed(digits);
const quiet: ProtocolLogger = { info() {}, warn() {}, error() {}, rx() {}, tx() {} };
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** A link that holds every frame for its time on the wire, in both directions, one frame at a time per direction. */
class PacedLink extends FakeDeviceTransport {
  wireBytes = 0;
  frames = 0;
  private upstream: Promise<void> = Promise.resolve();
  private downstream: Promise<void> = Promise.resolve();

  constructor(private readonly target: EmulatedDevice) {
    super(null);
    const device = target;
    device.connect((bytes) => {
      this.count(bytes);
      this.downstream = this.downstream.then(() => sleep(wireMs(bytes.length))).then(() => this.deliver(bytes));
    });
  }

  private count(bytes: Uint8Array) {
    this.wireBytes += bytes.length;
    this.frames += 1;
  }

  override async send(bytes: Uint8Array): Promise<void> {
    const copy = Uint8Array.from(bytes);
    this.sent.push(copy);
    this.count(copy);
    this.upstream = this.upstream.then(() => sleep(wireMs(copy.length))).then(() => this.target.receive(copy));
  }

  reset() {
    this.wireBytes = 0;
    this.frames = 0;
  }
}

interface Figures {
  wall: number;
  wire: number;
  frames: number;
}

async function measure(link: PacedLink, run: () => Promise<unknown>): Promise<Figures> {
  link.reset();
  const start = performance.now();
  const ok = await run();
  const wall = performance.now() - start;
  if (ok !== true) throw new Error(`operation failed: ${String(ok)}`);
  return { wall, wire: wireMs(link.wireBytes), frames: link.frames };
}

const line = (label: string, f: Figures) =>
  `${label.padEnd(6)} ${fmt(f.wall).padStart(8)} ms wall, ${fmt(f.wire).padStart(7)} ms on the wire ` +
  `(${String(f.frames).padStart(3)} frames), ratio ${fmt(f.wall / f.wire, 2).padStart(6)}, engine overhead ${fmt(f.wall - f.wire).padStart(7)} ms`;

async function family(profile: string) {
  const device = new EmulatedDevice(profile);
  const link = new PacedLink(device);
  const engine = new ProtocolManager(link, quiet);
  engine.protocol_param.info.dev_type = device.model.devType;

  const read = await measure(link, () => engine.read_data());
  engine.stop_heartbeat();

  const edited = new ProtocolParam(JSON.parse(JSON.stringify(engine.protocol_param)));
  edited.lorawan.sf = edited.lorawan.sf === 9 ? 10 : 9;
  const changes = collectChanges(engine.protocol_param, edited);
  const save = await measure(link, () => engine.save_data(changes, edited));
  engine.terminate();
  device.stop();

  console.log(`${profile} (device type ${device.model.devType})`);
  console.log(`  ${line('read', read)}`);
  console.log(`  ${line('save', save)}`);
}

async function main() {
  console.log(`Device operations over an emulated ${BAUD}-baud link (device answers as soon as a request has arrived)`);
  for (const profile of ['sht3x', 'residual_chlorine', 'sound_light_alarm', 'dtu', 'dtu_noj', 'dtu_round', 'rtu_haq', 'rtu_hek']) {
    await family(profile);
  }
}

void main();
