// What a browser page may ask of the desktop's stores. Both halves read these
// lists: the browser to build its proxy stores, the desktop bridge to refuse
// anything else.
export const remoteStoreActions: Readonly<Record<string, readonly string[]>> = Object.freeze({
  serial: [
    'loadPorts', 'connectSerial', 'connectSerialCandidate', 'disconnectSerial', 'disconnect',
    'startAutoDetect', 'cancelAutoDetect', 'stopAutoDetect', 'clearAutoDetectCandidates', 'toggleConnection',
    'sendData', 'clearLogs', 'saveLogs', 'wakeDevice', 'wakeAndRead', 'readAll', 'writeConfig',
    'buildWriteCommands', 'rtuRelayControl', 'calibrateSensor', 'refreshRealtimeDataOnce',
    'runPostReadStartupSequence', 'factoryReset', 'reboot', 'lorawanLinkTest', 'scriptLinkTest',
    'dtuRoundTest', 'lifecycleStatistics', 'startChannelScan', 'stopChannelScan', 'queryChannelScan',
    'resetChannelScanData', 'resetLinkTestState', 'clearProtocolSnapshot', 'cancelCurrentTask',
    'acquireExclusiveSerialSession', 'releaseExclusiveSerialSession', 'sendRaw',
  ],
  bluetoothStore: [
    'setHeartbeatInterval', 'startScan', 'stopScan', 'connect', 'wakeAndRead', 'connectAndInit', 'disconnect',
    'cancelConnectionAttempt', 'cancelReadOperation', 'consumePendingAutoRead', 'readAll', 'writeConfig',
    'buildWriteCommands', 'rtuRelayControl', 'calibrateSensor', 'factoryReset', 'reboot', 'lorawanLinkTest',
    'runPostReadStartupSequence', 'scriptLinkTest', 'dtuRoundTest', 'lifecycleStatistics', 'resetLinkTestState',
    'clearProtocolSnapshot', 'sendRaw',
  ],
});

export const patchableStoreFields: Readonly<Record<string, readonly string[]>> = Object.freeze({
  serial: ['serialCfg', 'rxShowHex', 'rxShowTime', 'rxShowYear', 'txSendHex', 'txAddCrlf', 'inputValue', 'classicMode'],
  bluetoothStore: [],
});

export const mirroredEvents: readonly string[] = [
  'transport_data',
  'transport_status',
  'bluetooth_scan_update',
  'bluetooth_disconnect',
  'serial_auto_detect_ports',
  'serial_auto_detect_candidate',
  'serial_auto_detect_complete',
  'modbus-server-update',
  'modbus-rtu-server-update',
];

export const firmwareTransferActions: readonly string[] = [
  'wake', 'prepareExclusive', 'suspendProtocol', 'resumeProtocol', 'sendRaw',
];

// Cancellations must never wait behind the operation they cancel.
export const cancellationActions: readonly string[] = [
  'cancelCurrentTask', 'cancelAutoDetect', 'cancelConnectionAttempt', 'cancelReadOperation', 'stopAutoDetect', 'stopScan',
];

export const allowedNativeCommands: readonly string[] = [
  'parse_ota_v1_bytes', 'get_platform', 'get_log_dir', 'get_config_dir', 'open_log_dir_native',
  'open_config_dir_native', 'get_serial_ports', 'get_korvanstep_safe_serial_status',
  'authorize_korvanstep_safe_serial_connect', 'revoke_korvanstep_safe_serial_connect',
  'get_serial_connection_info', 'cancel_serial_auto_detect', 'transport_connect', 'transport_disconnect',
  'transport_send', 'transport_drop_held', 'transport_status', 'calculate_gateway_load', 'start_modbus_server', 'stop_modbus_server',
  'set_modbus_server_data', 'get_modbus_server_data', 'modbus_client_request', 'start_modbus_rtu_server',
  'stop_modbus_rtu_server', 'set_modbus_rtu_server_data', 'get_modbus_rtu_server_data', 'modbus_rtu_client_request',
  'get_modbus_server_status', 'get_modbus_rtu_server_status',
];

/** Commands a browser may call only on a path that passes the bridge's file check. */
export const fileCheckedNativeCommands: readonly string[] = ['parse_ota_v1_file', 'read_ota_package_bytes'];
