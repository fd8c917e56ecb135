// Time from "configure" on the home page to the filled configuration form, per
// emulated device family, against the engine's own wake and read of the same
// device: the page's overhead as a ratio. Both sides talk to the same emulated
// device without wire pacing, so the ratio is the page's own cost (hand-over,
// stores, rendering) and not the serial line's.
// Run: npm run build && npm run bench:config-page
import { performance } from 'node:perf_hooks';
import { EmulatedDevice } from '../emulator/device';
import { FakeDeviceTransport } from '../emulator/fakeTransport';
import { ProtocolManager } from '../src/protocol/engine';
import type { ProtocolLogger } from '../src/protocol/types';
// @ts-expect-error plain ES modules of the UI checks, without type declarations
import { openApp } from '../tests/ui/harness.mjs';
// @ts-expect-error as above
import { emulatorBundle, fakeIpc } from '../tests/ui/emulatedIpc.mjs';

const FAMILIES = ['sht3x', 'ds18b20', 'water_leak', 'residual_chlorine', 'sound_light_alarm', 'dtu', 'rtu_hek'];
const ROUNDS = 3;
const quiet: ProtocolLogger = { info() {}, warn() {}, error() {}, rx() {}, tx() {} };
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function engineReadMs(profile: string): Promise<number> {
  const device = new EmulatedDevice(profile);
  const transport = new FakeDeviceTransport(device);
  const engine = new ProtocolManager(transport as never, quiet);
  const t0 = performance.now();
  const woke = await engine.wake_up();
  const read = await engine.read_data();
  const ms = performance.now() - t0;
  engine.terminate();
  device.stop();
  if (!woke || !read) throw new Error(`${profile}: engine read failed`);
  return ms;
}

interface PageLike {
  goto(url: string): Promise<unknown>;
  evaluate<T>(fn: (arg: string) => T, arg: string): Promise<T>;
  locator(css: string): { waitFor(o?: object): Promise<void>; click(): Promise<void> };
  getByTestId(id: string): { waitFor(o?: object): Promise<void> };
}

async function pageReadMs(page: PageLike, base: string, profile: string): Promise<number> {
  await page.goto(`${base}/home`);
  await page.evaluate((p) => sessionStorage.setItem('__profile', p), profile);
  await page.goto(`${base}/home`);
  const configure = page.locator('[data-ks-id="terminal.home.serial.candidate.open_config"][data-serial-path="/dev/pts/7"]');
  await configure.waitFor({ timeout: 15000 });
  const t0 = performance.now();
  await configure.click();
  await page.getByTestId('config-operation-ready').waitFor({ timeout: 30000 });
  return performance.now() - t0;
}

async function main(): Promise<void> {
  const app = await openApp({ locale: 'en-US', fakeIpc, missingAssets: 'not-found' });
  await app.context.addInitScript(emulatorBundle);
  const rows: string[] = [];
  try {
    for (const family of FAMILIES) {
      const engine: number[] = [];
      const page: number[] = [];
      for (let i = 0; i < ROUNDS; i += 1) {
        engine.push(await engineReadMs(family));
        page.push(await pageReadMs(app.page as PageLike, app.base, family));
      }
      const e = median(engine);
      const p = median(page);
      rows.push(`${family.padEnd(18)} ${e.toFixed(0).padStart(8)} ${p.toFixed(0).padStart(10)} ${(p / e).toFixed(2).padStart(7)}`);
    }
  } finally {
    await app.close();
  }
  console.log(`median of ${ROUNDS} rounds, ms (page = configure click to filled form, with connect and hand-over)`);
  console.log(`${'family'.padEnd(18)} ${'engine'.padStart(8)} ${'page'.padStart(10)} ${'ratio'.padStart(7)}`);
  for (const row of rows) console.log(row);
}

void main();
