// Raw byte access for firmware transfers, following whichever session used it
// last. The transport interface cannot withdraw a callback, so the hub registers
// once per transport and forwards only what the current transport receives.
import type { DeviceTransport } from '../transport';

type RawDataListener = (chunk: Uint8Array) => void;

export class ActiveTransportHub {
  private current: DeviceTransport | null = null;
  private readonly listeners = new Set<RawDataListener>();
  private readonly registered = new WeakSet<object>();

  get transport(): DeviceTransport | null {
    return this.current;
  }

  setTransport(transport: DeviceTransport): void {
    if (transport === this.current) return;
    this.current = transport;
    if (this.registered.has(transport)) return;
    this.registered.add(transport);
    transport.on_data_received((chunk) => {
      // An earlier transport's bytes must not leak into the current transfer.
      if (this.current !== transport) return;
      for (const listener of [...this.listeners]) listener(chunk);
    });
  }

  onData(listener: RawDataListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  async send(bytes: Uint8Array): Promise<void> {
    if (!this.current) throw new Error('Transport not set');
    await this.current.send(bytes);
  }
}

/** One per page, shared by every session. */
export const activeTransportHub = new ActiveTransportHub();
