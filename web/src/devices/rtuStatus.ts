// RTU slot profiles (which analog inputs, digital inputs and outputs a model
// has) and the status packet that an RTU reports in DataPush.
import { DeviceType, toDeviceTypeNumber } from './deviceTypes';
import { hexByte } from '../utils/bytes';

type TypeArg = number | string | null | undefined;

interface AnalogRange {
  readonly unit: 'uA' | 'mV';
  readonly min: number;
  readonly max: number;
}

export const AI_RANGE: AnalogRange = Object.freeze({ unit: 'uA', min: 4000, max: 20000 });
export const AV_RANGE: AnalogRange = Object.freeze({ unit: 'mV', min: 0, max: 10000 });

type RtuOutputKind = 'relay' | 'power12v';

export interface RtuSlotProfile {
  readonly analogSlots: readonly number[];
  readonly aiSlots: readonly number[];
  readonly avSlots: readonly number[];
  readonly inputSlots: readonly number[];
  readonly outputSlots: readonly number[];
  readonly outputKind: RtuOutputKind;
  readonly relayCount: number;
  readonly aiCount: number;
  readonly avCount: number;
  readonly diCount: number;
  readonly scriptCount: number;
}

interface RtuSlotProfileInit {
  analogSlots: readonly number[];
  inputSlots: readonly number[];
  outputSlots: readonly number[];
  outputKind?: RtuOutputKind;
  scriptCount: number;
}

export function buildRtuSlotProfile({
  analogSlots,
  inputSlots,
  outputSlots,
  outputKind = 'relay',
  scriptCount,
}: RtuSlotProfileInit): RtuSlotProfile {
  const analog = [...analogSlots].sort((a, b) => a - b);
  const aiSlots = analog.filter((s) => s < 2);
  const avSlots = analog.filter((s) => s >= 2);
  return Object.freeze({
    analogSlots: Object.freeze(analog),
    aiSlots: Object.freeze(aiSlots),
    avSlots: Object.freeze(avSlots),
    inputSlots: Object.freeze([...inputSlots]),
    outputSlots: Object.freeze([...outputSlots]),
    outputKind,
    relayCount: outputSlots.length,
    aiCount: aiSlots.length,
    avCount: avSlots.length,
    diCount: inputSlots.length,
    scriptCount,
  });
}

export const RTU_PROFILE_FULL = buildRtuSlotProfile({
  analogSlots: [0, 1, 2, 3],
  inputSlots: [0, 1, 2, 3],
  outputSlots: [0, 1, 2, 3],
  outputKind: 'relay',
  scriptCount: 5,
});

export const RTU_PROFILE_12V = buildRtuSlotProfile({
  analogSlots: [0, 2],
  inputSlots: [0, 1],
  outputSlots: [0, 1],
  outputKind: 'power12v',
  scriptCount: 5,
});

function typeNumber(type: TypeArg): number {
  const t = toDeviceTypeNumber(type);
  return Number.isFinite(t) ? t : DeviceType.Idle;
}

export function rtu_profile(type?: TypeArg): RtuSlotProfile {
  const t = typeNumber(type);
  return t === DeviceType.RtuHaq || t === DeviceType.RtuHaqPa ? RTU_PROFILE_12V : RTU_PROFILE_FULL;
}

export function getRtuAnalogCounts(type?: TypeArg): { ai: number; av: number } {
  const p = rtu_profile(type);
  return { ai: p.aiCount, av: p.avCount };
}

function isProfile(value: unknown): value is RtuSlotProfile {
  return typeof value === 'object' && value !== null && Array.isArray((value as RtuSlotProfile).analogSlots);
}

/** The analog slot of the index-th AI or AV; may be called as (kind, index) for the full profile. */
export function getRtuAnalogSlot(profileOrType: RtuSlotProfile | TypeArg, kind: string | number, index?: number): number {
  let profile: RtuSlotProfile;
  let k: string;
  let i: number;
  if (index === undefined && typeof profileOrType === 'string' && typeof kind === 'number' && !/^\s*\d/.test(profileOrType)) {
    profile = RTU_PROFILE_FULL;
    k = profileOrType;
    i = kind;
  } else {
    profile = isProfile(profileOrType) ? profileOrType : rtu_profile(profileOrType as TypeArg);
    k = String(kind);
    i = Number(index);
  }
  const slots = k === 'ai' ? profile.aiSlots : profile.avSlots;
  return Number.isInteger(i) && i >= 0 && i < slots.length ? slots[i] : -1;
}

export const isAiSlot = (slot: number): boolean => slot >= 0 && slot < RTU_PROFILE_FULL.aiCount;

export const getAnalogRange = (slot: number): AnalogRange => (isAiSlot(slot) ? AI_RANGE : AV_RANGE);

/** Nearest integer with halves upwards; non-finite input gives the fallback. */
function roundOr(value: unknown, fallback: number): number {
  const n = typeof value === 'number' ? value : value === null || value === '' ? Number.NaN : Number(value);
  return Number.isFinite(n) ? Math.floor(n + 0.5) : fallback;
}

const clampTo = (x: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, x));

export function normalizeAnalogLimits(slot: number, upper: unknown, lower: unknown): { upper_limit: number; lower_limit: number } {
  const r = getAnalogRange(slot);
  const upper_limit = clampTo(roundOr(upper, r.max), Math.min(r.min + 1, r.max), r.max);
  const highestLower = Math.max(r.min, upper_limit - 1);
  const lower_limit = clampTo(roundOr(lower, r.min), r.min, highestLower);
  return { upper_limit, lower_limit };
}

// ---- status packet ----

const RTU_PACKET_TYPE_HEARTBEAT = 0;
const RTU_PACKET_TYPE_EVENT = 1;
const RTU_PACKET_TYPE_HEARTBEAT_EVENT = 3;

/** Message key of a packet type, with the code to show for an unknown one. */
export function rtuPacketTypeKey(packetType: number): { key: string; code?: string } {
  switch (packetType) {
    case RTU_PACKET_TYPE_HEARTBEAT:
      return { key: 'desktop.rtu.packet.packet_types.heartbeat' };
    case RTU_PACKET_TYPE_EVENT:
      return { key: 'desktop.rtu.packet.packet_types.event' };
    case RTU_PACKET_TYPE_HEARTBEAT_EVENT:
      return { key: 'desktop.rtu.packet.packet_types.heartbeat_event' };
    default:
      return {
        key: 'desktop.rtu.packet.packet_types.unknown',
        code: `0x${hexByte(packetType)}`,
      };
  }
}

export const RTU_ANALOG_EVENT_BITS = Object.freeze({ highAlarm: 1, lowAlarm: 2, deltaAlarm: 4, recover: 8 });
export const RTU_EDGE_EVENT_BITS = Object.freeze({ positive: 1, negative: 2 });

export const RTU_EVENT_FLAG_KEYS = Object.freeze([
  'ai1',
  'ai2',
  'av1',
  'av2',
  'di1',
  'di2',
  'di3',
  'di4',
  'relay1',
  'relay2',
  'relay3',
  'relay4',
] as const);

export type RtuEventFlagKey = (typeof RTU_EVENT_FLAG_KEYS)[number];

const ANALOG_VALUE_KEYS = ['current1', 'current2', 'voltage1', 'voltage2'] as const;
const INPUT_VALUE_KEYS = ['di1', 'di2', 'di3', 'di4'] as const;
const OUTPUT_VALUE_KEYS = ['relay1', 'relay2', 'relay3', 'relay4'] as const;
const WIDE_VALUE_KEYS = new Set<string>(ANALOG_VALUE_KEYS);

export type RtuValueKey = (typeof ANALOG_VALUE_KEYS)[number] | (typeof INPUT_VALUE_KEYS)[number] | (typeof OUTPUT_VALUE_KEYS)[number];

interface RtuStatusLayout {
  length: number;
  offsets: {
    devType: number;
    packetType: number;
    innerVoltage: number;
    fields: Partial<Record<RtuValueKey, number>>;
    eventFlags: Partial<Record<RtuEventFlagKey, number>>;
  };
  visibleFieldKeys: RtuValueKey[];
  visibleEventFlagKeys: RtuEventFlagKey[];
}

export function buildRtuStatusLayout(type?: TypeArg): RtuStatusLayout {
  const profile = rtu_profile(type);
  const fields: Partial<Record<RtuValueKey, number>> = {};
  const eventFlags: Partial<Record<RtuEventFlagKey, number>> = {};
  const visibleFieldKeys: RtuValueKey[] = [];
  const visibleEventFlagKeys: RtuEventFlagKey[] = [];
  let p = 2;
  const place = (flagKey: RtuEventFlagKey, valueKey: RtuValueKey, width: number) => {
    eventFlags[flagKey] = p;
    p += 1;
    fields[valueKey] = p;
    p += width;
    visibleEventFlagKeys.push(flagKey);
    visibleFieldKeys.push(valueKey);
  };
  for (const s of profile.analogSlots) place(RTU_EVENT_FLAG_KEYS[s], ANALOG_VALUE_KEYS[s], 2);
  for (const s of profile.inputSlots) place(RTU_EVENT_FLAG_KEYS[4 + s], INPUT_VALUE_KEYS[s], 1);
  for (const s of profile.outputSlots) place(RTU_EVENT_FLAG_KEYS[8 + s], OUTPUT_VALUE_KEYS[s], 1);
  const innerVoltage = p;
  p += 2;
  return {
    length: p,
    offsets: { devType: 0, packetType: 1, innerVoltage, fields, eventFlags },
    visibleFieldKeys,
    visibleEventFlagKeys,
  };
}

export const rtu_status_packet_layout = buildRtuStatusLayout;

export interface RtuStatusPacket {
  devType: number;
  packetType: number;
  current1: number;
  current2: number;
  eventFlags: number[];
  voltage1: number;
  voltage2: number;
  di1: number;
  di2: number;
  di3: number;
  di4: number;
  relay1: number;
  relay2: number;
  relay3: number;
  relay4: number;
  innerVoltage: number;
}

function u16At(bytes: ArrayLike<number>, t: number): number {
  if (t + 1 >= bytes.length) return 0;
  return ((bytes[t] & 0xff) << 8) | (bytes[t + 1] & 0xff);
}

export function parse_rtu_status_packet(bytes: ArrayLike<number> | null | undefined): RtuStatusPacket | undefined {
  if (!bytes || bytes.length < 2) return undefined;
  const devType = bytes[0] & 0xff;
  const layout = buildRtuStatusLayout(devType);
  if (bytes.length < layout.length) return undefined;
  const packet: RtuStatusPacket = {
    devType,
    packetType: bytes[layout.offsets.packetType] & 0xff,
    current1: 0,
    current2: 0,
    eventFlags: new Array<number>(RTU_EVENT_FLAG_KEYS.length).fill(0),
    voltage1: 0,
    voltage2: 0,
    di1: 0,
    di2: 0,
    di3: 0,
    di4: 0,
    relay1: 0,
    relay2: 0,
    relay3: 0,
    relay4: 0,
    innerVoltage: u16At(bytes, layout.offsets.innerVoltage),
  };
  for (const key of layout.visibleFieldKeys) {
    const at = layout.offsets.fields[key] as number;
    packet[key] = WIDE_VALUE_KEYS.has(key) ? u16At(bytes, at) : bytes[at] & 0xff;
  }
  for (const key of layout.visibleEventFlagKeys) {
    packet.eventFlags[RTU_EVENT_FLAG_KEYS.indexOf(key)] = bytes[layout.offsets.eventFlags[key] as number] & 0xff;
  }
  return packet;
}
