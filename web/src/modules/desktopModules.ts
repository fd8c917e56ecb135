interface DesktopModule {
  key: string;
  route: string;
  icon: string;
  color: string;
  titleKey: string;
  descriptionKey: string;
  showOnHome?: boolean;
}

export const HOME_ROUTE = '/home';
/** Where the classic configuration layout lives. */
export const CLASSIC_CONFIG_ROUTE = '/desktop/serial-config';

const mod = (key: string, route: string, icon: string, color: string, showOnHome?: boolean): DesktopModule => ({
  key,
  route,
  icon,
  color,
  titleKey: `desktop.modules.${key}.title`,
  descriptionKey: `desktop.modules.${key}.desc`,
  ...(showOnHome === undefined ? {} : { showOnHome }),
});

export const desktopModules: readonly DesktopModule[] = Object.freeze([
  mod('serialAssistant', '/desktop/serial-assistant', 'terminal', '#4CAF50'),
  mod('serialConfig', '/desktop/serial-config', 'settings_input_component', '#2196F3'),
  mod('bluetoothConfig', '/desktop/bluetooth-config', 'bluetooth', '#00BCD4'),
  mod('toolbox', '/desktop/toolbox', 'extension', '#607D8B'),
  mod('gatewayLoad', '/desktop/toolbox/gateway-load', 'signal_cellular_alt', '#FF9800', false),
  mod('modbusRtu', '/desktop/toolbox/modbus-rtu', 'settings_ethernet', '#2196F3', false),
  mod('modbusTcp', '/desktop/toolbox/modbus-tcp', 'lan', '#4CAF50', false),
  mod('modbusRtuServer', '/desktop/toolbox/modbus-rtu-server', 'memory', '#2196F3', false),
  mod('modbusTcpServer', '/desktop/toolbox/modbus-tcp-server', 'dns', '#4CAF50', false),
  mod('modbusRtuClient', '/desktop/toolbox/modbus-rtu-client', 'swap_horiz', '#2196F3', false),
  mod('modbusTcpClient', '/desktop/toolbox/modbus-tcp-client', 'open_in_browser', '#4CAF50', false),
]);

export function findModuleByRoute(path: string): DesktopModule | undefined {
  return desktopModules.find((m) => m.route === path);
}
