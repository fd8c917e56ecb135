// Prints figures for a full configuration read; asserts nothing.
//   npx tsx bench/config-read-bench.ts
// For each device type the emulator knows, the time from the Read click (wake,
// then the whole read) to the values ready on screen (the working copy taken
// and the form's tabs built from the catalogue), over an emulated serial link
// that holds every frame for its wire time at the link's baud rate. Against it:
// what the protocol itself asks for, the wire time of every frame both ways
// plus the queue's specified pauses (50 ms at the start of each queue run, 10 ms
// after each request, 10 ms after the identity reads). The ratio is the whole
// against that floor; what is beyond it is the engine's and the page's own cost.
import { performance } from 'node:perf_hooks';
import { DEVICE_PROFILES, PROFILE_VARIANTS } from '../emulator/model';
import { EmulatedDevice } from '../emulator/device';
import { FakeDeviceTransport } from '../emulator/fakeTransport';
import { config_field_catalog } from '../src/devices/fieldCatalog';
import { ConfigWorkingCopy } from '../src/devices/workingCopy';
import { buildSections, groupIntoTabs } from '../src/ui/formSections';
import { ProtocolManager } from '../src/protocol/engine';
import type { ProtocolLogger } from '../src/protocol/types';

const QUEUE_RUN_START_MS = 50;
const AFTER_REQUEST_MS = 10;
const AFTER_IDENTITY_MS = 10;
const quiet: ProtocolLogger = { info() {}, warn() {}, error() {}, rx() {}, tx() {} };
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const fmt = (n: number, digits = 0) => n.toFixed(digits);

/** Holds every frame for its time on the wire (10 bits a byte), one frame at a time per direction. */
class PacedLink extends FakeDeviceTransport {
  wireMs = 0;
  requests = 0;
  private upstream: Promise<void> = Promise.resolve();
  private downstream: Promise<void> = Promise.resolve();

  constructor(
    private readonly target: EmulatedDevice,
    private readonly baud: number,
  ) {
    super(null);
    target.connect((bytes) => {
      const ms = this.ms(bytes.length);
      this.wireMs += ms;
      this.downstream = this.downstream.then(() => sleep(ms)).then(() => this.deliver(bytes));
    });
  }

  private ms(bytes: number): number {
    return (bytes * 10 * 1000) / this.baud;
  }

  override async send(bytes: Uint8Array): Promise<void> {
    const copy = Uint8Array.from(bytes);
    this.sent.push(copy);
    this.requests += 1;
    const ms = this.ms(copy.length);
    this.wireMs += ms;
    this.upstream = this.upstream.then(() => sleep(ms)).then(() => this.target.receive(copy));
  }
}

async function readOnce(profile: string, baud: number) {
  const device = new EmulatedDevice(profile);
  const link = new PacedLink(device, baud);
  const engine = new ProtocolManager(link, quiet);
  let runs = 0;
  const run = engine.queue.process_queue.bind(engine.queue);
  engine.queue.process_queue = (options) => {
    runs += 1;
    return run(options);
  };
  const t0 = performance.now();
  const woke = await engine.wake_up();
  const read = woke && (await engine.read_data());
  const wc = new ConfigWorkingCopy(() => engine.protocol_param.info.dev_type);
  wc.merge_engine_update(JSON.parse(JSON.stringify(engine.protocol_param)));
  const t = (key: string) => key;
  const sections = buildSections({ meta: config_field_catalog as Record<string, unknown>, config: wc.config as never, configOld: wc.configOld as never, deviceType: wc.deviceType, t });
  const tabs = groupIntoTabs(sections, wc.deviceType, t);
  const shownMs = performance.now() - t0;
  engine.terminate();
  device.stop();
  if (!read || tabs.length === 0) throw new Error(`${profile}: read failed`);
  const pausesMs = runs * QUEUE_RUN_START_MS + link.requests * AFTER_REQUEST_MS + AFTER_IDENTITY_MS;
  return { shownMs, wireMs: link.wireMs, pausesMs, requests: link.requests, runs };
}

async function main() {
  const profiles = [...Object.values(DEVICE_PROFILES).map((make) => make().name), ...Object.keys(PROFILE_VARIANTS)].filter((p) => p !== 'idle');
  for (const baud of [115200, 9600]) {
    console.log(`Read click to values shown, serial link at ${baud} baud`);
    console.log(`${'device'.padEnd(18)} ${'shown'.padStart(7)} ${'wire'.padStart(7)} ${'pauses'.padStart(7)} ${'floor'.padStart(7)}  ratio  requests/runs`);
    for (const profile of profiles) {
      const f = await readOnce(profile, baud);
      const floor = f.wireMs + f.pausesMs;
      console.log(
        `${profile.padEnd(18)} ${fmt(f.shownMs).padStart(5)} ms ${fmt(f.wireMs).padStart(4)} ms ${fmt(f.pausesMs).padStart(4)} ms ${fmt(floor).padStart(4)} ms  ${(f.shownMs / floor).toFixed(2).padStart(5)}  ${f.requests}/${f.runs}`,
      );
    }
  }
}

void main();
