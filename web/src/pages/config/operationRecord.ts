// The page's operation record as the harness sees it. Each operation takes a
// fresh id and only its own finish may write the record: a slow operation that
// ends after a newer one began leaves the newer one's state alone.
import { reactive } from 'vue';

type OperationState = 'ready' | 'busy' | 'succeeded' | 'failed' | 'cancelled';
type OperationResult = 'none' | 'succeeded' | 'failed' | 'cancelled';

interface OperationRecord {
  state: OperationState;
  id: string;
  result: OperationResult;
  errorCode: string;
}

const SUCCEEDED_SHOWN_MS = 750;

function newOperationId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `${Date.now()}-${Math.floor(Math.random() * 0xffffffff).toString(16)}`;
}

export function createOperationRecord(now: () => number = () => Date.now()) {
  const record = reactive<OperationRecord>({ state: 'ready', id: '', result: 'none', errorCode: '' });
  let backToReady: ReturnType<typeof setTimeout> | null = null;
  let startedAt = 0;

  function cancelBackToReady(): void {
    if (backToReady) clearTimeout(backToReady);
    backToReady = null;
  }

  function begin(): string {
    cancelBackToReady();
    const id = newOperationId();
    Object.assign(record, { state: 'busy', id, result: 'none', errorCode: '' });
    startedAt = now();
    return id;
  }

  /** Sets a record that did not come from an operation of this page (entry hand-overs). */
  function set(id: string, state: OperationState, result: OperationResult, errorCode = ''): void {
    cancelBackToReady();
    Object.assign(record, { state, id, result, errorCode });
  }

  /** False, and nothing written, when `id` is no longer the current operation. */
  function finish(id: string, state: Exclude<OperationState, 'ready' | 'busy'>, errorCode = ''): boolean {
    if (record.id !== id) return false;
    Object.assign(record, { state, result: state, errorCode });
    if (state === 'succeeded') {
      cancelBackToReady();
      backToReady = setTimeout(() => {
        backToReady = null;
        if (record.id === id && record.state === 'succeeded') record.state = 'ready';
      }, SUCCEEDED_SHOWN_MS);
    }
    return true;
  }

  const isCurrent = (id: string) => record.id === id && record.state === 'busy';
  const sinceBegin = () => now() - startedAt;

  return { record, begin, set, finish, isCurrent, sinceBegin, dispose: cancelBackToReady };
}

