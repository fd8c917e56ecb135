// What the session does when the link goes from under it or the unit restarts:
// polling stops and every queued request fails with the reason. After a
// restart the unit is brought into use again once it had time to settle; a
// lost link waits for the user.
import type { Ref } from 'vue';
import type { ConnectionStatus } from '@/platform/transport';
import type { AtEventOf } from './atProtocol';
import {
  asError,
  PrivateProtocolDisconnectedError,
  PrivateProtocolRestartError,
  REINIT_DELAY_MS,
  SERIAL_SOURCE,
  type ConnectionPhase,
  type LogDirection,
} from './sessionRecords';

interface InterruptionDeps {
  connected: Ref<boolean>;
  initialized: Ref<boolean>;
  connectionPhase: Ref<ConnectionPhase>;
  lastError: Ref<string>;
  /** True while the session closes the link itself. */
  closingOwnLink(): boolean;
  stopPolling(): void;
  abortQueue(error: Error): void;
  initialize(): Promise<void>;
  /** True while a run of initialize is under way. */
  initRunning(): boolean;
  log(direction: LogDirection, line: string): void;
}

export function createInterruptions(deps: InterruptionDeps) {
  const { connected, initialized, connectionPhase, lastError, log } = deps;

  function handleStatus(payload: ConnectionStatus): void {
    if (!payload || payload.source !== SERIAL_SOURCE) return;
    if (payload.connected) {
      connected.value = true;
      return;
    }
    if (!connected.value || deps.closingOwnLink()) return;
    connected.value = false;
    initialized.value = false;
    connectionPhase.value = 'disconnected';
    deps.stopPolling();
    deps.abortQueue(new PrivateProtocolDisconnectedError());
    lastError.value = 'serial disconnected';
    log('system', 'serial disconnected');
  }

  function handleRestart(event: AtEventOf<'ready'>): void {
    log('system', `READY ${event.role} ${event.model} ${event.firmwareVersion} AT${event.atVersion}`);
    initialized.value = false;
    connectionPhase.value = connected.value ? 'initializing' : 'disconnected';
    deps.stopPolling();
    deps.abortQueue(new PrivateProtocolRestartError());
    if (connected.value && !deps.initRunning()) {
      setTimeout(() => {
        if (!connected.value || deps.initRunning()) return;
        deps.initialize().catch((error) => (lastError.value = asError(error).message));
      }, REINIT_DELAY_MS);
    }
  }

  return { handleStatus, handleRestart };
}
