// The field tools' one way to their native commands and events: every entry
// forwards to one command or one event listener, so no tool page names a
// command itself. Stateless; works alike on the desktop and in browser access.
import { invokeCommand, listenEvent, type Unlisten } from '@/platform/native';

export type ModbusRegType = 'Coil' | 'DiscreteInput' | 'InputRegister' | 'HoldingRegister';

export interface ModbusRegisterValue {
  reg_type: ModbusRegType;
  address: number;
  value: number;
}

export interface ModbusRequest {
  host: string;
  port: number;
  unit_id: number;
  function_code: number;
  address: number;
  quantity: number;
  values?: number[];
}

export interface ModbusRtuRequest {
  port: string;
  baud: number;
  unit_id: number;
  function_code: number;
  address: number;
  quantity: number;
  values?: number[];
}

/** A slave's state as the native side holds it; the RTU one also names what it serves. */
export interface ModbusServerStatus {
  running: boolean;
  port?: number | string;
  baud?: number;
  unitId?: number;
}

export interface ModbusResponse {
  success: boolean;
  data: number[] | null;
  error: string | null;
}

const listen = (event: string, callback: () => void): Promise<Unlisten> => listenEvent(event, () => callback());

export const toolsApi = {
  calculateGatewayLoad: <T = unknown>(config: unknown) => invokeCommand<T>('calculate_gateway_load', { config }),

  startModbusServer: (port: number) => invokeCommand<null>('start_modbus_server', { port }),
  stopModbusServer: () => invokeCommand<null>('stop_modbus_server'),
  setModbusServerData: (regType: ModbusRegType, address: number, value: number) =>
    invokeCommand<null>('set_modbus_server_data', { regType, address, value }),
  getModbusServerData: () => invokeCommand<ModbusRegisterValue[]>('get_modbus_server_data'),
  getModbusServerStatus: () => invokeCommand<ModbusServerStatus>('get_modbus_server_status'),
  modbusClientRequest: (req: ModbusRequest) => invokeCommand<ModbusResponse>('modbus_client_request', { req }),
  onModbusServerUpdate: (callback: () => void) => listen('modbus-server-update', callback),

  startModbusRtuServer: (port: string, baud: number, unitId: number) =>
    invokeCommand<null>('start_modbus_rtu_server', { port, baud, unitId }),
  stopModbusRtuServer: () => invokeCommand<null>('stop_modbus_rtu_server'),
  setModbusRtuServerData: (regType: ModbusRegType, address: number, value: number) =>
    invokeCommand<null>('set_modbus_rtu_server_data', { regType, address, value }),
  getModbusRtuServerData: () => invokeCommand<ModbusRegisterValue[]>('get_modbus_rtu_server_data'),
  getModbusRtuServerStatus: () => invokeCommand<ModbusServerStatus>('get_modbus_rtu_server_status'),
  modbusRtuClientRequest: (req: ModbusRtuRequest) => invokeCommand<ModbusResponse>('modbus_rtu_client_request', { req }),
  onModbusRtuServerUpdate: (callback: () => void) => listen('modbus-rtu-server-update', callback),
};

export type ToolsApi = typeof toolsApi;
