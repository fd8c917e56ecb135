// Texts the private-protocol page shows for the session's state and failures.
import { AtProtocolError, maskToNodes, type StatusRecord, type UartValue } from './atProtocol';
import type { ConnectionPhase, LogDirection, NodeRecord, NodeState, TransactionPhase, TransactionRecord } from './session';

const NA = '—';

/** The key under desktop.privateProtocol.errors. for a failure (an error or a text). */
export function failureKey(failure: unknown): string {
  if (failure instanceof AtProtocolError) {
    if (failure.code === 'INVALID_MASK') return 'invalidMask';
    if (failure.code === 'INVALID_NODE') return 'invalidNode';
    if (failure.code === 'INVALID_HEX') return 'invalidHex';
    return 'protocol';
  }
  const message =
    typeof failure === 'string' ? failure : String((failure as { message?: unknown } | null)?.message ?? '');
  if (!message) return 'unknown';
  const m = message.toUpperCase();
  const rules: [string[], string][] = [
    [['SERIAL DISCONNECTED'], 'serialDisconnected'],
    [['MISSING PRIVATE PROTOCOL CANDIDATE'], 'missingCandidate'],
    [['PRIVATE PROTOCOL MASTER IS NOT READY'], 'notMaster'],
    [['NO SLAVE NODE SELECTED'], 'noNodeSelected'],
    [['UNSUPPORTED AT VERSION'], 'incompatibleAtVersion'],
    [['TOO_LONG', 'TOO LONG'], 'tooLong'],
    [['CHANNEL_BUSY'], 'channelBusy'],
    [['RADIO_TIMEOUT'], 'radioTimeout'],
    [['RADIO_ERROR'], 'radioError'],
    [['ERROR:BUSY'], 'busy'],
    [['ERROR:READONLY'], 'readOnly'],
    [['TIMEOUT'], 'timeout'],
    [['UNEXPECTED DEVICE MODEL', 'MISSING +', 'DEVICE RESTARTED REPEATEDLY'], 'protocol'],
  ];
  for (const [needles, key] of rules) if (needles.some((n) => m.includes(n))) return key;
  return 'unknown';
}

export const phaseKey = (phase: ConnectionPhase): string =>
  ({
    disconnected: 'connection.disconnected',
    connecting: 'connection.connecting',
    initializing: 'connection.initializing',
    ready: 'connection.ready',
    error: 'connection.initFailed',
  })[phase];

export const phaseColor = (phase: ConnectionPhase): string =>
  phase === 'ready' ? 'positive' : phase === 'error' ? 'negative' : phase === 'connecting' || phase === 'initializing' ? 'warning' : 'grey-6';

export const nodeStateKey = (state: NodeState): string =>
  ({ online: 'slaves.online', missing: 'slaves.offline', error: 'errors.remoteConfigFailed', unknown: 'slaves.unknown' })[state];

export const nodeStateColor = (state: NodeState): string =>
  ({ online: 'positive', missing: 'warning', error: 'negative', unknown: 'grey-5' })[state];

/** The nodes of a completed transaction that never answered; empty when all did or it is not complete. */
function missingNodes(record: Pick<TransactionRecord, 'phase' | 'missingMask'>): number[] {
  if (record.phase !== 'complete' || !record.missingMask) return [];
  try {
    return maskToNodes(record.missingMask);
  } catch {
    return [];
  }
}

/** A transaction that went out but left an addressed node silent has partly failed. */
export const isPartial = (record: Pick<TransactionRecord, 'phase' | 'missingMask'>): boolean => missingNodes(record).length > 0;

const PHASE_KEYS: Record<TransactionPhase, string> = {
  waiting_accept: 'transaction.pending',
  waiting_tx: 'transaction.sending',
  waiting_data: 'transaction.waiting',
  waiting_done: 'transaction.waiting',
  complete: 'transaction.success',
  failed: 'transaction.failed',
};

export const transactionPhaseKey = (phase: TransactionPhase, missingMask = ''): string =>
  isPartial({ phase, missingMask }) ? 'transaction.partial' : PHASE_KEYS[phase];

export const logDirectionKey = (direction: LogDirection | string): string =>
  direction === 'tx' ? 'logs.tx' : direction === 'rx' ? 'logs.rx' : direction === 'system' ? 'logs.system' : 'logs.diagnostic';

export function uartText(uart: UartValue | null | undefined): string | null {
  if (!uart) return null;
  return `${uart.baud} / ${uart.dataBits}${uart.parity}${uart.stopBits}`;
}

export function timingText(responseTimeoutMs: number | null, gapMs: number | null): string {
  const rsp = responseTimeoutMs === null ? NA : `${responseTimeoutMs} ms`;
  const gap = gapMs === null ? NA : gapMs === 0 ? 'AUTO' : `${gapMs} ms`;
  return `${rsp} / ${gap}`;
}

export function configErrorsText(errors: Record<string, string>): string {
  return Object.entries(errors)
    .map(([item, reason]) => `${item}:${reason}`)
    .join(' · ');
}

export function statusSummary(status: StatusRecord | null | undefined): string {
  if (!status) return NA;
  const parts = [`CONFIG=${status.config ?? '?'}`, `FLASH=${status.flash ?? '?'}`];
  for (const [key, value] of Object.entries(status.counters)) parts.push(`${key}=${value}`);
  return parts.join(' · ');
}

/**
 * The result column of a transaction: its error, a partial failure naming the
 * nodes that never answered, success when the send went out and every
 * addressed node answered, else a dash.
 */
export function transactionResult(
  record: Pick<TransactionRecord, 'error' | 'txStatus'> & Partial<Pick<TransactionRecord, 'phase' | 'missingMask'>>,
  t: (key: string, params?: Record<string, unknown>) => string,
): string {
  if (record.error) return `${t(`desktop.privateProtocol.errors.${failureKey(record.error)}`)}`;
  const missing = missingNodes({ phase: record.phase ?? 'complete', missingMask: record.missingMask ?? '' });
  if (missing.length > 0) {
    return t('desktop.privateProtocol.transaction.partialResult', { nodes: missing.join(', '), mask: record.missingMask });
  }
  if (record.txStatus === 'OK') return t('desktop.privateProtocol.transaction.success');
  return NA;
}

export const shownNodes = (slaves: readonly NodeRecord[]) => slaves.filter((s) => s.state !== 'unknown');
