// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { BLUETOOTH_TRANSPORT_KEY, MOCK_TRANSPORT_KEY } from '../../links/desktopBluetoothTransport';
import { DesktopSerialTransport, SERIAL_TRANSPORT_KEY } from '../../links/desktopSerialTransport';
import { TransportConnectionState as S } from '../../protocol/transport';
import { FakeIpc } from '../../../tests/support/serial/fakeIpc';
import { createTransport, hasTransport } from './transportRegistry';

beforeEach(() => {
  new FakeIpc().install();
});
afterEach(() => {
  delete window.__BELVARIN_IPC__;
});

describe('registry', () => {
  it('gives every caller its own serial transport and refuses unknown kinds', () => {
    expect(hasTransport(SERIAL_TRANSPORT_KEY)).toBe(true);
    const a = createTransport(SERIAL_TRANSPORT_KEY);
    expect(a).toBeInstanceOf(DesktopSerialTransport);
    expect(createTransport(SERIAL_TRANSPORT_KEY)).not.toBe(a);
    expect(() => createTransport('usb')).toThrow('Transport not registered: usb');
  });

  it('makes a new Bluetooth transport per call and a mock link that connects', async () => {
    expect(createTransport(BLUETOOTH_TRANSPORT_KEY)).not.toBe(createTransport(BLUETOOTH_TRANSPORT_KEY));
    const mock = createTransport(MOCK_TRANSPORT_KEY);
    const seen: number[] = [];
    mock.on_state_change((s) => seen.push(s));
    await mock.connect({});
    expect([seen, mock.device_id]).toEqual([[S.CONNECTING, S.CONNECTED], 'mock-device']);
    expect(() => createTransport('nope')).toThrow('Transport not registered: nope');
  });
});
