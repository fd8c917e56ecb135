// The device's limits judged once, for the import check and for the save
// encoder alike, against devices read from the emulator: an over-long script
// and an out-of-range number are refused by both, named by their label in the
// chosen language, before any frame; values the device itself reported pass.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Code } from '../../emulator/codes';
import { finish, outcome, makeOperationEngine } from '../../tests/support/protocol/operationFixture';
import { readDevice, translator } from '../../tests/support/protocol/readDevice';
import { collectChanges } from './configChanges';
import { build_config_export, merge_imported_config, parse_config_import, select_config_groups, CONFIG_TRANSFER_GROUPS } from './configTransfer';
import { DeviceLimitError, SCRIPT_PAYLOAD_MAX_BYTES, checkDeviceLimits, limitRefusalText } from './deviceLimits';
import type { ProtocolParam } from './model/protocolParam';
import { ConfigWorkingCopy, adjustmentText, pageAdjustments } from './workingCopy';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const zh = translator('zh');
const en = translator('en');

const sixtyBytes = '01'.repeat(60);

interface RefusalCase {
  name: string;
  profile: string;
  path: string;
  value: unknown;
  zh: string;
  en: string;
}

const refusals: RefusalCase[] = [
  {
    name: 'a 60-byte script in a 40-byte DTU slot',
    profile: 'dtu',
    path: 'script[3].hex',
    value: sixtyBytes,
    zh: '脚本 3：60 字节，超过设备可保存的 40 字节',
    en: '60 bytes, more than the 40 bytes the device keeps',
  },
  {
    name: 'a script period past a day',
    profile: 'dtu',
    path: 'script[2].period',
    value: 100000,
    zh: '100000 大于最大值 86400',
    en: '100000 is above the maximum 86400',
  },
  {
    name: 'a sensor send period past a day',
    profile: 'sht3x',
    path: 'sensor.send_period',
    value: 100000,
    zh: '100000 大于最大值 86400',
    en: '100000 is above the maximum 86400',
  },
  {
    name: 'a slope too large for a 32-bit float',
    profile: 'sht3x',
    path: 'sensor.temp.k',
    value: 1e39,
    zh: '温度 · 斜率 K：1e+39 大于最大值 3.4028235e+38',
    en: 'Slope K: 1e+39 is above the maximum 3.4028235e+38',
  },
  {
    name: 'an intercept too negative for a 32-bit float',
    profile: 'sht3x',
    path: 'sensor.humi.b',
    value: -1e39,
    zh: '湿度 · 截距 B：-1e+39 小于最小值 -3.4028235e+38',
    en: 'Intercept B: -1e+39 is below the minimum -3.4028235e+38',
  },
];

describe('one set of device limits for the import and the encoder', () => {
  it.each(refusals)('the import refuses $name, naming the field, and the working copy stays', async ({ profile, path, value, zh: zhText, en: enText }) => {
    const f = await readDevice(profile);
    const before = JSON.stringify(f.copy.config);
    const partial: Record<string, unknown> = {};
    const [head, ...rest] = path.split('.');
    const leaf = rest.reduceRight<unknown>((inner, key) => ({ [key]: inner }), value);
    const slot = /^(\w+)\[(\d+)\]$/.exec(head);
    if (slot) {
      const list: unknown[] = [];
      list[Number(slot[2])] = leaf;
      partial[slot[1]] = list;
    } else partial[head] = leaf;
    let error: unknown;
    try {
      merge_imported_config(f.copy.config, partial, f.copy.deviceType);
    } catch (e) {
      error = e;
    }
    expect(error).toBeDefined();
    expect(limitRefusalText(error, zh)).toContain(zhText);
    expect(limitRefusalText(error, en)).toContain(enText);
    // No English engine text or internal path in the Chinese message.
    expect(limitRefusalText(error, zh)).not.toMatch(/script\[|sensor\.|invalid value/);
    expect(JSON.stringify(f.copy.config)).toBe(before);
  });

  it.each(refusals)('the encoder refuses $name before any frame, as the same violation', async ({ profile, path, value, zh: zhText }) => {
    const f = await readDevice(profile);
    f.copy.applyChange({ path, value });
    const edited = f.copy.configForSave() as unknown as ProtocolParam;
    const changes = collectChanges(f.engine.protocol_param, edited);
    expect(changes.length).toBeGreaterThan(0);
    expect(() => f.engine.build_save_data_commands(changes, edited)).toThrow(DeviceLimitError);
    let error: unknown;
    try {
      await finish(f.engine.save_data(changes, edited));
    } catch (e) {
      error = e;
    }
    expect(error).toBeInstanceOf(DeviceLimitError);
    expect(limitRefusalText(error, zh)).toContain(zhText);
    expect(f.device.requests).toHaveLength(0);
  });

  it('the encoder itself never cuts a script that reaches it past the check', async () => {
    const f = await readDevice('dtu');
    const edited = JSON.parse(JSON.stringify(f.engine.protocol_param)) as ProtocolParam;
    edited.script[3].hex = '02'.repeat(SCRIPT_PAYLOAD_MAX_BYTES + 1);
    const changes = [{ instr: Code.ItermScript, index: 3 }];
    // Judged against itself as the device: the limits pass it, the encoder must still refuse.
    const saved = await outcome(f.engine.save_data(changes, edited));
    expect(saved.error).toMatch(/41 bytes|more than|exceeds/);
    expect(f.device.requests).toHaveLength(0);
  });

  it('a script of exactly 40 bytes is written whole', async () => {
    const f = await readDevice('dtu');
    f.copy.applyChange({ path: 'script[3].hex', value: '03'.repeat(40) });
    const edited = f.copy.configForSave() as unknown as ProtocolParam;
    expect(await finish(f.engine.save_data(collectChanges(f.engine.protocol_param, edited), edited))).toBe(true);
    expect(f.device.model.get(Code.ItermScript, 3)).toEqual([41, 3, ...new Array(40).fill(3)]);
  });

  it.each([
    ['dtu_noj', 'a second serial port', { uart: { cfg: [null, { baud: 7 }] } }, /串口/],
    ['dtu_noj', 'script slot 10', { script: Object.assign([], { 10: { is_open: true, script: 'AT', hex: '4154' } }) }, /脚本 10/],
    ['dtu_nud', 'script slot 16', { script: Object.assign([], { 16: { is_open: true, period: 30 } }) }, /脚本 16/],
  ])('%s refuses an import of %s instead of dropping it', async (profile, _what, partial, named) => {
    const f = await readDevice(profile);
    // Through the dialog's own choice of groups, as an engineer imports a file.
    const chosen = select_config_groups(partial, CONFIG_TRANSFER_GROUPS.map((g) => g.id), f.copy.config, f.copy.deviceType);
    let error: unknown;
    try {
      merge_imported_config(f.copy.config, chosen, f.copy.deviceType);
    } catch (e) {
      error = e;
    }
    expect(limitRefusalText(error, zh)).toMatch(named);
  });
});

describe('values the device reports are kept', () => {
  it.each(['sht3x', 'dtu', 'dtu_noj', 'rtu_hek', 'residual_chlorine'])('%s: a read with out-of-choice values passes the limits, exports, imports back and saves nothing', async (profile) => {
    const f = makeOperationEngine(profile);
    const { reportFieldValues } = await import('../../emulator/model');
    reportFieldValues(f.device.model);
    await finish(f.engine.read_data());
    const copy = new ConfigWorkingCopy(() => f.engine.protocol_param.info.dev_type);
    copy.merge_engine_update(f.engine.protocol_param);
    expect(copy.config.lorawan).toMatchObject({ class_mode: 2, tx_power: 17 });
    expect(checkDeviceLimits(copy.config, copy.deviceType, { baseline: f.engine.protocol_param })).toEqual([]);

    const text = JSON.stringify(build_config_export(copy.config, copy.deviceType, copy.configOld));
    const imported = parse_config_import(text);
    const partial = select_config_groups(imported, CONFIG_TRANSFER_GROUPS.map((g) => g.id), copy.config, copy.deviceType);
    copy.config = merge_imported_config(copy.config, partial, copy.deviceType);
    expect(copy.hasPendingChanges()).toBe(false);
    expect(collectChanges(f.engine.protocol_param, copy.configForSave())).toEqual([]);
  });
});

describe('values the page would change on its own', () => {
  it('a collect period longer than the send period is put on screen and named before a save', () => {
    const config = { info: { dev_type: 1 }, sensor: { send_period: 60, collect_period: 300 } };
    const saved = { info: { dev_type: 1 }, sensor: { send_period: 600, collect_period: 300 } };
    const adjustments = pageAdjustments(1, config, saved);
    expect(adjustments).toMatchObject([{ path: 'sensor.collect_period', from: 300, to: 60 }]);
    expect(adjustmentText(adjustments, zh)).toMatch(/采集周期.*300 已改为 60/);
    // Held by the device and untouched: nothing to announce.
    expect(pageAdjustments(1, saved, saved)).toEqual([]);
  });
});
