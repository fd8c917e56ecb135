import { beforeEach, describe, expect, it, vi } from 'vitest';

const invokeCommand = vi.fn(async (..._args: unknown[]) => null);
const listenEvent = vi.fn(async (_event: string, handler: (payload: unknown) => void) => {
  handler(null);
  return () => {};
});
vi.mock('@/platform/native', () => ({ invokeCommand, listenEvent }));

const { toolsApi } = await import('./toolsApi');

describe('toolsApi', () => {
  beforeEach(() => invokeCommand.mockClear());

  it.each([
    ['calculateGatewayLoad', [{ a: 1 }], 'calculate_gateway_load', { config: { a: 1 } }],
    ['startModbusServer', [1502], 'start_modbus_server', { port: 1502 }],
    ['stopModbusServer', [], 'stop_modbus_server', undefined],
    ['setModbusServerData', ['Coil', 1, 1], 'set_modbus_server_data', { regType: 'Coil', address: 1, value: 1 }],
    ['getModbusServerData', [], 'get_modbus_server_data', undefined],
    ['modbusClientRequest', [{ host: 'h' }], 'modbus_client_request', { req: { host: 'h' } }],
    ['startModbusRtuServer', ['COM3', 9600, 1], 'start_modbus_rtu_server', { port: 'COM3', baud: 9600, unitId: 1 }],
    ['stopModbusRtuServer', [], 'stop_modbus_rtu_server', undefined],
    ['setModbusRtuServerData', ['HoldingRegister', 2, 3], 'set_modbus_rtu_server_data',
      { regType: 'HoldingRegister', address: 2, value: 3 }],
    ['getModbusRtuServerData', [], 'get_modbus_rtu_server_data', undefined],
    ['modbusRtuClientRequest', [{ port: 'COM3' }], 'modbus_rtu_client_request', { req: { port: 'COM3' } }],
  ])('%s forwards to %s', async (entry, args, command, sent) => {
    await (toolsApi as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[entry](...args);
    expect(invokeCommand).toHaveBeenCalledTimes(1);
    expect(invokeCommand.mock.calls[0]).toEqual(sent === undefined ? [command] : [command, sent]);
  });

  it.each([
    ['onModbusServerUpdate', 'modbus-server-update'],
    ['onModbusRtuServerUpdate', 'modbus-rtu-server-update'],
  ] as const)('%s listens to %s and calls back with no argument', async (entry, event) => {
    const cb = vi.fn();
    await toolsApi[entry](cb);
    expect(listenEvent.mock.calls.at(-1)?.[0]).toBe(event);
    expect(cb).toHaveBeenCalledWith();
  });
});
