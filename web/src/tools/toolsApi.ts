// The field tools' one way to their native commands and events: every entry
// forwards to one command or one event listener, so no tool page names a
// command itself. Stateless; works alike on the desktop and in browser access.
import { calculateGatewayLoad } from '@/platform/gateway';
import * as modbus from '@/platform/modbus';

export type {
  ModbusRegisterValue,
  ModbusRegType,
  ModbusRequest,
  ModbusResponse,
  ModbusRtuRequest,
  ModbusServerStatus,
} from '@/platform/modbus';

export const toolsApi = {
  calculateGatewayLoad,

  startModbusServer: modbus.startModbusServer,
  stopModbusServer: modbus.stopModbusServer,
  setModbusServerData: modbus.setModbusServerData,
  getModbusServerData: modbus.getModbusServerData,
  getModbusServerStatus: modbus.getModbusServerStatus,
  modbusClientRequest: modbus.modbusClientRequest,
  onModbusServerUpdate: modbus.onModbusServerUpdate,

  startModbusRtuServer: modbus.startModbusRtuServer,
  stopModbusRtuServer: modbus.stopModbusRtuServer,
  setModbusRtuServerData: modbus.setModbusRtuServerData,
  getModbusRtuServerData: modbus.getModbusRtuServerData,
  getModbusRtuServerStatus: modbus.getModbusRtuServerStatus,
  modbusRtuClientRequest: modbus.modbusRtuClientRequest,
  onModbusRtuServerUpdate: modbus.onModbusRtuServerUpdate,
};

export type ToolsApi = typeof toolsApi;
