// Cost of one "state" poll on both sides (snapshot, encoding, JSON, decoding),
// with an empty serial log and with the 2,000 records a snapshot carries at most.
// Run: npx vitest bench src/browserAccess/desktop/snapshot.bench.ts --run
import { bench, describe } from 'vitest';
import { decodeWire, encodeWire } from '../wire/wire';
import { createBrowserBridge, type BridgeDeps } from './bridge';

function bridgeWith(logCount: number) {
  const frame = '55 AA 01 10 00 20 '.repeat(10).trim();
  const logs = Array.from({ length: logCount }, (_, i) => ({
    id: i, time: '2026-12-16 12:00:00.000', direction: i % 2 ? 'rx' : 'tx', hex: frame, ascii: 'U.... '.repeat(10),
  }));
  const serial = { connected: true, serialCfg: { port: '/dev/ttyUSB0', baud: 115200 }, logs, protocolParam: { lorawan: { dev_eui: '0011223344556677' } } };
  const deps = {
    invoke: async (cmd: string) => (cmd === 'start_browser_service' ? { running: true, url: 'http://127.0.0.1:1/#t' } : null),
    listen: async () => () => undefined,
    stores: () => ({ serial, bluetoothStore: { isConnected: false }, logEntries: Array.from({ length: 200 }, (_, i) => ({ type: 'info', message: `line ${i}`, time: '12:00:00.000' })) }),
  } as unknown as BridgeDeps;
  const bridge = createBrowserBridge(deps);
  return { bridge, ready: bridge.startBrowserAccess() };
}

for (const count of [0, 2000]) {
  const { bridge, ready } = bridgeWith(count);
  const roundTrip = async () => {
    const value = await bridge.handleBrowserRequest({ id: 1, session: 't', method: 'state', args: { cursor: 0 } });
    const body = JSON.stringify({ ok: true, value: encodeWire(value) });
    decodeWire(JSON.parse(body).value);
    return body.length;
  };
  describe(`state with ${count} serial log records`, () => {
    bench('snapshot → JSON → decoded', async () => {
      await roundTrip();
    }, {
      setup: async () => {
        await ready;
        console.log(`snapshot size with ${count} serial log records: ${await roundTrip()} bytes`);
      },
    });
  });
}
