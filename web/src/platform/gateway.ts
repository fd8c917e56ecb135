// The native commands of the gateway tools: the load calculation, and the
// console query of the gateway address tool with its stored login.
import { invokeCommand } from './native';

/** Calculates the load of the form the tool sends; the answer's shape is the tool's. */
export const calculateGatewayLoad = <T = unknown>(config: unknown): Promise<T> =>
  invokeCommand<T>('calculate_gateway_load', { config });

export interface GatewayLogin {
  port: string;
  username: string;
  password: string;
}

/**
 * The gateway address tool's commands; `invoke` is the native bridge, or a
 * fake native side in tests. The report's shape is the tool's (`R`).
 */
export function gatewayAddressCommands(
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T> = invokeCommand,
) {
  return {
    loadLogin: () => invoke<GatewayLogin | null>('gateway_address_credentials_load'),
    saveLogin: async (credentials: GatewayLogin): Promise<void> => {
      await invoke('gateway_address_credentials_save', { credentials });
    },
    clearLogin: async (): Promise<void> => {
      await invoke('gateway_address_credentials_clear');
    },
    query: <R>(credentials: GatewayLogin, requestId: string) =>
      invoke<R>('gateway_address_query', { credentials, requestId }),
    cancel: async (requestId: string): Promise<void> => {
      await invoke('gateway_address_cancel', { requestId });
    },
  };
}

export type GatewayAddressCommands = ReturnType<typeof gatewayAddressCommands>;
