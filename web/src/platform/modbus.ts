// The native Modbus commands and events of the field tools: the TCP and RTU
// slaves the machine serves, and one-shot client requests.
import { invokeCommand, listenEvent, type Unlisten } from './native';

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

export const startModbusServer = (port: number) => invokeCommand<null>('start_modbus_server', { port });
export const stopModbusServer = () => invokeCommand<null>('stop_modbus_server');
export const setModbusServerData = (regType: ModbusRegType, address: number, value: number) =>
  invokeCommand<null>('set_modbus_server_data', { regType, address, value });
export const getModbusServerData = () => invokeCommand<ModbusRegisterValue[]>('get_modbus_server_data');
export const getModbusServerStatus = () => invokeCommand<ModbusServerStatus>('get_modbus_server_status');
export const modbusClientRequest = (req: ModbusRequest) => invokeCommand<ModbusResponse>('modbus_client_request', { req });
export const onModbusServerUpdate = (callback: () => void) => listen('modbus-server-update', callback);

export const startModbusRtuServer = (port: string, baud: number, unitId: number) =>
  invokeCommand<null>('start_modbus_rtu_server', { port, baud, unitId });
export const stopModbusRtuServer = () => invokeCommand<null>('stop_modbus_rtu_server');
export const setModbusRtuServerData = (regType: ModbusRegType, address: number, value: number) =>
  invokeCommand<null>('set_modbus_rtu_server_data', { regType, address, value });
export const getModbusRtuServerData = () => invokeCommand<ModbusRegisterValue[]>('get_modbus_rtu_server_data');
export const getModbusRtuServerStatus = () => invokeCommand<ModbusServerStatus>('get_modbus_rtu_server_status');
export const modbusRtuClientRequest = (req: ModbusRtuRequest) =>
  invokeCommand<ModbusResponse>('modbus_rtu_client_request', { req });
export const onModbusRtuServerUpdate = (callback: () => void) => listen('modbus-rtu-server-update', callback);
