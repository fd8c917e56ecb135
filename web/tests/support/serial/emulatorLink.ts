// Puts an emulated device behind a fake IPC bridge the way the native serial
// transport would: `transport_send` hex reaches the device, device bytes come
// back raw as `transport_rx` and then as the terminal's `transport_data`
// records with their echo, status events on link loss.
import { EmulatedDevice } from '../../../emulator/device';
import type { FakeIpc } from './fakeIpc';
import { QuietHold } from '../quietHold';

interface EmulatorLinkOptions {
  ports?: string[];
  /** Milliseconds the native connect takes; null answers at once. */
  connectDelayMs?: number | null;
}

// Its own hex, not the product's: a fault in the product's codec must show in the tests.
const upperHex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();

function parseHexStrict(text: string): Uint8Array | null {
  const compact = text.replace(/\s+/g, '');
  if (compact.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(compact)) return null;
  return Uint8Array.from(compact.match(/../g) ?? [], (pair) => parseInt(pair, 16));
}

export class EmulatorLink {
  readonly device: EmulatedDevice;
  open = false;
  private nextId = 1;
  private readonly hold = new QuietHold();

  constructor(
    readonly ipc: FakeIpc,
    profile: string | number = 'sht3x',
    options: EmulatorLinkOptions = {},
  ) {
    this.device = new EmulatedDevice(profile);
    this.device.connect((bytes) => {
      if (this.open) this.push(bytes, 'rx');
    });
    const ports = options.ports ?? ['/dev/pts/7'];
    ipc.answer('get_serial_ports', ports);
    ipc.answer('get_serial_connection_info', { connected: false, port: null, baud: null });
    ipc.answer('transport_status', false);
    ipc.handle('transport_connect', async () => {
      if (options.connectDelayMs) await new Promise((r) => setTimeout(r, options.connectDelayMs!));
      this.open = true;
      return null;
    });
    ipc.handle('transport_disconnect', () => {
      this.open = false;
      return null;
    });
    ipc.handle('transport_send', async (args) => {
      await this.hold.keep(args);
      if (!this.open) return Promise.reject('传输层未初始化');
      const bytes = args.sendHex ? parseHexStrict(String(args.data)) : new TextEncoder().encode(String(args.data));
      if (!bytes) return Promise.reject('invalid hex');
      this.push(bytes, 'tx');
      if (args.sendHex) this.device.receive(bytes);
      return null;
    });
    ipc.handle('transport_drop_held', (args) => this.hold.drop(args));
  }

  push(bytes: Uint8Array, direction: 'rx' | 'tx'): void {
    if (direction === 'rx') {
      this.hold.received();
      this.ipc.emit('transport_rx', { source: 0, hex: upperHex(bytes) });
    }
    this.ipc.emit('transport_data', {
      source: 0,
      time_ms: new Date(2026, 0, 5, 10, 0, 0, 250).getTime(),
      segments: [],
      hex: upperHex(bytes),
      id: this.nextId++,
      time_diff_ms: null,
      direction,
    });
  }

  /** The device vanishes: the native side reports the loss twice, as its release task does. */
  lose(): void {
    this.open = false;
    this.ipc.emit('transport_status', { connected: false, source: 0 });
    this.ipc.emit('transport_status', { connected: false, source: 0 });
  }
}
