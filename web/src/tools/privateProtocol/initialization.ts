// Bringing a freshly connected (or restarted) DTU into use: probe, identify,
// refuse a unit of another model or AT version, read its local configuration,
// and on a master scan its nodes. A restart in the middle starts over, up to
// INIT_ATTEMPTS times; concurrent callers share the one run.
import type { Ref } from 'vue';
import {
  buildInfoQuery,
  buildLocalRead,
  buildProbe,
  type AtEvent,
  type AtEventOf,
  type AtItem,
  type Identity,
  type UartValue,
} from './atProtocol';
import {
  asError,
  freshLocal,
  INIT_ATTEMPTS,
  PrivateProtocolRestartError,
  REQUIRED_AT_VERSION,
  REQUIRED_MODEL,
  type ConnectionPhase,
  type LocalConfig,
  type LogDirection,
} from './sessionRecords';

/** The DTU's own settings; a slave has its node and serial settings besides. */
async function readLocalConfig(
  localRequest: (command: string) => Promise<AtEvent[]>,
  role: Identity['role'],
): Promise<LocalConfig> {
  const next = freshLocal();
  const items: Exclude<AtItem, 'INFO'>[] = ['GROUP', 'RANGE', 'STATUS'];
  if (role === 'SLAVE') items.push('NODE', 'UART', 'RSPTO', 'GAP');
  for (const item of items) {
    const events = await localRequest(buildLocalRead(item));
    if (item === 'STATUS') {
      const status = events.find((e): e is AtEventOf<'status'> => e.type === 'status');
      if (!status) throw new Error('missing +STATUS response');
      next.status = status.status;
      continue;
    }
    const local = events.find((e): e is AtEventOf<'local'> => e.type === 'local');
    if (!local) throw new Error('missing +LOCAL response');
    if (local.field !== item) continue;
    if (item === 'UART') next.uart = local.value as UartValue;
    else if (item === 'RSPTO') next.responseTimeoutMs = local.value as number;
    else if (item === 'GAP') next.gapMs = local.value as number;
    else if (item === 'GROUP') next.group = local.value as number;
    else if (item === 'RANGE') next.range = local.value as number;
    else if (item === 'NODE') next.node = local.value as number;
  }
  return next;
}

interface InitializationDeps {
  initializing: Ref<boolean>;
  initialized: Ref<boolean>;
  connectionPhase: Ref<ConnectionPhase>;
  lastError: Ref<string>;
  identity: Ref<Identity | null>;
  localConfig: Ref<LocalConfig>;
  localRequest(command: string): Promise<AtEvent[]>;
  runScan(): Promise<void>;
  log(direction: LogDirection, line: string): void;
  diag(text: string): void;
}

export function createInitialization(deps: InitializationDeps) {
  const { initializing, initialized, connectionPhase, lastError, localRequest } = deps;
  let initRun: Promise<void> | null = null;

  async function initAttempt(): Promise<void> {
    await localRequest(buildProbe());
    const events = await localRequest(buildInfoQuery());
    const info = events.find((e): e is AtEventOf<'info'> => e.type === 'info');
    if (!info) throw new Error('missing +INFO response');
    if (info.model.toUpperCase() !== REQUIRED_MODEL) throw new Error(`unexpected device model: ${info.model}`);
    if (info.atVersion !== REQUIRED_AT_VERSION) throw new Error(`unsupported AT version: ${info.atVersion}`);
    deps.identity.value = { role: info.role, model: info.model, firmwareVersion: info.firmwareVersion, atVersion: info.atVersion };
    deps.localConfig.value = await readLocalConfig(localRequest, info.role);
    if (info.role === 'MASTER') {
      try {
        await deps.runScan();
      } catch (error) {
        const text = asError(error).message;
        lastError.value = text;
        deps.diag(`initial slave scan failed: ${text}`);
      }
    }
  }

  async function initialize(): Promise<void> {
    if (initRun) return initRun;
    const run = (async () => {
      initializing.value = true;
      initialized.value = false;
      connectionPhase.value = 'initializing';
      lastError.value = '';
      try {
        let restarts = 0;
        for (;;) {
          try {
            await initAttempt();
            break;
          } catch (error) {
            if (!(error instanceof PrivateProtocolRestartError)) throw error;
            restarts++;
            if (restarts >= INIT_ATTEMPTS) throw new Error('device restarted repeatedly during initialization');
          }
        }
        initialized.value = true;
        connectionPhase.value = 'ready';
        deps.log('system', 'private protocol initialized');
      } catch (error) {
        const e = asError(error);
        lastError.value = e.message;
        connectionPhase.value = 'error';
        throw e;
      } finally {
        initializing.value = false;
      }
    })();
    initRun = run;
    try {
      await run;
    } finally {
      initRun = null;
    }
  }

  return { initialize, running: () => initRun !== null };
}
