// The emulated device's parameter store: the value bytes of every instruction it
// knows, per index, as the device would put them on the wire.
import { Code, REPLY_UNSUPPORTED } from './codes';

export type Bytes = number[];

export { REPLY_UNSUPPORTED };

/**
 * Uplink channels per region code: a region write brings the channel range inside
 * the new region's plan. Codes missing here (18, 34 and unknown ones) leave it alone.
 */
const UPLINK_CHANNELS: Readonly<Record<number, number>> = Object.freeze({
  0: 2, 16: 2, 32: 2, 48: 2, 1: 64, 2: 96, 3: 3, 4: 3, 5: 3, 6: 3, 7: 3, 8: 64, 9: 8,
});

export function f32(value: number): Bytes {
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, value);
  return [view.getUint8(0), view.getUint8(1), view.getUint8(2), view.getUint8(3)];
}

export function u16(value: number): Bytes {
  return [(value >> 8) & 0xff, value & 0xff];
}

export function u24(value: number): Bytes {
  return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
}

export function u32(value: number): Bytes {
  return [(value >>> 24) & 0xff, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
}

export interface DeviceProfile {
  /** Device-type byte. */
  devType: number;
  name: string;
  /** Values by instruction, then by index. */
  values: Record<number, Record<number, Bytes>>;
  /** Instructions answered with one frame per measured quantity. */
  perQuantity: number[];
  /** Script slots of a DTU or RTU, slot 0 being the heartbeat; none on other devices. */
  scriptSlots?: number;
  /** The device runs DTU collection plans (protocol 7 and later). */
  dtuRound?: boolean;
}

const LORAWAN_IDENTITY: Record<number, Record<number, Bytes>> = {
  [Code.DevAddress]: { 0: [0x26, 0x01, 0x1f, 0x3a] },
  [Code.DevEui]: { 0: [0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0a, 0x0b] },
  [Code.AppEui]: { 0: [0x70, 0xb3, 0xd5, 0x7e, 0xd0, 0x00, 0x00, 0x01] },
  [Code.AppKey]: { 0: Array.from({ length: 16 }, (_, i) => 0x10 + i) },
  [Code.AppsKey]: { 0: Array.from({ length: 16 }, (_, i) => 0x20 + i) },
  [Code.NwsKey]: { 0: Array.from({ length: 16 }, (_, i) => 0x30 + i) },
  [Code.JoinNet]: { 0: [1] },
  [Code.Class]: { 0: [0] },
  [Code.Ack]: { 0: [1] },
  [Code.Adr]: { 0: [0] },
  [Code.Placeholder]: { 0: [0] },
  [Code.Channel]: { 0: [0, 7] },
  [Code.Sf]: { 0: [12] },
  [Code.SendPower]: { 0: [16] },
  [Code.JoinAgainCount]: { 0: [3] },
  [Code.NbTrials]: { 0: [1] },
  [Code.Rx2FrequencySf]: { 0: [0, 12] },
  [Code.Region]: { 0: [5] },
  [Code.Window]: { 0: [...u24(1000), ...u24(500), ...u24(2000), ...u24(500)] },
  [Code.TimeoutOrder]: { 0: [...u16(60), ...u16(3600), ...new Array<number>(28).fill(0)] },
  [Code.Debug]: { 0: [0xf0] },
  [Code.MulticastEnable]: { 0: [0] },
  [Code.MulticastCfg]: { 0: [0, 12, 1, 0x01, 0x02, 0x03, 0x04, ...new Array<number>(32).fill(0x11)] },
  [Code.MulticastTxSchedule]: { 0: [0, 0, 0x03, 0xe8] },
  // Extension switches of the LoRaWAN stack; ExtendFreq and RxContiunous are left out:
  // firmware without them refuses the read, which a full read must survive.
  [Code.SleepEnable]: { 0: [1] },
  [Code.Fast]: { 0: [0] },
  [Code.HotLoad]: { 0: [0] },
  [Code.SimpleFcnt]: { 0: [0] },
  [Code.ChannelActivity]: { 0: [0] },
  [Code.FcntUpHold]: { 0: [0] },
  [Code.DeviceModel]: { 0: Array.from('K-VAK-01', (c) => c.charCodeAt(0)) },
};

function sensorProfile(devType: number, name: string, quantities: number[]): DeviceProfile {
  const perQuantity = (make: (value: number, i: number) => Bytes) =>
    Object.fromEntries(quantities.map((value, i) => [i, make(value, i)]));
  return {
    devType,
    name,
    perQuantity: [Code.UpDown, Code.Liner, Code.Bias, Code.SensorData],
    values: {
      ...LORAWAN_IDENTITY,
      [Code.DevType]: { 0: [devType] },
      // Short identity record: type, protocol 7, software 2.1, region EU868, battery 3.
      [Code.BaseInfo]: { 0: [devType, 7, 2, 1, 5, 3] },
      [Code.Period]: { 0: [devType, ...u24(600), ...u24(60)] },
      [Code.CollectionLatency]: { 0: [...u16(1000)] },
      [Code.PowerWaitTime]: { 0: [...u16(500)] },
      [Code.UpDown]: perQuantity((v) => [devType, ...f32(v + 20), ...f32(v - 20)]),
      [Code.Liner]: perQuantity(() => [devType, ...f32(1), ...f32(0)]),
      [Code.Bias]: perQuantity(() => [devType, ...f32(0.5)]),
      [Code.SensorData]: perQuantity((v) => [devType, ...f32(v)]),
      [Code.Bluetooth]: { 0: [5, ...Array.from('K-VAK', (c) => c.charCodeAt(0)), ...new Array(11).fill(0), ...u16(1000), 0] },
    },
  };
}

function dtuProfile(devType: number, name: string, slots: number): DeviceProfile {
  const scripts: Record<number, Bytes> = {};
  const switches: Record<number, Bytes> = {};
  const periods: Record<number, Bytes> = {};
  const ports: Record<number, Bytes> = {};
  for (let slot = 0; slot < slots; slot++) {
    scripts[slot] = slot === 1 ? [6, slot, 0x41, 0x54, 0x0d, 0x0a, 0x00] : [1, slot];
    switches[slot] = [slot, slot === 1 ? 1 : 0];
    periods[slot] = [slot, ...u24(60)];
    ports[slot] = [slot, slot === 0 ? 2 : 0];
  }
  // Long identity record: versions 1.0.4 / 3.2.1 / 7.0.0, battery 3, region EU868.
  const baseInfo = [devType, 1, 0, 4, 3, 2, 1, 7, 0, 0, 3, 5, ...new Array<number>(15).fill(0)];
  const serialPorts = devType === 23 || devType === 24 ? [0] : [0, 1];
  const uart = (value: (port: number) => number) =>
    Object.fromEntries(serialPorts.map((port) => [port, [port, value(port)]])) as Record<number, Bytes>;
  return {
    devType,
    name,
    perQuantity: [],
    scriptSlots: slots,
    values: {
      ...LORAWAN_IDENTITY,
      [Code.DevType]: { 0: [devType] },
      [Code.BaseInfo]: { 0: baseInfo },
      [Code.ItermScript]: scripts,
      [Code.ItermSwitch]: switches,
      [Code.ItermPeriod]: periods,
      [Code.ItermPort]: ports,
      // Heartbeat record: period 60 s (3 bytes), temperature 250, battery 3600 mV, open-slot
      // mask (filled in from the switches when read), script execution state.
      [Code.ItermHeart]: { 0: [...u24(60), ...u16(250), ...u16(3600), ...u32(0), ...u32(0)] },
      [Code.Baud]: uart((port) => (port === 0 ? 11 : 4)),
      [Code.DataBit]: uart(() => 1),
      [Code.StopBit]: uart(() => 0),
      [Code.ParityBit]: uart(() => 0),
      [Code.CollectionLatency]: { 0: [...u16(100)] },
      [Code.PowerWaitTime]: { 0: [...u16(0)] },
      [Code.TransparentEnable]: { 0: [1] },
    },
  };
}

/** A DTU of protocol 7 (the short identity record) that runs collection plans. */
function dtuRoundProfile(): DeviceProfile {
  const profile = dtuProfile(16, 'dtu_round', 17);
  profile.values[Code.BaseInfo] = { 0: [16, 7, 3, 2, 5, 3] };
  profile.dtuRound = true;
  return profile;
}

function rtuProfile(devType: number, name: string): DeviceProfile {
  const status = [
    devType, 0x00, 0x00, 0x0f, 0xa0, 0x00, 0x4e, 0x20, 0x00, 0x13, 0x88, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xb0,
  ];
  const relays: Record<number, Bytes> = {};
  const analogs: Record<number, Bytes> = {};
  const inputs: Record<number, Bytes> = {};
  const linkage: Record<number, Bytes> = {};
  const scripts: Record<number, Bytes> = {};
  const switches: Record<number, Bytes> = {};
  const periods: Record<number, Bytes> = {};
  const ports: Record<number, Bytes> = {};
  const events: Record<number, Bytes> = {};
  const slots = 5;
  for (let slot = 0; slot < slots; slot++) {
    scripts[slot] = [1, slot];
    switches[slot] = [slot, 0];
    periods[slot] = [slot, ...u24(60)];
    ports[slot] = [slot, slot === 0 ? 2 : 0];
    events[slot] = [slot, 0, 0, 0, 1];
  }
  for (let i = 0; i < 4; i++) {
    relays[i] = [i, 1, 1, 0, ...u16(500), 0, 0, ...u24(60), 0, 3];
    // Index, enabled, monitor mode, 0, upper and lower limit, delta threshold (4 bytes
    // each), hysteresis: current inputs (µA) on 0 and 1, voltage inputs (mV) on 2 and 3.
    analogs[i] = i < 2
      ? [i, 1, 0, 0, ...u32(20000), ...u32(4000), ...u32(1000), ...u16(50)]
      : [i, 1, 0, 0, ...u32(10000), ...u32(0), ...u32(500), ...u16(50)];
    inputs[i] = [i, 1, 1, 3];
  }
  for (let index = 0; index < 16; index++) linkage[index] = [index >> 2, index & 3, 0, 0, 0, 0];
  return {
    devType,
    name,
    perQuantity: [],
    scriptSlots: slots,
    values: {
      ...LORAWAN_IDENTITY,
      [Code.DevType]: { 0: [devType] },
      [Code.BaseInfo]: { 0: [devType, 7, 2, 1, 5, 3] },
      [Code.DataPush]: { 0: status },
      [Code.RtuBase]: { 0: [...u24(60), 0, 0, 0, 0, 0] },
      [Code.RtuRelayGeneral]: relays,
      [Code.RtuRelayLinkage]: linkage,
      [Code.RtuAnalog]: analogs,
      [Code.RtuInput]: inputs,
      [Code.RtuRelayCtrl]: { 0: [0, 0, 0, 0], 1: [1, 0, 0, 0], 2: [2, 0, 0, 0], 3: [3, 0, 0, 0] },
      [Code.ItermScript]: scripts,
      [Code.ItermSwitch]: switches,
      [Code.ItermPeriod]: periods,
      [Code.ItermPort]: ports,
      [Code.ItermRemoteInoutput]: events,
      [Code.Baud]: { 0: [0, 4], 1: [1, 4] },
      [Code.DataBit]: { 0: [0, 1], 1: [1, 1] },
      [Code.StopBit]: { 0: [0, 0], 1: [1, 0] },
      [Code.ParityBit]: { 0: [0, 0], 1: [1, 0] },
      [Code.CollectionLatency]: { 0: [...u16(100)] },
      [Code.PowerWaitTime]: { 0: [...u16(200)] },
      [Code.TransparentEnable]: { 0: [1] },
    },
  };
}

/** The sound-and-light alarm: six output channels switched like RTU outputs. */
function alarmProfile(): DeviceProfile {
  return {
    devType: 54,
    name: 'sound_light_alarm',
    perQuantity: [],
    values: {
      ...LORAWAN_IDENTITY,
      [Code.DevType]: { 0: [54] },
      [Code.BaseInfo]: { 0: [54, 7, 2, 1, 5, 3] },
      [Code.Period]: { 0: [54, ...u24(300), ...u24(0)] },
      [Code.RtuRelayCtrl]: Object.fromEntries([0, 1, 2, 3, 4, 5].map((ch) => [ch, [ch, 0, 0, 0]])),
      // Status payload: type, alarm flag, (source, state) for white..buzzer, battery.
      [Code.DataPush]: { 0: [54, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 180] },
    },
  };
}

/** A smoke detector: battery powered, it reports its alarm state in a status payload. */
function smokeProfile(): DeviceProfile {
  return {
    devType: 10,
    name: 'smoke',
    perQuantity: [],
    values: {
      ...LORAWAN_IDENTITY,
      [Code.DevType]: { 0: [10] },
      [Code.BaseInfo]: { 0: [10, 7, 2, 1, 5, 4] },
      [Code.DataPush]: { 0: [10, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0] },
    },
  };
}

/** Profiles by device-type byte; the first tests and the CLI pick one of these. */
export const DEVICE_PROFILES: Readonly<Record<number, () => DeviceProfile>> = Object.freeze({
  0: () => ({
    devType: 0,
    name: 'idle',
    perQuantity: [],
    values: { [Code.DevType]: { 0: [0] }, [Code.BaseInfo]: { 0: [0, 7, 2, 1, 5, 3] } },
  }),
  1: () => sensorProfile(1, 'sht3x', [25, 60]),
  4: () => sensorProfile(4, 'ds18b20', [21.5]),
  12: () => {
    const profile = sensorProfile(12, 'water_leak', [0]);
    profile.values[Code.DeviceConfig] = { 0: [0, 0x7f, ...new Array<number>(28).fill(0)] };
    return profile;
  },
  49: () => sensorProfile(49, 'residual_chlorine', [22.5, 7.1, 0.3, 0.5]),
  54: alarmProfile,
  10: smokeProfile,
  24: () => dtuProfile(24, 'dtu_nud', 9),
  16: () => dtuProfile(16, 'dtu', 17),
  23: () => dtuProfile(23, 'dtu_noj', 9),
  19: () => rtuProfile(19, 'rtu_haq'),
  20: () => rtuProfile(20, 'rtu_hek'),
});

/** Variants of a device type, chosen by name only. */
export const PROFILE_VARIANTS: Readonly<Record<string, () => DeviceProfile>> = Object.freeze({
  dtu_round: dtuRoundProfile,
});

export function profileFor(devType: number | string): DeviceProfile {
  if (typeof devType === 'string' && PROFILE_VARIANTS[devType.toLowerCase()]) return PROFILE_VARIANTS[devType.toLowerCase()]();
  const key = typeof devType === 'string' ? resolveProfileName(devType) : devType;
  const make = DEVICE_PROFILES[key];
  if (!make) throw new Error(`no emulated profile for device type ${devType}`);
  return make();
}

function resolveProfileName(text: string): number {
  const numeric = Number(text);
  if (text.trim() !== '' && Number.isInteger(numeric)) return numeric;
  for (const [code, make] of Object.entries(DEVICE_PROFILES)) {
    if (make().name === text.toLowerCase()) return Number(code);
  }
  return Number.NaN;
}

/** Where the index of an indexed write sits in its value bytes. */
function writeIndex(code: number, value: Bytes): number {
  switch (code) {
    case Code.ItermScript:
      return value[1] ?? 0;
    case Code.RtuRelayLinkage:
      return ((value[0] ?? 0) << 2) | ((value[1] ?? 0) & 3);
    case Code.ItermSwitch:
    case Code.ItermPeriod:
    case Code.ItermPort:
    case Code.ItermRemoteInoutput:
    case Code.Baud:
    case Code.DataBit:
    case Code.StopBit:
    case Code.ParityBit:
    case Code.RtuRelayGeneral:
    case Code.RtuAnalog:
    case Code.RtuInput:
    case Code.RtuRelayCtrl:
      return value[0] ?? 0;
    default:
      return 0;
  }
}

export class DeviceModel {
  readonly profile: DeviceProfile;
  private readonly values = new Map<number, Map<number, Bytes>>();

  constructor(profile: DeviceProfile) {
    this.profile = profile;
    for (const [code, byIndex] of Object.entries(profile.values)) {
      const map = new Map<number, Bytes>();
      for (const [index, bytes] of Object.entries(byIndex)) map.set(Number(index), [...bytes]);
      this.values.set(Number(code), map);
    }
  }

  get devType(): number {
    return this.profile.devType;
  }

  knows(code: number): boolean {
    return this.values.has(code);
  }

  /** The data of every frame a read of (code, index) is answered with; null when unsupported. */
  read(code: number, index: number): Bytes[] | null {
    const byIndex = this.values.get(code);
    if (!byIndex) return null;
    if (this.profile.perQuantity.includes(code)) {
      return [...byIndex.keys()].sort((a, b) => a - b).map((i) => [...byIndex.get(i)!]);
    }
    const value = byIndex.get(index) ?? byIndex.get(0);
    return value ? [[...value]] : null;
  }

  /**
   * Stores a written value; false when the device does not know the instruction.
   * Per-quantity values carry no index of their own: `index` says which quantity.
   */
  write(code: number, value: Bytes, index?: number): boolean {
    const byIndex = this.values.get(code);
    if (!byIndex) return false;
    byIndex.set(index ?? writeIndex(code, value), [...value]);
    if (code === Code.Region) this.applyRegion(value[0] ?? 0);
    return true;
  }

  /** A new region brings its own channel range, as the device firmware does. */
  private applyRegion(region: number): void {
    const channels = UPLINK_CHANNELS[region] ?? 0;
    if (channels > 0 && this.values.has(Code.Channel)) this.set(Code.Channel, 0, [0, Math.min(7, channels - 1)]);
  }

  set(code: number, index: number, value: Bytes): void {
    let byIndex = this.values.get(code);
    if (!byIndex) {
      byIndex = new Map();
      this.values.set(code, byIndex);
    }
    byIndex.set(index, [...value]);
  }

  get(code: number, index = 0): Bytes | undefined {
    const value = this.values.get(code)?.get(index);
    return value ? [...value] : undefined;
  }
}

/**
 * Puts into a device the values that devices in the field report although they
 * fit none of the configuration page's choices or ranges: class mode 2,
 * transmit power 17 dBm, period 0 on the script slots from 2 up (unused slots),
 * and calibration coefficients that need more than two decimals (k 1.0625,
 * b -0.375). Tests choose it; no profile starts this way.
 */
export function reportFieldValues(model: DeviceModel): void {
  if (model.knows(Code.Class)) model.set(Code.Class, 0, [2]);
  if (model.knows(Code.SendPower)) model.set(Code.SendPower, 0, [17]);
  if (model.knows(Code.ItermPeriod)) {
    for (let slot = 2; slot < (model.profile.scriptSlots ?? 0); slot++) model.set(Code.ItermPeriod, slot, [slot, 0, 0, 0]);
  }
  if (model.profile.perQuantity.includes(Code.Liner)) {
    const quantities = model.read(Code.Liner, 0)?.length ?? 0;
    for (let q = 0; q < quantities; q++) model.set(Code.Liner, q, [model.devType, ...f32(1.0625), ...f32(-0.375)]);
  }
}
