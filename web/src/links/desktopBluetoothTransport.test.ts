// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TransportConnectionState as S } from '../protocol/transport';
import { FakeIpc } from '../../tests/support/serial/fakeIpc';
import { DesktopBluetoothTransport } from './desktopBluetoothTransport';

let ipc: FakeIpc;
let transport: DesktopBluetoothTransport;
let states: number[];
let chunks: number[][];

const EVENTS = ['transport_rx', 'transport_status', 'bluetooth_disconnect'];
const listening = () => EVENTS.map((e) => ipc.listenerCount(e));

beforeEach(() => {
  ipc = new FakeIpc().install();
  transport = new DesktopBluetoothTransport();
  states = [];
  chunks = [];
  transport.on_state_change((s) => states.push(s));
  transport.on_data_received((c) => chunks.push([...c]));
});
afterEach(() => {
  delete window.__BELVARIN_IPC__;
  vi.useRealTimers();
});

const data = (payload: Record<string, unknown>) => ipc.emit('transport_rx', { source: 1, hex: '', ...payload });
const record = (payload: Record<string, unknown>) =>
  ipc.emit('transport_data', { source: 1, time_ms: 0, segments: [], hex: '', id: 1, time_diff_ms: null, ...payload });

describe('Bluetooth transport', () => {
  it('listens to all three events before asking for the link, and sends empty UUIDs as null', async () => {
    await transport.connect({ device_id: 'C8:47:8C:01:2A:F0', service_uuid: '', rx_characteristic_uuid: 'ffe1' });
    expect(ipc.order).toEqual(['listen:transport_rx', 'listen:transport_status', 'listen:bluetooth_disconnect', 'invoke:transport_connect']);
    expect(ipc.callsOf('transport_connect')).toEqual([
      {
        config: {
          source: 1,
          serial: null,
          bluetooth: {
            device_id: 'C8:47:8C:01:2A:F0',
            device_name: null,
            service_uuid: null,
            rx_characteristic_uuid: 'ffe1',
            tx_characteristic_uuid: null,
          },
        },
      },
    ]);
    expect(states).toEqual([S.CONNECTING, S.CONNECTED]);
    expect([transport.device_id, transport.transportKind, transport.linkBaudRate]).toEqual(['C8:47:8C:01:2A:F0', 'bluetooth', 115200]);
  });

  it('a refused connect passes the native text on and stays CONNECTING until the caller disconnects', async () => {
    ipc.fail('transport_connect', 'Connect timeout');
    await expect(transport.connect({ device_id: 'A' })).rejects.toBe('Connect timeout');
    expect([transport.state, ...listening()]).toEqual([S.CONNECTING, 1, 1, 1]);
    await transport.disconnect();
    expect(ipc.callsOf('transport_disconnect')).toEqual([{ source: 1 }]);
    expect([transport.state, ...listening()]).toEqual([S.DISCONNECTED, 0, 0, 0]);
  });

  it('sends frames as lower-case hex with source Bluetooth', async () => {
    await transport.send(Uint8Array.of(0x0a, 0xff));
    expect(ipc.callsOf('transport_send')).toEqual([{ data: '0aff', sendHex: true, source: 1 }]);
  });

  it.each([
    ['received bytes', { hex: 'CEDE0201' }, [[0xce, 0xde, 0x02, 0x01]]],
    ['blanks between pairs', { hex: '0A FF' }, [[0x0a, 0xff]]],
    ['bytes of the serial link', { hex: '0AFF', source: 0 }, []],
    ['an odd number of digits', { hex: '0AF' }, []],
    ['a pair that is not hex', { hex: '0AZZ01' }, []],
  ])('%s', async (_name, payload, expected) => {
    await transport.connect({ device_id: 'A' });
    data(payload);
    expect(chunks).toEqual(expected);
  });

  it("the terminal's records of the same bytes are not handed on again", async () => {
    await transport.connect({ device_id: 'A' });
    data({ hex: 'CEDE' });
    record({ hex: 'CEDE', direction: 'rx' });
    record({ hex: '0AFF', direction: 'tx' });
    expect(chunks).toEqual([[0xce, 0xde]]);
  });

  it.each([
    ['a status report of the Bluetooth link', () => ipc.emit('transport_status', { connected: false, source: 1 })],
    ['the Bluetooth disconnect event', () => ipc.emit('bluetooth_disconnect', null)],
  ])('%s ends the link: no device id, no listeners, no more data', async (_name, lose) => {
    await transport.connect({ device_id: 'A' });
    lose();
    data({ hex: '01' });
    expect([transport.state, transport.device_id, chunks.length, ...listening()]).toEqual([S.DISCONNECTED, undefined, 0, 0, 0, 0]);
  });

  it('a serial status report leaves the Bluetooth link up', async () => {
    await transport.connect({ device_id: 'A' });
    ipc.emit('transport_status', { connected: false, source: 0 });
    expect(transport.state).toBe(S.CONNECTED);
  });

  it('disconnect of a closed link sends nothing; detach stops listening without a command', async () => {
    await transport.disconnect();
    expect(ipc.commands()).toEqual([]);
    await transport.connect({ device_id: 'A' });
    transport.detach();
    expect([transport.state, ...listening()]).toEqual([S.DISCONNECTED, 0, 0, 0]);
    expect(ipc.commands()).toEqual(['transport_connect']);
  });
});
