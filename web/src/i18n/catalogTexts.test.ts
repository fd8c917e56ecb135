// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { messages } from './index';
import { privateProtocolMessages } from '@/tools/privateProtocol/messages';

// The catalogs were first laid out with stand-in texts made from the keys
// ("Heartbeat cycle", "Region 16", "Device sensor", "Bluetooth log description").
// Such a text must not survive into a page or module that is built.

type Tree = { [k: string]: string | Tree };

// Namespaces, branches and single keys whose page or module is built. A key is
// covered when it equals an entry or lies under it; an entry ending in "*" covers
// every key that starts with the text before the star. Each new page adds its own.
const BUILT: readonly string[] = [
  // shell: common words, title bar, update flow, module names and module page
  'common',
  'update',
  'ui',
  'browserAccess',
  'desktop.bar',
  'desktop.module',
  'desktop.modules',
  'desktop.classicConfig.firstRunTitle',
  'desktop.classicConfig.firstRunMessage',
  'desktop.classicConfig.chooseClassic',
  'desktop.classicConfig.chooseModern',
  // private-protocol message set, merged at boot (the home page shows part of it)
  'desktop.privateProtocol',
  // home page: serial connection panel, its shared action words and Bluetooth texts
  'desktop.serialConnectPanel',
  'action',
  'bluetooth',
  // serial assistant page, its viewers and its send panel with the command groups
  'desktop.serialAssistantPage',
  'desktop.serialSendPanel',
  // serial store and terminal
  'desktop.serialAssistantPage.connectSuccess',
  'desktop.serialAssistantPage.connectFailed',
  'desktop.serialAssistantPage.disconnectFailed',
  'desktop.serialAssistantPage.pleaseSelectPort',
  'desktop.serialAssistantPage.loadPortsFailed',
  'desktop.serialAssistantPage.sendFailed',
  'desktop.serialAssistantPage.notConnected',
  'desktop.serialAssistantPage.invalidHex',
  'desktop.serialAssistantPage.noDataToSave',
  'desktop.serialAssistantPage.saveSuccess',
  'desktop.serialAssistantPage.saveFailed',
  'desktop.serialAssistantPage.parityNone',
  'desktop.serialAssistantPage.parityOdd',
  'desktop.serialAssistantPage.parityEven',
  // protocol engine: save results, restart notice, operation messages
  'config.save_success',
  'config.save_restart_required_hint',
  'config.save_error_*',
  'config.restart_now',
  'config.restart_later',
  'msg',
  // device catalogues: types, options, capabilities, calibration, packet kinds
  'device',
  'options',
  'group',
  'serial',
  'units',
  'sensor_calibration',
  'desktop.rtu.packet.packet_types',
  'fields.sensor_params.heartbeat_cycle',
  // configuration page dialogs: band map, link tests and the collection-round test
  'channel_scan',
  'config.link_test*',
  'fields.script.rs485_test',
  'dtuRound.testSavedHint',
  'dtuRound.testAgain',
  'dtuRound.testTask',
  'dtuRound.testData',
  'dtuRound.testSummary',
  'dtuRound.testDataHint',
  'dtuRound.testSaveFirst',
  'dtuRound.testResultExpired',
  'dtuRound.protocolRequired',
  'dtuRound.offset',
  // DTU round editor, its packet example and decoder; the script table and its Modbus builder
  'dtuRound',
  'fields.modbus_builder',
  'fields.script',
  // RTU event panel and its board picture
  'rtu_config.analog.channel_suffix',
  'rtu_config.analog.delta_threshold',
  'rtu_config.analog.hysteresis',
  'rtu_config.analog.limit_order_error',
  'rtu_config.analog.lower_limit',
  'rtu_config.analog.monitor_delta',
  'rtu_config.analog.monitor_high',
  'rtu_config.analog.monitor_low',
  'rtu_config.analog.monitor_mode',
  'rtu_config.analog.sampling_enable',
  'rtu_config.analog.sampling_i',
  'rtu_config.analog.sampling_v',
  'rtu_config.analog.tabs.enable',
  'rtu_config.analog.tabs.report',
  'rtu_config.analog.upper_limit',
  'rtu_config.common.complete',
  'rtu_config.detailed_settings',
  'rtu_config.detailed_settings_subtitle',
  'rtu_config.heartbeat_interval',
  'rtu_config.heartbeat_interval_desc',
  'rtu_config.input.change_direction',
  'rtu_config.input.direction_both',
  'rtu_config.input.direction_high_to_low',
  'rtu_config.input.direction_low_to_high',
  'rtu_config.input.enabled',
  'rtu_config.input.monitor_mode',
  'rtu_config.input.tabs.enable',
  'rtu_config.input.tabs.report',
  'rtu_config.input.title',
  'rtu_config.linkage.analog_change_condition',
  'rtu_config.linkage.analog_change_high',
  'rtu_config.linkage.analog_change_low',
  'rtu_config.linkage.analog_change_range',
  'rtu_config.linkage.rule_prefix',
  'rtu_config.linkage.rule_settings',
  'rtu_config.linkage.rule_slots',
  'rtu_config.linkage.rule_summary_hint',
  'rtu_config.linkage.slot_disabled',
  'rtu_config.linkage.slot_disabled_hint',
  'rtu_config.options.action.off',
  'rtu_config.options.action.on',
  'rtu_config.options.action.pulse_off',
  'rtu_config.options.action.pulse_on',
  'rtu_config.options.action.pulse_toggle',
  'rtu_config.options.action.toggle',
  'rtu_config.options.condition.input_high_short',
  'rtu_config.options.condition.input_low_short',
  'rtu_config.options.restore.last',
  'rtu_config.options.restore.off',
  'rtu_config.options.restore.on',
  'rtu_config.options.source.current',
  'rtu_config.options.source.input',
  'rtu_config.options.source.voltage',
  'rtu_config.output12v.action.off',
  'rtu_config.output12v.action.on',
  'rtu_config.output12v.action.pulse_off',
  'rtu_config.output12v.action.pulse_on',
  'rtu_config.output12v.action.pulse_toggle',
  'rtu_config.output12v.action.toggle',
  'rtu_config.output12v.allow_remote',
  'rtu_config.output12v.allow_remote_desc',
  'rtu_config.output12v.already_off',
  'rtu_config.output12v.already_on',
  'rtu_config.output12v.board_channel',
  'rtu_config.output12v.channel',
  'rtu_config.output12v.default_mode',
  'rtu_config.output12v.default_mode_desc',
  'rtu_config.output12v.direction_both',
  'rtu_config.output12v.direction_off_to_on',
  'rtu_config.output12v.direction_on_to_off',
  'rtu_config.output12v.enabled',
  'rtu_config.output12v.enabled_desc',
  'rtu_config.output12v.pulse_ms',
  'rtu_config.output12v.pulse_ms_desc',
  'rtu_config.output12v.report_policy_desc',
  'rtu_config.output12v.restore.last',
  'rtu_config.output12v.restore.off',
  'rtu_config.output12v.restore.on',
  'rtu_config.output12v.tabs.enable',
  'rtu_config.output12v.tabs.linkage',
  'rtu_config.output12v.tabs.report',
  'rtu_config.output12v.tabs.timer',
  'rtu_config.output12v.timer_action_desc',
  'rtu_config.output12v.title',
  'rtu_config.relay.allow_remote',
  'rtu_config.relay.allow_remote_desc',
  'rtu_config.relay.already_off',
  'rtu_config.relay.already_on',
  'rtu_config.relay.change_direction',
  'rtu_config.relay.default_mode',
  'rtu_config.relay.default_mode_desc',
  'rtu_config.relay.direction_both',
  'rtu_config.relay.direction_closed_to_open',
  'rtu_config.relay.direction_open_to_closed',
  'rtu_config.relay.enabled',
  'rtu_config.relay.enabled_desc',
  'rtu_config.relay.monitor_mode',
  'rtu_config.relay.pulse_ms',
  'rtu_config.relay.pulse_ms_desc',
  'rtu_config.relay.report_policy_desc',
  'rtu_config.relay.tabs.enable',
  'rtu_config.relay.tabs.linkage',
  'rtu_config.relay.tabs.report',
  'rtu_config.relay.tabs.timer',
  'rtu_config.relay.timer_action',
  'rtu_config.relay.timer_action_desc',
  'rtu_config.relay.timer_enabled',
  'rtu_config.relay.timer_period_ms',
  'rtu_config.relay.timer_period_ms_desc',
  'rtu_config.relay.timer_pulse_conflict_error',
  'rtu_config.relay.title',
  'rtu_config.serial_script.event_title',
  'rtu_config.serial_script.period_title',
  'rtu_config.serial_script.rs485_test',
  'rtu_config.serial_script.table_title',
  'rtu_config.serial_script.trigger_dialog_title',
  'rtu_config.serial_script.trigger_empty',
  'rtu_config.serial_script.trigger_event',
  'rtu_config.serial_script.trigger_period',
  'rtu_config.serial_script.trigger_title',
  'rtu_config.shared.active_report_desc',
  'rtu_config.shared.active_report_title',
  'rtu_config.shared.analog_source_summary',
  'rtu_config.shared.decision_params_desc',
  'rtu_config.shared.decision_params_title',
  'rtu_config.trigger_descriptions.source',
  'rtu_config.trigger_labels.action',
  'rtu_config.trigger_labels.source',
  // configuration page: its messages, the catalogue's group names and the classic layout
  'config.ble_not_connected',
  'config.pending_*',
  'config.restart_title',
  'config.confirm_*',
  'config.save_and_restart',
  'config.reconnect*',
  'config.show_commands',
  'config.lorawan_tx_notify_tip',
  'config.heartbeat_ago_tip',
  'config.placeholder_col_tip',
  'config.device_code_placeholder',
  'config.restore_changes',
  'config.save_changes',
  'config.search_placeholder',
  'config.empty_state_*',
  'config.transfer_*',
  'desktop.classicConfig',
  // RTU logic editor: canvas, palette, parameter dialog and IR preview
  'desktop.rtu.advanced',
  'desktop.rtu.params',
  'desktop.rtuTool.nodeTemplates',
  // codec tool
  'desktop.codec',
  // device payload decoder tool
  'desktop.deviceDecoder',
  // gateway load calculator
  'desktop.gatewayLoad.gatewayType',
  'desktop.gatewayLoad.standardGateway',
  'desktop.gatewayLoad.edgeGateway',
  'desktop.gatewayLoad.channels',
  'desktop.gatewayLoad.bandwidth',
  'desktop.gatewayLoad.period',
  'desktop.gatewayLoad.payloadLen',
  'desktop.gatewayLoad.payloadHint',
  'desktop.gatewayLoad.calculate',
  'desktop.gatewayLoad.calculateDone',
  'desktop.gatewayLoad.calculateFailed',
  'desktop.gatewayLoad.resultTitle',
  'desktop.gatewayLoad.toa',
  'desktop.gatewayLoad.upMax',
  'desktop.gatewayLoad.upMin',
  'desktop.gatewayLoad.upRec',
  'desktop.gatewayLoad.down',
  'desktop.gatewayLoad.formulaTitle',
  'desktop.gatewayLoad.edgeTip',
  'desktop.gatewayLoad.valueAdjusted',
  // field tools: the gateway address tool with its error texts
  'desktop.gatewayAddress',
  // protocol document tool, and the RTU field and option words only it shows
  'desktop.protocolDocument.search',
  'desktop.protocolDocument.commandCode',
  'desktop.protocolDocument.payloadLength',
  'desktop.protocolDocument.readTitle',
  'desktop.protocolDocument.readDesc',
  'desktop.protocolDocument.index',
  'desktop.protocolDocument.readFrame',
  'desktop.protocolDocument.writeTitle',
  'desktop.protocolDocument.writeDesc',
  'desktop.protocolDocument.writeFrame',
  'desktop.protocolDocument.noWritableFields',
  'desktop.protocolDocument.frameTitle',
  'desktop.protocolDocument.frameDesc',
  'desktop.protocolDocument.batch',
  'desktop.protocolDocument.options',
  'desktop.protocolDocument.rtuRelayCtrlRtuName',
  'desktop.protocolDocument.rtuRelayCtrlSoundLightName',
  'desktop.protocolDocument.waterLeakBuzzerConfigName',
  'desktop.protocolDocument.layouts',
  'desktop.protocolDocument.commandNames',
  'rtu_config.relay.report_enabled',
  'rtu_config.relay.linkage_enabled',
  'rtu_config.trigger_labels.trigger_conditions',
  'rtu_config.input.trigger_mode',
  // LoRaWAN packet parser
  'desktop.lorawanParser.inputTitleLabel',
  'desktop.lorawanParser.versionHint',
  'desktop.lorawanParser.phyPayloadLabel',
  'desktop.lorawanParser.appKeyLabel',
  'desktop.lorawanParser.nwkSKeyLabel',
  'desktop.lorawanParser.appSKeyLabel',
  'desktop.lorawanParser.fCntMsbLabel',
  'desktop.lorawanParser.fCntMsbHint',
  'desktop.lorawanParser.parse',
  'desktop.lorawanParser.clear',
  'desktop.lorawanParser.resultTitle',
  'desktop.lorawanParser.typeLabel',
  'desktop.lorawanParser.emptyHint',
  'desktop.lorawanParser.invalidHex',
  'desktop.lorawanParser.notHex',
  'desktop.lorawanParser.cfListNone',
  'desktop.lorawanParser.warning',
  'desktop.lorawanParser.unsupportedMajor',
  'desktop.lorawanParser.errorLabel',
  'desktop.lorawanParser.joinReqLength',
  'desktop.lorawanParser.joinAcceptLength',
  'desktop.lorawanParser.dataFrameTooShort',
  'desktop.lorawanParser.foptsOverflow',
  'desktop.lorawanParser.rejoinLength',
  'desktop.lorawanParser.joinAcceptDecErr',
  'desktop.lorawanParser.lsbFieldHint',
  'desktop.lorawanParser.micInMsg',
  'desktop.lorawanParser.micCalc',
  'desktop.lorawanParser.micVerify',
  'desktop.lorawanParser.micValid',
  'desktop.lorawanParser.micInvalid',
  'desktop.lorawanParser.micNotChecked',
  'desktop.lorawanParser.fillKeysHint',
  'desktop.lorawanParser.encrypted',
  'desktop.lorawanParser.decrypted',
  'desktop.lorawanParser.decryption',
  'desktop.lorawanParser.notDecrypted',
  'desktop.lorawanParser.macCommands',
  'desktop.lorawanParser.incomplete',
  'desktop.lorawanParser.frmPayloadRaw',
  'desktop.lorawanParser.frmPayloadDec',
  'desktop.lorawanParser.fport0KeyHint',
  'desktop.lorawanParser.fportNKeyHint',
  'desktop.lorawanParser.rejoinMicHint',
  // (its message type "Proprietary" is that word in every language, which the stand-in check cannot tell apart)
  'desktop.lorawanParser.mtypes.joinReq',
  'desktop.lorawanParser.mtypes.joinAccept',
  'desktop.lorawanParser.mtypes.unconfirmedUp',
  'desktop.lorawanParser.mtypes.unconfirmedDown',
  'desktop.lorawanParser.mtypes.confirmedUp',
  'desktop.lorawanParser.mtypes.confirmedDown',
  'desktop.lorawanParser.mtypes.rejoinReq',
  'desktop.lorawanParser.mtypes.unknown',
  // firmware upgrade dialog (desktop)
  'ota.menu.entry',
  'ota.dialog.title',
  'ota.dialog.firmware_file',
  'ota.dialog.choose_file',
  'ota.dialog.no_file_selected',
  'ota.dialog.restore_config',
  'ota.dialog.connect_first',
  'ota.dialog.select_file_first',
  'ota.dialog.input_kind',
  'ota.dialog.input_kind_legacy_package',
  'ota.dialog.input_kind_raw_image',
  'ota.dialog.upgrade_target',
  'ota.dialog.upgrade_target_app',
  'ota.dialog.upgrade_target_bootloader',
  'ota.dialog.target_status_pending',
  'ota.dialog.target_status_checking',
  'ota.dialog.target_status_upgrading',
  'ota.dialog.target_status_completed',
  'ota.dialog.target_status_latest',
  'ota.dialog.target_status_failed',
  'ota.dialog.raw_file_size',
  'ota.dialog.progress_title',
  'ota.dialog.idle_hint',
  'ota.dialog.block_progress',
  'ota.dialog.remote_status',
  'ota.dialog.stage_idle',
  'ota.dialog.stage_sending',
  'ota.dialog.stage_waiting',
  'ota.dialog.stage_success',
  'ota.dialog.stage_finished',
  'ota.dialog.stage_latest',
  'ota.dialog.stage_failed',
  'ota.dialog.upgrading',
  'ota.dialog.start_upgrade',
  'ota.dialog.restoring_config',
  'ota.dialog.restore_config_success',
  'ota.dialog.restore_config_failed',
  'ota.dialog.restore_config_read_failed',
  'ota.dialog.finished_hint',
  'ota.dialog.success_hint',
  'ota.dialog.latest_hint',
  'ota.mobile.checking',
  'ota.mobile.no_update',
  'ota.mobile.ready',
  'ota.mobile.ready_unknown',
  'ota.mobile.check_checking',
  'ota.mobile.check_latest',
  'ota.mobile.check_required',
  'ota.mobile.check_unknown',
  'ota.mobile.invalid_package',
  // firmware upgrade task over Bluetooth
  'ota.mobile.desktop_hint',
  'ota.mobile.remaining_title',
  'ota.mobile.verifying_button',
  'ota.mobile.checking_button',
  'ota.mobile.verifying',
  'ota.mobile.completed_pending_verify',
  'ota.mobile.verified',
  'ota.mobile.verified_remaining',
  'ota.mobile.select_hint',
  'ota.mobile.checking',
  'ota.mobile.ready',
  'ota.mobile.ready_unknown',
  'ota.mobile.no_update',
  'ota.mobile.completion_hint',
  'ota.mobile.check_completed',
  'ota.mobile.app_complete',
  'ota.mobile.foreground_hint',
  'ota.mobile.transferring',
  'ota.mobile.writing',
  'ota.mobile.reconnect',
  'ota.mobile.unconfirmed',
  'ota.mobile.failed',
  'ota.mobile.done',
  'ota.mobile.restore_failed',
  'ota.mobile.identity_missing',
  'ota.mobile.wrong_device',
  'ota.mobile.read_failed',
  'ota.mobile.continue',
  'ota.mobile.verify',
  'ota.mobile.connect',
  'ota.mobile.clear_task',
  'ota.mobile.clear_confirm',
  // Bluetooth configuration page: busy titles, device actions, its log panel
  'config.saving',
  'config.restarting',
  'config.resetting',
  'config.save_failed',
  'config.no_pending_changes',
  'config.generate_commands_failed',
  'config.reset_success',
  'config.reset_failed',
  'config.restart_success',
  'config.restart_failed',
  'lifecycleStats.notConnected',
  'logs',
  // Modbus tools: slaves, clients and frame generators
  'desktop.modbusServer',
  'desktop.modbusClient',
  'desktop.modbusCommon',
  'desktop.modbusRtu.inputTitle',
  'desktop.modbusRtu.address',
  'desktop.modbusRtu.functionCode',
  'desktop.modbusRtu.register',
  'desktop.modbusRtu.data',
  'desktop.modbusRtu.preview',
  'desktop.modbusRtu.generate*',
  'desktop.modbusRtu.history*',
  'desktop.modbusRtu.clearHistory',
  'desktop.modbusTcp.inputTitle',
  'desktop.modbusTcp.inputDesc',
  'desktop.modbusTcp.transactionId',
  'desktop.modbusTcp.unitId',
  'desktop.modbusTcp.functionCode',
  'desktop.modbusTcp.register',
  'desktop.modbusTcp.data',
  'desktop.modbusTcp.preview',
  'desktop.modbusTcp.generate*',
  'desktop.modbusTcp.txIdError',
  'desktop.modbusTcp.history*',
  'desktop.modbusTcp.clearHistory',
  'desktop.serialAssistantPage.port',
  'desktop.serialAssistantPage.baud',
  'desktop.serialSendPanel.emptyData',
  'fields.modbus_builder.header_error',
  'logs.noLogs',
  // modern layout: device card, advanced LoRaWAN dialog, tools over the page
  'config.network_test',
  'desktop.serialAssistantPage.backToConfig',
  'fields.info.version',
  'fields.script.label',
  'fields.extend',
  // data views above the configuration form: payload mapping, RTU packet preview, header badge
  'desktop.rtu.live_packet_title',
  'desktop.rtu.live_sensor_data_title',
  'desktop.rtu.live_packet_heartbeat_disabled',
  'desktop.rtu.live_packet_empty',
  'desktop.rtu.packet.none',
  'desktop.rtu.packet.binary',
  'desktop.rtu.packet.fields',
  'desktop.rtu.packet.flag_bits.rising',
  'desktop.rtu.packet.flag_bits.falling',
  'desktop.rtu.packet.flag_bits.recover',
  'desktop.rtu.packet.flag_values.analog_high_alarm',
  'desktop.rtu.packet.flag_values.analog_low_alarm',
  'desktop.rtu.packet.flag_values.analog_delta_alarm',
  'desktop.rtu.packet.flag_values.relay_positive',
  'desktop.rtu.packet.flag_values.relay_negative',
  'desktop.rtu.packet.flag_values.output_positive',
  'desktop.rtu.packet.flag_values.output_negative',
  'rtu_config.output12v.channel',
  'rtu_config.output12v.event',
  'config.lorawan_tx_notify_tip',
  'fields.sensor_names',
  'fields.sensor_tooltips',
  'fields.sensor_values',
  'options.region_*',
  // lifecycle statistics behind the engineering unlock, sound-and-light alarm panel
  'lifecycleStats',
  'sound_light_alarm.on',
  'sound_light_alarm.off',
  'sound_light_alarm.channels',
  'sound_light_alarm.sources',
  'sound_light_alarm.status',
  // sensor data panel: quantity names, value and state texts, help lines, heartbeat badge
  'fields.sensor_names',
  'fields.sensor_values.normal',
  'fields.sensor_values.above_upper_limit',
  'fields.sensor_values.below_lower_limit',
  'fields.sensor_values.range_not_configured',
  'fields.sensor_values.no_*',
  'fields.sensor_values.water_leak_detected',
  'fields.sensor_values.smoke_detected',
  'fields.sensor_values.motion_detected',
  'fields.sensor_values.activity_detected',
  'fields.sensor_values.alarm_excl',
  'fields.sensor_values.sos_mode_*',
  'fields.sensor_values.any_key',
  'fields.sensor_values.key_3_reserved',
  'fields.sensor_values.door_*',
  'fields.sensor_tooltips',
  'desktop.rtu.live_packet_heartbeat_disabled',
];

function covers(entry: string, key: string): boolean {
  if (entry.endsWith('*')) return key.startsWith(entry.slice(0, -1));
  return key === entry || key.startsWith(`${entry}.`);
}

function flatten(tree: Tree, prefix = '', out = new Map<string, string>()): Map<string, string> {
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string') out.set(key, v);
    else flatten(v, key, out);
  }
  return out;
}

function catalog(code: 'zh' | 'en' | 'cht'): Map<string, string> {
  const flat = flatten(messages[code] as Tree);
  for (const [k, v] of flatten(privateProtocolMessages[code] as Tree)) flat.set(k, v);
  return flat;
}

const spaced = (segment: string) =>
  segment.replace(/([a-z0-9])([A-Z])/g, (_, a: string, b: string) => `${a} ${b.toLowerCase()}`).replace(/_/g, ' ');
const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** The texts that are nothing but the key made readable, the way the stand-ins were made. */
function readableForms(key: string): Set<string> {
  const segments = key.split('.');
  const last = segments[segments.length - 1];
  const parent = segments[segments.length - 2] ?? '';
  const forms = new Set([last, spaced(last), capital(spaced(last))]);
  const desc = /^(.+)_desc$/.exec(last);
  if (desc) forms.add(`${capital(spaced(desc[1]))} description`);
  if (last === 'title') forms.add(capital(spaced(parent)));
  if (last === 'desc') forms.add(`${capital(spaced(parent))} description`);
  const region = /^region_(\d+)$/.exec(last);
  if (region) forms.add(`Region ${region[1]}`);
  return forms;
}

// Han characters plus CJK and full-width punctuation.
const CHINESE = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/;

interface Texts {
  zh?: string;
  en?: string;
  cht?: string;
}

/** What is wrong with one key's texts, or an empty list. */
function faults(key: string, { zh, en, cht }: Texts): string[] {
  const forms = readableForms(key);
  const out: string[] = [];
  // A Chinese text made of an English-looking key; acronyms such as "RS485" are real labels.
  for (const [code, text] of [['zh', zh], ['cht', cht]] as const) {
    if (text !== undefined && forms.has(text) && /[a-z]/.test(text)) out.push(`${code} is the key made readable`);
  }
  // English texts equal to the readable key are fine ("Send" for common.send)
  // unless nobody translated them.
  if (en !== undefined && forms.has(en) && /[a-z]/.test(en) && (zh === undefined || zh === en)) {
    out.push('en is the key made readable');
  }
  if (zh && en && zh !== en && !CHINESE.test(zh)) out.push('zh holds no Chinese while en differs');
  // cht is zh in Traditional characters: it holds Chinese wherever zh does.
  if (cht !== undefined && zh && CHINESE.test(zh) && !CHINESE.test(cht)) out.push('cht holds no Chinese while zh does');
  return out;
}

describe('catalog texts of built pages', () => {
  it.each<[string, string, Texts, boolean]>([
    ['stand-in with underscores', 'fields.sensor_params.heartbeat_cycle', { en: 'Heartbeat cycle' }, true],
    ['raw segment', 'fields.sensor_params.heartbeat_cycle', { en: 'heartbeat_cycle' }, true],
    ['en-only real text', 'fields.sensor_params.heartbeat_cycle', { en: 'Heartbeat Cycle' }, false],
    ['region number', 'options.region_16', { zh: 'Region 16', en: 'Region 16', cht: 'Region 16' }, true],
    ['description stand-in', 'options.class_a_desc', { zh: 'Class a description', en: 'x', cht: '甲' }, true],
    ['camelCase stand-in', 'lifecycleStats.fields.activeTimeS', { zh: 'Active time s', en: 'Active time s' }, true],
    ['title from its branch', 'desktop.modules.bluetoothLog.title', { zh: 'Bluetooth log', en: 'Bluetooth log' }, true],
    ['desc from its branch', 'desktop.modules.loraTools.desc', { zh: '工具', en: 'Lora tools description' }, false],
    ['untranslated zh only', 'sensor_calibration.operation', { zh: 'Operation', en: 'Operation', cht: '校準操作' }, true],
    ['English left in zh', 'group.device', { zh: 'Device Info', en: 'Device Info (x)', cht: '設備信息' }, true],
    ['English left in cht', 'group.device', { zh: '设备信息', en: 'Device Info', cht: 'Device Info' }, true],
    ['translated word equal to its key', 'common.send', { zh: '发送', en: 'Send', cht: '發送' }, false],
    ['acronym label', 'serial.RS485', { zh: 'RS485', en: 'RS485', cht: 'RS485' }, false],
    ['code only the zh catalog has', 'device.device_code.RtuHuz', { zh: 'HUZ', en: '', cht: '' }, false],
    ['full-width punctuation counts', 'config.save_error_field_detail', { zh: '{field}（{reason}）', en: '{field} ({reason})' }, false],
  ])('detector: %s', (_name, key, texts, bad) => {
    expect(faults(key, texts).length > 0).toBe(bad);
  });

  it('every covered key exists, and none holds a stand-in or untranslated text', () => {
    const zh = catalog('zh');
    const en = catalog('en');
    const cht = catalog('cht');
    const keys = new Set([...zh.keys(), ...en.keys()]);
    const unused = BUILT.filter((entry) => ![...keys].some((key) => covers(entry, key)));
    expect(unused).toEqual([]);

    const found: string[] = [];
    for (const key of keys) {
      if (!BUILT.some((entry) => covers(entry, key))) continue;
      for (const fault of faults(key, { zh: zh.get(key), en: en.get(key), cht: cht.get(key) })) {
        found.push(`${key}: ${fault}`);
      }
    }
    expect(found).toEqual([]);
  });

  it('the LoRaWAN regions carry their channel-plan names in every language', () => {
    const names: Record<number, string> = { 16: 'AS923-2', 18: 'CN470A', 32: 'AS923-3', 34: 'CN470B', 48: 'AS923-4' };
    for (const code of ['zh', 'en', 'cht'] as const) {
      const flat = catalog(code);
      for (const [region, name] of Object.entries(names)) expect(flat.get(`options.region_${region}`)).toBe(name);
    }
  });
});
