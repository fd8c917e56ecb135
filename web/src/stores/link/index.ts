// What every link store (serial, Bluetooth) composes instead of copying.
export * from './helpers';
export * from './exclusiveUse';
export * from './linkConnection';
