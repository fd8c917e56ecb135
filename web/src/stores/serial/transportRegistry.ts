// Link kinds by key, so a session can ask for a fresh transport of a kind
// without knowing its class.
import type { SessionTransport } from '../../protocol/session';

export type TransportFactory = () => SessionTransport;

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
