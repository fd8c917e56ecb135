// The protocol engine of one device session: speaks the configuration protocol over
// one DeviceTransport, keeps the device's parameter model, and runs whole device
// operations one at a time. Framework-free: no Vue, no DOM. This is the face
// callers use; the core is engineCore.ts, the model events engineEvents.ts.
import { ProtocolParam } from '../devices/model/protocolParam';
import { DEFAULT_HEARTBEAT_INTERVAL_MS } from './heartbeat';
import type { DtuRoundResult } from '../devices/dtuRound';
import type { ScriptLinkTestItem } from './handlers';
import {
  CHANNEL_SCAN_BUSY_MAX_RETRIES,
  CHANNEL_SCAN_BUSY_RETRY_DELAY_MS,
  channel_scan_query,
  channel_scan_start,
  channel_scan_stop,
  parseChannelScanReport,
  parseLorawanTxNotify,
  type ChannelScanRange,
  type ChannelScanReport,
  type LorawanTxNotify,
} from './operations/channelScan';
import { dtu_round_test, exchange_dtu_round, read_dtu_round_configuration } from './operations/dtuRound';
import {
  FACTORY_RESET_LABEL,
  lifecycle_statistics,
  RESTART_LABEL,
  send_reset_command,
  type LifecycleStats,
} from './operations/lifecycle';
import {
  buildPendingScriptLinkTestItems,
  LINK_TEST_BUSY_RETRY_DELAY_MS,
  LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS,
  LORAWAN_LINK_TEST_TIMEOUT_MS,
  SCRIPT_LINK_TEST_ATTEMPT_LIMIT,
  SCRIPT_LINK_TEST_GUARD_MS,
  SCRIPT_LINK_TEST_MIN_TIMEOUT_MS,
  SCRIPT_LINK_TEST_SEND_GAP_MS,
  finishScriptLinkTestTimeout,
  getScriptLinkTestSendHex,
  getScriptLinkTestTimeoutMs,
  isScriptLinkTestFinished,
  reset_link_test,
  run_lorawan_link_test,
  run_script_link_test,
  updateLorawanLinkTest,
  updateScriptLinkTest,
} from './operations/linkTestRuns';
import { rtu_relay_control } from './operations/outputControl';
import {
  read_data,
  read_identity,
  refresh_realtime_data_once,
  run_post_read_startup_sequence,
  wake_up,
  type PostReadStartupResult,
  type ReadSequenceHost,
} from './operations/readSequence';
import { PT_STATE_BUSY } from './operations/replyErrors';
import {
  build_save_command_data,
  build_save_data_commands,
  get_last_save_error_message,
  save_data,
  type ConfigChange,
  type SaveOutcome,
} from './operations/saveSequence';
import { calibrate_sensor, type SensorCalibrationHost } from './operations/sensorCalibration';
import type { OutputControlHost } from './operations/outputControl';
import type { LifecycleHost } from './operations/lifecycle';
import type { DeviceReportListeners } from './operations/channelScan';
import { CommandData } from './types';
import { EngineCore } from './engineCore';

export type { SaveOutcome };
export { consoleProtocolLogger, PROTOCOL_QUEUE_BUSY, PROTOCOL_TERMINATED, type ProgressCallback } from './engineCore';

// The operations own these; the engine's names stay for older callers.
export {
  CHANNEL_SCAN_BUSY_MAX_RETRIES,
  CHANNEL_SCAN_BUSY_RETRY_DELAY_MS,
  LINK_TEST_BUSY_RETRY_DELAY_MS,
  LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS,
  LORAWAN_LINK_TEST_TIMEOUT_MS,
  PT_STATE_BUSY,
  SCRIPT_LINK_TEST_ATTEMPT_LIMIT,
  SCRIPT_LINK_TEST_GUARD_MS,
  SCRIPT_LINK_TEST_MIN_TIMEOUT_MS,
  SCRIPT_LINK_TEST_SEND_GAP_MS,
};

/** Every host the device operations ask for; the engine is all of them. */
export type DeviceOperationsHost = ReadSequenceHost &
  SensorCalibrationHost &
  OutputControlHost &
  LifecycleHost &
  DeviceReportListeners;

/** The engine of one device session: its core, and every device operation by the names callers use. */
export class ProtocolManager extends EngineCore implements DeviceOperationsHost {
  /** How the last save ended: what the device acknowledged and what stays to be written. */
  last_save_outcome: SaveOutcome | null = null;

  // ---- device operations ----

  wake_up(): Promise<boolean> {
    return wake_up(this);
  }

  read_identity(): Promise<boolean> {
    return read_identity(this);
  }

  read_data(): Promise<boolean> {
    return read_data(this);
  }

  refresh_realtime_data_once(startup_step = false): Promise<boolean> {
    return refresh_realtime_data_once(this, startup_step);
  }

  run_post_read_startup_sequence(): Promise<PostReadStartupResult> {
    return run_post_read_startup_sequence(this);
  }

  build_save_command_data(changes: readonly ConfigChange[], config: ProtocolParam | null | undefined): CommandData[] {
    return build_save_command_data(this, changes, config);
  }

  save_data(changes: readonly ConfigChange[], config: ProtocolParam): Promise<boolean> {
    return save_data(this, changes, config);
  }

  build_save_data_commands(changes: readonly ConfigChange[], config: ProtocolParam | null | undefined): string[] {
    return build_save_data_commands(this, changes, config);
  }

  get_last_save_error_message(): string | null {
    return get_last_save_error_message(this);
  }

  lorawan_link_test(attempts = 1): Promise<boolean> {
    return run_lorawan_link_test(this, attempts);
  }

  script_link_test(): Promise<boolean> {
    return run_script_link_test(this);
  }

  reset_link_test(): void {
    reset_link_test(this);
  }

  updateLorawanLinkTest(partial: Parameters<typeof updateLorawanLinkTest>[1]): void {
    updateLorawanLinkTest(this, partial);
  }

  updateScriptLinkTest(partial: Parameters<typeof updateScriptLinkTest>[1]): void {
    updateScriptLinkTest(this, partial);
  }

  getScriptLinkTestTimeoutMs(): number {
    return getScriptLinkTestTimeoutMs(this.protocol_param);
  }

  getScriptLinkTestSendHex(slot: number): string {
    return getScriptLinkTestSendHex(this.protocol_param, slot);
  }

  buildPendingScriptLinkTestItems(): ScriptLinkTestItem[] {
    return buildPendingScriptLinkTestItems(this.protocol_param);
  }

  finishScriptLinkTestTimeout(reason = 'no_response', force = false): void {
    finishScriptLinkTestTimeout(this, reason, force);
  }

  isScriptLinkTestFinished(): boolean {
    return isScriptLinkTestFinished(this);
  }

  channel_scan_start(range?: Partial<ChannelScanRange>): Promise<boolean> {
    return channel_scan_start(this, range);
  }

  channel_scan_stop(): Promise<boolean> {
    return channel_scan_stop(this);
  }

  channel_scan_query(): Promise<boolean> {
    return channel_scan_query(this);
  }

  on_channel_scan_report(listener: (report: ChannelScanReport) => void): () => void {
    this.channel_scan_listeners.add(listener);
    return () => this.channel_scan_listeners.delete(listener);
  }

  on_lorawan_tx_notify(listener: (notice: LorawanTxNotify) => void): () => void {
    this.lorawan_tx_notify_listeners.add(listener);
    return () => this.lorawan_tx_notify_listeners.delete(listener);
  }

  parseChannelScanReport(bytes: ArrayLike<number>): ChannelScanReport | null {
    return parseChannelScanReport(bytes);
  }

  parseLorawanTxNotify(bytes: ArrayLike<number>): LorawanTxNotify | null {
    return parseLorawanTxNotify(bytes);
  }

  lifecycle_statistics(clear = false): Promise<LifecycleStats | null> {
    return lifecycle_statistics(this, clear);
  }

  restart(): Promise<boolean> {
    return send_reset_command(this, 0, RESTART_LABEL);
  }

  reset(): Promise<boolean> {
    return send_reset_command(this, 1, FACTORY_RESET_LABEL);
  }

  calibrate_sensor(operation: number, value: number): Promise<boolean> {
    return calibrate_sensor(this, operation, value);
  }

  rtu_relay_control(channel: number, action: number): Promise<boolean> {
    return rtu_relay_control(this, channel, action);
  }

  exchange_dtu_round(instruction: number, data: number[], write = false): Promise<number[] | null> {
    return exchange_dtu_round(this, instruction, data, write);
  }

  read_dtu_round_configuration(progress?: (fraction: number) => void): Promise<boolean> {
    return read_dtu_round_configuration(this, progress);
  }

  dtu_round_test(mode = 0): Promise<DtuRoundResult> {
    return dtu_round_test(this, mode);
  }
}

export { DEFAULT_HEARTBEAT_INTERVAL_MS };
