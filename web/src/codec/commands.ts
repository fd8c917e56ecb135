import { hexByte } from '../utils/bytes';
// Instruction codes of the device configuration protocol and their catalogue rows.
// Member names are part of the interface: the device-type table names heartbeat
// commands by member name, so renaming a member breaks that lookup.

export enum Command {
  AnyOrder = 0x00,
  Reply = 0x01,
  WakeOrGetConfig = 0x02,
  DevType = 0x03,
  Reset = 0x04,
  Debug = 0x05,
  Test = 0x06,
  BaseInfo = 0x07,
  FirstPkg = 0x08,
  DevAddress = 0x10,
  DevEui = 0x11,
  AppEui = 0x12,
  AppKey = 0x13,
  AppsKey = 0x14,
  NwsKey = 0x15,
  JoinNet = 0x16,
  Class = 0x17,
  Ack = 0x18,
  Adr = 0x19,
  Placeholder = 0x1a,
  Channel = 0x1b,
  Sf = 0x1c,
  SendPower = 0x1d,
  JoinAgainCount = 0x1e,
  NbTrials = 0x1f,
  Rx2FrequencySf = 0x21,
  ItermScript = 0x30,
  ItermSwitch = 0x31,
  ItermPeriod = 0x32,
  ItermPort = 0x33,
  ItermHeart = 0x34,
  ItermRemoteInoutput = 0x35,
  ItermRemoteTask = 0x36,
  ItermRemoteCode = 0x37,
  Baud = 0x40,
  DataBit = 0x41,
  StopBit = 0x42,
  ParityBit = 0x43,
  CollectionLatency = 0x44,
  PowerWaitTime = 0x45,
  TransparentEnable = 0x46,
  Bluetooth = 0x4a,
  Period = 0x50,
  UpDown = 0x51,
  Liner = 0x52,
  Bias = 0x53,
  SensorData = 0x54,
  SensorCalibration = 0x55,
  DataPush = 0x56,
  MulticastEnable = 0x60,
  MulticastCfg = 0x61,
  MulticastTxSchedule = 0x62,
  SleepEnable = 0x71,
  Fast = 0x75,
  HotLoad = 0x76,
  SimpleFcnt = 0x77,
  Window = 0x78,
  RxContiunous = 0x79,
  Region = 0x80,
  ChannelActivity = 0x81,
  FcntUpHold = 0x82,
  ExtendFreq = 0x83,
  TimeoutOrder = 0x84,
  DtuRoundCapabilities = 0x38,
  DtuRoundControl = 0x39,
  DtuRoundTask = 0x3a,
  DtuRoundField = 0x3b,
  DtuRoundStatus = 0x3c,
  DtuRoundResult = 0x3d,
  Ota = 0x90,
  OtaState = 0x91,
  EventOrder = 0xa0,
  RtuBase = 0xb0,
  RtuRelayGeneral = 0xb1,
  RtuRelayLinkage = 0xb2,
  RtuAnalog = 0xb3,
  RtuInput = 0xb4,
  RtuRelayCtrl = 0xb5,
  Batch = 0xff,
}

/** One catalogue row. `length` is decimal text; the Bluetooth row spells it `len`. */
interface CommandMetaRow {
  length?: string;
  len?: string;
  name: string;
  label: string;
  code: number;
}

function row(code: number, length: string, name: string, label: string): CommandMetaRow {
  return { length, name, label, code };
}

export const CommandMeta: Readonly<Record<number, Readonly<CommandMetaRow>>> = Object.freeze({
  [Command.AnyOrder]: row(0x00, '245', '任意指令', 'any_order'),
  [Command.Reply]: row(0x01, '2', '回复', 'reply'),
  [Command.WakeOrGetConfig]: row(0x02, '2', '唤醒或获取配置', 'wake_or_get_config'),
  [Command.DevType]: row(0x03, '1', '设备类型', 'dev_type'),
  [Command.Reset]: row(0x04, '1', '复位', 'reset'),
  [Command.Debug]: row(0x05, '1', '调试', 'debug'),
  [Command.Test]: row(0x06, '1', '测试', 'test'),
  [Command.BaseInfo]: row(0x07, '6', '基本信息', 'base_info'),
  [Command.FirstPkg]: row(0x08, '245', '第一批数据', 'first_pkg'),
  [Command.DevAddress]: row(0x10, '4', '设备地址', 'dev_address'),
  [Command.DevEui]: row(0x11, '8', '设备EUI', 'dev_eui'),
  [Command.AppEui]: row(0x12, '8', '应用EUI', 'app_eui'),
  [Command.AppKey]: row(0x13, '16', '应用密钥', 'app_key'),
  [Command.AppsKey]: row(0x14, '16', '应用会话密钥', 'apps_key'),
  [Command.NwsKey]: row(0x15, '16', '网络会话密钥', 'nws_key'),
  [Command.JoinNet]: row(0x16, '1', '激活模式', 'join_net'),
  [Command.Class]: row(0x17, '1', '工作模式', 'class'),
  [Command.Ack]: row(0x18, '1', 'ASC', 'ack'),
  [Command.Adr]: row(0x19, '1', 'ADR', 'adr'),
  [Command.Placeholder]: row(0x1a, '1', '频率模式', 'placeholder'),
  [Command.Channel]: row(0x1b, '2', '信道', 'channel'),
  [Command.Sf]: row(0x1c, '1', 'SF', 'sf'),
  [Command.SendPower]: row(0x1d, '1', '发送功率', 'send_power'),
  [Command.JoinAgainCount]: row(0x1e, '1', '重新入网次数', 'join_again_count'),
  [Command.NbTrials]: row(0x1f, '1', 'NB重试次数', 'nb_trials'),
  [Command.Rx2FrequencySf]: row(0x21, '2', 'RX2频率', 'rx2_frequency_sf'),
  [Command.ItermScript]: row(0x30, '40', '脚本', 'iterm_script'),
  [Command.ItermSwitch]: row(0x31, '2', '脚本开关', 'iterm_switch'),
  [Command.ItermPeriod]: row(0x32, '4', '脚本周期', 'iterm_period'),
  [Command.ItermPort]: row(0x33, '2', '脚本端口', 'iterm_port'),
  [Command.ItermHeart]: row(0x34, '15', '脚本心跳', 'iterm_heart'),
  [Command.ItermRemoteInoutput]: row(0x35, '5', '脚本远程输入输出', 'iterm_remote_inoutput'),
  [Command.ItermRemoteTask]: row(0x36, '21', '脚本远程任务', 'iterm_remote_task'),
  [Command.ItermRemoteCode]: row(0x37, '31', '脚本远程代码', 'iterm_remote_code'),
  [Command.Baud]: row(0x40, '2', '波特率', 'baud'),
  [Command.DataBit]: row(0x41, '2', '数据位', 'data_bit'),
  [Command.StopBit]: row(0x42, '2', '停止位', 'stop_bit'),
  [Command.ParityBit]: row(0x43, '2', '校验位', 'parity_bit'),
  [Command.CollectionLatency]: row(0x44, '2', '采集延迟', 'collection_latency'),
  [Command.PowerWaitTime]: row(0x45, '2', '电源等待时间', 'power_wait_time'),
  [Command.TransparentEnable]: row(0x46, '1', '透传开关', 'transparent_enable'),
  [Command.Bluetooth]: { len: '20', name: '蓝牙', label: 'bluetooth', code: 0x4a },
  [Command.Period]: row(0x50, '7', '周期', 'period'),
  [Command.UpDown]: row(0x51, '9', '上下行', 'up_down'),
  [Command.Liner]: row(0x52, '9', '线性KB', 'liner'),
  [Command.Bias]: row(0x53, '5', '偏移阈值', 'bias'),
  [Command.SensorData]: row(0x54, '5', '传感器数据', 'sensor_data'),
  [Command.SensorCalibration]: row(0x55, '6', '探头校准', 'sensor_calibration'),
  [Command.DataPush]: row(0x56, '245', '数据推送', 'data_push'),
  [Command.MulticastEnable]: row(0x60, '1', '组播使能', 'multicast_enable'),
  [Command.MulticastCfg]: row(0x61, '39', '组播配置', 'multicast_cfg'),
  [Command.MulticastTxSchedule]: row(0x62, '4', '组播上行延迟', 'multicast_tx_schedule'),
  [Command.SleepEnable]: row(0x71, '1', '休眠使能', 'sleep_enable'),
  [Command.Fast]: row(0x75, '1', '快速', 'fast'),
  [Command.HotLoad]: row(0x76, '1', '热加载', 'hot_load'),
  [Command.SimpleFcnt]: row(0x77, '1', '简单FCNT', 'simple_fcnt'),
  [Command.Window]: row(0x78, '12', '窗口', 'window'),
  [Command.RxContiunous]: row(0x79, '1', 'RX连续', 'rx_contiunous'),
  [Command.Region]: row(0x80, '1', '频率分组', 'region'),
  [Command.ChannelActivity]: row(0x81, '1', '信道活动检测', 'channel_activity'),
  [Command.FcntUpHold]: row(0x82, '1', 'FCNT上行保持', 'fcnt_up_hold'),
  [Command.ExtendFreq]: row(0x83, '245', '扩展频率', 'extend_freq'),
  [Command.TimeoutOrder]: row(0x84, '32', '超时', 'timeout_order'),
  [Command.DtuRoundCapabilities]: row(0x38, '16', 'DTU组合能力', 'dtu_round_capabilities'),
  [Command.DtuRoundControl]: row(0x39, '16', 'DTU组合控制', 'dtu_round_control'),
  [Command.DtuRoundTask]: row(0x3a, '12', 'DTU采集任务', 'dtu_round_task'),
  [Command.DtuRoundField]: row(0x3b, '8', 'DTU上报字段', 'dtu_round_field'),
  [Command.DtuRoundStatus]: row(0x3c, '26', 'DTU采集状态', 'dtu_round_status'),
  [Command.DtuRoundResult]: row(0x3d, '48', 'DTU采集结果', 'dtu_round_result'),
  [Command.Ota]: row(0x90, '20', 'OTA', 'ota'),
  [Command.OtaState]: row(0x91, '1', 'OTA状态', 'ota_state'),
  [Command.EventOrder]: row(0xa0, '8', '事件', 'event_order'),
  [Command.RtuBase]: row(0xb0, '8', 'RTU基础配置', 'rtu_base'),
  [Command.RtuRelayGeneral]: row(0xb1, '13', 'RTU继电器通用配置', 'rtu_relay_general'),
  [Command.RtuRelayLinkage]: row(0xb2, '6', 'RTU继电器联动配置', 'rtu_relay_linkage'),
  [Command.RtuAnalog]: row(0xb3, '18', 'RTU模拟量配置', 'rtu_analog'),
  [Command.RtuInput]: row(0xb4, '4', 'RTU数字量配置', 'rtu_input'),
  [Command.RtuRelayCtrl]: row(0xb5, '4', 'RTU继电器控制', 'rtu_relay_ctrl'),
  [Command.Batch]: row(0xff, '245', '批次', 'batch'),
});

/** Rows for codes the devices use that have no `Command` member (0x62 repeats its member row). */
const extra_command_meta: Readonly<Record<number, Readonly<CommandMetaRow>>> = Object.freeze({
  0x09: row(0x09, '8', '设备型号', 'device_info'),
  0x20: row(0x20, '5', '保留指令', 'retain'),
  0x62: row(0x62, '4', '组播上行延迟', 'multicast_tx_schedule'),
  0xa1: row(0xa1, '32', '设备专属配置', 'device_config'),
  0x86: row(0x86, '7', 'LoRaWAN发送通知', 'lorawan_tx_notify'),
  0x92: row(0x92, '2', 'OTA进度', 'ota_progress'),
});

/** Codes used by number only. */
export const DEVICE_MODEL_CODE = 0x09;
export const DEVICE_CONFIG_CODE = 0xa1;
export const CHANNEL_SCAN_CODE = 0x85;
export const LORAWAN_TX_NOTIFY_CODE = 0x86;

/** Exact data lengths of the DTU-round records; their frames are cut by length, not by footer. */
export const dtu_round_command_lengths: Readonly<Record<number, number>> = Object.freeze({
  0x38: 16,
  0x39: 16,
  0x3a: 12,
  0x3b: 8,
  0x3c: 26,
  0x3d: 48,
});

export function is_dtu_round_command(code: number): boolean {
  return code >= 0x38 && code <= 0x3d;
}

export function is_rtu_command(code: number): boolean {
  return code >= 0xb0 && code <= 0xb5;
}

function has(table: Readonly<Record<number, unknown>>, code: number): boolean {
  return Object.prototype.hasOwnProperty.call(table, code);
}

export function command_meta(code: number): Readonly<CommandMetaRow> | null {
  if (has(CommandMeta, code)) return CommandMeta[code];
  if (has(extra_command_meta, code)) return extra_command_meta[code];
  return null;
}

export function list_command_meta(): Readonly<CommandMetaRow>[] {
  const rows: Readonly<CommandMetaRow>[] = Object.values(CommandMeta);
  const seen = new Set(rows.map((r) => r.code));
  for (const extra of Object.values(extra_command_meta)) {
    if (!seen.has(extra.code)) rows.push(extra);
  }
  return rows;
}

/** The member whose name is given, as its code; anything that is not a member name gives null. */
export function commandByName(name: string | null | undefined): Command | null {
  if (typeof name !== 'string' || !Object.prototype.hasOwnProperty.call(Command, name)) return null;
  const value = (Command as unknown as Record<string, unknown>)[name];
  return typeof value === 'number' ? (value as Command) : null;
}

export function getCommandFixedReplyDataLength(code: number): number {
  const meta = command_meta(code);
  if (!meta) return 1;
  const text = meta.length ?? meta.len;
  const value = text === undefined ? NaN : Number.parseInt(text, 10);
  if (!Number.isFinite(value)) return 1;
  return Math.max(1, value);
}

/** An item as far as its effective command is concerned. */
interface CommandItemLike {
  instr: number;
  data: ArrayLike<number>;
}

/** The target of a read, else the instruction itself. */
export function getEffectiveCommand(item: CommandItemLike): number {
  if (item.instr === Command.WakeOrGetConfig && item.data.length > 0) return item.data[0] & 0xff;
  return item.instr;
}

export function formatCommandLabel(code: number): string {
  let name: string;
  if (code === CHANNEL_SCAN_CODE) name = 'ChannelScan';
  else if (code === LORAWAN_TX_NOTIFY_CODE) name = 'LorawanTxNotify';
  else name = command_meta(code)?.name ?? 'Unknown';
  return `${name}(0x${hexByte(code)})`;
}

export function formatExpectedCommands(codes: readonly number[]): string {
  const counts = new Map<number, number>();
  for (const code of codes) counts.set(code, (counts.get(code) ?? 0) + 1);
  const parts: string[] = [];
  for (const [code, count] of counts) {
    parts.push(count > 1 ? `${formatCommandLabel(code)} x${count}` : formatCommandLabel(code));
  }
  return parts.join(', ');
}
