// The serial side of the emulator: one end of a pseudo-terminal pair (socat puts it in
// raw mode), read and written through a tty stream so the event loop never blocks.
import fs from 'node:fs';
import tty from 'node:tty';

export interface PtyLink {
  write(bytes: Uint8Array): void;
  close(): void;
}

/**
 * Opens the pty at `path`; every chunk read goes to `onData`. With `baud` set, writes
 * are paced at ten bit times per byte, as a real UART would put them on the wire.
 */
export function openPty(path: string, onData: (chunk: Uint8Array) => void, baud = 0): PtyLink {
  const fd = fs.openSync(path, fs.constants.O_RDWR | fs.constants.O_NOCTTY);
  const input = new tty.ReadStream(fd);
  input.on('data', (chunk: Buffer | string) => {
    onData(typeof chunk === 'string' ? Buffer.from(chunk, 'latin1') : new Uint8Array(chunk));
  });
  const output = new tty.WriteStream(fd);

  // Paced writes leave in order from one queue; separate timers could overtake each other.
  const queue: { bytes: Buffer; dueAt: number }[] = [];
  let busyUntil = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const pump = () => {
    timer = null;
    const now = Date.now();
    while (queue.length > 0 && queue[0].dueAt <= now) output.write(queue.shift()!.bytes);
    if (queue.length > 0) timer = setTimeout(pump, queue[0].dueAt - now);
  };
  const write = (bytes: Uint8Array) => {
    if (baud <= 0) {
      output.write(Buffer.from(bytes));
      return;
    }
    const now = Date.now();
    busyUntil = Math.max(now, busyUntil) + (bytes.length * 10 * 1000) / baud;
    queue.push({ bytes: Buffer.from(bytes), dueAt: Math.ceil(busyUntil) });
    if (timer === null) timer = setTimeout(pump, Math.max(0, queue[0].dueAt - now));
  };

  return {
    write,
    close: () => {
      if (timer !== null) clearTimeout(timer);
      input.destroy();
      output.destroy();
    },
  };
}
