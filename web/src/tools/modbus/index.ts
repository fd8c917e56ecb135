// The Modbus tool pages by their tool key, loaded on first use; the tools
// hub and the module routes both take them from here.
import type { Component } from 'vue';

export const modbusToolPages: Record<string, () => Promise<{ default: Component }>> = {
  modbusRtu: () => import('./DesktopModbusRtuTool.vue'),
  modbusRtuClient: () => import('./DesktopModbusRtuClientTool.vue'),
  modbusRtuServer: () => import('./DesktopModbusRtuServerTool.vue'),
  modbusTcp: () => import('./DesktopModbusTcpTool.vue'),
  modbusTcpClient: () => import('./DesktopModbusTcpClientTool.vue'),
  modbusTcpServer: () => import('./DesktopModbusTcpServerTool.vue'),
};
