// What an imported file may hold beyond each value's own range, against devices
// read from the emulator: a value the field cannot hold exactly, a pair of
// fields the form keeps in order, and a key given twice are refused by the
// field's label in the chosen language; the working copy stays as it was.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readDevice, translator } from '../../tests/support/protocol/readDevice';
import { Code } from '../../emulator/codes';
import { collectChanges } from './configChanges';
import { importRefusalText, merge_imported_config, merge_restored_config, parse_config_import } from './configTransfer';
import { limitRefusalText } from './deviceLimits';
import { ConfigWorkingCopy, prepareConfigForSave } from './workingCopy';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const zh = translator('zh');
const en = translator('en');

/** The refusal of an import in both languages, or null when it was taken. */
function importOf(copy: ConfigWorkingCopy, partial: Record<string, unknown>): { zh: string; en: string } | null {
  try {
    merge_imported_config(copy.config, partial, copy.deviceType);
    return null;
  } catch (error) {
    return { zh: importRefusalText(error, zh) ?? String(error), en: importRefusalText(error, en) ?? String(error) };
  }
}

const slot = (k: number, value: unknown) => Object.assign([], { [k]: value });

describe('an import holds only what the device keeps exactly and what the form could make', () => {
  it.each([
    ['a fraction in a whole-number period', 'sht3x', { sensor: { send_period: 1234.7 } }, '上报周期：1234.7 不是整数', 'Send Period: 1234.7 is not a whole number'],
    ['a fraction in a receive window', 'sht3x', { lorawan: { window: { rx1_delay: 1000.5 } } }, '1000.5 不是整数', '1000.5 is not a whole number'],
    ['a fraction in the multicast group id', 'dtu', { lorawan: { multicast: { id: 1.5 } } }, '1.5 不是整数', '1.5 is not a whole number'],
    ['a fraction in a DTU script period', 'dtu', { script: slot(2, { period: 60.5 }) }, '脚本 2', 'Script 2'],
    ['a fraction in an RTU heartbeat interval', 'rtu_hek', { heartbeat_interval: 60.5 }, '60.5 不是整数', '60.5 is not a whole number'],
    ['an RTU heartbeat interval past what the board keeps', 'rtu_hek', { heartbeat_interval: 2 ** 33 }, '8589934592 超出设备可保存的范围', '8589934592 is outside what the device keeps'],
    ['an RTU script period past a day', 'rtu_hek', { script: slot(1, { period: 100000 }) }, '100000 超出设备可保存的范围', '100000 is outside what the device keeps'],
    ['an RTU script port the board lacks', 'rtu_hek', { script: slot(1, { port: 7 }) }, '7 不是可选的值', '7 is not one of the choices'],
    ['an RTU script event source past the list', 'rtu_hek', { script_events: slot(1, { source_index: 99 }) }, '99 超出设备可保存的范围', '99 is outside what the device keeps'],
    ['a fraction in a relay pulse', 'rtu_hek', { relays: [{ pulse_ms: 100.5 }] }, '继电器 1 · 脉冲时长：100.5 不是整数', 'Relay 1 · Pulse length: 100.5 is not a whole number'],
    ['a fraction in a linkage rule', 'rtu_hek', { relays: [null, { rules: [null, { action: 1.5 }] }] }, '继电器 2 · 规则 2 · action：1.5 不是整数', 'Relay 2 · Rule 2 · action: 1.5 is not a whole number'],
    ['a fraction in an analog limit', 'rtu_haq', { analogs: [null, null, { upper_limit: 900.5 }] }, '模拟电压通道 1 · 上限：900.5 不是整数', 'Analog Voltage channel 1 · Upper limit: 900.5 is not a whole number'],
    ['a channel start above the device\'s end', 'sht3x', { lorawan: { channel: { start: 30 } } }, '起始信道：30 大于结束信道（7）', 'Start Channel: 30 is above End Channel (7)'],
    ['a channel start above the end of the same file', 'dtu', { lorawan: { channel: { start: 9, end: 4 } } }, '起始信道：9 大于结束信道（4）', 'Start Channel: 9 is above End Channel (4)'],
    ['a collect period longer than the send period', 'sht3x', { sensor: { collect_period: 900 } }, '900 大于', 'is above'],
    ['a least join back-off above the greatest', 'sht3x', { timeout: { activate_backoff_min: 36000 } }, '36000 大于', '36000 is above'],
    ['multicast on in Class A', 'sht3x', { lorawan: { multicast: { enable: true }, class_mode: 0 } }, 'Class C', 'multicast can be on only in Class C'],
    ['an odd number of script hex digits', 'dtu', { script: slot(2, { hex: '0102030' }) }, '脚本 2：HEX 须为完整字节（偶数个十六进制字符），最多 40 字节，现为 7 位', 'Script 2: the HEX must be whole bytes (an even number of hexadecimal digits), at most 40 bytes; has 7 digits'],
  ])('refuses %s by its label', async (_name, profile, partial, zhText, enText) => {
    const f = await readDevice(profile);
    const before = JSON.stringify(f.copy.config);
    const refused = importOf(f.copy, partial);
    expect(refused?.zh).toContain(zhText);
    expect(refused?.en).toContain(enText);
    expect(refused?.zh).not.toMatch(/lorawan\.|sensor\.|script\[|heartbeat_interval|relays\[|analogs\[/);
    expect(JSON.stringify(f.copy.config)).toBe(before);
  });

  it('names the old script length rule nowhere', async () => {
    const f = await readDevice('dtu');
    expect(importOf(f.copy, { script: slot(2, { hex: '0102030' }) })?.en).not.toMatch(/must be 8 hexadecimal characters/);
  });

  it.each([
    ['a fraction in a float limit and slope', 'sht3x', { sensor: { temp: { up: 45.5, k: 1.25 } } }, ['UpDown', 'Liner']],
    ['a channel range in order', 'sht3x', { lorawan: { channel: { start: 3, end: 5 } } }, ['Channel']],
    ['a channel start equal to the end', 'sht3x', { lorawan: { channel: { start: 7 } } }, ['Channel']],
    ['multicast on together with Class C', 'sht3x', { lorawan: { multicast: { enable: true }, class_mode: 1 } }, ['MulticastEnable']],
    ['an even script hex', 'dtu', { script: slot(2, { hex: '01020304' }) }, ['ItermScript']],
  ])('takes %s and writes it', async (_name, profile, partial, instructions) => {
    const f = await readDevice(profile);
    const merged = merge_imported_config(f.copy.config, partial, f.copy.deviceType);
    const changes = collectChanges(f.engine.protocol_param, merged as never);
    const { Command } = await import('../codec/commands');
    const names = changes.map((c) => Object.entries(Command).find(([, v]) => v === c.instr)?.[0]);
    expect(names).toEqual(expect.arrayContaining(instructions));
  });

  it('keeps a pair the device itself reports out of order when the file leaves it as it is', async () => {
    const f = await readDevice('sht3x');
    f.copy.config = { ...f.copy.config, lorawan: { ...(f.copy.config.lorawan as object), channel: { start: 9, end: 4 } } };
    expect(importOf(f.copy, { lorawan: { channel: { start: 9, end: 4 }, sf: 9 } })).toBeNull();
  });

  it('judges a Bluetooth name by the bytes the device keeps', () => {
    const door = { info: { dev_type: 9 }, bluetooth: { name: 'door', broadcast_cycle: 1000, power: 1 } };
    const copy = new ConfigWorkingCopy(() => 9);
    copy.config = door;
    expect(importOf(copy, { bluetooth: { name: '门'.repeat(6) } })?.en).toContain('18 bytes, more than the 16 bytes the device keeps');
    expect(importOf(copy, { bluetooth: { name: 'x'.repeat(16) } })).toBeNull();
  });
});

// The join back-off as older devices answer it: one byte for both bounds (30 s), no 16-bit range.
const LEGACY_BACKOFF = [30, ...new Array<number>(31).fill(0)];

describe('the join back-off of a device that answers in the old one-byte layout', () => {
  const legacy = () => readDevice('sht3x', ({ device }) => device.model.set(Code.TimeoutOrder, 0, LEGACY_BACKOFF));

  /** The import as the page takes it: the checks, then the writes built once; the refusal in both languages, or the frames. */
  function importAndBuild(f: Awaited<ReturnType<typeof legacy>>, partial: Record<string, unknown>) {
    const refused = importOf(f.copy, partial);
    if (refused) return { refused };
    const edited = prepareConfigForSave(f.copy.deviceType, merge_imported_config(f.copy.config, partial, f.copy.deviceType));
    try {
      return { frames: f.engine.build_save_data_commands(collectChanges(f.engine.protocol_param, edited), edited as never) };
    } catch (error) {
      return { refused: { zh: limitRefusalText(error, zh) ?? String(error), en: limitRefusalText(error, en) ?? String(error) } };
    }
  }

  it.each([
    ['a least back-off past the 60 s the layout holds', { timeout: { activate_backoff_min: 61, activate_backoff_max: 3600 } }, '最小入网退避：61 大于最大值 60', 'Min Join Back-off: 61 is above the maximum 60'],
    ['a greatest back-off past it', { timeout: { activate_backoff_max: 3600 } }, '最大入网退避：3600 大于最大值 60', 'Max Join Back-off: 3600 is above the maximum 60'],
    [
      'a greatest back-off apart from the least, which the one byte cannot keep',
      { timeout: { activate_backoff_min: 0, activate_backoff_max: 60 } },
      '最大入网退避：该设备只保存一个入网退避时间，由最小入网退避设置',
      'Max Join Back-off: this device keeps a single join back-off, set by Min Join Back-off; 60 cannot be kept on its own',
    ],
  ])('refuses %s by its label, before any frame', async (_name, partial, zhText, enText) => {
    const f = await legacy();
    const result = importAndBuild(f, partial);
    expect(result.refused?.zh).toContain(zhText);
    expect(result.refused?.en).toContain(enText);
    expect(f.device.requests).toHaveLength(0);
  });

  it.each([
    ['60 s, the most the layout holds', 60, 'CE DE 84 3C '],
    ['0 s', 0, 'CE DE 84 00 '],
  ])('writes a least back-off of %s as its one byte', async (_name, value, frame) => {
    const f = await legacy();
    const result = importAndBuild(f, { timeout: { activate_backoff_min: value, activate_backoff_max: value } });
    expect(result.refused).toBeUndefined();
    expect(result.frames?.some((line) => line.startsWith(frame)), result.frames?.join('\n')).toBe(true);
  });
});

describe('a restore after an upgrade writes back what the device held before it', () => {
  it.each([
    ['a channel start above its end', { lorawan: { channel: { start: 9, end: 4 } } }, 'Channel'],
    ['a collect period longer than the send period', { sensor: { send_period: 60, collect_period: 900 } }, 'Period'],
  ])('keeps %s that the earlier read held, though the fresh defaults are in order, and writes it', async (_name, held, instruction) => {
    const f = await readDevice('sht3x');
    const fresh = JSON.parse(JSON.stringify(f.copy.config)) as Record<string, unknown>;
    // The read before the upgrade: the device's own values, the pair out of order among them.
    const earlier = JSON.parse(JSON.stringify(fresh)) as Record<string, Record<string, unknown>>;
    for (const [group, values] of Object.entries(held)) earlier[group] = { ...earlier[group], ...values };
    // As a file the same values are refused: the rule holds for what the engineer brings.
    expect(importOf(f.copy, held)).not.toBeNull();
    const merged = merge_restored_config(fresh, earlier);
    for (const [group, values] of Object.entries(held)) expect(merged[group]).toMatchObject(values);
    const { Command } = await import('../codec/commands');
    const changes = collectChanges(f.engine.protocol_param, merged as never);
    expect(changes.map((c) => c.instr)).toContain(Command[instruction as keyof typeof Command]);
  });
});

describe('a key given twice in a file', () => {
  it.each([
    ['inside the configuration', '{"schema":"belvarin-config.v1","config":{"lorawan":{"sf":7,"sf":8}}}', '扩频因子：在文件中出现了不止一次（config.lorawan.sf）', 'Spreading Factor: given more than once in the file (config.lorawan.sf)'],
    ['in a script slot of a list', '{"script":[null,{"hex":"01","hex":"02"}]}', 'script[1].hex', 'script[1].hex'],
    ['in the wrapper', '{"schema":"a","schema":"b","config":{}}', '文件中的键 schema 出现了不止一次', 'The key schema is given more than once in the file'],
    ['deep in an unknown record', '{"a":{"b":{"c":1,"c":2}}}', '文件中的键 a.b.c 出现了不止一次', 'The key a.b.c is given more than once in the file'],
  ])('is refused %s, naming it', (_name, text, zhText, enText) => {
    let error: unknown;
    try {
      parse_config_import(text, { info: { dev_type: 1 } }, 1);
    } catch (e) {
      error = e;
    }
    expect(importRefusalText(error, zh)).toContain(zhText);
    expect(importRefusalText(error, en)).toContain(enText);
  });

  it('is not a key of the same name in two records', () => {
    expect(parse_config_import('{"lorawan":{"multicast":{"enable":true},"enable":1},"extend":{"sleep":true}}')).toMatchObject({ lorawan: { enable: 1 } });
  });

  it('lists every repeated key once', () => {
    let error: unknown;
    try {
      parse_config_import('{"lorawan":{"sf":7,"sf":8,"sf":9,"adr":true,"adr":false}}');
    } catch (e) {
      error = e;
    }
    expect(importRefusalText(error, en)?.split('\n')).toHaveLength(2);
  });
});
