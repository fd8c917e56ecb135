// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { TransportConnectionState as S } from '../protocol/transport';
import { DesktopSerialTransport } from './desktopSerialTransport';
import { FakeIpc } from '../../tests/support/serial/fakeIpc';

const options = (baud: unknown = 115200) => ({ port: '/dev/pts/3', baud, data_bits: 8, stop_bits: 1, parity_bits: 0 });

let ipc: FakeIpc;
let transport: DesktopSerialTransport;
let states: number[];
let chunks: number[][];

beforeEach(() => {
  ipc = new FakeIpc().install();
  transport = new DesktopSerialTransport();
  states = [];
  chunks = [];
  transport.on_state_change((s) => states.push(s));
  transport.on_data_received((c) => chunks.push([...c]));
});
afterEach(() => {
  delete window.__BELVARIN_IPC__;
});

const data = (payload: Record<string, unknown>) => ipc.emit('transport_rx', { source: 0, hex: '', ...payload });
const record = (payload: Record<string, unknown>) =>
  ipc.emit('transport_data', { source: 0, time_ms: 0, segments: [], hex: '', id: 1, time_diff_ms: null, ...payload });

describe('connect', () => {
  it('subscribes to both events before asking for the link, and sends the serial config unchanged', async () => {
    await transport.connect(options());
    expect(ipc.order).toEqual(['listen:transport_rx', 'listen:transport_status', 'invoke:transport_connect']);
    expect(ipc.callsOf('transport_connect')).toEqual([
      {
        config: {
          source: 0,
          serial: { port: '/dev/pts/3', baud: 115200, data_bits: 8, stop_bits: 1, parity_bits: 0 },
          bluetooth: null,
        },
      },
    ]);
    expect(states).toEqual([S.CONNECTING, S.CONNECTED]);
    expect(transport.device_id).toBe('/dev/pts/3');
  });

  it.each([
    [0, 115200],
    ['', 115200],
    ['fast', 115200],
    [9600, 9600],
  ])('baud %j gives a link baud of %d', async (baud, expected) => {
    await transport.connect(options(baud));
    expect(transport.currentBaudRate).toBe(expected);
  });

  it('a refused connect is back to DISCONNECTED before the caller sees the error', async () => {
    ipc.fail('transport_connect', '打开串口失败: busy');
    let stateSeen: number | null = null;
    await transport.connect(options()).catch((e) => {
      stateSeen = transport.state;
      expect(e).toBe('打开串口失败: busy');
    });
    expect(stateSeen).toBe(S.DISCONNECTED);
    expect(states).toEqual([S.CONNECTING, S.DISCONNECTED]);
  });

  it('subscribes only once across reconnects', async () => {
    await transport.connect(options());
    ipc.emit('transport_status', { connected: false, source: 0 });
    await transport.connect(options());
    expect(ipc.listenerCount('transport_rx')).toBe(1);
    expect(ipc.listenerCount('transport_status')).toBe(1);
  });
});

describe('received data', () => {
  beforeEach(async () => {
    await transport.connect(options());
  });

  it('hands received bytes to the engine as they come; the terminal records and other links are not its data', () => {
    // A reply frame has no line end: its bytes come raw at once, and the
    // terminal's record of them (after its quiet time) must not repeat them.
    data({ hex: 'CEDE' });
    record({ hex: 'CEDE', direction: 'rx' });
    record({ hex: 'AA', direction: 'tx' });
    data({ hex: 'BB', source: 1 });
    data({ hex: '0102' });
    expect(chunks).toEqual([[0xce, 0xde], [1, 2]]);
  });

  it.each([
    ['blanks and line breaks between pairs', 'CE DE\r\n0A', [[0xce, 0xde, 0x0a]]],
    ['lower case', 'ceDE', [[0xce, 0xde]]],
    ['an odd number of digits', 'CED', []],
    ['a bad first digit', 'ZE01', []],
    ['a bad second digit', '1Z01', []],
  ])('%s', (_name, hex, expected) => {
    data({ hex });
    expect(chunks).toEqual(expected);
  });
});

describe('status events', () => {
  it('a lost link goes DISCONNECTED; another source changes nothing; the subscriptions stay', async () => {
    await transport.connect(options());
    ipc.emit('transport_status', { connected: false, source: 1 });
    expect(transport.state).toBe(S.CONNECTED);
    ipc.emit('transport_status', { connected: false, source: 0 });
    expect(transport.state).toBe(S.DISCONNECTED);
    expect(ipc.listenerCount('transport_status')).toBe(1);
    await transport.disconnect();
    expect(ipc.callsOf('transport_disconnect')).toEqual([]);
    expect(ipc.listenerCount('transport_status')).toBe(0);
    expect(transport.currentBaudRate).toBeNull();
  });
});

describe('disconnect and send', () => {
  it('sends one frame as lower-case hex on the serial source', async () => {
    await transport.connect(options());
    await transport.send(Uint8Array.of(0xce, 0xde));
    expect(ipc.callsOf('transport_send')).toEqual([{ data: 'cede', sendHex: true, source: 0 }]);
  });

  it('asks the native side to keep a quiet time under an id of its own, and drops only the frame still held', async () => {
    await transport.connect(options());
    let release: () => void = () => {};
    ipc.handle('transport_send', () => new Promise<void>((resolve) => (release = resolve)));
    const first = transport.send(Uint8Array.of(1), { quietMs: 9.2 });
    await Promise.resolve();
    const [held] = ipc.callsOf('transport_send');
    expect(held).toMatchObject({ data: '01', sendHex: true, source: 0, quietMs: 10 });
    expect(held.holdId).toMatch(/^[0-9a-f]{16}-1$/);
    transport.drop_held();
    transport.drop_held();
    expect(ipc.callsOf('transport_drop_held')).toEqual([{ holdId: held.holdId }]);
    release();
    await first;

    // Once a held frame has left there is nothing to drop; a later hold has a new id.
    ipc.answer('transport_send', null);
    await transport.send(Uint8Array.of(2), { quietMs: 10 });
    transport.drop_held();
    expect(ipc.callsOf('transport_drop_held')).toHaveLength(1);
    expect(ipc.callsOf('transport_send')[1].holdId).not.toBe(held.holdId);
    // Without a quiet time, the plain send.
    await transport.send(Uint8Array.of(3));
    expect(ipc.callsOf('transport_send')[2]).toEqual({ data: '03', sendHex: true, source: 0 });
  });

  it('a failed disconnect leaves the link CONNECTED and rejects', async () => {
    await transport.connect(options());
    ipc.fail('transport_disconnect', 'busy');
    await expect(transport.disconnect()).rejects.toBe('busy');
    expect(transport.state).toBe(S.CONNECTED);
    expect(states.slice(-2)).toEqual([S.DISCONNECTING, S.CONNECTED]);
  });

  it('a disconnect while DISCONNECTED sends no command', async () => {
    await transport.disconnect();
    expect(ipc.commands()).toEqual([]);
  });
});
