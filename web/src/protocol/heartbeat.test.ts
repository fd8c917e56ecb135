import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Command } from '../codec/commands';
import { makeEngine, read } from '../../tests/support/protocol/engineFixture';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('heartbeat command per device type', () => {
  it.each<[number, string | undefined, number | null]>([
    [1, undefined, Command.SensorData],
    [7, undefined, Command.SensorData],
    [55, undefined, Command.SensorData],
    [16, undefined, Command.ItermHeart],
    [23, undefined, Command.ItermHeart],
    [19, undefined, Command.DataPush],
    [26, undefined, Command.DataPush],
    [54, undefined, Command.DataPush],
    [52, '4.2', Command.DevType],
    [52, '5', Command.DataPush],
    [0, undefined, Command.DevType],
    [50, undefined, Command.DevType],
    [15, undefined, null],
  ])('type %i with protocol %s', (type, protocol, command) => {
    const f = makeEngine(1, { devType: type, protocol });
    expect(f.engine.getHeartbeatCommand(type)).toBe(command);
  });

  it('counts nothing as Idle and a numeric text as its number', () => {
    const f = makeEngine(1);
    expect(f.engine.getHeartbeatCommand(undefined)).toBe(Command.DevType);
    expect(f.engine.getHeartbeatCommand('19')).toBe(Command.DataPush);
  });
});

describe('heartbeat', () => {
  it('stops the protocol at the eleventh miss of a silent sensor', async () => {
    const f = makeEngine(1);
    const fatal = vi.fn();
    f.engine.set_fatal_error_handler(fatal);
    f.device.faults.silence();
    f.engine.set_heartbeat_interval(5000);
    f.engine.start_heartbeat();
    // A tick queues its two reads; the queue sends after its start delay and both time out well
    // within the period (base information ~0.3 s, sensor values 4 s).
    await vi.advanceTimersByTimeAsync(4500);
    for (let tick = 1; tick <= 5; tick++) {
      await vi.advanceTimersByTimeAsync(5000);
      expect(f.sentHex().slice(-2)).toEqual(['CE DE 02 07 00 05 EC ED', 'CE DE 02 54 00 56 EC ED']);
    }
    expect(f.engine.heartbeat_miss_count).toBe(10);
    expect(f.texts('warn').filter((t) => t.startsWith('心跳未收到回复'))).toHaveLength(10);
    expect(f.texts('warn')).toContain('心跳未收到回复 (10/10)');

    await vi.advanceTimersByTimeAsync(500 + 50 + 300);
    const text = '连续超过 10 次心跳未收到回复，已停止协议';
    expect(f.engine.protocol_terminated).toBe(true);
    expect(f.transport.sent).toHaveLength(11);
    expect(f.toasts).toEqual([{ text, ms: 3000 }]);
    expect(f.engine.heartbeat_miss_count).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fatal).toHaveBeenCalledWith(text);
    await vi.advanceTimersByTimeAsync(60000);
    expect(f.transport.sent).toHaveLength(11);
  });

  it('polls a DTU with its heartbeat record only and resets misses when answered', async () => {
    const f = makeEngine(16);
    f.device.faults.silence(1);
    f.engine.start_heartbeat();
    await vi.advanceTimersByTimeAsync(20000 + 1000);
    expect(f.engine.heartbeat_miss_count).toBe(1);
    await vi.advanceTimersByTimeAsync(20000);
    expect(f.sentHex()).toEqual(['CE DE 02 34 00 36 EC ED', 'CE DE 02 34 00 36 EC ED']);
    expect(f.engine.heartbeat_miss_count).toBe(0);
    expect(f.texts('info')).toContain('心跳未回复计数已清零: 心跳已收到回复');
    f.engine.stop_heartbeat();
  });

  it('a foreground request the device answers clears the misses', async () => {
    const f = makeEngine(19);
    f.engine.handleHeartbeatMiss();
    f.engine.handleHeartbeatMiss();
    f.queueItems([read(Command.RtuBase)]);
    await f.run();
    expect(f.engine.heartbeat_miss_count).toBe(0);
    expect(f.texts('info')).toContain('心跳未回复计数已清零: 设备已恢复响应');
  });

  it('skips ticks silently while an operation is queued or the queue is busy', async () => {
    const f = makeEngine(19);
    f.engine.set_heartbeat_interval(1000);
    f.engine.start_heartbeat();
    let release: () => void = () => {};
    const op = f.engine.runProtocolOperation(() => new Promise<void>((r) => (release = r)));
    await vi.advanceTimersByTimeAsync(3500);
    expect(f.transport.sent).toHaveLength(0);
    release();
    await op;
    await vi.advanceTimersByTimeAsync(1000);
    expect(f.sentHex()).toEqual(['CE DE 02 56 00 54 EC ED']);
    f.engine.stop_heartbeat();
  });

  it('restarts its timer only when the period changes', async () => {
    const f = makeEngine(19);
    f.engine.set_heartbeat_interval(1000);
    f.engine.start_heartbeat();
    await vi.advanceTimersByTimeAsync(700);
    f.engine.set_heartbeat_interval(1000);
    // The tick at 1000 ms goes out after the queue's 50 ms start delay.
    await vi.advanceTimersByTimeAsync(400);
    expect(f.transport.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(600);
    f.engine.set_heartbeat_interval(2000);
    await vi.advanceTimersByTimeAsync(2049);
    expect(f.transport.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.transport.sent).toHaveLength(2);
    expect(f.texts('info').filter((t) => t.startsWith('启动心跳定时器'))).toEqual([
      '启动心跳定时器，间隔: 1000ms',
      '启动心跳定时器，间隔: 2000ms',
    ]);
    f.engine.stop_heartbeat();
  });

  it('does not start while terminated and polls nothing for a type without a command', async () => {
    const f = makeEngine(1, { devType: 15 });
    f.engine.start_heartbeat();
    await vi.advanceTimersByTimeAsync(40000);
    expect(f.transport.sent).toHaveLength(0);
    f.engine.stop_heartbeat();
    f.engine.terminate();
    f.engine.start_heartbeat();
    expect(f.texts('info').filter((t) => t.startsWith('启动心跳定时器'))).toHaveLength(1);
  });

  it('pauses for a foreground operation and tells whether it ran', async () => {
    const f = makeEngine(19);
    f.engine.start_heartbeat();
    const paused = f.engine.suspendHeartbeatForForegroundOp();
    await vi.advanceTimersByTimeAsync(179);
    let result: boolean | undefined;
    void paused.then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(0);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toBe(true);
    expect(f.texts('info')).toContain('停止心跳定时器');
  });
});

describe('link down', () => {
  it('terminates every time but shows one toast per burst', async () => {
    const f = makeEngine(1);
    await vi.advanceTimersByTimeAsync(5000);
    f.transport.setLinkState(0);
    await vi.advanceTimersByTimeAsync(1000);
    f.engine.resumeIncomingFrames();
    f.engine.stop_heartbeat();
    f.transport.setLinkState(0);
    f.transport.setLinkState(2);
    expect(f.toasts).toEqual([{ text: '当前设备未连接', ms: 2000 }]);
    expect(f.texts('warn').filter((t) => t.startsWith('当前设备未连接'))).toHaveLength(2);
    expect(f.engine.protocol_terminated).toBe(true);
  });

  it('names the lost link in the log line', async () => {
    const f = makeEngine(1);
    (f.transport as { device_id?: string }).device_id = '/dev/ttyUSB3';
    f.transport.setLinkState(0);
    expect(f.texts('warn')).toContain('当前设备未连接: /dev/ttyUSB3');
  });
});
