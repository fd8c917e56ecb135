// A DeviceTransport over a pseudo-terminal, for driving the engine against the
// emulator running as its own process.
import type { DeviceTransport } from '../src/protocol/transport';
import { openPty, type PtyLink } from './ptyLink';

export class PtyDeviceTransport implements DeviceTransport {
  readonly transportKind = 'serial';
  currentBaudRate: number | null;
  private readonly link: PtyLink;
  private readonly dataCallbacks: ((chunk: Uint8Array) => void)[] = [];
  private readonly stateCallbacks: ((state: number) => void)[] = [];

  constructor(path: string, baud = 115200) {
    this.currentBaudRate = baud;
    this.link = openPty(path, (chunk) => {
      for (const callback of this.dataCallbacks) callback(chunk);
    });
  }

  async send(bytes: Uint8Array): Promise<void> {
    this.link.write(bytes);
  }

  on_data_received(callback: (chunk: Uint8Array) => void): void {
    this.dataCallbacks.push(callback);
  }

  on_state_change(callback: (state: number) => void): void {
    this.stateCallbacks.push(callback);
  }

  close(): void {
    this.link.close();
    for (const callback of this.stateCallbacks) callback(0);
  }
}
