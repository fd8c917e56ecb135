export { ActiveTransportHub } from './activeTransportHub';
export {
  DeviceSession,
  DEVICE_NOT_CONNECTED,
  PROTOCOL_NOT_INITIALIZED,
  snapshotDeviceState,
  snapshotProtocolParam,
  saveProgressOf,
  withSaveProgress,
  trackSaveProgress,
  type SaveProgress,
  type WriteResult,
} from './deviceSession';
export { fanOutSessionLogger, type FrameLogStore } from './logger';
export { DeviceTaskTimeoutError, writeTaskTimeoutMs } from './timeBounds';
export * from './types';
