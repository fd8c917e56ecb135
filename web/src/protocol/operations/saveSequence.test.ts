import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { collectChanges } from '../../devices/configChanges';
import { ProtocolParam } from '../../devices/model/protocolParam';
import { Command } from '../../codec/commands';
import { WriteEncodeError } from '../handlers';
import { ProtocolManager } from '../engine';
import { finish, makeOperationEngine, outcome } from '../../../tests/support/protocol/operationFixture';
import { get_last_save_error_message, outcomeLabelOf } from './saveSequence';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const ZH: Record<string, string> = {
  'config.save_error_unsupported': '当前设备不支持该功能',
  'config.save_error_invalid_parameter': '参数无效或当前不允许修改',
  'config.save_error_busy': '设备正忙，请稍后重试',
  'config.save_error_unsupported_fields': '当前设备不支持：{fields}',
  'config.save_error_multiple_fields': '以下配置未保存：{items}',
  'config.save_error_field_detail': '{field}（{reason}）',
  'fields.lorawan.class_mode': '工作模式',
  'fields.lorawan.adr': 'ADR',
  'fields.lorawan.sf': '扩频因子',
};
const translate = (key: string, params?: Record<string, unknown>) =>
  (ZH[key] ?? key).replace(/\{(\w+)\}/g, (_, name: string) => String(params?.[name] ?? ''));

/** An engine that has read the device, and an edited copy of its model. */
async function readDevice(profile: string | number) {
  const f = makeOperationEngine(profile);
  (f.engine as { translate: unknown }).translate = translate;
  await finish(f.engine.read_data());
  f.engine.terminate();
  f.engine.protocol_terminated = false;
  f.device.requests.length = 0;
  f.transport.sent.length = 0;
  const edited = new ProtocolParam(JSON.parse(JSON.stringify(f.engine.protocol_param)));
  const save = (e: ProtocolParam = edited) => {
    const changes = collectChanges(f.engine.protocol_param, e);
    return { changes, preview: f.engine.build_save_data_commands(changes, e), result: finish(f.engine.save_data(changes, e)) };
  };
  return { ...f, edited, save };
}

describe('save sequence', () => {
  it('writes two changed fields as one batch whose preview is the frame sent', async () => {
    const f = await readDevice('sht3x');
    f.edited.lorawan.class_mode = 1;
    f.edited.lorawan.adr = true;
    const { changes, preview, result } = f.save();
    expect(changes).toEqual([
      { instr: Command.Class, index: 0, labels: ['fields.lorawan.class_mode'] },
      { instr: Command.Adr, index: 0, labels: ['fields.extend.adr'] },
    ]);
    expect(preview).toEqual(['CE DE FF 04 17 01 19 01 F5 EC ED']);
    expect(await result).toBe(true);
    expect(f.sentHex()).toEqual(preview);
    expect(f.device.model.get(Command.Class)).toEqual([1]);
    expect(f.device.model.get(Command.Adr)).toEqual([1]);
  });

  it('reads the channel range back after a region change, in the same batch', async () => {
    const f = await readDevice('sht3x');
    expect(f.engine.protocol_param.lorawan.channel).toEqual({ start: 0, end: 7 });
    f.edited.info.region = 4;
    const { preview, result } = f.save();
    expect(preview).toEqual(['CE DE FF 05 80 04 02 1B 00 67 EC ED']);
    expect(await result).toBe(true);
    expect(f.engine.protocol_param.lorawan.channel).toEqual({ start: 0, end: 2 });
  });

  it.each<[string, [number, number][], string | null]>([
    ['an unsupported field', [[Command.Sf, 9]], '当前设备不支持：扩频因子'],
    [
      'two refused fields',
      [
        [Command.Class, 14],
        [Command.Sf, 20],
      ],
      '以下配置未保存：工作模式（参数无效或当前不允许修改）、扩频因子（设备正忙，请稍后重试）',
    ],
    ['a code without a message', [[Command.Sf, 5]], null],
  ])('names the fields the device refused: %s', async (_name, refusals, message) => {
    const f = await readDevice('sht3x');
    f.edited.lorawan.class_mode = 1;
    f.edited.lorawan.sf = 9;
    for (const [code, reply] of refusals) f.device.faults.answerError(code, reply);
    expect(await f.save().result).toBe(false);
    expect(f.engine.get_last_save_error_message()).toBe(message);
    // A refusal is final: the batch is not repeated.
    expect(f.transport.sent).toHaveLength(1);
  });

  it('falls back to its own English texts when no translator was given', async () => {
    const f = makeOperationEngine(1);
    f.engine.last_save_command_labels.set(Command.Sf, 'SF');
    f.engine.queue.last_reply_errors.push({ command: Command.Sf, code: 20, label: null });
    expect(get_last_save_error_message(f.engine)).toBe('SF (The device is busy. Please try again later)');
  });

  it('sends nothing when there is nothing to write or a value cannot be encoded', async () => {
    const f = await readDevice('sht3x');
    expect(await finish(f.engine.save_data([], f.edited))).toBe(false);
    f.edited.lorawan.class_mode = 1;
    f.edited.lorawan.dev_eui = 'not hex';
    const changes = collectChanges(f.engine.protocol_param, f.edited);
    expect(() => f.engine.build_save_data_commands(changes, f.edited)).toThrow(WriteEncodeError);
    const saved = await outcome(f.engine.save_data(changes, f.edited));
    expect(saved.error).toMatch(/^lorawan.dev_eui: not hexadecimal/);
    expect(f.transport.sent).toHaveLength(0);
  });

  it.each([
    ['lorawan.dev_addr', '2601', 'must be 8 hexadecimal digits, has 4'],
    ['lorawan.app_key', '00'.repeat(17), 'must be 32 hexadecimal digits, has 34'],
    ['lorawan.nw_s_key', '', 'must be 32 hexadecimal digits, has 0'],
  ])('refuses the whole save when %s has the wrong length, sending nothing', async (path, text, problem) => {
    const f = await readDevice('sht3x');
    f.edited.lorawan.class_mode = 1;
    const [group, member] = path.split('.');
    ((f.edited as unknown as Record<string, Record<string, unknown>>)[group])[member] = text;
    // The change list is taken unchecked, as a caller that skips the page's own check would.
    const changes = collectChanges(f.engine.protocol_param, f.edited);
    expect(changes.map((c) => c.instr)).toContain(Command.Class);
    const saved = await outcome(f.engine.save_data(changes, f.edited));
    expect(saved.error).toBe(`${path}: ${problem}`);
    expect(f.transport.sent).toHaveLength(0);
  });

  it('writes each RTU record in a frame of its own', async () => {
    const f = await readDevice('rtu_hek');
    f.edited.relays[1].pulse_ms = 800;
    f.edited.relays[2].rules[3].enable = true;
    f.edited.heartbeat_interval = 120;
    const { changes, preview, result } = f.save();
    expect(changes.map((c) => [c.instr, c.index])).toEqual([
      [Command.RtuBase, 0],
      [Command.RtuRelayGeneral, 1],
      [Command.RtuRelayLinkage, 11],
    ]);
    expect(preview.map((hex) => hex.slice(6, 8))).toEqual(['B0', 'B1', 'B2']);
    expect(await result).toBe(true);
    expect(f.sentHex()).toEqual(preview);
  });

  it('writes calibration values for every quantity of a sensor', async () => {
    const f = await readDevice('sht3x');
    (f.edited.sensor.humi as { up: number }).up = 90;
    const { changes, result } = f.save();
    expect(changes).toEqual([
      { instr: Command.UpDown, index: 0 },
      { instr: Command.UpDown, index: 1 },
    ]);
    expect(await result).toBe(true);
    await finish(f.engine.read_data());
    expect((f.engine.protocol_param.sensor.humi as { up: number }).up).toBe(90);
    expect((f.engine.protocol_param.sensor.temp as { up: number }).up).toBe(45);
    f.engine.terminate();
  });
});

describe('write encoding', () => {
  it('writes a timeout configuration back in the layout it was read in', () => {
    const engine = new ProtocolManager({ send: async () => {}, on_data_received: () => {} });
    const edited = new ProtocolParam();
    edited.timeout.activate_backoff_min = 30;
    edited.timeout.activate_backoff_max = 600;
    const [frame] = engine.build_save_data_commands([{ instr: Command.TimeoutOrder, index: 0 }], edited);
    expect(frame.startsWith('CE DE 84 00 1E 02 58')).toBe(true);
  });
});

describe('how a save outcome names its items', () => {
  const texts: Record<string, string> = {
    'fields.script.item_label_index': 'Script {index}',
    'fields.sensor.send_period': 'Send Period',
    'desktop.protocolDocument.commandNames.cb1': 'RTU relay general configuration',
  };
  const host = { translate: (key: string, params?: Record<string, unknown>) => (texts[key] ?? key).replace(/\{(\w+)\}/g, (_, n: string) => String(params?.[n] ?? '')) };
  it.each([
    ['a script slot by its number, whatever field of it changed', { instr: Command.ItermScript, index: 3, labels: ['fields.script.script'] }, 'Script 3'],
    ['the period of a slot', { instr: Command.ItermPeriod, index: 12, labels: ['fields.script.period'] }, 'Script 12'],
    ['the heartbeat slot 0 by its own field labels', { instr: Command.ItermSwitch, index: 0, labels: ['fields.sensor.send_period'] }, 'Send Period'],
    ['a field by its label', { instr: Command.Period, index: 0, labels: ['fields.sensor.send_period'] }, 'Send Period'],
    ['a record without field labels by its instruction name', { instr: Command.RtuRelayGeneral, index: 1 }, 'RTU relay general configuration'],
  ])('%s', (_name, change, label) => {
    expect(outcomeLabelOf(host, change)).toBe(label);
  });
});
