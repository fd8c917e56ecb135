// The serial side of the emulator: one end of a pseudo-terminal pair (socat puts it in
// raw mode), read and written through a tty stream so the event loop never blocks.
import fs from 'node:fs';
import tty from 'node:tty';

export interface PtyLink {
  write(bytes: Uint8Array): void;
  close(): void;
}

/**
 * Opens the pty at `path`; every chunk read goes to `onData`. With `baud` set, both
 * directions are paced at ten bit times per byte, as a real UART puts bytes on the
 * wire and takes them off it: a write leaves once its last byte would have been
 * sent, and a chunk read is handed on once its last byte would have arrived.
 */
export function openPty(path: string, onData: (chunk: Uint8Array) => void, baud = 0): PtyLink {
  const fd = fs.openSync(path, fs.constants.O_RDWR | fs.constants.O_NOCTTY);
  const input = new tty.ReadStream(fd);
  const output = new tty.WriteStream(fd);
  const incoming = pacedQueue(baud, (bytes) => onData(bytes));
  input.on('data', (chunk: Buffer | string) => {
    incoming.push(typeof chunk === 'string' ? Buffer.from(chunk, 'latin1') : new Uint8Array(chunk));
  });
  const outgoing = pacedQueue(baud, (bytes) => output.write(Buffer.from(bytes)));

  return {
    write: (bytes: Uint8Array) => outgoing.push(bytes),
    close: () => {
      incoming.stop();
      outgoing.stop();
      input.destroy();
      output.destroy();
    },
  };
}

/** Hands chunks on in order, each once the line at `baud` would have carried it (at once without a baud). */
function pacedQueue(baud: number, deliver: (bytes: Uint8Array) => void) {
  // Paced chunks leave in order from one queue; separate timers could overtake each other.
  // Due times are fractional milliseconds from one clock: a line at 115,200 baud carries a
  // short frame in well under a millisecond, which whole-millisecond timers would round up.
  const queue: { bytes: Uint8Array; dueAt: number }[] = [];
  let busyUntil = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let turn: ReturnType<typeof setImmediate> | null = null;
  const pump = () => {
    timer = null;
    turn = null;
    const now = performance.now();
    while (queue.length > 0 && queue[0].dueAt <= now) deliver(queue.shift()!.bytes);
    schedule();
  };
  const schedule = () => {
    if (queue.length === 0 || timer !== null || turn !== null) return;
    const wait = queue[0].dueAt - performance.now();
    // A timer wakes a millisecond or more late; it sleeps only the bulk of a long wait,
    // and the last stretch passes in turns of the event loop, which keep serving the pty.
    if (wait > 2) timer = setTimeout(pump, Math.floor(wait) - 1);
    else turn = setImmediate(pump);
  };
  const push = (bytes: Uint8Array) => {
    if (baud <= 0) {
      deliver(bytes);
      return;
    }
    busyUntil = Math.max(performance.now(), busyUntil) + (bytes.length * 10 * 1000) / baud;
    queue.push({ bytes, dueAt: busyUntil });
    schedule();
  };
  return {
    push,
    stop: () => {
      if (timer !== null) clearTimeout(timer);
      if (turn !== null) clearImmediate(turn);
      timer = null;
      turn = null;
      queue.length = 0;
    },
  };
}
