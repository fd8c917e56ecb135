// The receive path: serial bytes of the link cut into lines, each line logged
// and read against the request in the slot. A well-formed +READY is a restart
// whatever is pending; a line nobody waits for is only noted.
import type { TransportData } from '@/platform/transport';
import { AtLineAssembler, parseAtLine, type AtEvent, type AtEventOf, type AtProtocolError } from './atProtocol';
import type { PendingRequest } from './exchangeChannel';
import { asError, SERIAL_SOURCE, type LogDirection } from './sessionRecords';

interface LineReceiverDeps {
  pending(): PendingRequest | null;
  onRestart(event: AtEventOf<'ready'>): void;
  log(direction: LogDirection, line: string): void;
  diag(text: string): void;
}

export function createLineReceiver(deps: LineReceiverDeps) {
  const { log, diag } = deps;
  const assembler = new AtLineAssembler(handleLine, diag);

  function handleTransportData(payload: TransportData): void {
    if (!payload || payload.source !== SERIAL_SOURCE || payload.direction === 'tx') return;
    const hex = String(payload.hex ?? '').replace(/\s+/g, '');
    if (!hex || hex.length % 2 !== 0 || !/^[0-9A-Fa-f]+$/.test(hex)) {
      diag('received malformed transport HEX');
      return;
    }
    const bytes = new Uint8Array(hex.length / 2);
    for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
    assembler.push(bytes);
  }

  function parseFailure(error: unknown): void {
    const e = asError(error);
    diag(`${(e as AtProtocolError).code ?? 'PARSE'}: ${e.message}`);
  }

  function handleLine(line: string): void {
    log('rx', line);
    if (line.startsWith('+READY=')) {
      try {
        const event = parseAtLine(line);
        if (event.type === 'ready') return deps.onRestart(event);
      } catch {
        // not a well-formed restart: handled as any other line
      }
    }
    const request = deps.pending();
    let event: AtEvent;
    try {
      event = parseAtLine(line, request ? request.context() : null);
    } catch (error) {
      return parseFailure(error);
    }
    if (!request) return diag(`unexpected event without request: ${line}`);
    request.onEvent(event);
  }

  return {
    handleTransportData,
    /** Drops a partly received line (a new or closed link starts clean). */
    reset: () => assembler.reset(),
  };
}
