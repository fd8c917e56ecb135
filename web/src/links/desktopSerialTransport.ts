// The engine's byte link over the native serial transport: frames go out as
// `transport_send` hex, received bytes come back through `transport_rx`.
import type { SessionTransport } from '../protocol/session';
import { TransportConnectionState } from '../protocol/transport';
import { DataSource, transportApi, type SerialConfig, type TransportApi } from '../platform/transport';
import { DEFAULT_BAUD } from '../utils/serialLine';
import { NativeLinkTransport } from './linkTransport';

export const SERIAL_TRANSPORT_KEY = 'serial';

export class DesktopSerialTransport extends NativeLinkTransport implements SessionTransport {
  readonly transportKind = 'serial';
  currentBaudRate: number | null = null;

  constructor(api: TransportApi = transportApi) {
    super(api, DataSource.Serial, 'DesktopSerialTransport');
  }

  async connect(options: unknown): Promise<void> {
    // The native serial settings, as the session remembers them per port.
    const o = (options ?? {}) as SerialConfig;
    await this.subscribe();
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

  protected handleLinkStatus(connected: boolean): void {
    if (!connected) {
      this.setState(TransportConnectionState.DISCONNECTED);
    } else if (this.state !== TransportConnectionState.CONNECTED) {
      this.setState(TransportConnectionState.CONNECTED);
    }
  }

  private release(): void {
    this.device_id = undefined;
    this.currentBaudRate = null;
    this.unsubscribe();
  }
}
