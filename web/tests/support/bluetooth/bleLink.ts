// Puts an emulated device behind a fake IPC bridge the way the native Bluetooth
// LE link would: a scan that reports a fixed list of advertisers, a connect by
// device id, `transport_send` hex (source 1) reaching the device, device bytes
// coming back as source-1 `transport_rx` and `transport_data` events (cut at the MTU, with the echo
// of what was sent), and both loss events when the device walks away.
import { EmulatedDevice } from '../../../emulator/device';
import type { FakeIpc } from '../serial/fakeIpc';
import { QuietHold } from '../quietHold';

interface Advertiser {
  name: string;
  id: string;
  address?: string;
  rssi?: number;
  services?: string[];
}

export interface BleLinkOptions {
  devices?: Advertiser[];
  /** Milliseconds the native connect takes; 0 answers at once. */
  connectDelayMs?: number;
  /** Milliseconds the native scan runs before it answers. */
  scanMs?: number;
  /** Bytes per notification, as a 23-byte MTU gives. */
  chunk?: number;
}

// Its own hex, not the product's: a fault in the product's codec must show in the tests.
const upperHex = (bytes: ArrayLike<number>) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();

export class BleLink {
  readonly device: EmulatedDevice;
  open = false;
  connectedId: string | null = null;
  connectFailure: string | null = null;
  private nextId = 1;
  private readonly hold = new QuietHold();

  constructor(
    readonly ipc: FakeIpc,
    profile: string | number = 'sht3x',
    readonly options: BleLinkOptions = {},
  ) {
    this.device = new EmulatedDevice(profile);
    this.device.connect((bytes) => {
      if (!this.open) return;
      const size = options.chunk ?? 20;
      for (let i = 0; i < bytes.length; i += size) this.push(bytes.slice(i, i + size), 'rx');
    });
    const devices = options.devices ?? [{ name: 'K-VAK-00112233AABBCCDD', id: 'C8:47:8C:01:2A:F0', rssi: -60 }];
    ipc.handle('scan_bluetooth_stream', async () => {
      const list = devices.map((d) => ({ address: d.id, rssi: -70, services: [], ...d }));
      ipc.emit('bluetooth_scan_update', list);
      if (options.scanMs) await new Promise((r) => setTimeout(r, options.scanMs));
      return list;
    });
    ipc.answer('stop_bluetooth_scan', null);
    ipc.handle('transport_connect', async (args) => {
      const config = args.config as { source: number; bluetooth: { device_id: string } };
      if (options.connectDelayMs) await new Promise((r) => setTimeout(r, options.connectDelayMs));
      if (this.connectFailure) return Promise.reject(this.connectFailure);
      this.open = true;
      this.connectedId = config.bluetooth.device_id;
      return null;
    });
    ipc.handle('transport_disconnect', () => {
      this.open = false;
      this.connectedId = null;
      return null;
    });
    ipc.handle('transport_send', async (args) => {
      await this.hold.keep(args);
      if (!this.open || args.source !== 1) return Promise.reject('传输层未初始化');
      const text = String(args.data);
      const bytes = Uint8Array.from(text.match(/../g) ?? [], (pair) => parseInt(pair, 16));
      this.push(bytes, 'tx');
      this.device.receive(bytes);
      return null;
    });
    ipc.handle('transport_drop_held', (args) => this.hold.drop(args));
  }

  push(bytes: ArrayLike<number>, direction: 'rx' | 'tx' | undefined, source = 1): void {
    if (direction !== 'tx') {
      this.hold.received();
      this.ipc.emit('transport_rx', { source, hex: upperHex(bytes) });
    }
    this.ipc.emit('transport_data', {
      source,
      time_ms: new Date(2026, 0, 5, 10, 0, 0, 250).getTime(),
      segments: [],
      hex: upperHex(bytes),
      id: this.nextId++,
      time_diff_ms: null,
      ...(direction ? { direction } : {}),
    });
  }

  /** The device walks out of range: the native side reports both events. */
  lose(): void {
    this.open = false;
    this.ipc.emit('transport_status', { connected: false, source: 1 });
    this.ipc.emit('bluetooth_disconnect', null);
  }
}
