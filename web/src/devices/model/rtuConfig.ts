// Records of an RTU's event configuration as held in the parameter model.
// Plain records, so the model survives a JSON deep copy unchanged.

export interface RtuLinkageRule {
  enable: boolean;
  source_index: number;
  action: number;
  change_flags: number;
}

export interface RtuRelayConfig {
  enabled: boolean;
  default_mode: number;
  allow_remote_ctrl: boolean;
  timer_enabled: boolean;
  timer_action: number;
  timer_period_ms: number;
  pulse_ms: number;
  monitor_mode: number;
  change_flags: number;
  rules: RtuLinkageRule[];
}

export interface RtuAnalogConfig {
  enabled: boolean;
  upper_limit: number;
  lower_limit: number;
  delta_threshold: number;
  hysteresis: number;
  monitor_mode: number;
}

export interface RtuInputConfig {
  enabled: boolean;
  monitor_mode: number;
  change_flags: number;
}

export interface ScriptEventTrigger {
  enable: boolean;
  source_index: number;
  change_flags: number;
}
