// The latest RTU status packet, byte by byte with its meaning: what the packet
// preview of an RTU page shows.
import { is_rtu_type } from './capabilities';
import { hexOf, safeTranslate, type Translate } from './realtimeDisplay';
import {
  RTU_ANALOG_EVENT_BITS,
  RTU_EDGE_EVENT_BITS,
  RTU_EVENT_FLAG_KEYS,
  parse_rtu_status_packet,
  rtu_profile,
  rtu_status_packet_layout,
  rtuPacketTypeKey,
  type RtuEventFlagKey,
  type RtuStatusPacket,
  type RtuValueKey,
} from './rtuStatus';

interface PacketSegment {
  key: string;
  label: string;
  size: number;
  hex: string;
  value: string;
}

interface PacketView {
  segments: PacketSegment[];
  /** Sum of the segment sizes. */
  total: number;
}

const RTU_NAMES: Readonly<Record<number, string>> = {
  19: 'RTU HAQ',
  20: 'RTU HEK',
  21: 'RTU HIJ',
  22: 'RTU HUZ',
  25: 'RTU HAQ PA',
  26: 'RTU HUZ PA',
};

const P = 'desktop.rtu.packet.';

const PACKET_TYPE_FALLBACK: Readonly<Record<string, string>> = {
  heartbeat: 'Heartbeat',
  event: 'Event',
  heartbeat_event: 'Heartbeat + Event',
  unknown: 'Unknown {code}',
};

type FlagKind = 'analog' | 'input' | 'relay' | 'power12v';

const FLAG_TEXTS: Readonly<Record<FlagKind, readonly (readonly [number, string, string])[]>> = {
  analog: [
    [RTU_ANALOG_EVENT_BITS.highAlarm, `${P}flag_values.analog_high_alarm`, 'Above Upper Limit'],
    [RTU_ANALOG_EVENT_BITS.lowAlarm, `${P}flag_values.analog_low_alarm`, 'Below Lower Limit'],
    [RTU_ANALOG_EVENT_BITS.deltaAlarm, `${P}flag_values.analog_delta_alarm`, 'Delta Threshold Exceeded'],
    [RTU_ANALOG_EVENT_BITS.recover, `${P}flag_bits.recover`, 'Recovered'],
  ],
  input: [
    [RTU_EDGE_EVENT_BITS.positive, `${P}flag_bits.rising`, 'Rising Edge'],
    [RTU_EDGE_EVENT_BITS.negative, `${P}flag_bits.falling`, 'Falling Edge'],
  ],
  relay: [
    [RTU_EDGE_EVENT_BITS.positive, `${P}flag_values.relay_positive`, 'Closed'],
    [RTU_EDGE_EVENT_BITS.negative, `${P}flag_values.relay_negative`, 'Open'],
  ],
  power12v: [
    [RTU_EDGE_EVENT_BITS.positive, `${P}flag_values.output_positive`, 'Output On'],
    [RTU_EDGE_EVENT_BITS.negative, `${P}flag_values.output_negative`, 'No Output'],
  ],
};

/** The texts of the bits set in an event flag byte, "None" when none is. */
export function rtuEventFlagText(kind: FlagKind, flags: number, translate?: Translate): string {
  const byte = flags & 0xff;
  const parts = FLAG_TEXTS[kind].filter(([bit]) => (byte & bit) !== 0).map(([, key, fb]) => safeTranslate(translate, key, fb));
  return parts.length > 0 ? parts.join(' + ') : safeTranslate(translate, `${P}none`, 'None');
}

const VALUE_FALLBACK: Readonly<Record<string, string>> = {
  current1: 'AI1 Current',
  current2: 'AI2 Current',
  voltage1: 'AV1 Voltage',
  voltage2: 'AV2 Voltage',
};

const FLAG_NAME: Readonly<Record<RtuEventFlagKey, string>> = {
  ai1: 'AI1', ai2: 'AI2', av1: 'AV1', av2: 'AV2', di1: 'DI1', di2: 'DI2', di3: 'DI3', di4: 'DI4',
  relay1: 'Relay 1', relay2: 'Relay 2', relay3: 'Relay 3', relay4: 'Relay 4',
};

/** The packet that counts for the preview: one of an RTU type, as long as its layout. */
function countingRtuPacket(buffer: unknown): RtuStatusPacket | undefined {
  if (!Array.isArray(buffer)) return undefined;
  const packet = parse_rtu_status_packet(buffer as number[]);
  return packet && is_rtu_type(packet.devType) ? packet : undefined;
}

/** Segments of the live buffer, or none when it holds no complete RTU status packet. */
// The page's type would choose the layout of a packet without one; a counting packet always names its own.
export function buildRtuPacketView(_deviceType: unknown, liveBuffer: unknown, translate?: Translate): PacketView | undefined {
  const buffer = Array.isArray(liveBuffer) ? (liveBuffer as unknown[]).map((b) => Number(b) & 0xff) : [];
  const packet = countingRtuPacket(buffer);
  if (!packet) return undefined;
  const type = packet.devType;
  const layout = rtu_status_packet_layout(type);
  if (buffer.length < layout.length) return undefined;
  const profile = rtu_profile(type);
  const twelveVolt = profile.outputKind === 'power12v';
  const bytesHex = (at: number, size: number): string => hexOf(buffer.slice(at, at + size));
  const segments: PacketSegment[] = [];
  const push = (key: string, label: string, at: number, size: number, value: string): void => {
    segments.push({ key, label, size, hex: bytesHex(at, size), value });
  };

  push('devType', safeTranslate(translate, `${P}fields.devType`, 'Device Type'), 0, 1, RTU_NAMES[type] ?? 'RTU');
  const pt = rtuPacketTypeKey(packet.packetType);
  const ptName = pt.key.slice(pt.key.lastIndexOf('.') + 1);
  const ptParams = pt.code ? { code: pt.code } : undefined;
  push('packetType', safeTranslate(translate, `${P}fields.packetType`, 'Packet Type'), 1, 1, safeTranslate(translate, pt.key, PACKET_TYPE_FALLBACK[ptName], ptParams));

  const flagKindOf = (flagKey: RtuEventFlagKey): FlagKind =>
    flagKey.startsWith('a') ? 'analog' : flagKey.startsWith('di') ? 'input' : twelveVolt ? 'power12v' : 'relay';

  layout.visibleFieldKeys.forEach((valueKey: RtuValueKey, i) => {
    const flagKey = layout.visibleEventFlagKeys[i];
    const flagAt = layout.offsets.eventFlags[flagKey] as number;
    const valueAt = layout.offsets.fields[valueKey] as number;
    const kind = flagKindOf(flagKey);
    const id = Number(valueKey.slice(-1));
    const flags = packet.eventFlags[RTU_EVENT_FLAG_KEYS.indexOf(flagKey)];
    const eventLabel =
      kind === 'power12v'
        ? safeTranslate(translate, 'rtu_config.output12v.event', 'Output {id} Event', { id })
        : safeTranslate(translate, `${P}fields.${valueKey}Event`, `${FLAG_NAME[flagKey]} Event`);
    push(`${flagKey}Event`, eventLabel, flagAt, 1, rtuEventFlagText(kind, flags, translate));

    const raw = packet[valueKey];
    if (kind === 'analog') {
      const unit = valueKey.startsWith('current') ? ' mA' : ' V';
      push(valueKey, safeTranslate(translate, `${P}fields.${valueKey}`, VALUE_FALLBACK[valueKey]), valueAt, 2, `${(raw / 1000).toFixed(3)}${unit}`);
    } else if (kind === 'power12v') {
      const text = raw !== 0 ? safeTranslate(translate, `${P}binary.output_12v`, 'Output On') : safeTranslate(translate, `${P}binary.output_0v`, 'No Output');
      push(valueKey, safeTranslate(translate, 'rtu_config.output12v.channel', 'Output {id}', { id }), valueAt, 1, text);
    } else {
      const text = raw !== 0 ? safeTranslate(translate, `${P}binary.closed`, 'Closed') : safeTranslate(translate, `${P}binary.open`, 'Open');
      const fallback = kind === 'input' ? `DI${id}` : `Relay ${id}`;
      push(valueKey, safeTranslate(translate, `${P}fields.${valueKey}`, fallback), valueAt, 1, text);
    }
  });

  push('innerVoltage', safeTranslate(translate, `${P}fields.innerVoltage`, 'Supply Voltage'), layout.offsets.innerVoltage, 2, `${(packet.innerVoltage / 100).toFixed(2)} V`);
  return { segments, total: segments.reduce((sum, s) => sum + s.size, 0) };
}
