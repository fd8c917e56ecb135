import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Command } from '../codec/commands';
import { build_frame, bytesToHex } from './frame';
import { makeEngine, read, write } from '../../tests/support/protocol/engineFixture';
import { hexBytes } from '../../tests/support/protocol/hex';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const identity = () => [read(Command.DevAddress), read(Command.DevEui), read(Command.AppEui), read(Command.AppKey)];

describe('receive path against the emulated device', () => {
  it.each<[string, (f: ReturnType<typeof makeEngine>) => void]>([
    ['whole frames', () => {}],
    ['byte by byte', (f) => (f.transport.link.chunking = 'byte')],
    ['header cut between CE and DE', (f) => (f.transport.link.chunking = () => [1])],
    ['chunks of 3', (f) => (f.transport.link.chunking = 3)],
    ['random chunks', (f) => f.transport.link.randomChunks(7, 9)],
    ['noise between frames', (f) => f.transport.link.randomNoise(3, 12)],
    ['noise and byte by byte', (f) => {
      f.transport.link.randomNoise(11, 12);
      f.transport.link.chunking = 'byte';
    }],
  ])('reads a batch in one attempt with %s', async (_name, shape) => {
    const f = makeEngine(1);
    shape(f);
    f.queueItems(identity());
    f.queueItems([read(Command.SensorData)]);
    expect(await f.run()).toBe(true);
    expect(f.transport.sent).toHaveLength(2);
    expect(f.texts('warn')).toEqual(expect.not.arrayContaining([expect.stringContaining('Checksum')]));
  });

  it.each([
    ['whole frames', () => {}],
    ['byte by byte', (f: ReturnType<typeof makeEngine>) => (f.transport.link.chunking = 'byte')],
  ])('publishes the model of a batch reply once, holding every value decoded from it, with %s', async (_name, shape) => {
    const f = makeEngine(1);
    shape(f);
    const published: string[] = [];
    f.engine.events.onParamChange((p) => published.push(JSON.stringify(p.lorawan)));
    f.queueItems(identity());
    expect(await f.run()).toBe(true);
    const whole = JSON.stringify(f.engine.protocol_param.lorawan);
    expect(whole).toContain('0102030405060a0b');
    // The reply's frame completes in one chunk, however the bytes before it came.
    expect(published).toEqual([whole]);
  });

  it('answers a wake with a one-byte reply', async () => {
    const f = makeEngine(1);
    f.engine.push_command({ buff: build_frame(0x02, [0, 0]), sent_command: [0x02], description: ['唤醒设备'] });
    expect(await f.run()).toBe(true);
    expect(f.has('[Reply匹配] RefCmd=任意指令(0x00) Err=0 EXPECTED=[唤醒或获取配置(0x02)] PENDING=[唤醒设备]')).toBe(true);
  });

  it('accepts a frame whose data hold EC ED, also when the link cuts it there', async () => {
    const f = makeEngine(1);
    f.device.model.set(Command.DevEui, 0, [0x01, 0xec, 0xed, 0x04, 0x05, 0xec, 0xed, 0x0b]);
    f.transport.link.chunking = () => [6, 6];
    f.queueItems([read(Command.DevEui)]);
    expect(await f.run()).toBe(true);
    expect(f.transport.sent).toHaveLength(1);
    expect(f.has('DATA: 01 EC ED 04 05 EC ED 0B', 'rx')).toBe(true);
    expect(f.engine.protocol_param.lorawan.dev_eui).toBe('01eced0405eced0b');
  });

  it('reports a corrupt reply and takes the retry', async () => {
    const f = makeEngine(1);
    f.device.faults.corruptNext(1);
    f.queueItems([read(Command.DevEui)]);
    expect(await f.run()).toBe(true);
    expect(f.transport.sent).toHaveLength(2);
    expect(f.texts('warn')).toContain(
      'Checksum failed. Calc: 23, Recv: 77, Frame: [CE DE 11 01 02 03 04 05 06 0A 0B 4D EC ED]',
    );
  });

  it('drops a false DTU-round header and reads the reply behind it at once', async () => {
    const f = makeEngine(1);
    f.device.faults.silence(1);
    f.queueItems([read(Command.DevEui)]);
    const done = f.engine.process_queue();
    await vi.advanceTimersByTimeAsync(60);
    f.transport.inject([...hexBytes('CE DE 3A 01 02 03 04 05'), ...build_frame(0x11, [1, 2, 3, 4, 5, 6, 7, 8])]);
    await vi.runAllTimersAsync();
    expect(await done).toBe(true);
    expect(f.transport.sent).toHaveLength(1);
  });

  it('empties a buffer that filled up without a frame and goes on', async () => {
    const f = makeEngine(1);
    const junk = new Array(4096).fill(0x22);
    junk[0] = 0xce;
    junk[1] = 0xde;
    f.transport.inject(junk);
    f.queueItems([read(Command.DevEui)]);
    expect(await f.run()).toBe(true);
    expect(f.texts('warn')).toContain('缓冲区溢出，重置');
    expect(f.transport.sent).toHaveLength(1);
  });

  it('logs an unasked report and keeps waiting; the same report completes a heartbeat', async () => {
    const f = makeEngine(19);
    f.device.faults.delayReplies(100);
    f.queueItems([read(Command.DevEui)]);
    const done = f.engine.process_queue();
    await vi.advanceTimersByTimeAsync(60);
    f.device.report(Command.DataPush, [0x13, 1, 2]);
    await vi.runAllTimersAsync();
    expect(await done).toBe(true);
    expect(f.has('[异步上报] RX=数据推送(0x56) 与当前等待无关，继续等待 EXPECTED=[设备EUI(0x11)]')).toBe(true);

    f.device.faults.silence(1);
    f.engine.push_command({ buff: build_frame(2, [0x56, 0]), sent_command: [0x02, 0x56], is_heartbeat: true, max_retries: 0 });
    const heartbeat = f.engine.process_queue();
    await vi.advanceTimersByTimeAsync(60);
    f.device.report(Command.DataPush, [0x13, 1, 2]);
    await vi.runAllTimersAsync();
    expect(await heartbeat).toBe(true);
  });

  it('labels an unknown code and keeps waiting', async () => {
    const f = makeEngine(1);
    f.device.faults.delayReplies(100);
    f.queueItems([read(Command.BaseInfo, 0, '基本信息')]);
    const done = f.engine.process_queue();
    await vi.advanceTimersByTimeAsync(60);
    f.transport.inject(build_frame(0x0a, [1]));
    await vi.runAllTimersAsync();
    expect(await done).toBe(true);
    expect(f.has('解析指令: Unknown(0xA) 帧长:7B', 'rx')).toBe(true);
    expect(f.texts('warn')).toContain('未知或未实现的指令: 0x0a');
    expect(
      f.has(
        '[协议不匹配] RX=Unknown(0x0A) EXPECTED=[基本信息(0x07)] PENDING=[基本信息] RETRY=0/5 TIMEOUT=300ms QUEUE=0 ' +
          'TX=[CE DE 02 07 00 05 EC ED] RX=[CE DE 0A 01 0B EC ED] DATA=[01]',
        'warn',
      ),
    ).toBe(true);
  });

  it.each([
    [5000, '[延迟指令] RX=基本信息(0x07) 不属于当前等待，已忽略'],
    [13000, '[协议不匹配] RX=基本信息(0x07)'],
  ])('a reply %i ms late, while another request waits, gives %s', async (lateMs, line) => {
    const f = makeEngine(1);
    f.device.faults.delayReplies(lateMs);
    f.queueItems([read(Command.BaseInfo)], { max_retries: 0 });
    f.queueItems([read(Command.DevEui)], { max_retries: 0, timeout_ms: 20000 });
    expect(await f.run()).toBe(false);
    expect(f.has(line)).toBe(true);
    expect(f.texts('error')).toEqual(['命令超时或失败: ']);
  });

  it('ignores a late error reply to an earlier request', async () => {
    const f = makeEngine(1);
    f.device.faults.silence();
    f.queueItems([write(Command.Class, [1])], { max_retries: 0 });
    f.queueItems([read(Command.DevEui)], { max_retries: 0, timeout_ms: 5000 });
    const done = f.engine.process_queue();
    await vi.advanceTimersByTimeAsync(1000);
    f.transport.inject(build_frame(0x01, [0x17, 0x0e]));
    await vi.runAllTimersAsync();
    expect(await done).toBe(false);
    expect(f.has('[延迟回复] RefCmd=工作模式(0x17) 不属于当前等待，已忽略')).toBe(true);
    expect(f.engine.last_reply_errors).toEqual([]);
  });

  it('completes a two-quantity sensor read only with its second frame', async () => {
    const f = makeEngine(1);
    const order: (number | undefined)[] = [];
    const attach = f.engine.queue.attachReplyContext.bind(f.engine.queue);
    f.engine.queue.attachReplyContext = (item) => {
      attach(item);
      order.push(item.responseIndex);
    };
    f.transport.link.chunking = 'byte';
    f.queueItems([read(Command.SensorData)], { max_retries: 0 });
    expect(await f.run()).toBe(true);
    expect(order).toEqual([0, 1]);
    expect(f.texts('info').filter((t) => t.startsWith('[分段传感器回复] RX=传感器数据(0x54)'))).toHaveLength(1);
  });

  it('keeps a DTU-round read waiting after its acknowledgement, for the record itself', async () => {
    const f = makeEngine(16);
    f.device.faults.silence();
    f.queueItems([read(Command.DtuRoundControl)], { max_retries: 0, timeout_ms: 3000 });
    const done = f.engine.process_queue();
    await vi.advanceTimersByTimeAsync(100);
    f.transport.inject(build_frame(0x01, [0x39, 0x00]));
    await vi.advanceTimersByTimeAsync(100);
    expect(f.engine.current_pending).not.toBeNull();
    const record = [0, 1, 2, 3, 0, 0, 0, 60, 0, 0, 0, 7, 0, 0, 0, 0];
    f.transport.inject(build_frame(0x39, record));
    await vi.runAllTimersAsync();
    expect(await done).toBe(true);
    expect(f.engine.last_dtu_round_reply).toEqual(record);
  });

  it('matches relay control replies by their slot and state', async () => {
    const f = makeEngine(19);
    f.device.faults.silence();
    f.engine.push_command({
      buff: build_frame(0xb5, [3, 1, 0, 0]),
      sent_command: [0xb5],
      reply_matcher: { kind: 'rtu-single-index', cmd: 0xb5, index: 3 },
      max_retries: 0,
      timeout_ms: 800,
    });
    const done = f.engine.process_queue();
    await vi.advanceTimersByTimeAsync(100);
    f.transport.inject(build_frame(0xb5, [3, 1, 2, 0]));
    f.transport.inject(build_frame(0xb5, [2, 1, 1, 0]));
    await vi.advanceTimersByTimeAsync(10);
    expect(f.engine.current_pending).not.toBeNull();
    f.transport.inject(build_frame(0xb5, [3, 1, 1, 0]));
    await vi.runAllTimersAsync();
    expect(await done).toBe(true);
    expect(f.engine.last_output_state).toBe(1);
    expect(f.texts('info').filter((t) => t.startsWith('[延迟索引回复] RX=RTU继电器控制(0xB5)'))).toHaveLength(2);
  });

  it('logs every item of a batch reply', async () => {
    const f = makeEngine(1);
    f.queueItems([read(Command.Ack), read(Command.Adr)]);
    await f.run();
    expect(f.texts('info')).toEqual(
      expect.arrayContaining(['<<< 解析批量指令 (TotalLen: 4)', '  - ASC: 0x18 (Data: 01)', '  - ADR: 0x19 (Data: 00)']),
    );
    expect(bytesToHex(f.transport.sent[0])).toBe('CE DE FF 06 02 18 00 02 19 00 F8 EC ED');
  });
});
