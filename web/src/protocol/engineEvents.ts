// What the engine tells its session about the device model: every change of the
// device state and of the parameter model, published to the session directly
// (the byte link carries bytes only).
import type { ProtocolParam } from '../devices/model/protocolParam';
import type { DeviceState } from './types';

type DeviceStateListener = (state: DeviceState) => void;
type ParamListener = (param: ProtocolParam) => void;
type SilenceListener = (silent: boolean) => void;

export class EngineModelEvents {
  private readonly stateListeners = new Set<DeviceStateListener>();
  private readonly paramListeners = new Set<ParamListener>();
  private readonly silenceListeners = new Set<SilenceListener>();

  /** Every later device-state change; the returned function unsubscribes. */
  onDeviceStateChange(listener: DeviceStateListener): () => void {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  }

  /** Every later change of the parameter model; the returned function unsubscribes. */
  onParamChange(listener: ParamListener): () => void {
    this.paramListeners.add(listener);
    return () => this.paramListeners.delete(listener);
  }

  /** Every later change of whether the device has stopped answering; the returned function unsubscribes. */
  onSilenceChange(listener: SilenceListener): () => void {
    this.silenceListeners.add(listener);
    return () => this.silenceListeners.delete(listener);
  }

  publishSilence(silent: boolean): void {
    for (const listener of [...this.silenceListeners]) listener(silent);
  }

  publishDeviceState(state: DeviceState): void {
    for (const listener of [...this.stateListeners]) listener(state);
  }

  publishParam(param: ProtocolParam): void {
    for (const listener of [...this.paramListeners]) listener(param);
  }
}
