// How long a long device task may take before the user is told, and what then.
import type { DtuRoundPlan } from '../../devices/dtuRound';

export type LongTaskKind = 'wake' | 'read' | 'write' | 'reset' | 'reboot';

export const LONG_TASK_TIMEOUT_TEXT: Readonly<Record<LongTaskKind, string>> = Object.freeze({
  wake: 'wake timeout',
  read: 'read timeout',
  write: 'write timeout',
  reset: 'reset timeout',
  reboot: 'reboot timeout',
});

const WAKE_TASK_TIMEOUT_MS = 7000;
const READ_TASK_TIMEOUT_MS = 32000;
const RESET_TASK_TIMEOUT_MS = 12000;
const WRITE_TASK_BASE_MS = 32000;
const DTU_ROUND_EXCHANGE_MS = 3000;

/** A write with a DTU-round plan exchanges every record of the old and the new plan besides the plain writes. */
export function writeTaskTimeoutMs(plan?: DtuRoundPlan | null): number {
  const records = (plan?.tasks?.length ?? 0) + (plan?.fields?.length ?? 0);
  return WRITE_TASK_BASE_MS + (4 + 2 * records) * DTU_ROUND_EXCHANGE_MS;
}

export function defaultLongTaskTimeoutMs(kind: LongTaskKind): number {
  switch (kind) {
    case 'wake':
      return WAKE_TASK_TIMEOUT_MS;
    case 'read':
      return READ_TASK_TIMEOUT_MS;
    case 'write':
      return writeTaskTimeoutMs();
    default:
      return RESET_TASK_TIMEOUT_MS;
  }
}

/**
 * A long task ran out of time. The engine's pending work has been stopped; when
 * `rereadRequired` is set the device may hold part of a write (or have restarted)
 * and must be read again before its model is trusted.
 */
export class DeviceTaskTimeoutError extends Error {
  readonly kind: LongTaskKind;
  readonly rereadRequired: boolean;

  constructor(message: string, kind: LongTaskKind, rereadRequired: boolean) {
    super(message);
    this.name = 'DeviceTaskTimeoutError';
    this.kind = kind;
    this.rereadRequired = rereadRequired;
  }
}
