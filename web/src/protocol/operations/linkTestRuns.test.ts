import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProtocolParam } from '../../devices/model/protocolParam';
import { Command } from '../../codec/commands';
import { finish, makeOperationEngine, outcome } from '../../../tests/support/protocol/operationFixture';
import { getScriptLinkTestTimeoutMs } from './linkTestRuns';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function withSendTimes(f: ReturnType<typeof makeOperationEngine>) {
  const times: { at: number; hex: string }[] = [];
  const send = f.transport.send.bind(f.transport);
  f.transport.send = (bytes) => {
    times.push({ at: Date.now(), hex: Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(' ') });
    return send(bytes);
  };
  return times;
}

describe('LoRaWAN link test', () => {
  it.each([
    ['the current form', false],
    ['the older form', true],
  ])('stores the result sent in %s', async (_name, olderForm) => {
    const f = makeOperationEngine('sht3x');
    f.device.lorawanTest.olderForm = olderForm;
    expect(await finish(f.engine.lorawan_link_test())).toBe(true);
    expect(f.sentHex()).toEqual(['CE DE 06 00 06 EC ED']);
    expect(f.engine.protocol_param.link_test.lorawan).toMatchObject({ status: 'success', rssi: -60, snr: -10, sf: 12 });
    expect(f.engine.active_link_test).toBeNull();
  });

  it('waits for the result when the device first only acknowledges the request', async () => {
    const f = makeOperationEngine('sht3x');
    f.device.lorawanTest.acknowledgeFirst = true;
    expect(await finish(f.engine.lorawan_link_test())).toBe(true);
    expect(f.engine.protocol_param.link_test.lorawan.status).toBe('success');

    f.device.lorawanTest.noNetwork = true;
    await vi.advanceTimersByTimeAsync(3000);
    expect(await finish(f.engine.lorawan_link_test())).toBe(false);
    expect(f.engine.protocol_param.link_test.lorawan.status).toBe('failed');
  });

  it.each([
    [1, true, 2],
    [0, false, 1],
  ])('retries a busy device once after 700 ms when allowed (attempts %i)', async (attempts, ok, requests) => {
    const f = makeOperationEngine('sht3x');
    const sends = withSendTimes(f);
    f.device.lorawanTest.busyTimes = 1;
    expect(await finish(f.engine.lorawan_link_test(attempts))).toBe(ok);
    expect(sends).toHaveLength(requests);
    if (requests === 2) {
      expect(sends[1].at - sends[0].at).toBeGreaterThanOrEqual(700);
      expect(f.has('LoRaWAN链路测试忙，700ms 后重试 (1/1)', 'warn')).toBe(true);
    }
  });

  it('fails when the request goes unanswered, and refuses a late result in the quarantine', async () => {
    const f = makeOperationEngine('sht3x');
    const sends = withSendTimes(f);
    f.device.lorawanTest.answerDelayMs = 10000;
    const started = Date.now();
    expect(await finish(f.engine.lorawan_link_test(), 10)).toBe(false);
    expect(Date.now() - started).toBeLessThan(9200);
    expect(f.engine.protocol_param.link_test.lorawan.status).toBe('failed');
    const quarantineEnd = f.engine.lorawan_link_test_quarantine_until;

    await vi.advanceTimersByTimeAsync(1000);
    expect(f.has('[Handler] Ignore stale Lora test result after test ended', 'warn')).toBe(true);
    expect(f.engine.protocol_param.link_test.lorawan.status).toBe('failed');

    f.device.lorawanTest.answerDelayMs = 1500;
    expect(await finish(f.engine.lorawan_link_test(), 10)).toBe(true);
    expect(f.has('LoRaWAN链路测试等待旧回包隔离窗', 'info')).toBe(true);
    expect(sends[1].at).toBeGreaterThanOrEqual(quarantineEnd);
  });

  it('is ended by its local limit when a busy retry would run past it', async () => {
    const f = makeOperationEngine('sht3x');
    // The busy answer itself is slow, so the second attempt cannot finish within the limit.
    f.device.faults.delayReplies(4000);
    f.device.lorawanTest.busyTimes = 1;
    f.device.lorawanTest.answerDelayMs = 8000;
    expect(await finish(f.engine.lorawan_link_test(), 10)).toBe(false);
    expect(f.has('LoRaWAN链路测试本地超时: 12000ms', 'warn')).toBe(true);
    expect(f.engine.protocol_param.link_test.lorawan.status).toBe('failed');
    expect(f.engine.lorawan_link_test_timer).toBeNull();
  });

  it('cleans up after a drain that does not finish: no mark left, heartbeat running again', async () => {
    const f = makeOperationEngine('sht3x');
    f.engine.start_heartbeat();
    const idle = f.engine.queue.wait_for_idle.bind(f.engine.queue);
    vi.spyOn(f.engine.queue, 'wait_for_idle').mockImplementation((ms) => (ms === 2400 ? Promise.resolve(false) : idle(ms)));
    expect(await outcome(f.engine.lorawan_link_test())).toEqual({ error: 'LoRaWAN链路测试等待旧队列结束超时' });
    expect(f.engine.active_link_test).toBeNull();
    expect(f.engine.heartbeat.running).toBe(true);
    f.engine.terminate();
  });

  it('refuses a second test while one runs', async () => {
    const f = makeOperationEngine('sht3x');
    const first = f.engine.lorawan_link_test();
    await vi.advanceTimersByTimeAsync(200);
    expect(await f.engine.lorawan_link_test()).toBe(false);
    expect(f.has('已有链路测试正在执行，忽略本次 LoRaWAN 链路测试', 'warn')).toBe(true);
    expect(await finish(first)).toBe(true);
  });
});

/** A DTU whose enabled script slots carry these payloads; read once so the engine knows them. */
async function dtuWithScripts(slots: { slot: number; payload: number[]; response?: number[] }[], profile = 'dtu') {
  const f = makeOperationEngine(profile);
  for (const { slot, payload, response } of slots) {
    f.device.model.set(Command.ItermSwitch, slot, [slot, 1]);
    f.device.model.set(Command.ItermScript, slot, [payload.length + 1, slot, ...payload]);
    if (response) f.device.scriptTest.responses.set(slot, response);
  }
  f.device.model.set(Command.ItermSwitch, 1, [1, slots.some((s) => s.slot === 1) ? 1 : 0]);
  await finish(f.engine.read_data());
  f.engine.stop_heartbeat();
  f.device.requests.length = 0;
  f.transport.sent.length = 0;
  return f;
}

describe('script link test', () => {
  it.each([
    [[1, 3], 1000, 12000],
    [[1, 2, 3, 4, 5], 1000, 16300],
    [[], 0, 12000],
  ])('allows slots %j with a wait of %i ms a time of %i ms', (slots, wait, expected) => {
    const model = new ProtocolParam();
    model.info.dev_type = 16;
    model.uart.wait_delay = wait;
    for (let i = 0; i < 6; i++) model.script.push({ script: '', hex: '', is_open: slots.includes(i), period: 60, port: i === 0 ? 2 : 0 });
    expect(getScriptLinkTestTimeoutMs(model)).toBe(expected);
  });

  it('reveals each slot as its result arrives and succeeds when every slot answered', async () => {
    const f = await dtuWithScripts([
      { slot: 1, payload: [0x41, 0x42], response: [0x4f, 0x4b] },
      { slot: 3, payload: [0x43], response: [0x31] },
    ]);
    const test = f.engine.script_link_test();
    await vi.advanceTimersByTimeAsync(500);
    const script = () => f.engine.protocol_param.link_test.script;
    expect(script().items[1]).toMatchObject({ send: '4142', recv: '4f4b', status: 'success', visible: true });
    expect(script().items[3]).toMatchObject({ visible: true, status: 'testing' });
    expect(script().status).toBe('testing');
    expect(await finish(test)).toBe(true);
    expect(script().status).toBe('success');
    expect(script().items[3]).toMatchObject({ send: '43', recv: '31', status: 'success' });
    expect(f.sentHex()).toEqual(['CE DE 06 01 07 EC ED']);
  });

  it('fails a slot whose peer sent nothing back', async () => {
    const f = await dtuWithScripts([
      { slot: 1, payload: [0x41] },
      { slot: 2, payload: [0x42], response: [] },
    ]);
    expect(await finish(f.engine.script_link_test())).toBe(false);
    expect(f.engine.protocol_param.link_test.script.items[2]).toMatchObject({ status: 'failed', reason: 'no_response' });
    expect(f.engine.protocol_param.link_test.script.status).toBe('failed');
  });

  it('marks every pending slot busy when the device refuses the test as busy', async () => {
    const f = await dtuWithScripts([
      { slot: 1, payload: [0x41] },
      { slot: 2, payload: [0x42] },
    ]);
    f.device.scriptTest.busyTimes = 1;
    expect(await finish(f.engine.script_link_test())).toBe(false);
    const items = f.engine.protocol_param.link_test.script.items;
    expect([items[1], items[2]].map((i) => [i.status, i.reason])).toEqual([
      ['failed', 'busy'],
      ['failed', 'busy'],
    ]);
  });

  it('is refused in combined collection mode without sending anything', async () => {
    const f = await dtuWithScripts([{ slot: 1, payload: [0x41] }]);
    f.engine.protocol_param.dtu_round.mode = 1;
    expect(await f.engine.script_link_test()).toBe(false);
    expect(f.device.requests).toHaveLength(0);
  });

  it('is cancelled by a device read started while it runs', async () => {
    const f = await dtuWithScripts([{ slot: 1, payload: [0x41] }]);
    f.device.scriptTest.slotMs = 5000;
    const test = f.engine.script_link_test();
    await vi.advanceTimersByTimeAsync(300);
    const read = f.engine.read_identity();
    expect(f.engine.protocol_param.link_test.script.status).toBe('canceled');
    expect(await finish(test)).toBe(false);
    expect(f.has('脚本/报文链路测试已被前台操作取消', 'info')).toBe(true);
    expect(await finish(read)).toBe(true);
    expect(f.engine.script_link_test_timer).toBeNull();
  });
});
