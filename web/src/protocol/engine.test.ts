import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Command } from '../codec/commands';
import { initSharedEngine, sharedEngine } from './engineSingleton';
import { ProtocolOperationQueue } from './operationQueue';
import { makeEngine, read } from '../../tests/support/protocol/engineFixture';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const settled = <T>(promise: Promise<T>) => {
  const state: { value?: T; error?: string; done: boolean } = { done: false };
  promise.then(
    (value) => Object.assign(state, { value, done: true }),
    (error: Error) => Object.assign(state, { error: error.message, done: true }),
  );
  return state;
};

/** Runs the timers until `promise` settles, and answers its value. */
async function settledRun<T>(promise: Promise<T>): Promise<T> {
  const state = settled(promise);
  while (!state.done) await vi.advanceTimersByTimeAsync(50);
  return promise;
}

describe('ProtocolOperationQueue', () => {
  it('runs operations one after another, also after a failure', async () => {
    const queue = new ProtocolOperationQueue();
    const events: string[] = [];
    const first = settled(
      queue.run(async () => {
        events.push('first start');
        await new Promise((r) => setTimeout(r, 100));
        events.push('first end');
        throw new Error('device said no');
      }),
    );
    const second = settled(queue.run(async () => events.push('second') && 'ok'));
    expect(queue.pending).toBe(true);
    await vi.runAllTimersAsync();
    expect(events).toEqual(['first start', 'first end', 'second']);
    expect(first.error).toBe('device said no');
    expect(second.value).toBe('ok');
    expect(queue.pending).toBe(false);
  });

  it('gives up a turn that does not come within its limit and never runs it', async () => {
    const queue = new ProtocolOperationQueue();
    let late = false;
    const slow = settled(queue.run(() => new Promise((r) => setTimeout(r, 40000))));
    const waiting = settled(queue.run(() => (late = true)));
    await vi.advanceTimersByTimeAsync(30000);
    expect(waiting.error).toBe('protocol operation queue timeout');
    await vi.runAllTimersAsync();
    expect(slow.done).toBe(true);
    expect(late).toBe(false);
  });

  it('cancels only the operations that have not started', async () => {
    const queue = new ProtocolOperationQueue();
    const running = settled(queue.run(() => new Promise((r) => setTimeout(() => r('done'), 100))));
    const waiting = settled(queue.run(() => 'never'));
    await vi.advanceTimersByTimeAsync(1);
    queue.cancelPending();
    await vi.runAllTimersAsync();
    expect(running.value).toBe('done');
    expect(waiting.error).toBe('protocol operation cancelled');
  });
});

describe('engine lifecycle', () => {
  it('terminate cancels the waiting operation, ends the running queue run and publishes idle', async () => {
    const f = makeEngine(1);
    f.device.faults.silence();
    const readOp = settled(
      f.engine.runProtocolOperation(async () => {
        f.queueItems([read(Command.DevEui)]);
        return f.engine.process_queue();
      }),
    );
    const saveOp = settled(f.engine.runProtocolOperation(async () => 'saved'));
    await vi.advanceTimersByTimeAsync(100);
    expect(f.engine.device_state.is_busy).toBe(true);
    f.engine.terminate();
    await vi.runAllTimersAsync();
    expect(saveOp.error).toBe('protocol operation cancelled');
    expect(readOp.value).toBe(false);
    expect(f.transport.sent).toHaveLength(1);
    expect(f.engine.device_state.is_busy).toBe(false);
    expect(f.states.at(-1)?.is_busy).toBe(false);
  });

  it('after terminate the queue refuses to run and test operations fail until resumed', async () => {
    const f = makeEngine(1);
    f.engine.terminate();
    f.queueItems([read(Command.DevEui)]);
    expect(await f.run()).toBe(false);
    expect(f.transport.sent).toHaveLength(0);
    expect(f.engine.pending_queue).toHaveLength(0);
    const test = settled(f.engine.runProtocolOperation(async () => true, false, true));
    await vi.runAllTimersAsync();
    expect(test.error).toBe('protocol terminated');

    f.engine.resumeIncomingFrames();
    f.engine.stop_heartbeat();
    f.queueItems([read(Command.DevEui)]);
    expect(await f.run()).toBe(true);
  });

  it('a device that leaves a request unanswered is silent until it answers again; a wake brings a stopped engine back once', async () => {
    const f = makeEngine(1);
    const seen: boolean[] = [];
    f.engine.events.onSilenceChange((silent) => seen.push(silent));
    f.device.faults.silence();
    f.queueItems([read(Command.DevEui)], { max_retries: 0 });
    expect(await settledRun(f.engine.process_queue())).toBe(false);
    expect(f.engine.device_silent).toBe(true);
    // A read some devices leave unanswered by design says nothing either way.
    f.device.faults.clear();
    f.queueItems([read(Command.DevEui)], { max_retries: 0, optional_failure: true });
    f.device.faults.silence(1);
    expect(await settledRun(f.engine.process_queue())).toBe(true);
    expect(f.engine.device_silent).toBe(true);

    // Stopped and silent: one wake for everyone who asks, then polled again.
    f.engine.terminate();
    const sent = f.transport.sent.length;
    const [a, b] = [f.engine.ensure_awake(), f.engine.ensure_awake()];
    expect(await settledRun(Promise.all([a, b]))).toEqual([true, true]);
    expect(f.transport.sent.slice(sent).map((frame) => frame[2])).toEqual([Command.WakeOrGetConfig]);
    expect([f.engine.protocol_terminated, f.engine.device_silent, f.engine.heartbeat.running]).toEqual([false, false, true]);
    expect(seen).toEqual([true, false]);
    // Awake and answering: nothing to do, nothing sent.
    expect(await settledRun(f.engine.ensure_awake())).toBe(true);
    expect(f.transport.sent.length).toBe(sent + 1);
    f.engine.stop_heartbeat();
    // A firmware transfer holds the link: no wake goes out.
    f.engine.terminate();
    f.engine.exclusive_transfer_pending = true;
    expect(await f.engine.ensure_awake()).toBe(false);
    expect(f.transport.sent.length).toBe(sent + 1);
  });

  it('a request cut short by a firmware transfer says nothing about whether the device answers', async () => {
    const f = makeEngine(1);
    f.device.faults.silence();
    f.queueItems([read(Command.DevEui)], { timeout_ms: 500, max_retries: 1 });
    const run = f.engine.process_queue();
    await vi.advanceTimersByTimeAsync(100);
    f.engine.exclusive_transfer_pending = true;
    expect(await settledRun(run)).toBe(false);
    expect(f.engine.device_silent).toBe(false);
  });

  it('an operation waits for a running heartbeat run before it starts', async () => {
    const f = makeEngine(1);
    f.device.faults.delayReplies(150);
    f.queueItems([read(Command.DevEui)]);
    const background = f.engine.process_queue();
    const started: number[] = [];
    const op = f.engine.runProtocolOperation(async () => started.push(f.transport.sent.length));
    await vi.runAllTimersAsync();
    await op;
    expect(await background).toBe(true);
    expect(started).toEqual([1]);
  });

  it('fails an exclusive transfer preparation while the queue stays busy', async () => {
    const f = makeEngine(1);
    f.device.faults.silence();
    f.queueItems([read(Command.DevEui)], { timeout_ms: 20000, max_retries: 0 });
    void f.engine.process_queue();
    await vi.advanceTimersByTimeAsync(60);
    const prepare = settled(f.engine.prepareExclusiveTransfer());
    await vi.advanceTimersByTimeAsync(15000);
    expect(prepare.error).toBe('等待当前协议任务结束超时: 15000ms');
    expect(f.engine.exclusive_transfer_pending).toBe(true);
    const op = settled(f.engine.runProtocolOperation(async () => 1));
    await vi.runAllTimersAsync();
    expect(op.error).toBe('protocol operation cancelled');
  });

  it('waits out a LoRaWAN test before the transfer', async () => {
    const f = makeEngine(1);
    f.engine.active_link_test = 'lorawan';
    const prepare = settled(f.engine.prepareExclusiveTransfer());
    await vi.advanceTimersByTimeAsync(2999);
    expect(prepare.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(prepare.done).toBe(true);
    expect(f.texts('info')).toContain('等待终端 LoRaWAN 测试结束: 3000ms');
    expect(f.engine.active_link_test).toBeNull();
  });

  it('drops bytes received while suspended and takes them again after resuming', async () => {
    const f = makeEngine(1);
    f.engine.suspendIncomingFrames();
    f.device.report(Command.DevType, [7]);
    await vi.runAllTimersAsync();
    expect(f.texts('rx')).toEqual([]);
    expect(f.engine.receive_buffer_len).toBe(0);
    f.engine.resumeIncomingFrames();
    f.device.report(Command.DevType, [1]);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.texts('rx')).toHaveLength(1);
    f.engine.stop_heartbeat();
  });

  it('cancels an active link test when another foreground operation starts', async () => {
    const f = makeEngine(1);
    f.engine.active_link_test = 'lorawan';
    f.engine.protocol_param.link_test.lorawan.status = 'testing';
    const startedAt = Date.now();
    const op = settled(f.engine.runProtocolOperation(async () => 'ok'));
    await vi.runAllTimersAsync();
    expect(op.value).toBe('ok');
    expect(f.engine.protocol_param.link_test.lorawan.status).toBe('canceled');
    expect(f.engine.lorawan_link_test_quarantine_until).toBe(startedAt + 3000);
  });

  it('keeps one process-wide engine', () => {
    expect(() => sharedEngine()).toThrow('ProtocolManager not initialized. Call init(transport) first.');
    const a = makeEngine(1).transport;
    const b = makeEngine(4).transport;
    const first = initSharedEngine(a);
    expect(initSharedEngine(b)).toBe(first);
    expect(sharedEngine()).toBe(first);
    expect(first.transport).toBe(a);
  });
});
