// The native commands of browser access: the local service switched on and
// off, and each relayed browser request answered. `invoke` is the native
// bridge, or a fake native side in tests.
import { invokeCommand } from './native';

export interface BrowserServiceStatus {
  running: boolean;
  url: string | null;
}

/** What a relayed request is answered with. */
type BrowserReply = { ok: true; value: unknown } | { ok: false; error: string } | Record<string, unknown>;

export function browserAccessCommands(
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown> = invokeCommand,
) {
  return {
    startService: () => invoke('start_browser_service') as Promise<BrowserServiceStatus>,
    stopService: () => invoke('stop_browser_service') as Promise<BrowserServiceStatus>,
    completeRequest: async (id: number | string | undefined, result: BrowserReply): Promise<void> => {
      await invoke('complete_browser_request', { id, result });
    },
    hostPlatform: () => invoke('get_platform') as Promise<string>,
  };
}
