// Switching one output of an RTU, or one channel of the sound-and-light alarm,
// and confirming the state the device reports back.
import { is_rtu_type } from '../../devices/capabilities';
import { DeviceType } from '../../devices/deviceTypes';
import { rtu_profile } from '../../devices/rtuStatus';
import { Command } from '../../codec/commands';
import { build_frame } from '../frame';
import type { ReplyMatcher } from '../types';
import type { OperationHost } from './host';
import { get_last_save_error_message } from './replyErrors';

const OUTPUT_CONTROL_TIMEOUT_MS = 800;
const ALARM_CHANNELS = 6;
const RTU_ACTIONS = 6;

/** The engine as output control sees it. */
export interface OutputControlHost extends OperationHost {
  /** The state the device reported for the switched output; the receive path fills it in. */
  last_output_state: number | null;
}

function validOutput(type: number, channel: number, action: number): boolean {
  if (!Number.isInteger(channel) || !Number.isInteger(action)) return false;
  if (type === DeviceType.SoundLightAlarm) return channel >= 0 && channel < ALARM_CHANNELS && (action === 0 || action === 1);
  if (is_rtu_type(type)) return rtu_profile(type).outputSlots.includes(channel) && action >= 0 && action < RTU_ACTIONS;
  return false;
}

export function rtu_relay_control(host: OutputControlHost, channel: number, action: number): Promise<boolean> {
  return host.runProtocolOperation(async () => {
    const type = Number(host.protocol_param.info?.dev_type);
    if (!validOutput(type, channel, action)) throw new Error('Invalid output channel or action');
    const heartbeatWasActive = await host.heartbeat.suspendHeartbeatForForegroundOp();
    try {
      const matcher: ReplyMatcher = { kind: 'rtu-single-index', cmd: Command.RtuRelayCtrl, index: channel };
      host.queue.clear_pipeline();
      host.last_output_state = null;
      host.queue.push_command({
        buff: build_frame(Command.RtuRelayCtrl, [channel, action, 0, 0]),
        sent_command: [Command.RtuRelayCtrl],
        description: [`单通道输出控制 ${channel + 1}`],
        timeout_ms: OUTPUT_CONTROL_TIMEOUT_MS,
        max_retries: 0,
        reply_matcher: matcher,
      });
      const written = await host.queue.process_queue();
      const refusal = host.queue.last_reply_error;
      if (!written && refusal && refusal.command === Command.RtuRelayCtrl && refusal.code !== 0) {
        throw new Error(get_last_save_error_message(host) ?? 'Output control failed');
      }
      if (host.last_output_state === null) {
        host.queue.clear_pipeline();
        host.queue.push_command({
          buff: build_frame(Command.WakeOrGetConfig, [Command.RtuRelayCtrl, channel]),
          sent_command: [Command.RtuRelayCtrl],
          description: [`读取单通道输出状态 ${channel + 1}`],
          timeout_ms: OUTPUT_CONTROL_TIMEOUT_MS,
          max_retries: 2,
          reply_matcher: matcher,
        });
        const readBack = await host.queue.process_queue();
        if (!readBack || host.last_output_state === null) throw new Error('Output state read failed');
        // A toggle or pulse whose write went unanswered may or may not have run.
        if (!written && action > 1) throw new Error('Output execution result unknown');
      }
      if (action <= 1 && host.last_output_state !== action) throw new Error('Output state does not match requested state');
      return true;
    } finally {
      if (heartbeatWasActive) host.heartbeat.start_heartbeat();
    }
  });
}
