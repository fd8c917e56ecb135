// Bringing a freshly connected device into view: wake it, read its whole
// configuration group by group into a fresh model, then (at the page's request)
// one realtime read and a first LoRaWAN link test.
import {
  isInstructionSupported,
  is_dtu_type,
  is_rtu_type,
  script_count_for_type,
  serial_ports_for_type,
  supports_dtu_round,
  supports_multicast_tx_schedule,
} from '../../devices/capabilities';
import { DeviceType } from '../../devices/deviceTypes';
import type { ProtocolParam } from '../../devices/model/protocolParam';
import { rtu_profile } from '../../devices/rtuStatus';
import { build_mixed_frames } from '../batch';
import { Command, command_meta, DEVICE_CONFIG_CODE, DEVICE_MODEL_CODE, getEffectiveCommand } from '../../codec/commands';
import { build_frame, type BuiltFrame } from '../frame';
import { sensor_quantity_count } from '../handlers';
import { buildReplyMatcher } from '../matchers';
import { delay } from '../requestQueue';
import { errorText } from '../../utils/errors';
import { CommandData } from '../types';
import type { OperationHost } from './host';
import { getCommonTimeoutMs, getSensorRealtimeTimeoutMs } from '../timeouts';
import { read_dtu_round_configuration, type DtuRoundHost } from './dtuRound';
import { run_lorawan_link_test, type LinkTestHost } from './linkTestRuns';

const WAKE_DESCRIPTION = '唤醒设备';
const IDENTITY_DESCRIPTION = '读取设备身份信息';
const DEV_TYPE_DESCRIPTION = '读取设备类型';
const BASE_INFO_DESCRIPTION = '读取基础信息';
const DTU_ROUND_READ_DESCRIPTION = '读取整轮采集配置';
const REALTIME_DESCRIPTION = '刷新实时数据';
const DEFAULT_READ_DESCRIPTION = '读取配置';

/** One run of the post-read start-up, as the engine tracks it against newer work. */
export interface PostReadStartupRun {
  /** False once a newer operation superseded the run. */
  current(): boolean;
  /** False once the engine stopped or handed the link over since the run began. */
  lifecycleUnchanged(): boolean;
  /** The run is over, whatever its outcome. */
  end(): void;
}

/** The host as the read sequence sees it: a read ends with the DTU plan, start-up runs a link test. */
export interface ReadSequenceHost extends DtuRoundHost, LinkTestHost {
  /** Some operation is queued or running. */
  readonly operationsPending: boolean;
  /** A firmware transfer is taking the link over. */
  readonly exclusive_transfer_pending: boolean;
  /** A full read starts from an empty model. */
  resetModel(): void;
  /** A wake-up revives an engine that was terminated. */
  clearTerminated(): void;
  beginPostReadStartup(): PostReadStartupRun;
}

/** The extension parameters: each read on its own, and a device without them is read all the same. */
const EXTENSION_READS: readonly number[] = Object.freeze([
  Command.Placeholder,
  Command.ExtendFreq,
  Command.SleepEnable,
  Command.Fast,
  Command.HotLoad,
  Command.SimpleFcnt,
  Command.Window,
  Command.RxContiunous,
  Command.Region,
  Command.ChannelActivity,
  Command.FcntUpHold,
]);

const NO_RETRY_READS: readonly number[] = [DEVICE_MODEL_CODE, DEVICE_CONFIG_CODE, Command.TransparentEnable, ...EXTENSION_READS];

interface ReadGroup {
  label: string;
  reads: [instruction: number, index: number][];
}

const range = (from: number, to: number): number[] => Array.from({ length: Math.max(0, to - from) }, (_, i) => from + i);

/** The read groups of a full read for a device type, in reading order, before any filtering. */
function readGroupsFor(type: number, model: ProtocolParam): ReadGroup[] {
  const dtu = is_dtu_type(type);
  const rtu = is_rtu_type(type);
  const profile = rtu_profile(type);
  const n = rtu ? profile.scriptCount : script_count_for_type(type);
  const sensor = sensor_quantity_count(type) > 0;
  const groups: ReadGroup[] = [];
  const add = (label: string, reads: [number, number][], when = true) => {
    if (when) groups.push({ label, reads });
  };
  const zero = (...codes: number[]): [number, number][] => codes.map((c) => [c, 0]);

  add('基础信息', zero(Command.Debug));
  add('地址信息', zero(Command.DevAddress, Command.DevEui, Command.AppEui, Command.AppKey));
  add('密钥信息', zero(Command.AppsKey, Command.NwsKey, Command.JoinNet, Command.Class, Command.Ack, Command.Adr));
  add(
    'LoRaWAN参数',
    zero(Command.Channel, Command.Sf, Command.SendPower, Command.JoinAgainCount, Command.NbTrials, Command.Rx2FrequencySf),
  );
  for (const code of EXTENSION_READS) {
    const name = command_meta(code)?.name ?? String(code);
    add(`扩展参数: ${name}`, zero(code));
  }
  const multicast = zero(Command.MulticastEnable, Command.MulticastCfg);
  if (supports_multicast_tx_schedule(model)) multicast.push([Command.MulticastTxSchedule, 0]);
  add('组播配置', multicast);
  add('串口时序', zero(Command.CollectionLatency, Command.PowerWaitTime), dtu || rtu);
  const ports = dtu ? serial_ports_for_type(type).map(Number) : [0, 1];
  add(
    'UART配置',
    ports.flatMap((p) => [Command.Baud, Command.DataBit, Command.StopBit, Command.ParityBit].map((c): [number, number] => [c, p])),
    dtu || rtu,
  );
  add('透传开关', zero(Command.TransparentEnable), dtu || rtu);
  add('超时配置', zero(Command.TimeoutOrder));
  add('设备专属配置', zero(DEVICE_CONFIG_CODE), type === DeviceType.WaterLeak);
  const slots = (code: number, from: number): [number, number][] => range(from, n).map((i) => [code, i]);
  add('脚本开关', slots(Command.ItermSwitch, 0), dtu || rtu);
  add('脚本端口', slots(Command.ItermPort, 0), dtu || rtu);
  add('脚本周期', slots(Command.ItermPeriod, 0), dtu || rtu);
  add('脚本内容', slots(Command.ItermScript, 1), dtu || rtu);
  add('脚本事件触发配置', slots(Command.ItermRemoteInoutput, 0), rtu);
  add('RTU基础配置', zero(Command.RtuBase), rtu);
  add('RTU继电器通用配置', profile.outputSlots.map((s) => [Command.RtuRelayGeneral, s]), rtu);
  add(
    'RTU继电器联动配置',
    profile.outputSlots.flatMap((s) => range(0, 4).map((k): [number, number] => [Command.RtuRelayLinkage, s * 4 + k])),
    rtu,
  );
  add('RTU模拟量配置', profile.analogSlots.map((s) => [Command.RtuAnalog, s]), rtu);
  add('RTU数字输入配置', profile.inputSlots.map((s) => [Command.RtuInput, s]), rtu);
  add('传感器配置', zero(Command.CollectionLatency, Command.PowerWaitTime), sensor);
  add('传感器周期配置', [[Command.Period, type]], sensor);
  add('传感器标定配置', [Command.UpDown, Command.Liner, Command.Bias].map((c): [number, number] => [c, type]), sensor);
  add('蓝牙配置', zero(Command.Bluetooth), type === DeviceType.DoorMagnet || type === DeviceType.Sos);
  add('事件配置', zero(Command.EventOrder), type === DeviceType.Sos);
  const heartbeatPeriodTypes: number[] = [
    DeviceType.DoorMagnet,
    DeviceType.InfraredRect,
    DeviceType.InfraredCircle,
    DeviceType.SoundLightAlarm,
  ];
  add('心跳包周期配置', zero(Command.Period), heartbeatPeriodTypes.includes(type));
  add('设备类型', zero(Command.DevType));
  add('设备型号', zero(DEVICE_MODEL_CODE));
  return groups;
}

const readItem = (code: number, index: number, description?: string) =>
  new CommandData({
    instr: Command.WakeOrGetConfig,
    data: [code & 0xff, index & 0xff],
    description: description ?? command_meta(code)?.name ?? DEFAULT_READ_DESCRIPTION,
  });

function retriesFor(frame: BuiltFrame): number {
  if (frame.commands.length === 1) {
    const code = getEffectiveCommand(frame.commands[0]);
    if (NO_RETRY_READS.includes(code)) return 0;
    if (code === Command.TimeoutOrder) return 2;
  }
  return 5;
}

function queueRead(host: OperationHost, code: number, description: string, cls: 'identity' | null): void {
  const item = readItem(code, 0, description);
  const frame: BuiltFrame = { buff: build_frame(item.instr, item.data), commands: [item] };
  host.queue.push_command({
    buff: frame.buff,
    sent_command: [code],
    description: [description],
    ...(cls ? { timeout_ms: getCommonTimeoutMs(frame, cls, host.transport), max_retries: 5 } : {}),
  });
}

export function wake_up(host: ReadSequenceHost): Promise<boolean> {
  return host.runProtocolOperation(async () => {
    host.clearTerminated();
    // The read that follows starts the heartbeat again.
    await host.heartbeat.suspendHeartbeatForForegroundOp();
    host.queue.clear_pipeline();
    const item = new CommandData({ instr: Command.WakeOrGetConfig, data: [0, 0], description: WAKE_DESCRIPTION });
    const frame: BuiltFrame = { buff: build_frame(item.instr, item.data), commands: [item] };
    host.queue.push_command({
      buff: frame.buff,
      sent_command: [Command.WakeOrGetConfig],
      description: [WAKE_DESCRIPTION],
      timeout_ms: getCommonTimeoutMs(frame, 'wake', host.transport),
      max_retries: 5,
    });
    return host.queue.process_queue();
  });
}

export function read_identity(host: ReadSequenceHost): Promise<boolean> {
  return host.runProtocolOperation(async () => {
    host.queue.clear_pipeline();
    host.resetModel();
    queueRead(host, Command.DevEui, IDENTITY_DESCRIPTION, 'identity');
    host.emit_progress(0, 1, IDENTITY_DESCRIPTION);
    return host.queue.process_queue({ silent: true, baseCompleted: 0, totalCommands: 1 });
  });
}

export function read_data(host: ReadSequenceHost): Promise<boolean> {
  return host.runProtocolOperation(async () => {
    host.queue.clear_pipeline();
    host.resetModel();

    queueRead(host, Command.DevType, DEV_TYPE_DESCRIPTION, null);
    if (!(await host.queue.process_queue({ silent: true }))) return false;
    queueRead(host, Command.BaseInfo, BASE_INFO_DESCRIPTION, null);
    if (!(await host.queue.process_queue({ silent: true }))) return false;
    await delay(10);

    const model = host.protocol_param;
    const type = Number(model.info.dev_type) || 0;
    let frameCount = 0;
    for (const group of readGroupsFor(type, model)) {
      const items = group.reads.filter(([code]) => isInstructionSupported(code, type)).map(([code, index]) => readItem(code, index));
      // Two groups never share a frame: each group's label names its own requests.
      for (const frame of build_mixed_frames(items)) {
        const retries = retriesFor(frame);
        host.queue.push_command({
          buff: frame.buff,
          sent_command: frame.commands.map((c) => getEffectiveCommand(c)),
          description: [`批量读取: ${group.label}`],
          timeout_ms: getCommonTimeoutMs(frame, 'read', host.transport),
          max_retries: retries,
          optional_failure: retries < 5,
          reply_matcher: buildReplyMatcher(frame.commands),
        });
        frameCount += 1;
      }
    }

    const dtu = is_dtu_type(type);
    const base = Math.max(1, 1 + frameCount);
    const extra = dtu && supports_dtu_round(model) ? Math.max(1, Math.ceil(base / 4)) : 0;
    const total = base + extra;
    host.emit_progress(1, total, DEV_TYPE_DESCRIPTION);
    let ok = await host.queue.process_queue({ baseCompleted: 1, totalCommands: total });
    try {
      if (ok && dtu) {
        const progress = extra > 0 ? (f: number) => host.emit_progress(base + extra * f, total, DTU_ROUND_READ_DESCRIPTION) : undefined;
        ok = await read_dtu_round_configuration(host, progress);
      }
    } finally {
      host.heartbeat.start_heartbeat();
    }
    return ok;
  });
}

export function refresh_realtime_data_once(host: ReadSequenceHost, startup_step = false): Promise<boolean> {
  return host.runProtocolOperation(async () => {
    const command = host.heartbeat.getHeartbeatCommand(host.protocol_param.info?.dev_type);
    if (command === null) return true;
    const heartbeatWasActive = await host.heartbeat.suspendHeartbeatForForegroundOp();
    try {
      const [frame] = build_mixed_frames([readItem(command, 0, command_meta(command)?.name ?? '实时数据')]);
      if (!frame) return true;
      host.queue.push_command({
        buff: frame.buff,
        sent_command: [Command.WakeOrGetConfig, command],
        description: [REALTIME_DESCRIPTION],
        timeout_ms:
          command === Command.SensorData ? getSensorRealtimeTimeoutMs(host.protocol_param.uart) : getCommonTimeoutMs(frame, 'heartbeat', host.transport),
        max_retries: 0,
        reply_matcher: buildReplyMatcher(frame.commands),
      });
      return await host.queue.process_queue({ silent: true });
    } finally {
      if (heartbeatWasActive) host.heartbeat.start_heartbeat();
    }
  }, startup_step);
}

export interface PostReadStartupResult {
  realtimeOk: boolean;
  lorawanOk: boolean;
  lorawanAttempts: 0 | 1 | 2;
}

export async function run_post_read_startup_sequence(host: ReadSequenceHost): Promise<PostReadStartupResult> {
  const result: PostReadStartupResult = { realtimeOk: false, lorawanOk: false, lorawanAttempts: 0 };
  if (host.operationsPending || host.protocol_terminated || host.exclusive_transfer_pending) return result;

  const run = host.beginPostReadStartup();
  const current = () => run.current();
  host.heartbeat.stop_heartbeat();

  const realtime = async () => {
    try {
      return await refresh_realtime_data_once(host, true);
    } catch (error) {
      host.logger.warn(`读取实时数据失败: ${errorText(error)}`);
      return false;
    }
  };
  const lorawan = async () => {
    try {
      return await run_lorawan_link_test(host, 0, true);
    } catch (error) {
      host.logger.warn(`LoRaWAN链路测试失败: ${errorText(error)}`);
      return false;
    }
  };

  try {
    result.realtimeOk = await realtime();
    if (!current()) return result;
    if (!result.realtimeOk) {
      result.realtimeOk = await realtime();
      if (!current()) return result;
    }
    result.lorawanAttempts = 1;
    result.lorawanOk = await lorawan();
    if (!current() || result.lorawanOk) return result;
    result.realtimeOk = (await realtime()) || result.realtimeOk;
    if (!current()) return result;
    result.lorawanAttempts = 2;
    result.lorawanOk = await lorawan();
    return result;
  } finally {
    run.end();
    if (run.current() && run.lifecycleUnchanged()) host.heartbeat.start_heartbeat();
  }
}
