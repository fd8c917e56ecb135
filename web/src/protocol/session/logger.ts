// The session logger both stores build: each line goes to the application log
// and to the log panel's store.
import type { ProtocolLogger } from '../types';

interface LineLogger {
  info(text: string): void;
  warn(text: string): void;
  error(text: string): void;
}

export interface FrameLogStore extends LineLogger {
  rx(text: string, hex: string, label?: string): void;
  tx(text: string, hex: string, label?: string): void;
}

export function fanOutSessionLogger(app: LineLogger, logStore: FrameLogStore): ProtocolLogger {
  // The hex goes to the log panel only; the application log keeps the readable line.
  const frameLine = (prefix: string, a: string, c?: string) => `${prefix}${a} ${c !== undefined ? `(${c})` : ''}`;
  return {
    info: (text) => {
      app.info(text);
      logStore.info(text);
    },
    warn: (text) => {
      app.warn(text);
      logStore.warn(text);
    },
    error: (text) => {
      app.error(text);
      logStore.error(text);
    },
    rx: (a, b, c) => {
      app.info(frameLine('[RX] ', a, c));
      logStore.rx(a, b, c);
    },
    tx: (a, b, c) => {
      app.info(frameLine('[TX] ', a, c));
      logStore.tx(a, b, c);
    },
  };
}
