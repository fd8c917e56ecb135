// Records of an RTU's event configuration as held in the parameter model.
// Plain records (declared as interfaces, not classes), so the defaults are
// applied by whoever creates one: the factories below.
import type { RtuDiscreteMonitorMode, RtuEventSourceIndex, RtuRelayAction, RtuRelayRestoreMode } from './enums';

export interface RtuLinkageRule {
  enable: boolean;
  source_index: RtuEventSourceIndex | number;
  action: RtuRelayAction | number;
  change_flags: number;
}

export interface RtuRelayConfig {
  enabled: boolean;
  default_mode: RtuRelayRestoreMode | number;
  allow_remote_ctrl: boolean;
  timer_enabled: boolean;
  timer_action: RtuRelayAction | number;
  timer_period_ms: number;
  pulse_ms: number;
  monitor_mode: RtuDiscreteMonitorMode | number;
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
  monitor_mode: RtuDiscreteMonitorMode | number;
  change_flags: number;
}

export interface RtuEventConfig {
  relays: RtuRelayConfig[];
  analogs: RtuAnalogConfig[];
  inputs: RtuInputConfig[];
  heartbeat_interval: number;
}

export interface ScriptEventTrigger {
  enable: boolean;
  source_index: RtuEventSourceIndex | number;
  change_flags: number;
}

export const RTU_RULES_PER_OUTPUT = 4;

export const defaultRtuLinkageRule = (): RtuLinkageRule => ({ enable: false, source_index: 0, action: 0, change_flags: 1 });

export const defaultRtuRelay = (): RtuRelayConfig => ({
  enabled: true,
  default_mode: 0,
  allow_remote_ctrl: true,
  timer_enabled: false,
  timer_action: 0,
  timer_period_ms: 1000,
  pulse_ms: 1000,
  monitor_mode: 0,
  change_flags: 3,
  rules: Array.from({ length: RTU_RULES_PER_OUTPUT }, defaultRtuLinkageRule),
});

/** Analog slots 0-1 are current inputs (µA), 2-3 voltage inputs (mV). */
export const defaultRtuAnalog = (slot: number): RtuAnalogConfig =>
  slot >= 0 && slot < 2
    ? { enabled: true, upper_limit: 20000, lower_limit: 4000, delta_threshold: 1000, hysteresis: 50, monitor_mode: 0 }
    : { enabled: true, upper_limit: 10000, lower_limit: 0, delta_threshold: 500, hysteresis: 50, monitor_mode: 0 };

export const defaultRtuInput = (): RtuInputConfig => ({ enabled: true, monitor_mode: 0, change_flags: 3 });

export const defaultScriptEvent = (): ScriptEventTrigger => ({ enable: false, source_index: 0, change_flags: 1 });
