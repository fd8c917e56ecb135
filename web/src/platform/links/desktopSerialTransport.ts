// The engine's byte link over the native serial transport: frames go out as
// `transport_send` hex, received chunks come back through `transport_data`.
import type { ProtocolParam } from '../../devices/model/protocolParam';
import type { SessionTransport } from '../../protocol/session';
import { TransportConnectionState } from '../../protocol/transport';
import {
  DataSource,
  transportApi,
  type ConnectionStatus,
  type SerialConfig,
  type TransportApi,
  type TransportData,
  type Unlisten,
} from '../../platform/transport';
import type { DeviceState } from '../../protocol/types';
import { DEFAULT_BAUD } from '../../utils/serialLine';
import { bytesToLowerHex, parseHexStrict } from './hex';
import { hasTransport, registerTransport } from './transportRegistry';

export const SERIAL_TRANSPORT_KEY = 'serial';

export class DesktopSerialTransport implements SessionTransport {
  state: number = TransportConnectionState.DISCONNECTED;
  readonly transportKind = 'serial';
  currentBaudRate: number | null = null;
  device_id?: string;

  readonly stateChangeCallbacks: ((state: number) => void)[] = [];
  readonly dataCallbacks: ((chunk: Uint8Array) => void)[] = [];
  readonly deviceStateCallbacks: ((state: DeviceState) => void)[] = [];
  readonly paramCallbacks: ((param: ProtocolParam) => void)[] = [];
  unlistenData: Unlisten | null = null;
  unlistenStatus: Unlisten | null = null;

  constructor(private readonly api: TransportApi = transportApi) {}

  async connect(options: unknown): Promise<void> {
    // The native serial settings, as the session remembers them per port.
    const o = (options ?? {}) as SerialConfig;
    // Subscribed before the command, so no event of the new link is missed.
    if (!this.unlistenData && !this.unlistenStatus) {
      try {
        this.unlistenData = await this.api.onTransportData((p) => this.handleData(p));
        this.unlistenStatus = await this.api.onTransportStatus((p) => this.handleStatus(p));
      } catch (error) {
        this.dropSubscriptions();
        throw error;
      }
    }
    this.setState(TransportConnectionState.CONNECTING);
    try {
      await this.api.connectTransport({
        source: DataSource.Serial,
        serial: { port: o.port, baud: o.baud, data_bits: o.data_bits, stop_bits: o.stop_bits, parity_bits: o.parity_bits },
        bluetooth: null,
      });
    } catch (error) {
      // A refused link must not look as if it were still coming up.
      this.setState(TransportConnectionState.DISCONNECTED);
      throw error;
    }
    this.device_id = o.port;
    const baud = Number(o.baud);
    this.currentBaudRate = Number.isFinite(baud) && baud > 0 ? baud : DEFAULT_BAUD;
    this.setState(TransportConnectionState.CONNECTED);
  }

  async disconnect(): Promise<void> {
    if (this.state === TransportConnectionState.DISCONNECTED) {
      this.release();
      return;
    }
    this.setState(TransportConnectionState.DISCONNECTING);
    try {
      await this.api.disconnectTransport(DataSource.Serial);
    } catch (error) {
      this.setState(TransportConnectionState.CONNECTED);
      throw error;
    }
    this.setState(TransportConnectionState.DISCONNECTED);
    this.release();
  }

  async closeUnopened(): Promise<void> {
    await this.api.disconnectTransport(DataSource.Serial);
  }

  async send(bytes: Uint8Array): Promise<void> {
    await this.api.sendTransportData(bytesToLowerHex(bytes), true, DataSource.Serial);
  }

  on_data_received(callback: (chunk: Uint8Array) => void): void {
    this.dataCallbacks.push(callback);
  }

  on_state_change(callback: (state: number) => void): void {
    this.stateChangeCallbacks.push(callback);
  }

  on_device_state_change(callback: (state: DeviceState) => void): void {
    this.deviceStateCallbacks.push(callback);
  }

  on_param_change(callback: (param: ProtocolParam) => void): void {
    this.paramCallbacks.push(callback);
  }

  updata_state(state: DeviceState): void {
    for (const callback of this.deviceStateCallbacks) callback(state);
  }

  updata_param(param: ProtocolParam): void {
    for (const callback of this.paramCallbacks) callback(param);
  }

  private setState(state: number): void {
    this.state = state;
    for (const callback of this.stateChangeCallbacks) callback(state);
  }

  private release(): void {
    this.device_id = undefined;
    this.currentBaudRate = null;
    this.dropSubscriptions();
  }

  private dropSubscriptions(): void {
    const unlisteners = [this.unlistenData, this.unlistenStatus];
    this.unlistenData = null;
    this.unlistenStatus = null;
    for (const unlisten of unlisteners) {
      try {
        unlisten?.();
      } catch {
        // The subscription is gone either way.
      }
    }
  }

  private handleData(payload: TransportData): void {
    if (!payload || payload.source !== DataSource.Serial) return;
    // The native side echoes what was sent; that is not device data.
    if (payload.direction !== undefined && payload.direction !== 'rx') return;
    const bytes = parseHexStrict(payload.hex);
    if (!bytes) {
      console.debug('[DesktopSerialTransport] malformed received hex dropped');
      return;
    }
    for (const callback of this.dataCallbacks) callback(bytes);
  }

  private handleStatus(payload: ConnectionStatus): void {
    if (!payload || payload.source !== DataSource.Serial) return;
    if (!payload.connected) {
      this.setState(TransportConnectionState.DISCONNECTED);
    } else if (this.state !== TransportConnectionState.CONNECTED) {
      this.setState(TransportConnectionState.CONNECTED);
    }
  }
}

if (!hasTransport(SERIAL_TRANSPORT_KEY)) {
  registerTransport(SERIAL_TRANSPORT_KEY, () => new DesktopSerialTransport());
}
