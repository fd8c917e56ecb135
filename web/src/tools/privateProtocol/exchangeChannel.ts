// The one slot on the link: the request whose answer lines are awaited, the
// queue that keeps the next ones back until it ends, and the sending of its
// command. A restart or a lost link abandons the queue and fails the request in
// the slot with the reason.
import { withCrlf, type AtEvent, type RemoteContext } from './atProtocol';
import { createRequestQueue } from './requestQueue';
import { PrivateProtocolDisconnectedError, type LogDirection } from './sessionRecords';

/** The request in the slot, as the line receiver sees it. */
export interface PendingRequest {
  /** What a line must be read against (a remote exchange's id and stage), null for a local one. */
  context(): RemoteContext | null;
  onEvent(event: AtEvent): void;
  fail(error: Error): void;
}

interface ExchangeChannelDeps {
  connected(): boolean;
  /** Writes the text as it stands to the serial link. */
  sendText(text: string): Promise<void>;
  log(direction: LogDirection, line: string): void;
}

export function createExchangeChannel(deps: ExchangeChannelDeps) {
  const queue = createRequestQueue(deps.connected);
  let pending: PendingRequest | null = null;

  async function sendLine(command: string): Promise<void> {
    deps.log('tx', command);
    if (!deps.connected()) throw new PrivateProtocolDisconnectedError();
    await deps.sendText(withCrlf(command));
  }

  /** Empties the slot if it still holds this request (a later one may have taken it). */
  function leave(request: PendingRequest): void {
    if (pending === request) pending = null;
  }

  function abort(error: Error): void {
    queue.abandon();
    const current = pending;
    pending = null;
    current?.fail(error);
  }

  return {
    enqueue: queue.enqueue,
    sendLine,
    pending: () => pending,
    occupy(request: PendingRequest): void {
      pending = request;
    },
    leave,
    abort,
  };
}

export type ExchangeChannel = ReturnType<typeof createExchangeChannel>;
