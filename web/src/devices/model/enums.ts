// Enumerations of the device parameter model.

/** The port a script slot runs on; slot 0 of a DTU is always the LoRa heartbeat. */
export enum ScriptPort {
  RS485 = 0,
  RS232 = 1,
  LORA = 2,
}

export enum RtuRelayRestoreMode {
  Off = 0,
  On = 1,
  LastState = 2,
}

export enum RtuRelayAction {
  Off = 0,
  On = 1,
  Toggle = 2,
  PulseOn = 3,
  PulseOff = 4,
  PulseToggle = 5,
}

export enum RtuEventSourceIndex {
  Ai1 = 0,
  Ai2 = 1,
  Av1 = 2,
  Av2 = 3,
  Di1 = 4,
  Di2 = 5,
  Di3 = 6,
  Di4 = 7,
  Relay1 = 8,
  Relay2 = 9,
  Relay3 = 10,
  Relay4 = 11,
}

export enum RtuAnalogMonitorMode {
  Off = 0,
  High = 1,
  Low = 2,
  Range = 3,
  Delta = 4,
  All = 7,
}

export enum RtuDiscreteMonitorMode {
  Off = 0,
  Change = 1,
}

export enum RtuDiscreteChangeFlag {
  None = 0,
  LowToHigh = 1,
  HighToLow = 2,
  Both = 3,
}

export enum RtuAnalogChangeFlag {
  None = 0,
  HighAlarm = 1,
  LowAlarm = 2,
  RangeAlarm = 3,
  DeltaAlarm = 4,
  All = 7,
}

export enum DtuRoundMode {
  Independent = 0,
  Combined = 1,
}
