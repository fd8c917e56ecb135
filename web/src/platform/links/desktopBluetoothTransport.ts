// The engine's byte link over the native Bluetooth LE link: frames go out as
// `transport_send` hex with source Bluetooth, received chunks come back through
// `transport_data`; a lost link is reported by `transport_status` and by
// `bluetooth_disconnect`. The native side owns the link itself.
import type { ProtocolParam } from '../../devices/model/protocolParam';
import { logger } from '../../logger';
import { bluetoothIpc, type BluetoothIpc } from '../../platform/bluetooth';
import {
  DataSource,
  transportApi,
  type ConnectionStatus,
  type TransportApi,
  type TransportConfig,
  type TransportData,
  type Unlisten,
} from '../../platform/transport';
import type { SessionTransport } from '../../protocol/session';
import { TransportConnectionState } from '../../protocol/transport';
import type { DeviceState } from '../../protocol/types';
import { bytesToLowerHex, parseHexStrict } from '../serial/hex';
import { createTransport, hasTransport, registerTransport } from '../serial/transportRegistry';

export const BLUETOOTH_TRANSPORT_KEY = 'bluetooth-le';
export const MOCK_TRANSPORT_KEY = 'mock';
/** The line rate the engine's time-outs assume for this link. */
export const BLUETOOTH_LINK_BAUD = 115200;

export interface BluetoothConnectOptions {
  device_id?: string | null;
  service_uuid?: string | null;
  rx_characteristic_uuid?: string | null;
  tx_characteristic_uuid?: string | null;
  name?: string | null;
}

const uuidOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

class CallbackLists {
  readonly stateChangeCallbacks: ((state: number) => void)[] = [];
  readonly dataCallbacks: ((chunk: Uint8Array) => void)[] = [];
  readonly deviceStateCallbacks: ((state: DeviceState) => void)[] = [];
  readonly paramCallbacks: ((param: ProtocolParam) => void)[] = [];
  state: number = TransportConnectionState.DISCONNECTED;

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

  protected setState(state: number): void {
    this.state = state;
    for (const callback of this.stateChangeCallbacks) callback(state);
  }
}

export class DesktopBluetoothTransport extends CallbackLists implements SessionTransport {
  readonly transportKind = 'bluetooth';
  readonly linkBaudRate = BLUETOOTH_LINK_BAUD;
  device_id?: string;
  unlistenData: Unlisten | null = null;
  unlistenStatus: Unlisten | null = null;
  unlistenDisconnect: Unlisten | null = null;

  constructor(
    private readonly api: TransportApi = transportApi,
    private readonly ble: BluetoothIpc = bluetoothIpc,
  ) {
    super();
  }

  async connect(options: unknown): Promise<void> {
    const o = (options ?? {}) as BluetoothConnectOptions;
    logger.info('[DesktopBluetoothTransport] connect', o);
    // Attached before the command, so no event of the new link is missed.
    await this.attachListeners();
    this.setState(TransportConnectionState.CONNECTING);
    const config: TransportConfig = {
      source: DataSource.Bluetooth,
      serial: null,
      bluetooth: {
        device_id: o.device_id ?? null,
        device_name: null,
        service_uuid: uuidOrNull(o.service_uuid),
        rx_characteristic_uuid: uuidOrNull(o.rx_characteristic_uuid),
        tx_characteristic_uuid: uuidOrNull(o.tx_characteristic_uuid),
      },
    };
    logger.info('[DesktopBluetoothTransport] transport config', config);
    // A refusal leaves the attempt CONNECTING with its listeners: the caller ends it with disconnect.
    await this.api.connectTransport(config);
    logger.info('[DesktopBluetoothTransport] connected', o.device_id);
    this.device_id = o.device_id ?? undefined;
    this.setState(TransportConnectionState.CONNECTED);
  }

  async disconnect(): Promise<void> {
    if (this.state === TransportConnectionState.DISCONNECTED) return;
    this.setState(TransportConnectionState.DISCONNECTING);
    await this.api.disconnectTransport(DataSource.Bluetooth);
    this.handleDisconnect();
  }

  async send(bytes: Uint8Array): Promise<void> {
    await this.api.sendTransportData(bytesToLowerHex(bytes), true, DataSource.Bluetooth);
  }

  /**
   * The transport is given up (its session was released): it stops listening
   * without asking the native side for anything, so a later transport of the
   * same link is the only one that sees its chunks.
   */
  detach(): void {
    this.handleDisconnect();
  }

  private async attachListeners(): Promise<void> {
    if (this.unlistenData || this.unlistenStatus) return;
    try {
      this.unlistenData = await this.api.onTransportData((p) => this.handleData(p));
      this.unlistenStatus = await this.api.onTransportStatus((p) => this.handleStatus(p));
      this.unlistenDisconnect = await this.ble.onBluetoothDisconnect(() => this.handleDisconnect());
    } catch (error) {
      this.detachListeners();
      throw error;
    }
  }

  private handleData(payload: TransportData): void {
    if (!payload || payload.source !== DataSource.Bluetooth) return;
    // The native side echoes what was sent; that is not device data.
    if (payload.direction !== undefined && payload.direction !== 'rx') return;
    // Outside input: a record that is not clean hex is dropped whole, never patched into zero bytes.
    const bytes = parseHexStrict(payload.hex);
    if (!bytes) return;
    for (const callback of this.dataCallbacks) callback(bytes);
  }

  private handleStatus(payload: ConnectionStatus): void {
    if (!payload || payload.source !== DataSource.Bluetooth || payload.connected) return;
    this.handleDisconnect();
  }

  private handleDisconnect(): void {
    this.setState(TransportConnectionState.DISCONNECTED);
    this.device_id = undefined;
    this.detachListeners();
  }

  private detachListeners(): void {
    const held = [this.unlistenData, this.unlistenStatus, this.unlistenDisconnect];
    this.unlistenData = null;
    this.unlistenStatus = null;
    this.unlistenDisconnect = null;
    for (const stop of held) {
      try {
        stop?.();
      } catch {
        // The subscription is gone either way.
      }
    }
  }
}

/** A transport without a link, for pages shown without a device. */
export class MockTransport extends CallbackLists implements SessionTransport {
  device_id?: string;

  async connect(options: unknown): Promise<void> {
    const name = (options as { name?: unknown } | null)?.name;
    this.device_id = typeof name === 'string' && name ? name : 'mock-device';
    this.setState(TransportConnectionState.CONNECTING);
    this.setState(TransportConnectionState.CONNECTED);
  }

  async disconnect(): Promise<void> {
    if (this.state === TransportConnectionState.DISCONNECTED) return;
    this.setState(TransportConnectionState.DISCONNECTING);
    this.setState(TransportConnectionState.DISCONNECTED);
    this.device_id = undefined;
  }

  async send(): Promise<void> {}

  emitRx(bytes: Uint8Array): void {
    for (const callback of this.dataCallbacks) callback(bytes);
  }
}

if (!hasTransport(BLUETOOTH_TRANSPORT_KEY)) {
  registerTransport(BLUETOOTH_TRANSPORT_KEY, () => new DesktopBluetoothTransport());
}
if (!hasTransport(MOCK_TRANSPORT_KEY)) {
  registerTransport(MOCK_TRANSPORT_KEY, () => new MockTransport());
}

export { createTransport };
