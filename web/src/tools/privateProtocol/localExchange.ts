// A request to the DTU itself: its answer lines until OK or ERROR, each line
// re-arming the time-out, so a unit that stops answering fails the request
// instead of holding the link.
import type { AtEvent } from './atProtocol';
import type { ExchangeChannel, PendingRequest } from './exchangeChannel';
import { LOCAL_TIMEOUT_MS } from './sessionRecords';

interface LocalExchangeDeps {
  channel: ExchangeChannel;
  /** The time-out's text, for the page to show. */
  onTimeout(text: string): void;
  diag(text: string): void;
}

export function createLocalExchange(deps: LocalExchangeDeps) {
  const { channel } = deps;

  function localRequest(command: string): Promise<AtEvent[]> {
    return channel.enqueue(
      () =>
        new Promise<AtEvent[]>((resolve, reject) => {
          const collected: AtEvent[] = [];
          let timer: ReturnType<typeof setTimeout> | null = null;
          const finish = (error: Error | null) => {
            if (timer) clearTimeout(timer);
            channel.leave(request);
            if (error) reject(error);
            else resolve(collected);
          };
          const arm = () => {
            if (timer) clearTimeout(timer);
            timer = setTimeout(() => {
              const text = `local response timeout: ${command}`;
              deps.onTimeout(text);
              finish(new Error(text));
            }, LOCAL_TIMEOUT_MS);
          };
          const request: PendingRequest = {
            context: () => null,
            onEvent(event) {
              arm();
              if (event.type === 'error') finish(new Error(`ERROR:${event.error}`));
              else if (event.type === 'ok') finish(null);
              else if (event.type === 'info' || event.type === 'status' || event.type === 'local') collected.push(event);
              else deps.diag(`unexpected local event: ${event.raw}`);
            },
            fail: finish,
          };
          channel.occupy(request);
          arm();
          channel.sendLine(command).catch((error) => {
            if (channel.pending() !== request) return;
            finish(error instanceof Error && error.message ? error : new Error('failed to send local command'));
          });
        }),
    );
  }

  return { localRequest };
}
