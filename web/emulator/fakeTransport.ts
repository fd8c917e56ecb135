// An in-process DeviceTransport wired to an emulated device, for engine tests.
// Only the shape of the link is taken from the product (a type, no code).
import type { DeviceTransport } from '../src/protocol/transport';
import type { EmulatedDevice } from './device';
import { LinkShaper } from './faults';

type SendOptions = NonNullable<Parameters<DeviceTransport['send']>[1]>;

/** The numbers a link reports through `on_state_change`. */
export const LinkState = Object.freeze({ Disconnected: 0, Connecting: 1, Connected: 2, Disconnecting: 3 });

export class FakeDeviceTransport implements DeviceTransport {
  transportKind: 'serial' | 'bluetooth' = 'serial';
  currentBaudRate: number | null = 115200;
  linkBaudRate: number | null = null;
  device_id = 'emulator';

  /** Every frame the engine sent, in order. */
  readonly sent: Uint8Array[] = [];
  /** How device bytes are cut and disturbed on their way to the engine. */
  readonly link = new LinkShaper();
  /** When set, `send` rejects with this text and nothing reaches the device. */
  sendError: string | null = null;
  /** When set, `connect` or `disconnect` rejects with this text. */
  connectError: string | null = null;
  disconnectError: string | null = null;
  state: number = LinkState.Connected;
  /** Options of every connect, in order. */
  readonly connects: unknown[] = [];
  /** When set, the link keeps a frame's quiet time itself and can drop a held frame, as the native links do. */
  holds_quiet = false;
  private lastReceivedAt: number | null = null;
  private dropHeldFrame: (() => void) | null = null;

  private readonly dataCallbacks: ((chunk: Uint8Array) => void)[] = [];
  private readonly stateCallbacks: ((state: number) => void)[] = [];

  constructor(readonly device: EmulatedDevice | null = null) {
    device?.connect((bytes) => this.deliver(bytes));
  }

  async send(bytes: Uint8Array, options: SendOptions = {}): Promise<void> {
    if (this.sendError !== null) throw new Error(this.sendError);
    const quiet = this.holds_quiet ? (options.quietMs ?? 0) : 0;
    const wait = quiet > 0 && this.lastReceivedAt !== null ? Math.ceil(this.lastReceivedAt + quiet - performance.now()) : 0;
    if (wait > 0) {
      await new Promise<void>((resolve, reject) => {
        const timer = setTimeout(() => {
          this.dropHeldFrame = null;
          resolve();
        }, wait);
        this.dropHeldFrame = () => {
          clearTimeout(timer);
          this.dropHeldFrame = null;
          reject(new Error('held frame dropped'));
        };
      });
    }
    const copy = Uint8Array.from(bytes);
    this.sent.push(copy);
    this.device?.receive(copy);
  }

  drop_held(): void {
    this.dropHeldFrame?.();
  }

  on_data_received(callback: (chunk: Uint8Array) => void): void {
    this.dataCallbacks.push(callback);
  }

  on_state_change(callback: (state: number) => void): void {
    this.stateCallbacks.push(callback);
  }

  /** Opens the emulated link; `options.device_id` (or `port`) names it. */
  async connect(options: unknown): Promise<void> {
    this.connects.push(options);
    this.setLinkState(LinkState.Connecting);
    await Promise.resolve();
    if (this.connectError !== null) throw new Error(this.connectError);
    const o = (options ?? {}) as { device_id?: unknown; port?: unknown };
    this.device_id = String(o.device_id ?? o.port ?? this.device_id);
    this.setLinkState(LinkState.Connected);
  }

  async disconnect(): Promise<void> {
    await Promise.resolve();
    if (this.disconnectError !== null) throw new Error(this.disconnectError);
    this.setLinkState(LinkState.Disconnected);
  }

  /** Device bytes, shaped by the link faults. */
  deliver(bytes: Uint8Array): void {
    for (const chunk of this.link.shape(bytes)) this.inject(chunk);
  }

  /** Raw bytes straight to the engine, bypassing the link shaping. */
  inject(bytes: ArrayLike<number>): void {
    const chunk = Uint8Array.from(bytes);
    this.lastReceivedAt = performance.now();
    for (const callback of this.dataCallbacks) callback(chunk);
  }

  setLinkState(state: number): void {
    this.state = state;
    for (const callback of this.stateCallbacks) callback(state);
  }
}
