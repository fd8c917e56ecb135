// Link kinds by key, so a session can ask for a fresh transport of a kind
// without knowing its class.
import {
  BLUETOOTH_TRANSPORT_KEY,
  DesktopBluetoothTransport,
  MOCK_TRANSPORT_KEY,
  MockTransport,
} from '../../links/desktopBluetoothTransport';
import { DesktopSerialTransport, SERIAL_TRANSPORT_KEY } from '../../links/desktopSerialTransport';
import type { SessionTransport } from '../../protocol/session';

type TransportFactory = () => SessionTransport;

const factories = new Map<string, TransportFactory>();

export function registerTransport(key: string, factory: TransportFactory): void {
  factories.set(key, factory);
}

export function hasTransport(key: string): boolean {
  return factories.has(key);
}

/** A new instance on every call: each caller owns its own transport. */
export function createTransport(key: string): SessionTransport {
  const factory = factories.get(key);
  if (!factory) throw new Error(`Transport not registered: ${key}`);
  return factory();
}

// The link kinds of the desktop; a kind registered before this module ran keeps its factory.
const DEFAULT_LINKS: readonly [string, TransportFactory][] = [
  [SERIAL_TRANSPORT_KEY, () => new DesktopSerialTransport()],
  [BLUETOOTH_TRANSPORT_KEY, () => new DesktopBluetoothTransport()],
  [MOCK_TRANSPORT_KEY, () => new MockTransport()],
];
for (const [key, factory] of DEFAULT_LINKS) {
  if (!hasTransport(key)) registerTransport(key, factory);
}
