import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Command } from '../../codec/commands';
import { bytesToHex } from '../frame';
import { finish, makeOperationEngine } from '../../../tests/support/protocol/operationFixture';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const readsOf = (reads: [number, number][], code: number) => reads.filter(([c]) => c === code).map(([, i]) => i);

describe('wake', () => {
  it('sends the wake frame and answers the device reply', async () => {
    const f = makeOperationEngine(1);
    expect(await finish(f.engine.wake_up())).toBe(true);
    expect(f.sentHex()).toEqual(['CE DE 02 00 00 02 EC ED']);
    expect(f.progress.map((p) => [p.completed, p.total])).toEqual([
      [0, 1],
      [1, 1],
    ]);
  });

  it('gives up after six unanswered attempts and makes a terminated engine usable again', async () => {
    const f = makeOperationEngine(1);
    f.engine.terminate();
    f.device.faults.silence();
    expect(await finish(f.engine.wake_up())).toBe(false);
    expect(f.transport.sent).toHaveLength(6);
    expect(f.engine.protocol_terminated).toBe(false);
  });
});

describe('full read', () => {
  it('reads a temperature-humidity sensor: its groups only, batched, into a fresh model', async () => {
    const f = makeOperationEngine('sht3x');
    f.engine.protocol_param.lorawan.dev_eui = 'stale';
    expect(await finish(f.engine.read_data())).toBe(true);

    const sent = f.sentHex();
    expect(sent.slice(0, 2)).toEqual(['CE DE 02 03 00 01 EC ED', 'CE DE 02 07 00 05 EC ED']);
    expect(sent).toContain('CE DE FF 0C 02 10 00 02 11 00 02 12 00 02 13 00 F3 EC ED');
    const reads = f.reads();
    const codes = new Set(reads.map(([c]) => c));
    for (const absent of [Command.ItermScript, Command.Baud, Command.TransparentEnable, Command.RtuBase, Command.Bluetooth, Command.EventOrder, 0xa1]) {
      expect(codes.has(absent)).toBe(false);
    }
    // Sensor calibration and period reads are indexed by the device type.
    expect(readsOf(reads, Command.Period)).toEqual([1]);
    expect(readsOf(reads, Command.UpDown)).toEqual([1]);
    expect(codes.has(Command.TimeoutOrder) && codes.has(0x09) && codes.has(Command.MulticastTxSchedule)).toBe(true);

    const model = f.engine.protocol_param;
    expect(model.lorawan.dev_eui).toBe('0102030405060a0b');
    expect(model.info.version.protocol).toBe('7');
    expect(model.sensor.send_period).toBe(600);
    expect((model.sensor.humi as { up: number }).up).toBe(80);
    expect(model.device_model).toBe('K-VAK-01');
    expect(f.engine.heartbeat.running).toBe(true);
    f.engine.terminate();
  });

  it('survives the reads a device refuses when they are optional, and only warns', async () => {
    const f = makeOperationEngine('sht3x');
    f.device.faults.answerError(Command.Region, 9);
    expect(await finish(f.engine.read_data())).toBe(true);
    expect(f.has('命令超时或失败: 批量读取: 扩展参数: 频率分组，已按兼容项跳过', 'warn')).toBe(true);
    // ExtendFreq is unknown to this firmware and sent only once: optional reads are not retried.
    expect(readsOf(f.reads(), Command.ExtendFreq)).toEqual([0]);
    f.engine.terminate();
  });

  it('fails a required group but still reads every other group', async () => {
    const f = makeOperationEngine('sht3x');
    f.device.faults.answerError(Command.Sf, 14);
    expect(await finish(f.engine.read_data())).toBe(false);
    expect(readsOf(f.reads(), 0x09)).toEqual([0]);
    expect(f.engine.heartbeat.running).toBe(true);
    f.engine.terminate();
  });

  it('stops at once without the heartbeat when the type cannot be read', async () => {
    const f = makeOperationEngine('sht3x');
    f.device.faults.silence();
    expect(await finish(f.engine.read_data())).toBe(false);
    expect(f.transport.sent).toHaveLength(6);
    expect(f.engine.heartbeat.running).toBe(false);
  });

  it('reports progress from the type read to the last group', async () => {
    const f = makeOperationEngine('sht3x');
    await finish(f.engine.read_data());
    const totals = new Set(f.progress.map((p) => p.total));
    expect(totals.size).toBe(1);
    const [total] = totals;
    expect(f.progress[0]).toEqual({ completed: 1, total, description: '读取设备类型' });
    expect(f.progress.at(-1)?.completed).toBe(total);
    expect(f.progress.at(-1)?.description).toBe('批量读取: 设备型号');
    f.engine.terminate();
  });

  it.each([
    ['6', true],
    ['5', false],
  ])('reads the multicast uplink delay only from protocol 6 on (protocol %s)', async (protocol, expected) => {
    const f = makeOperationEngine('sht3x');
    f.device.model.set(Command.BaseInfo, 0, [1, Number(protocol), 2, 1, 5, 3]);
    await finish(f.engine.read_data());
    expect(readsOf(f.reads(), Command.MulticastTxSchedule).length > 0).toBe(expected);
    f.engine.terminate();
  });

  it('reads a type-16 DTU with its script content in four frames of four reads', async () => {
    const f = makeOperationEngine('dtu');
    expect(await finish(f.engine.read_data())).toBe(true);
    const scriptFrames = f.requests().filter(({ cmd, data }) => cmd === 0xff && data[2] === Command.ItermScript);
    expect(scriptFrames.map(({ data }) => (data[0] / 3))).toEqual([4, 4, 4, 4]);
    expect(readsOf(f.reads(), Command.ItermScript)).toEqual([...Array(16).keys()].map((i) => i + 1));
    expect(readsOf(f.reads(), Command.Baud)).toEqual([0, 1]);
    const model = f.engine.protocol_param;
    expect(model.script[1]).toMatchObject({ script: 'AT\r\n', hex: '41540d0a00', is_open: true });
    // Protocol "7.0.0" is not a DTU-round device: no record exchange and no extra progress share.
    expect(f.reads().some(([c]) => c >= 0x38 && c <= 0x3d)).toBe(false);
    expect(f.progress.at(-1)?.completed).toBe(f.progress.at(-1)?.total);
    f.engine.terminate();
  });

  it('reads a DtuNoj on its one serial port and nine script slots', async () => {
    const f = makeOperationEngine('dtu_noj');
    expect(await finish(f.engine.read_data())).toBe(true);
    expect(readsOf(f.reads(), Command.Baud)).toEqual([0]);
    expect(readsOf(f.reads(), Command.ItermScript)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(readsOf(f.reads(), Command.ItermSwitch)).toHaveLength(9);
    f.engine.terminate();
  });

  it.each([
    ['rtu_haq', [0, 1, 2, 3, 4, 5, 6, 7], [0, 2]],
    ['rtu_hek', [...Array(16).keys()], [0, 1, 2, 3]],
  ])('reads an RTU (%s) with one frame per linkage rule of its outputs', async (profile, linkage, analogs) => {
    const f = makeOperationEngine(profile);
    expect(await finish(f.engine.read_data())).toBe(true);
    const linkageFrames = f.requests().filter(({ cmd, data }) => cmd === 0x02 && data[0] === Command.RtuRelayLinkage);
    expect(linkageFrames.map(({ data }) => data[1])).toEqual(linkage);
    expect(readsOf(f.reads(), Command.RtuAnalog)).toEqual(analogs);
    expect(readsOf(f.reads(), Command.ItermScript)).toEqual([1, 2, 3, 4]);
    expect(f.engine.protocol_param.relays[1]).toMatchObject({ enabled: true, pulse_ms: 500, timer_period_ms: 60000 });
    f.engine.terminate();
  });

  it('reads the committed collection plan of a protocol-7 DTU and gives it its progress share', async () => {
    const f = makeOperationEngine('dtu_round');
    f.device.dtuRound!.committed = {
      mode: 1,
      period_s: 60,
      revision: 5,
      tasks: [{ id: 1, port: 0, slave: 1, function: 3, retries: 1, start: 0, count: 4, timeout_ms: 500 }],
      fields: [{ task_id: 1, packet_id: 0, offset: 0, count: 2 }],
    };
    expect(await finish(f.engine.read_data())).toBe(true);
    const model = f.engine.protocol_param;
    expect(model.dtu_round).toMatchObject({ mode: 1, revision: 5, tasks: [{ id: 1, count: 4 }], fields: [{ count: 2 }] });
    expect(model.dtu_round_capabilities).toMatchObject({ version: 3, header_len: 4 });
    const roundSteps = f.progress.filter((p) => p.description === '读取整轮采集配置');
    expect(roundSteps.length).toBeGreaterThan(0);
    expect(roundSteps.at(-1)?.completed).toBe(roundSteps.at(-1)?.total);
    f.engine.terminate();
  });
});

describe('realtime refresh and post-read start-up', () => {
  it('answers true without sending for a type that has no realtime command', async () => {
    const f = makeOperationEngine(1, { devType: 15 });
    expect(await finish(f.engine.refresh_realtime_data_once())).toBe(true);
    expect(f.transport.sent).toHaveLength(0);
  });

  it('reads every quantity of a sensor once', async () => {
    const f = makeOperationEngine('sht3x');
    expect(await finish(f.engine.refresh_realtime_data_once())).toBe(true);
    expect(f.sentHex()).toEqual(['CE DE 02 54 00 56 EC ED']);
    expect((f.engine.protocol_param.sensor.humi as { value: number }).value).toBe(60);
  });

  it('retries a failed realtime read and runs one LoRaWAN test', async () => {
    const f = makeOperationEngine('sht3x');
    f.device.faults.silence(1);
    const result = await finish(f.engine.run_post_read_startup_sequence());
    expect(result).toEqual({ realtimeOk: true, lorawanOk: true, lorawanAttempts: 1 });
    expect(f.engine.protocol_param.link_test.lorawan).toMatchObject({ status: 'success', rssi: -60, snr: -10, sf: 12 });
    expect(f.engine.heartbeat.running).toBe(true);
    f.engine.terminate();
  });

  it('tries the LoRaWAN test a second time after a failure', async () => {
    const f = makeOperationEngine('sht3x');
    f.device.lorawanTest.noNetwork = true;
    const result = await finish(f.engine.run_post_read_startup_sequence());
    expect(result).toEqual({ realtimeOk: true, lorawanOk: false, lorawanAttempts: 2 });
    expect(f.requests().filter((r) => r.cmd === Command.Test)).toHaveLength(2);
    f.engine.terminate();
  });

  it('does not start while another operation is queued, and yields to one started meanwhile', async () => {
    const f = makeOperationEngine('sht3x');
    const save = f.engine.runProtocolOperation(async () => 'saved');
    expect(await f.engine.run_post_read_startup_sequence()).toEqual({ realtimeOk: false, lorawanOk: false, lorawanAttempts: 0 });
    await finish(save);

    f.device.faults.silence(1);
    const sequence = f.engine.run_post_read_startup_sequence();
    await vi.advanceTimersByTimeAsync(2000);
    const read = f.engine.read_identity();
    const result = await finish(sequence);
    await finish(read);
    expect(result.lorawanAttempts).toBe(0);
    expect(f.requests().some((r) => r.cmd === Command.Test)).toBe(false);
    f.engine.terminate();
  });
});

describe('identity read', () => {
  it('reads the device EUI into a fresh model', async () => {
    const f = makeOperationEngine('sht3x');
    expect(await finish(f.engine.read_identity())).toBe(true);
    expect(f.sentHex()).toEqual(['CE DE 02 11 00 13 EC ED']);
    expect(f.engine.protocol_param.lorawan.dev_eui).toBe('0102030405060a0b');
    expect(bytesToHex([f.progress[0].completed, f.progress[0].total])).toBe('00 01');
  });
});
