// The instruction codes the emulated device understands and the value length of
// each, written out here on purpose: the emulator is a second implementation of
// the device, so a wrong code or length in the engine's own tables shows up as a
// disagreement instead of hiding on both ends of the link.

/** One-byte instruction codes, by the member names of the command catalogue. */
export const Code = Object.freeze({
  AnyOrder: 0x00,
  Reply: 0x01,
  WakeOrGetConfig: 0x02,
  DevType: 0x03,
  Reset: 0x04,
  Debug: 0x05,
  Test: 0x06,
  BaseInfo: 0x07,
  FirstPkg: 0x08,
  DevAddress: 0x10,
  DevEui: 0x11,
  AppEui: 0x12,
  AppKey: 0x13,
  AppsKey: 0x14,
  NwsKey: 0x15,
  JoinNet: 0x16,
  Class: 0x17,
  Ack: 0x18,
  Adr: 0x19,
  Placeholder: 0x1a,
  Channel: 0x1b,
  Sf: 0x1c,
  SendPower: 0x1d,
  JoinAgainCount: 0x1e,
  NbTrials: 0x1f,
  Rx2FrequencySf: 0x21,
  ItermScript: 0x30,
  ItermSwitch: 0x31,
  ItermPeriod: 0x32,
  ItermPort: 0x33,
  ItermHeart: 0x34,
  ItermRemoteInoutput: 0x35,
  ItermRemoteTask: 0x36,
  ItermRemoteCode: 0x37,
  DtuRoundCapabilities: 0x38,
  DtuRoundControl: 0x39,
  DtuRoundTask: 0x3a,
  DtuRoundField: 0x3b,
  DtuRoundStatus: 0x3c,
  DtuRoundResult: 0x3d,
  Baud: 0x40,
  DataBit: 0x41,
  StopBit: 0x42,
  ParityBit: 0x43,
  CollectionLatency: 0x44,
  PowerWaitTime: 0x45,
  TransparentEnable: 0x46,
  Bluetooth: 0x4a,
  Period: 0x50,
  UpDown: 0x51,
  Liner: 0x52,
  Bias: 0x53,
  SensorData: 0x54,
  SensorCalibration: 0x55,
  DataPush: 0x56,
  MulticastEnable: 0x60,
  MulticastCfg: 0x61,
  MulticastTxSchedule: 0x62,
  SleepEnable: 0x71,
  Fast: 0x75,
  HotLoad: 0x76,
  SimpleFcnt: 0x77,
  Window: 0x78,
  RxContiunous: 0x79,
  Region: 0x80,
  ChannelActivity: 0x81,
  FcntUpHold: 0x82,
  ExtendFreq: 0x83,
  TimeoutOrder: 0x84,
  Ota: 0x90,
  OtaState: 0x91,
  EventOrder: 0xa0,
  RtuBase: 0xb0,
  RtuRelayGeneral: 0xb1,
  RtuRelayLinkage: 0xb2,
  RtuAnalog: 0xb3,
  RtuInput: 0xb4,
  RtuRelayCtrl: 0xb5,
  Batch: 0xff,
  /** Codes outside the enumeration. */
  DeviceModel: 0x09,
  DeviceConfig: 0xa1,
  /** Band scan requests and reports, and the lifecycle counters read with the same code. */
  ChannelScan: 0x85,
  /** The transmit notice a device sends after each LoRaWAN uplink. */
  LorawanTxNotify: 0x86,
});

/** Data length of each instruction's value, as the device reads a write item of a batch. */
const VALUE_LENGTH: Readonly<Record<number, number>> = Object.freeze({
  0x00: 245, 0x01: 2, 0x02: 2, 0x03: 1, 0x04: 1, 0x05: 1, 0x06: 1, 0x07: 6, 0x08: 245, 0x09: 8,
  0x10: 4, 0x11: 8, 0x12: 8, 0x13: 16, 0x14: 16, 0x15: 16, 0x16: 1, 0x17: 1, 0x18: 1, 0x19: 1,
  0x1a: 1, 0x1b: 2, 0x1c: 1, 0x1d: 1, 0x1e: 1, 0x1f: 1, 0x20: 5, 0x21: 2,
  0x30: 40, 0x31: 2, 0x32: 4, 0x33: 2, 0x34: 15, 0x35: 5, 0x36: 21, 0x37: 31,
  0x38: 16, 0x39: 16, 0x3a: 12, 0x3b: 8, 0x3c: 26, 0x3d: 48,
  0x40: 2, 0x41: 2, 0x42: 2, 0x43: 2, 0x44: 2, 0x45: 2, 0x46: 1, 0x4a: 20,
  0x50: 7, 0x51: 9, 0x52: 9, 0x53: 5, 0x54: 5, 0x55: 6, 0x56: 245,
  0x60: 1, 0x61: 39, 0x62: 4, 0x71: 1, 0x75: 1, 0x76: 1, 0x77: 1, 0x78: 12, 0x79: 1,
  0x80: 1, 0x81: 1, 0x82: 1, 0x83: 245, 0x84: 32, 0x86: 7,
  0x90: 20, 0x91: 1, 0x92: 2, 0xa0: 8, 0xa1: 32,
  0xb0: 8, 0xb1: 13, 0xb2: 6, 0xb3: 18, 0xb4: 4, 0xb5: 4, 0xff: 245,
});

/**
 * How many value bytes follow a write item's code inside a batch request, given the
 * bytes after the code. A script carries its own length byte (counting the bytes
 * after it); the extended frequency list's length byte counts itself.
 */
export function writeItemLength(code: number, rest: ArrayLike<number>): number {
  if (code === Code.ItermScript) return (rest[0] ?? 0) + 1;
  if (code === Code.ExtendFreq) return Math.max(1, rest[0] ?? 0);
  return VALUE_LENGTH[code] ?? 1;
}

/** The collection-plan records travel with fixed lengths, so EC ED inside them ends nothing. */
export const DTU_ROUND_RECORD_LENGTH: Readonly<Record<number, number>> = Object.freeze({
  0x38: 16,
  0x39: 16,
  0x3a: 12,
  0x3b: 8,
  0x3c: 26,
  0x3d: 48,
});

export function isDtuRoundCode(code: number): boolean {
  return DTU_ROUND_RECORD_LENGTH[code] !== undefined;
}

/** Reply codes the device answers with instead of a value. */
export const REPLY_OK = 0;
export const REPLY_UNSUPPORTED = 9;
export const REPLY_REFUSED = 14;
export const REPLY_BUSY = 20;
