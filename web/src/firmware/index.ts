export * from './aes';
export * from './frames';
export * from './session';
export * from './loader';
export * from './keyPrefix';
export { loadTransferKeyPrefix } from './transferKey';
