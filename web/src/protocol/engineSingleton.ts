// One process-wide engine, for callers that do not own a device session; a
// session makes and owns its own engine instead.
import type { ProtocolLogger } from './types';
import type { DeviceTransport } from './transport';
import { ProtocolManager } from './engine';

let sharedInstance: ProtocolManager | null = null;

/** The shared engine, made on the first call; later calls get the same one whatever they pass. */
export function initSharedEngine(transport: DeviceTransport, logger?: ProtocolLogger | null): ProtocolManager {
  sharedInstance ??= new ProtocolManager(transport, logger);
  return sharedInstance;
}

export function sharedEngine(): ProtocolManager {
  if (!sharedInstance) throw new Error('ProtocolManager not initialized. Call init(transport) first.');
  return sharedInstance;
}
