// The engine's byte link over the native Bluetooth LE link: frames go out as
// `transport_send` hex with source Bluetooth, received chunks come back through
// `transport_rx`; a lost link is reported by `transport_status` and by
// `bluetooth_disconnect`. The native side owns the link itself.
import { logger } from '../logger';
import type { SessionTransport } from '../protocol/session';
import { TransportConnectionState } from '../protocol/transport';
import { bluetoothIpc, type BluetoothIpc } from '../platform/bluetooth';
import { DataSource, transportApi, type TransportApi, type TransportConfig } from '../platform/transport';
import { LinkTransportBase, NativeLinkTransport } from './linkTransport';

export const BLUETOOTH_TRANSPORT_KEY = 'bluetooth-le';
export const MOCK_TRANSPORT_KEY = 'mock';
/** The line rate the engine's time-outs assume for this link. */
const BLUETOOTH_LINK_BAUD = 115200;

interface BluetoothConnectOptions {
  device_id?: string | null;
  service_uuid?: string | null;
  rx_characteristic_uuid?: string | null;
  tx_characteristic_uuid?: string | null;
  name?: string | null;
}

const uuidOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

export class DesktopBluetoothTransport extends NativeLinkTransport implements SessionTransport {
  readonly transportKind = 'bluetooth';
  readonly linkBaudRate = BLUETOOTH_LINK_BAUD;

  constructor(
    api: TransportApi = transportApi,
    private readonly ble: BluetoothIpc = bluetoothIpc,
  ) {
    super(api, DataSource.Bluetooth, 'DesktopBluetoothTransport');
  }

  async connect(options: unknown): Promise<void> {
    const o = (options ?? {}) as BluetoothConnectOptions;
    logger.info('[DesktopBluetoothTransport] connect', o);
    await this.subscribe(async () => [await this.ble.onBluetoothDisconnect(() => this.handleDisconnect())]);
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

  /**
   * The transport is given up (its session was released): it stops listening
   * without asking the native side for anything, so a later transport of the
   * same link is the only one that sees its chunks.
   */
  detach(): void {
    this.handleDisconnect();
  }

  protected handleLinkStatus(connected: boolean): void {
    if (!connected) this.handleDisconnect();
  }

  private handleDisconnect(): void {
    this.setState(TransportConnectionState.DISCONNECTED);
    this.device_id = undefined;
    this.unsubscribe();
  }
}

/** A transport without a link, for pages shown without a device. */
export class MockTransport extends LinkTransportBase implements SessionTransport {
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
    this.deliver(bytes);
  }
}
