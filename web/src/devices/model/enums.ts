// Enumerations of the device parameter model, the RTU event records and the RTU
// logic editor's node types. Member names and numbers match the native type
// declarations one for one; a build-time check compares the two.

/** The port a script slot runs on; slot 0 of a DTU is always the LoRa heartbeat. */
export enum ScriptPort {
  RS485 = 0,
  RS232 = 1,
  LORA = 2,
}

export const ScriptPortMeta = {
  [ScriptPort.RS485]: { label: 'RS485', code: 0 },
  [ScriptPort.RS232]: { label: 'RS232', code: 1 },
  [ScriptPort.LORA]: { label: 'LORA', code: 2 },
} as const;

export enum DtuCollectionMode {
  Independent = 0,
  Combined = 1,
}

export enum RtuNodeType {
  src_timer = 0,
  src_ai1 = 1,
  src_ai2 = 2,
  src_ai3 = 3,
  src_ai4 = 4,
  src_av1 = 5,
  src_av2 = 6,
  src_av3 = 7,
  src_av4 = 8,
  src_di1 = 9,
  src_di2 = 10,
  src_di3 = 11,
  src_di4 = 12,
  src_uart1_rx = 13,
  src_uart2_rx = 14,
  src_uart3_rx = 15,
  src_uart4_rx = 16,
  src_lorawan_rx = 17,
  src_relay1_state = 18,
  src_relay2_state = 19,
  src_relay3_state = 20,
  src_relay4_state = 21,
  src_key_short = 22,
  src_key_long = 23,
  act_relay1_ctrl = 24,
  act_relay2_ctrl = 25,
  act_relay3_ctrl = 26,
  act_relay4_ctrl = 27,
  act_uart1_tx = 28,
  act_uart2_tx = 29,
  act_uart3_tx = 30,
  act_uart4_tx = 31,
  act_lorawan_tx = 32,
  act_script_collect = 33,
  delay = 34,
  printf = 35,
  act_set_var = 36,
  if_condition = 37,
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
  DeltaAlarm = 4,
  RangeAlarm = 3,
  All = 7,
}
