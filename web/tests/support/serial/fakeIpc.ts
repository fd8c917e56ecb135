// A scriptable stand-in for the desktop shell's IPC bridge: answers commands
// from handlers, records every call and delivers events to listeners in
// subscription order.
import type { BelvarinIpc } from '../../../src/platform/ipc';

interface IpcCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeIpc {
  readonly calls: IpcCall[] = [];
  /** Every call and subscription in order, e.g. "listen:transport_data", "invoke:transport_connect". */
  readonly order: string[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, ((payload: unknown) => void)[]>();

  constructor() {
    this.handle('plugin:log|log', () => null);
    // Nothing is on its way from a stand-in link: the mark follows at once.
    this.handle('transport_receive_mark', (args) => {
      queueMicrotask(() => this.emit('transport_mark', { source: args.source, mark: args.mark, records: 0, bytes: 0 }));
      return null;
    });
  }

  handle(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  answer(cmd: string, value: unknown): this {
    return this.handle(cmd, () => value);
  }

  fail(cmd: string, text: string): this {
    return this.handle(cmd, () => Promise.reject(text));
  }

  emit(event: string, payload: unknown): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.length ?? 0;
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd).filter((c) => c !== 'plugin:log|log');
  }

  readonly bridge: BelvarinIpc = {
    invoke: async (cmd, args = {}) => {
      this.calls.push({ cmd, args });
      if (cmd !== 'plugin:log|log') this.order.push(`invoke:${cmd}`);
      const handler = this.handlers.get(cmd);
      return handler ? handler(args) : null;
    },
    listen: async (event, handler) => {
      this.order.push(`listen:${event}`);
      const list = this.listeners.get(event) ?? [];
      list.push(handler);
      this.listeners.set(event, list);
      return () => {
        const current = this.listeners.get(event) ?? [];
        this.listeners.set(
          event,
          current.filter((h) => h !== handler),
        );
      };
    },
    emit: async () => undefined,
  };

  install(): this {
    window.__BELVARIN_IPC__ = this.bridge;
    return this;
  }
}
