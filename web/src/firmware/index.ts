export * from './aes';
export * from './frames';
export * from './session';
export * from './loader';
export * from './keyPrefix';
export { loadTransferKeyPrefix } from './transferKey';
export { loadOtaPackage, INVALID_PACKAGE_KEY, OTA_LOADER_LIMITS } from './packageLoader';
