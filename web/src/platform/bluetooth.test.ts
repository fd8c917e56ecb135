// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { bluetoothIpc } from './bluetooth';

let invoke: Mock<(cmd: string, args?: Record<string, any>) => Promise<unknown>>;
let listen: Mock;

beforeEach(() => {
  invoke = vi.fn().mockResolvedValue(null);
  listen = vi.fn().mockResolvedValue(() => {});
  window.__BELVARIN_IPC__ = { invoke, listen, emit: vi.fn() };
});
afterEach(() => {
  delete window.__BELVARIN_IPC__;
});

describe('bluetoothIpc', () => {
  it.each([
    ['scanBluetooth', () => bluetoothIpc.scanBluetooth(3), 'scan_bluetooth', { durationSecs: 3 }],
    ['scanBluetoothStream', () => bluetoothIpc.scanBluetoothStream(5), 'scan_bluetooth_stream', { durationSecs: 5 }],
    ['stopScan', () => bluetoothIpc.stopScan(), 'stop_bluetooth_scan', {}],
    [
      'connectBluetooth',
      () => bluetoothIpc.connectBluetooth({ device_id: 'C8:47:8C:01:2A:F0', service_uuid: '   ' }),
      'connect_bluetooth',
      { config: { device_id: 'C8:47:8C:01:2A:F0', service_uuid: '   ' } },
    ],
    ['disconnectBluetooth', () => bluetoothIpc.disconnectBluetooth(), 'disconnect_bluetooth', {}],
    ['getBluetoothStatus', () => bluetoothIpc.getBluetoothStatus(), 'get_bluetooth_status', {}],
    ['sendBluetoothData, text', () => bluetoothIpc.sendBluetoothData('abc'), 'send_bluetooth_data', { data: 'abc', sendHex: false }],
    ['sendBluetoothData, hex', () => bluetoothIpc.sendBluetoothData('ce de 01', true), 'send_bluetooth_data', { data: 'ce de 01', sendHex: true }],
    ['receiveBluetoothData', () => bluetoothIpc.receiveBluetoothData(), 'receive_bluetooth_data', {}],
  ])('%s sends its command with its arguments', async (_name, call, command, args) => {
    await call();
    expect(invoke).toHaveBeenCalledWith(command, args);
  });

  it('answers what the commands answer', async () => {
    invoke.mockResolvedValueOnce(true).mockResolvedValueOnce('CEDE01').mockRejectedValueOnce('传输层未初始化');
    await expect(bluetoothIpc.getBluetoothStatus()).resolves.toBe(true);
    await expect(bluetoothIpc.receiveBluetoothData()).resolves.toBe('CEDE01');
    await expect(bluetoothIpc.sendBluetoothData('x')).rejects.toBe('传输层未初始化');
  });

  it.each([
    ['onBluetoothDataReceived', 'bluetooth_data', 'CEDE', ['CEDE']],
    ['onBluetoothScanUpdate', 'bluetooth_scan_update', [{ id: 'A' }], [[{ id: 'A' }]]],
    ['onBluetoothDisconnect', 'bluetooth_disconnect', null, []],
  ] as const)('%s listens to %s', async (name, event, payload, expected) => {
    const callback = vi.fn();
    const stop = await (bluetoothIpc[name] as (cb: (...a: unknown[]) => void) => Promise<() => void>)(callback);
    expect(typeof stop).toBe('function');
    expect(listen).toHaveBeenCalledWith(event, expect.any(Function));
    const handler = listen.mock.calls[0][1] as (p: unknown) => void;
    handler(payload);
    expect(callback).toHaveBeenCalledWith(...expected);
  });
});
