// Exports that stay although no file of web/ imports them: the one list of them
// (tests/exports.test.ts fails on any other export nothing imports, and on an
// entry here that has gone or found an importer).
import type { KeptExports } from './tests/support/exports/exportGraph';

export const kept: KeptExports = {
  entries: [
    'vite.config.ts', // read by Vite and Vitest
    'emulator/index.ts', // bundled whole into the UI test pages as window.BelvarinEmu (tests/ui/emulatedIpc.mjs)
    'tests/support/firmware/otaImages.ts', // imported by the page modules of tests/ui/firmware-*.ui.mjs, which are strings
  ],
  names: {
    // The named surfaces nothing calls yet: the interfaces the product is
    // documented to offer by these names, kept for the callers to come.
    'src/browserAccess/desktop/index.ts': ['handleBrowserRequest'],
    'src/devices/capabilities.ts': ['isSerialScriptPort'],
    'src/devices/dtu/planRules.ts': ['is_dtu_round_v3'],
    'src/devices/rtuRecords.ts': ['build_rtu_profile', 'is_rtu_ai_slot', 'rtu_ai_range', 'rtu_av_range'],
    'src/devices/visibility.ts': ['is_field_hidden'],
    'src/devices/workingCopy.ts': ['scriptTestPossible'],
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
    ],
  },
};
