// Status payload of the sound-and-light alarm and its output-state report (B5).
import { DeviceType } from '../../devices/deviceTypes';
import { Command } from '../../codec/commands';
import type { InstructionHandler } from './context';
import { makeHandler } from './configHandlers';

export const sound_light_alarm_channels = Object.freeze(['white', 'blue', 'green', 'yellow', 'red', 'buzzer'] as const);
type SoundLightAlarmChannel = (typeof sound_light_alarm_channels)[number];

interface AlarmChannelState {
  source: number;
  actual: number;
}

interface SoundLightAlarmStatus {
  alarm: number;
  battery: number;
  channels: Record<SoundLightAlarmChannel, AlarmChannelState>;
}

interface ParsedSoundLightAlarm {
  payload: number[];
  status: SoundLightAlarmStatus;
}

const STATUS_LENGTH = 15;

export function parse_sound_light_alarm_status(bytes: readonly number[]): ParsedSoundLightAlarm | undefined {
  const payload =
    bytes[0] === STATUS_LENGTH && bytes.length >= STATUS_LENGTH + 1 ? bytes.slice(1, 1 + STATUS_LENGTH) : bytes.slice();
  if (payload.length !== STATUS_LENGTH || payload[0] !== DeviceType.SoundLightAlarm) return undefined;
  const alarm = payload[1];
  const battery = payload[14];
  if ((alarm !== 0 && alarm !== 1) || !Number.isInteger(battery) || battery < 0 || battery > 255) return undefined;
  const channels = {} as Record<SoundLightAlarmChannel, AlarmChannelState>;
  for (let i = 0; i < sound_light_alarm_channels.length; i += 1) {
    const source = payload[2 + 2 * i];
    const actual = payload[3 + 2 * i];
    if (source < 0 || source > 2 || (actual !== 0 && actual !== 1)) return undefined;
    channels[sound_light_alarm_channels[i]] = { source, actual };
  }
  return { payload, status: { alarm, battery, channels } };
}

type SensorLike = { data?: unknown; [key: string]: unknown };

export function apply_sound_light_alarm_status(sensor: SensorLike, status: SoundLightAlarmStatus): void {
  sensor.data = sound_light_alarm_channels.map((name) => ({
    source: status.channels[name].source,
    value: status.channels[name].actual,
  }));
  for (const name of sound_light_alarm_channels) {
    const { source, actual } = status.channels[name];
    sensor[name] = { source, actual, value: actual };
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** B5 reports only change the model on the alarm; RTU output states are captured by the reply matching. */
const rtuRelayCtrlHandler: InstructionHandler = makeHandler((ctx, d) => {
  if (d.length !== 4 || (d[2] !== 0 && d[2] !== 1)) return;
  if (ctx.protocol_param.info.dev_type !== DeviceType.SoundLightAlarm) return;
  const name = sound_light_alarm_channels[d[0]];
  if (!name) return;
  const state = d[2];
  ctx.update_protocol_param((p) => {
    const sensor = p.sensor as SensorLike;
    const previous = sensor[name];
    sensor[name] = { ...(isRecord(previous) ? previous : {}), actual: state, value: state };
    if (!Array.isArray(sensor.data)) sensor.data = [];
    const list = sensor.data as unknown[];
    while (list.length <= d[0]) list.push({});
    const entry = list[d[0]];
    list[d[0]] = { ...(isRecord(entry) ? entry : {}), value: state };
  });
}, null);

export const alarmHandlers: ReadonlyMap<number, InstructionHandler> = new Map([[Command.RtuRelayCtrl, rtuRelayCtrlHandler]]);
