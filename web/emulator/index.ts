export { EmulatedDevice, type DeviceOutput } from './device';
export { DeviceFaults, LinkShaper, REPLY_BUSY, applyFaultOption, seededRandom, type Chunking } from './faults';
export { FakeDeviceTransport } from './fakeTransport';
export { DeviceModel, DEVICE_PROFILES, profileFor, REPLY_UNSUPPORTED, f32, u16, u24, u32, type DeviceProfile } from './model';
export {
  CalibrationBehaviour,
  ChannelScanBehaviour,
  LifecycleBehaviour,
  LorawanTestBehaviour,
  OutputBehaviour,
  ScriptTestBehaviour,
  type OutputReplyMode,
  type Reply,
} from './behaviours';
export { DEFAULT_DTU_ROUND_CAPABILITIES, EmulatedDtuRound, type EmulatedPlan } from './dtuRound';
export { PROFILE_VARIANTS } from './model';
