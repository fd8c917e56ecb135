// What every link adapter shares: its link state with the listeners of it and of
// received chunks, and, for the native links, the `transport_rx` /
// `transport_status` subscriptions of one link kind and the hex both ways.
import { TransportConnectionState, type SendOptions } from '../protocol/transport';
import { parseHex, toHex } from '../utils/bytes';
import {
  DataSource,
  type ConnectionStatus,
  type TransportApi,
  type TransportReceived,
  type Unlisten,
} from '../platform/transport';

/** The native side refuses a longer quiet time. */
const MAX_QUIET_MS = 1000;

/** Names this page's held frames apart from those of a page before it (a reload). */
function randomToken(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Link state and listeners, without a native link (also the mock link's whole body). */
export abstract class LinkTransportBase {
  state: number = TransportConnectionState.DISCONNECTED;
  device_id?: string;
  readonly stateChangeCallbacks: ((state: number) => void)[] = [];
  readonly dataCallbacks: ((chunk: Uint8Array) => void)[] = [];

  on_data_received(callback: (chunk: Uint8Array) => void): void {
    this.dataCallbacks.push(callback);
  }

  on_state_change(callback: (state: number) => void): void {
    this.stateChangeCallbacks.push(callback);
  }

  protected setState(state: number): void {
    this.state = state;
    for (const callback of this.stateChangeCallbacks) callback(state);
  }

  protected deliver(bytes: Uint8Array): void {
    for (const callback of this.dataCallbacks) callback(bytes);
  }
}

/**
 * One native link kind (`source`): frames go out as `transport_send` hex, bytes
 * of that kind come back through `transport_rx` the moment they arrive (the
 * terminal's `transport_data` records may hold a rest back for their quiet-time
 * cut, which a reply frame must not wait for), and `transport_status` of
 * that kind reaches `handleLinkStatus`. Subclasses build the connect
 * configuration and decide what a connect or disconnect failure leaves behind.
 */
export abstract class NativeLinkTransport extends LinkTransportBase {
  unlistenData: Unlisten | null = null;
  unlistenStatus: Unlisten | null = null;
  private extraUnlisteners: Unlisten[] = [];

  protected constructor(
    protected readonly api: TransportApi,
    private readonly source: DataSource,
    private readonly logTag: string,
  ) {
    super();
  }

  /** The native side keeps a quiet time before a frame: see `SendOptions`. */
  readonly holds_quiet = true;
  private readonly holdPrefix = randomToken();
  private holdCount = 0;
  private heldId: string | null = null;

  async send(bytes: Uint8Array, options: SendOptions = {}): Promise<void> {
    const hex = toHex(bytes, { lowerCase: true });
    const quiet = options.quietMs ?? 0;
    if (!(quiet > 0)) {
      await this.api.sendTransportData(hex, true, this.source);
      return;
    }
    const holdId = `${this.holdPrefix}-${++this.holdCount}`;
    this.heldId = holdId;
    try {
      await this.api.sendTransportData(hex, true, this.source, { quietMs: Math.min(MAX_QUIET_MS, Math.ceil(quiet)), holdId });
    } finally {
      if (this.heldId === holdId) this.heldId = null;
    }
  }

  drop_held(): void {
    const holdId = this.heldId;
    if (holdId === null) return;
    this.heldId = null;
    // Too late means the frame has left or the link is gone: either way nothing is held any more.
    this.api.dropHeldTransportData(holdId).catch(() => {});
  }

  protected get listening(): boolean {
    return this.unlistenData !== null || this.unlistenStatus !== null;
  }

  /**
   * Subscribes before the connect command, so no event of the new link is
   * missed; `more` adds the kind's own subscriptions. A failure leaves none.
   */
  protected async subscribe(more: () => Promise<Unlisten[]> = async () => []): Promise<void> {
    if (this.listening) return;
    try {
      this.unlistenData = await this.api.onTransportReceived((p) => this.handleData(p));
      this.unlistenStatus = await this.api.onTransportStatus((p) => this.handleStatus(p));
      this.extraUnlisteners = await more();
    } catch (error) {
      this.unsubscribe();
      throw error;
    }
  }

  protected unsubscribe(): void {
    const held = [this.unlistenData, this.unlistenStatus, ...this.extraUnlisteners];
    this.unlistenData = null;
    this.unlistenStatus = null;
    this.extraUnlisteners = [];
    for (const stop of held) {
      try {
        stop?.();
      } catch {
        // The subscription is gone either way.
      }
    }
  }

  /** What `transport_status` of this link kind says of the link. */
  protected abstract handleLinkStatus(connected: boolean): void;

  private handleData(payload: TransportReceived): void {
    if (!payload || payload.source !== this.source) return;
    // Outside input: a record that is not clean hex is dropped whole, never patched into zero bytes.
    const bytes = parseHex(payload.hex);
    if (!bytes) {
      console.debug(`[${this.logTag}] malformed received hex dropped`);
      return;
    }
    this.deliver(bytes);
  }

  private handleStatus(payload: ConnectionStatus): void {
    if (!payload || payload.source !== this.source) return;
    this.handleLinkStatus(payload.connected);
  }
}
