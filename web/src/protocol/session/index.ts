export { ActiveTransportHub, activeTransportHub, type RawDataListener } from './activeTransportHub';
export {
  DeviceSession,
  DEVICE_NOT_CONNECTED,
  MISSING_DEVICE_ID,
  PROTOCOL_NOT_INITIALIZED,
  WRITE_CONFIG_FAILED,
  snapshotDeviceState,
  snapshotProtocolParam,
  saveProgressOf,
  withSaveProgress,
  trackSaveProgress,
  type InitResult,
  type SaveProgress,
  type WriteResult,
} from './deviceSession';
export { fanOutSessionLogger, type FrameLogStore, type LineLogger } from './logger';
export { loadStoredDevices, parseSavedConfigs, persistStoredDevices, type StoredDevices } from './storage';
export {
  DeviceTaskTimeoutError,
  LONG_TASK_TIMEOUT_TEXT,
  defaultLongTaskTimeoutMs,
  writeTaskTimeoutMs,
  type LongTaskKind,
} from './timeBounds';
export * from './types';
