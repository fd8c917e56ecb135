// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeIpc } from '../../../tests/support/serial/fakeIpc';
import { createBluetoothScanner } from './scanner';

let ipc: FakeIpc;

beforeEach(() => {
  ipc = new FakeIpc().install();
});
afterEach(() => {
  delete window.__BELVARIN_IPC__;
  vi.useRealTimers();
});

describe('Bluetooth scanner', () => {
  it('hands every update on and stops listening when the scan ends', async () => {
    ipc.handle('scan_bluetooth_stream', () => {
      ipc.emit('bluetooth_scan_update', [{ id: 'A' }]);
      ipc.emit('bluetooth_scan_update', [{ id: 'A' }, { id: 'B' }]);
      return [];
    });
    const lists: unknown[] = [];
    await createBluetoothScanner().startScan(3, (d) => lists.push(d.map((x) => x.id)));
    expect(lists).toEqual([['A'], ['A', 'B']]);
    expect(ipc.listenerCount('bluetooth_scan_update')).toBe(0);
  });

  it.each([
    [3, 4200],
    [0, 2200],
  ])('a %d s scan that hangs is given up after %d ms, with a stop request', async (secs, bound) => {
    vi.useFakeTimers();
    ipc.handle('scan_bluetooth_stream', () => new Promise(() => undefined));
    let ended = false;
    void createBluetoothScanner()
      .startScan(secs, () => undefined)
      .then(() => (ended = true));
    await vi.advanceTimersByTimeAsync(bound - 1);
    expect([ended, ipc.callsOf('stop_bluetooth_scan').length]).toEqual([false, 0]);
    await vi.advanceTimersByTimeAsync(1);
    expect([ended, ipc.callsOf('stop_bluetooth_scan').length, ipc.listenerCount('bluetooth_scan_update')]).toEqual([true, 1, 0]);
  });

  it('a failing scan passes its error on and stops listening', async () => {
    ipc.fail('scan_bluetooth_stream', 'Bluetooth powered off');
    await expect(createBluetoothScanner().startScan(3, () => undefined)).rejects.toBe('Bluetooth powered off');
    expect(ipc.listenerCount('bluetooth_scan_update')).toBe(0);
  });
});
