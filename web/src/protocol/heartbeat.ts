// Periodic polling of an idle device: keeps live values fresh and notices a device
// that stopped answering. Also stops the engine at once when the link goes down.
import { isDtuOrRtuType, is_sensor_type, getProtocolMajorVersion } from '../devices/capabilities';
import { DeviceType, DeviceTypeMeta, toDeviceTypeNumber } from '../devices/deviceTypes';
import { Command, commandByName } from '../codec/commands';
import { build_frame } from './frame';
import type { RequestQueue } from './requestQueue';
import { delay } from './requestQueue';
import { getCommonTimeoutMs, getSensorRealtimeTimeoutMs, type LinkTiming } from './timeouts';
import { CommandData, type PendingCommand, type ProtocolLogger, type ProtocolNotify, type TranslateFn } from './types';
import { TransportConnectionState } from './transport';

const DEFAULT_HEARTBEAT_INTERVAL_MS = 20000;
export const HEARTBEAT_ALLOWED_MISSES = 10;
export const FOREGROUND_OP_DRAIN_MS = 180;
export const FOREGROUND_OP_IDLE_WAIT_MS = 2400;
const HEARTBEAT_STOP_TOAST_MS = 3000;
const LINK_DOWN_TOAST_MS = 2000;
const LINK_DOWN_TOAST_SPACING_MS = 1500;
const DATA_PUSH_HEARTBEAT_MIN_PROTOCOL = 5;

const HEARTBEAT_DESCRIPTION = '心跳包';
const HEARTBEAT_BASE_INFO_DESCRIPTION = '心跳读取基本信息';

const RTU_TYPES: readonly number[] = [19, 20, 21, 22, 25, 26];
const SENSOR_DATA_HEARTBEAT_TYPES: readonly number[] = [DeviceType.InfraredRect, DeviceType.InfraredCircle, DeviceType.VYT];

// One toast for a burst of link-down events, whichever engine sees them.
let lastLinkDownToastAt = Number.NEGATIVE_INFINITY;

/** What the heartbeat needs of the engine. */
export interface HeartbeatEngine {
  readonly logger: ProtocolLogger;
  /** The link underneath; its id (a port's path, a device address) names it in the log. */
  readonly transport: { readonly device_id?: string | null };
  readonly notify: ProtocolNotify | null;
  readonly translate: TranslateFn | null;
  readonly queue: RequestQueue;
  readonly link: LinkTiming;
  readonly protocol_terminated: boolean;
  readonly incomingSuspended: boolean;
  readonly exclusive_transfer_pending: boolean;
  readonly post_read_startup_active_version: number | null;
  readonly operationsPending: boolean;
  readonly deviceBusy: boolean;
  readonly protocolParam: { info?: { dev_type?: unknown; version?: { protocol?: unknown } }; uart?: unknown };
  readonly fatal_error_handler: ((text: string) => void) | null;
  terminate(): void;
  process_queue(): Promise<boolean>;
}

export class Heartbeat {
  heart_timer_handler: ReturnType<typeof setInterval> | null = null;
  heart_timer_interval = DEFAULT_HEARTBEAT_INTERVAL_MS;
  heartbeat_miss_count = 0;

  constructor(private readonly engine: HeartbeatEngine) {}

  get running(): boolean {
    return this.heart_timer_handler !== null;
  }

  set_heartbeat_interval(ms: number): void {
    if (ms === this.heart_timer_interval) return;
    this.heart_timer_interval = ms;
    if (this.running) {
      this.stop_heartbeat();
      this.start_heartbeat();
    }
  }

  start_heartbeat(): void {
    const e = this.engine;
    if (e.protocol_terminated || e.incomingSuspended || e.exclusive_transfer_pending || this.running) return;
    e.logger.info(`启动心跳定时器，间隔: ${this.heart_timer_interval}ms`);
    this.heart_timer_handler = setInterval(() => this.send_heartbeat(), this.heart_timer_interval);
  }

  stop_heartbeat(): void {
    if (!this.running) return;
    this.clearTimer();
    this.engine.logger.info('停止心跳定时器');
  }

  /** Stop without a log line and forget the misses, as a terminated engine does. */
  reset(): void {
    this.clearTimer();
    this.heartbeat_miss_count = 0;
  }

  private clearTimer(): void {
    if (this.heart_timer_handler !== null) clearInterval(this.heart_timer_handler);
    this.heart_timer_handler = null;
  }

  getProtocolConfigVersion(): number {
    return getProtocolMajorVersion(this.engine.protocolParam);
  }

  supportsDataPushHeartbeat(deviceType?: unknown): boolean {
    const type = toDeviceTypeNumber(deviceType);
    if (RTU_TYPES.includes(type) || type === DeviceType.SoundLightAlarm) return true;
    return type === DeviceType.Sos && this.getProtocolConfigVersion() >= DATA_PUSH_HEARTBEAT_MIN_PROTOCOL;
  }

  getHeartbeatCommand(deviceType?: unknown): Command | null {
    const type = toDeviceTypeNumber(deviceType);
    if (this.supportsDataPushHeartbeat(type)) return Command.DataPush;
    if (SENSOR_DATA_HEARTBEAT_TYPES.includes(type)) return Command.SensorData;
    if (!Object.prototype.hasOwnProperty.call(DeviceTypeMeta, type)) return null;
    return commandByName(DeviceTypeMeta[type].heartbeat_cmd);
  }

  send_heartbeat(): void {
    const e = this.engine;
    const q = e.queue;
    if (
      e.incomingSuspended ||
      e.exclusive_transfer_pending ||
      e.operationsPending ||
      e.protocol_terminated ||
      q.is_processing ||
      q.current_pending ||
      q.pending_queue.length > 0 ||
      e.deviceBusy
    ) {
      return;
    }
    const type = e.protocolParam.info?.dev_type as number | string | undefined;
    const cmd = this.getHeartbeatCommand(type);
    if (cmd === null) return;

    if (is_sensor_type(type) && !isDtuOrRtuType(type)) {
      this.queueRead(Command.BaseInfo, HEARTBEAT_BASE_INFO_DESCRIPTION, null);
    }
    const realtime = cmd === Command.SensorData ? getSensorRealtimeTimeoutMs(e.protocolParam.uart as never) : null;
    this.queueRead(cmd, HEARTBEAT_DESCRIPTION, realtime);
    void e.process_queue();
  }

  private queueRead(cmd: number, description: string, timeoutMs: number | null): void {
    const item = new CommandData({ instr: Command.WakeOrGetConfig, data: [cmd, 0], description });
    const buff = build_frame(item.instr, item.data);
    this.engine.queue.push_command({
      buff: Array.from(buff),
      sent_command: [Command.WakeOrGetConfig, cmd],
      description: [description],
      timeout_ms: timeoutMs ?? getCommonTimeoutMs({ buff, commands: [item] }, 'heartbeat', this.engine.link),
      max_retries: 0,
      is_heartbeat: true,
    });
  }

  isHeartbeatPending(request: PendingCommand | null | undefined): boolean {
    return !!request?.is_heartbeat;
  }

  resetHeartbeatMissCount(reason?: string): void {
    if (this.heartbeat_miss_count <= 0) return;
    this.heartbeat_miss_count = 0;
    if (reason) this.engine.logger.info(`心跳未回复计数已清零: ${reason}`);
  }

  handleHeartbeatMiss(): void {
    const e = this.engine;
    this.heartbeat_miss_count += 1;
    if (this.heartbeat_miss_count <= HEARTBEAT_ALLOWED_MISSES) {
      e.logger.warn(`心跳未收到回复 (${this.heartbeat_miss_count}/${HEARTBEAT_ALLOWED_MISSES})`);
      return;
    }
    const text = `连续超过 ${HEARTBEAT_ALLOWED_MISSES} 次心跳未收到回复，已停止协议`;
    e.logger.warn(text);
    e.notify?.warning(text, HEARTBEAT_STOP_TOAST_MS);
    e.terminate();
    // The session disconnects in its handler; let the engine finish stopping first.
    setTimeout(() => e.fatal_error_handler?.(text), 0);
  }

  /** Outcome of every finished request of the request queue. */
  onRequestSettled(request: PendingCommand, ok: boolean): void {
    if (ok) this.resetHeartbeatMissCount(request.is_heartbeat ? '心跳已收到回复' : '设备已恢复响应');
    else if (request.is_heartbeat) this.handleHeartbeatMiss();
  }

  handleLinkState(state: number): void {
    if (state !== TransportConnectionState.DISCONNECTED) return;
    const e = this.engine;
    let message = '当前设备未连接';
    const translated = e.translate?.('common.disconnect');
    if (translated && translated !== 'common.disconnect') message = translated;
    const now = Date.now();
    if (now - lastLinkDownToastAt > LINK_DOWN_TOAST_SPACING_MS) {
      lastLinkDownToastAt = now;
      e.notify?.warning(message, LINK_DOWN_TOAST_MS);
    }
    const link = e.transport.device_id;
    e.logger.warn(link ? `${message}: ${link}` : message);
    e.terminate();
  }

  async suspendHeartbeatForForegroundOp(timeoutMs = FOREGROUND_OP_IDLE_WAIT_MS): Promise<boolean> {
    const wasActive = this.running || this.engine.post_read_startup_active_version !== null;
    this.stop_heartbeat();
    if (!(await this.engine.queue.wait_for_idle(timeoutMs))) throw new Error('protocol queue busy');
    await delay(FOREGROUND_OP_DRAIN_MS);
    return wasActive;
  }
}
