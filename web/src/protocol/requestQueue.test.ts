import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Command } from '../codec/commands';
import { build_frame } from './frame';
import { makeEngine, read, write } from '../../tests/support/protocol/engineFixture';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('request queue against the emulated device', () => {
  it('sends an unanswered request six times, then fails it', async () => {
    const f = makeEngine(1);
    f.device.faults.silence();
    f.queueItems([read(Command.DevEui, 0, '设备EUI')]);
    expect(await f.run()).toBe(false);
    expect(f.sentHex()).toEqual(new Array(6).fill('CE DE 02 11 00 13 EC ED'));
    expect(f.texts('warn').filter((t) => t.startsWith('正在重试'))).toEqual([
      '正在重试 (1/5)...',
      '正在重试 (2/5)...',
      '正在重试 (3/5)...',
      '正在重试 (4/5)...',
      '正在重试 (5/5)...',
    ]);
    expect(f.texts('error')).toContain('命令超时或失败: 设备EUI');
    expect(f.texts('tx')[5]).toContain('发送数据: [设备EUI] 期望回复: [设备EUI(0x11)] 超时:300ms 重试:5/5');
  });

  it('stops at an error reply and records it once per instruction and label', async () => {
    const f = makeEngine(1);
    f.device.faults.answerError(Command.Class, 14);
    f.queueItems([write(Command.Class, [1], '工作模式')]);
    f.queueItems([write(Command.Class, [1], '工作模式')]);
    expect(await f.run()).toBe(false);
    expect(f.transport.sent).toHaveLength(2);
    expect(f.engine.is_reply_error(Command.Class, 14)).toBe(true);
    expect(f.engine.last_reply_errors).toEqual([{ command: Command.Class, code: 14, label: '工作模式' }]);
    expect(f.has('收到错误回复 RefCmd: 工作模式(0x17), Err: 14', 'warn')).toBe(true);
  });

  it('retries after a timed-out attempt and succeeds when the device answers again', async () => {
    const f = makeEngine(1);
    f.device.faults.silence(2);
    f.queueItems([read(Command.DevEui)]);
    expect(await f.run()).toBe(true);
    expect(f.transport.sent).toHaveLength(3);
  });

  it('hands a frame to the link before writing its send line, which still comes before the reply line', async () => {
    const order: string[] = [];
    const f = makeEngine(1, { logger: { info() {}, warn() {}, error() {}, rx: () => void order.push('rx'), tx: () => void order.push('tx') } });
    const send = f.transport.send.bind(f.transport);
    f.transport.send = (bytes) => {
      order.push('sent');
      return send(bytes);
    };
    f.queueItems([read(Command.DevEui, 0, '设备EUI')]);
    expect(await f.run()).toBe(true);
    expect(order).toEqual(['sent', 'tx', 'rx']);
  });

  it('retries a request whose send fails', async () => {
    const f = makeEngine(1);
    f.transport.sendError = 'port closed';
    f.queueItems([read(Command.DevEui)], { max_retries: 1 });
    expect(await f.run()).toBe(false);
    expect(f.texts('error').filter((t) => t === '发送失败: port closed')).toHaveLength(2);
  });

  it('fails a batch when any item is refused, even if a later item succeeded', async () => {
    const f = makeEngine(1);
    f.device.faults.answerError(Command.Class, 14);
    f.queueItems([write(Command.Class, [1], '工作模式'), write(Command.Ack, [0], 'ASC')]);
    expect(await f.run()).toBe(false);
    expect(f.transport.sent).toHaveLength(1);
    expect(f.engine.last_reply_errors).toEqual([{ command: Command.Class, code: 14, label: '工作模式' }]);
    expect(f.device.model.get(Command.Ack)).toEqual([0]);
    // Each item's outcome in the log: the refusal a warning, the accepted item a success.
    expect(f.texts('warn')).toContain(`Error CMD: ${Command.Class}, Code: 14`);
    expect(f.texts('info')).toContain(`Success CMD: ${Command.Ack}, Code: 0`);
    expect(f.texts('warn').filter((t) => t.includes('Code: 0'))).toEqual([]);
  });

  it('keeps a request waiting when a late batch reply of an earlier request arrives', async () => {
    const f = makeEngine(1);
    f.device.faults.delayReplies(450);
    f.queueItems([read(Command.Ack), read(Command.Adr)], { max_retries: 0, timeout_ms: 300 });
    f.queueItems([read(Command.Sf), read(Command.SendPower)], { max_retries: 0, timeout_ms: 1000 });
    const done = f.engine.process_queue();
    await vi.advanceTimersByTimeAsync(50 + 300 + 10 + 5);
    // The first request has given up; the second is out and its answer is still on its way.
    f.device.faults.delayReplies(0);
    await vi.runAllTimersAsync();
    expect(await done).toBe(false);
    expect(f.has('[批量回复未命中] 当前等待仍继续 EXPECTED=[SF(0x1C), 发送功率(0x1D)]')).toBe(true);
    expect(f.texts('error')).toHaveLength(1);
  });

  it('forgets everything queued and ends the run when the pipeline is cleared', async () => {
    const f = makeEngine(1);
    f.device.faults.silence();
    f.queueItems([read(Command.DevEui)]);
    f.queueItems([read(Command.AppEui)]);
    const done = f.engine.process_queue();
    await vi.advanceTimersByTimeAsync(100);
    f.engine.clear_pipeline();
    expect(await done).toBe(false);
    await vi.runAllTimersAsync();
    expect(f.transport.sent).toHaveLength(1);
    expect(f.engine.is_processing).toBe(false);
  });

  it('skips an optional failure without failing the run', async () => {
    const f = makeEngine(1);
    f.device.faults.answerError(Command.TimeoutOrder, 9);
    f.queueItems([read(Command.TimeoutOrder, 0, '超时')], { optional_failure: true, max_retries: 2 });
    f.queueItems([read(Command.DevEui)]);
    expect(await f.run()).toBe(true);
    expect(f.texts('warn')).toContain('命令超时或失败: 超时，已按兼容项跳过');
  });

  it('refuses a second run and an empty queue', async () => {
    const f = makeEngine(1);
    expect(await f.engine.process_queue()).toBe(false);
    expect(f.texts('warn')).toContain('process_queue skipped: no pending command in queue');
    f.queueItems([read(Command.DevEui)]);
    const first = f.engine.process_queue();
    expect(await f.engine.process_queue()).toBe(false);
    expect(f.texts('warn')).toContain('process_queue skipped: protocol queue is already processing');
    await vi.runAllTimersAsync();
    expect(await first).toBe(true);
    expect(f.transport.sent).toHaveLength(1);
  });

  it('reports progress before the first request and after each one, failed ones included', async () => {
    const f = makeEngine(1);
    const reports: unknown[] = [];
    f.engine.set_progress_callback((p) => reports.push(p));
    f.device.faults.answerError(Command.AppEui, 9);
    f.queueItems([read(Command.DevEui, 0, 'eui')]);
    f.queueItems([read(Command.AppEui, 0, 'app')]);
    await f.run({ baseCompleted: 1 });
    expect(reports).toEqual([
      { completed: 1, total: 3, description: undefined },
      { completed: 2, total: 3, description: 'eui' },
      { completed: 3, total: 3, description: 'app' },
    ]);
  });

  it('keeps reporting when the progress callback throws', async () => {
    const f = makeEngine(1);
    f.engine.set_progress_callback(() => {
      throw new Error('boom');
    });
    f.queueItems([read(Command.DevEui)]);
    expect(await f.run()).toBe(true);
    expect(f.texts('warn').filter((t) => t === 'progress callback error: boom')).toHaveLength(2);
  });

  describe('on a link that keeps the pause after a reply itself', () => {
    // What the engine asked of the link, and when the device got each frame.
    function holdingLink() {
      const f = makeEngine(1);
      f.transport.holds_quiet = true;
      const asked: (number | undefined)[] = [];
      const send = f.transport.send.bind(f.transport);
      f.transport.send = (bytes, options) => {
        asked.push(options?.quietMs);
        return send(bytes, options);
      };
      const arrived: number[] = [];
      const receive = f.device.receive.bind(f.device);
      f.device.receive = (bytes) => {
        arrived.push(performance.now());
        receive(bytes);
      };
      return { f, asked, arrived };
    }

    it('hands the next request over at once with the pause to keep; the run still ends with its own pause', async () => {
      const { f, asked, arrived } = holdingLink();
      for (const code of [Command.DevEui, Command.AppEui, Command.Class]) f.queueItems([read(code)]);
      const start = performance.now();
      let ended = 0;
      const run = f.engine.process_queue().then((ok) => ((ended = performance.now() - start), ok));
      await vi.runAllTimersAsync();
      expect(await run).toBe(true);
      expect(asked).toEqual([undefined, 10, 10]);
      expect(arrived.map((t) => t - start)).toEqual([50, 60, 70]);
      expect(ended).toBe(80);
    });

    it('waits the pause itself after a request that timed out', async () => {
      const { f, asked, arrived } = holdingLink();
      f.device.faults.silence(1);
      f.queueItems([read(Command.DevEui)], { max_retries: 0, timeout_ms: 300 });
      f.queueItems([read(Command.AppEui)]);
      await f.run();
      expect(asked).toEqual([undefined, undefined]);
      expect(arrived[1] - arrived[0]).toBe(300 + 10);
    });

    it.each([
      ['the pipeline is cleared', (f: ReturnType<typeof makeEngine>) => f.engine.clear_pipeline()],
      ['a firmware transfer takes the link', (f: ReturnType<typeof makeEngine>) => void f.engine.prepareExclusiveTransfer()],
    ])('drops the held frame when %s, without calling it a failed send', async (_name, interrupt) => {
      const { f, arrived } = holdingLink();
      f.queueItems([read(Command.DevEui, 0, '设备EUI')]);
      f.queueItems([read(Command.AppEui, 0, 'AppEUI')]);
      const run = f.engine.process_queue();
      await vi.advanceTimersByTimeAsync(55);
      expect(arrived).toHaveLength(1);
      interrupt(f);
      await vi.runAllTimersAsync();
      expect(await run).toBe(false);
      expect(arrived).toHaveLength(1);
      expect(f.texts('error').filter((t) => t.startsWith('发送失败'))).toEqual([]);
      expect(f.engine.is_processing).toBe(false);
    });
  });

  it('publishes busy while a request is out and idle afterwards', async () => {
    const f = makeEngine(1);
    f.queueItems([read(Command.DevEui)]);
    await f.run();
    expect(f.states.map((s) => s.is_busy)).toEqual([true, false, false]);
  });

  it('queues with the documented defaults', () => {
    const f = makeEngine(1);
    const request = f.engine.push_command({ buff: build_frame(2, [0x11, 0]), sent_command: [0x11] });
    expect(request).toEqual({
      buff: [0xce, 0xde, 0x02, 0x11, 0x00, 0x13, 0xec, 0xed],
      sent_command: [0x11],
      description: [],
      timeout_ms: 300,
      max_retries: 5,
      current_retry: 0,
    });
  });
});
