export { Code, REPLY_OK, REPLY_REFUSED } from './codes';
export { EmulatedDevice, type DeviceOutput } from './device';
export { DeviceFaults, LinkShaper, REPLY_BUSY, applyFaultOption, seededRandom, type Chunking } from './faults';
export { DeviceModel, DEVICE_PROFILES, profileFor, reportFieldValues, REPLY_UNSUPPORTED, f32, u16, u24, u32, type DeviceProfile } from './model';
export {
  CalibrationBehaviour,
  ChannelScanBehaviour,
  LIFECYCLE_RECORD,
  LifecycleBehaviour,
  lifecycleRecord,
  LorawanTestBehaviour,
  OutputBehaviour,
  ScriptTestBehaviour,
  type LifecycleCounters,
  type OutputReplyMode,
  type Reply,
} from './behaviours';
export {
  DEFAULT_DTU_ROUND_CAPABILITIES,
  EmulatedDtuRound,
  roundOutputBytes,
  type EmulatedDtuRoundCapabilities,
  type EmulatedDtuRoundStatus,
  type EmulatedPlan,
} from './dtuRound';
export { FakeDeviceTransport, LinkState } from './fakeTransport';
export { frame, hex, RequestReceiver, unhex } from './wire';
export { PROFILE_VARIANTS } from './model';
export { LiveFeed, RTU_12V_AI1_HIGH_EVENT, RTU_12V_HEARTBEAT, SMOKE_ALARM_PUSH, sensorValueBytes } from './livePushes';
