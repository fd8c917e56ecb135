// Exports that stay although no file of web/ imports them: the one list of them
// (tests/exports.test.ts fails on any other export nothing imports, and on an
// entry here that has gone or found an importer).
import type { KeptExports } from './tests/support/exports/exportGraph';

export const kept: KeptExports = {
  entries: [
    'vite.config.ts', // read by Vite and Vitest
    'emulator/index.ts', // bundled whole into the UI test pages as window.BelvarinEmu (tests/ui/emulatedIpc.mjs)
  ],
  names: {
    // The named surfaces nothing calls yet: the interfaces the product is
    // documented to offer by these names, kept for the callers to come.
    'src/browserAccess/index.ts': ['handleBrowserRequest'],
    'src/devices/capabilities.ts': ['isSerialScriptPort'],
    'src/devices/dtu/planRules.ts': ['is_dtu_round_v3'],
    'src/devices/rtuRecords.ts': ['build_rtu_profile', 'is_rtu_ai_slot', 'rtu_ai_range', 'rtu_av_range'],
    'src/devices/visibility.ts': ['is_field_hidden'],
    'src/devices/workingCopy.ts': ['script_test_possible'],
    'src/platform/native.ts': ['saveBinaryFile'],
    'src/protocol/handlers/index.ts': [
      'apply_sound_light_alarm_status',
      'clamp',
      'ensure_script_slot',
      'parse_sound_light_alarm_status',
      'probe_binary_sensor_payload',
      'probe_rtu_status_packet',
      'region_default_frequencies',
      'reveal_next_script_item',
      'script_link_overall_status',
      'sensor_param_instruction',
      'sensor_quantities',
      'sensor_quantity_at',
      'sensor_quantity_index',
      'sensor_values_for_write',
      'set_sensor_value',
      'sound_light_alarm_channels',
      'timeout_format_memory',
      // Being merged: the one bytes/hex module takes these over.
      'hex_text',
      'parse_hex_text',
    ],
    'src/protocol/operations/host.ts': ['OperationProgress'],
    'src/stores/logStore.ts': ['logStore'],
    'src/tools/toolsApi.ts': ['ModbusRequest', 'ModbusRtuRequest'],
    'src/utils/helpers.ts': ['fileTimestamp', 'formatLocalTimestamp'],
    'src/protocol/session/index.ts': [
      'ActiveTransportHub',
      'snapshotDeviceState',
      'snapshotProtocolParam',
      // Being merged: the device face rework settles what the session module offers.
      'DeviceTaskTimeoutError',
      'InitResult',
      'LONG_TASK_TIMEOUT_TEXT',
      'LineLogger',
      'LongTaskKind',
      'MISSING_DEVICE_ID',
      'RawDataListener',
      'StoredDevices',
      'WRITE_CONFIG_FAILED',
      'activeTransportHub',
      'defaultLongTaskTimeoutMs',
      'loadStoredDevices',
      'parseSavedConfigs',
      'persistStoredDevices',
    ],

    // Being merged: the engine's re-exports for older callers go with the device face rework.
    'src/protocol/engine.ts': [
      'CHANNEL_SCAN_BUSY_MAX_RETRIES',
      'CHANNEL_SCAN_BUSY_RETRY_DELAY_MS',
      'DEFAULT_HEARTBEAT_INTERVAL_MS',
      'LINK_TEST_BUSY_RETRY_DELAY_MS',
      'LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS',
      'LORAWAN_LINK_TEST_TIMEOUT_MS',
      'PROTOCOL_QUEUE_BUSY',
      'PROTOCOL_TERMINATED',
      'PT_STATE_BUSY',
      'ProgressCallback',
      'SCRIPT_LINK_TEST_ATTEMPT_LIMIT',
      'SCRIPT_LINK_TEST_GUARD_MS',
      'SCRIPT_LINK_TEST_MIN_TIMEOUT_MS',
      'SCRIPT_LINK_TEST_SEND_GAP_MS',
      'consoleProtocolLogger',
    ],
    // Being merged: the one bytes/hex module and the one codec place take these over.
    'src/codec/hexText.ts': ['bytesToAscii'],
    'src/tools/codec/codecAlgorithms.ts': ['default'],
  },
};
