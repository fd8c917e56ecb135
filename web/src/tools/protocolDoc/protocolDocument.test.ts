import { describe, expect, it } from 'vitest';
import { DeviceType } from '@/devices/deviceTypes';
import { build_mixed_frames } from '@/protocol/batch';
import { list_command_meta } from '@/codec/commands';
import { bytesToHex } from '@/protocol/frame';
import { CommandData } from '@/protocol/types';
import { getByPath, setByPath } from '@/utils/helpers';
import {
  BATCH_EXAMPLES,
  createDocumentModel,
  fieldOptions,
  filterRows,
  instructionFields,
  instructionRows,
  layoutKey,
  readFrame,
  writeFrame,
} from './protocolDocument';

const bytes = (hex: string) => hex.match(/../g)!.map((b) => parseInt(b, 16));
// Header CE DE, then CMD and DATA, their XOR, footer EC ED.
function frameIsWhole(hex: string): boolean {
  const b = bytes(hex.replace(/ /g, ''));
  const body = b.slice(2, -3);
  return b[0] === 0xce && b[1] === 0xde && b.at(-2) === 0xec && b.at(-1) === 0xed && body.reduce((x, y) => x ^ y, 0) === b.at(-3);
}

describe('instruction list', () => {
  const rows = instructionRows();

  it('holds each catalogue code once, the relay control twice, sorted by code', () => {
    const codes = [...new Set(list_command_meta().map((m) => m.code))].sort((a, b) => a - b);
    expect(rows.map((r) => r.code)).toEqual(codes.flatMap((c) => (c === 0xb5 ? [c, c] : [c])));
    expect(rows.filter((r) => r.code === 0xb5).map((r) => [r.variant, r.nameKey])).toEqual([
      ['rtu', 'desktop.protocolDocument.rtuRelayCtrlRtuName'],
      ['sound-light', 'desktop.protocolDocument.rtuRelayCtrlSoundLightName'],
    ]);
    expect(rows.find((r) => r.code === 0xa1)?.nameKey).toBe('desktop.protocolDocument.waterLeakBuzzerConfigName');
    expect(rows.find((r) => r.code === 0x4a)?.length).toBe('20'); // the row that spells its length "len"
  });

  it('names every other row by the catalogue display name as it is, in no catalog', () => {
    const names = new Map(list_command_meta().map((m) => [m.code, m.name]));
    const plain = rows.filter((r) => r.code !== 0xa1 && r.code !== 0xb5);
    expect(plain.length).toBeGreaterThan(80);
    for (const row of plain) expect([row.code, row.name, row.nameKey]).toEqual([row.code, names.get(row.code), undefined]);
    expect(rows.find((r) => r.code === 0x00)?.name).toBe('任意指令');
  });

  it.each([
    ['0x1', (code: number) => code.toString(16).padStart(2, '0').includes('1')],
    [' 0X1A ', (code: number) => code === 0x1a],
    ['adr', (code: number) => code === 0x19],
    ['OTA', (code: number) => [0x90, 0x91, 0x92].includes(code)],
  ])('search %j', (query, expected) => {
    const found = filterRows(rows, query, (r) => r.name).map((r) => r.code);
    expect(found).toEqual(rows.filter((r) => expected(r.code)).map((r) => r.code));
  });

  it('layouts are by code, the relay control by its variant', () => {
    expect([layoutKey(0x61), layoutKey(0xb5, 'rtu'), layoutKey(0xb5, 'sound-light'), layoutKey(0x19)]).toEqual([
      'desktop.protocolDocument.layouts.multicastCfg',
      'desktop.protocolDocument.layouts.rtuRelayCtrl',
      'desktop.protocolDocument.layouts.soundLightOutputControl',
      null,
    ]);
  });
});

describe('frames', () => {
  it.each([
    [0x19, '00', 'CEDE0219001BECED'],
    [0xb3, '03', 'CEDE02B303B2ECED'],
    [0xb3, 'ff', 'CEDE02B3FF4EECED'],
    [0x19, '0', ''],
    [0x19, '0G', ''],
  ])('read frame of 0x%s at %j', (code, index, frame) => {
    expect(readFrame(code, index)).toBe(frame);
  });

  it('the batch examples are whole frames, exactly as the engine packs those commands', () => {
    const pack = (items: [number, number[]][]) =>
      build_mixed_frames(items.map(([instr, data]) => new CommandData({ instr, is_set: true, data }))).map((f) => bytesToHex(f.buff));
    expect(BATCH_EXAMPLES.map(([frame]) => frame)).toEqual([
      ...pack([[0x18, [1]], [0x19, [1]]]),
      ...pack([[0x02, [0x18, 0]], [0x02, [0x19, 0]]]),
      ...pack([[0x60, [1]], [0x62, [0, 0, 0x03, 0xe8]]]),
    ]);
    for (const [frame] of BATCH_EXAMPLES) expect(frameIsWhole(frame), frame).toBe(true);
  });

  it('the write frame waits for every field, then comes from the encoder', () => {
    const model = createDocumentModel();
    const fields = instructionFields(0x61, '00', model);
    expect(fields.map((f) => f.dataPath)).toContain('lorawan.multicast.appskey');
    expect(writeFrame(0x61, '00', fields, model)).toBe('');
    setByPath(model, 'lorawan.multicast.addr', '01020304');
    setByPath(model, 'lorawan.multicast.appskey', '00112233445566778899aabbccddeeff');
    setByPath(model, 'lorawan.multicast.nwskey', '00112233445566778899AABBCCDDEEF');
    expect(writeFrame(0x61, '00', fields, model)).toBe(''); // one digit short
    setByPath(model, 'lorawan.multicast.nwskey', '00112233445566778899AABBCCDDEEFF');
    const frame = writeFrame(0x61, '00', fields, model);
    expect(frame.startsWith('CEDE61')).toBe(true);
    expect(frame.length).toBe((6 + 39) * 2);
    expect(frameIsWhole(frame)).toBe(true);

    setByPath(model, 'lorawan.ack', true);
    expect(writeFrame(0x18, '00', instructionFields(0x18, '00', model), model)).toBe('CEDE180119ECED');
  });
});

describe('fields', () => {
  it('linkage rule 05 is relays[1].rules[1]; its conditions follow the source', () => {
    const model = createDocumentModel();
    const fields = instructionFields(0xb2, '05', model);
    expect(fields.map((f) => f.dataPath)).toEqual([
      'relays[1].rules[1].enable',
      'relays[1].rules[1].source_index',
      'relays[1].rules[1].change_flags',
      'relays[1].rules[1].action',
    ]);
    const conditions = fields[2];
    const values = () => fieldOptions(conditions, model).map((o) => o.value);
    expect(values()).toEqual([1, 2, 3, 4, 7]); // Ai1: alarms
    setByPath(model, 'relays[1].rules[1].source_index', 3);
    expect(values()).toEqual([1, 2, 3, 4, 7]); // Av2 still an analog source
    setByPath(model, 'relays[1].rules[1].source_index', 4);
    expect(values()).toEqual([0, 1, 2, 3]); // Di1: edges
  });

  it('analog limits follow the slot range and the current upper limit', () => {
    const model = createDocumentModel();
    const limits = (index: string) =>
      Object.fromEntries(instructionFields(0xb3, index, model).filter((f) => f.type === 'number').map((f) => [f.dataPath.split('.')[1], [f.min, f.max, f.unit]]));
    expect(limits('00')).toMatchObject({ upper_limit: [4001, 20000, 'uA'], lower_limit: [4000, 9999, 'uA'], delta_threshold: [0, 20000, 'uA'] });
    expect(limits('02')).toMatchObject({ upper_limit: [1, 10000, 'mV'], lower_limit: [0, 9999, 'mV'], hysteresis: [0, 500, 'mV'] });
    setByPath(model, 'analogs[0].upper_limit', 15000);
    expect(limits('00').lower_limit).toEqual([4000, 14999, 'uA']);
  });

  it('thresholds show the device type, then the sensor fields of the chosen slot', () => {
    const model = createDocumentModel();
    const paths = (code: number, index: string) => instructionFields(code, index, model).map((f) => f.dataPath);
    expect(paths(0x51, '00')).toEqual(['info.dev_type']);
    setByPath(model, 'info.dev_type', DeviceType.Sht3x);
    expect(paths(0x51, '01')).toEqual(['info.dev_type', 'sensor.humi.up', 'sensor.humi.down']);
    expect(paths(0x52, '00')).toEqual(['info.dev_type', 'sensor.temp.k', 'sensor.temp.b']);
    expect(paths(0x53, '00')).toEqual(['info.dev_type', 'sensor.temp.vtp']);
    expect(paths(0x51, '02')).toEqual(['info.dev_type']);
    expect(instructionFields(0x51, '01', model).every((f) => f.instruction === 0x51)).toBe(true);
  });

  it('an indexed instruction keeps only the catalogue fields of the chosen index', () => {
    const model = createDocumentModel();
    for (const index of ['00', '01']) {
      const indexed = instructionFields(0x40, index, model).map((f) => /\[(\d+)\]/.exec(f.dataPath)?.[1]).filter(Boolean);
      expect(indexed.length).toBeGreaterThan(0);
      expect(new Set(indexed)).toEqual(new Set([String(Number(index))]));
    }
  });

  it('the private model starts with the RTU defaults', () => {
    const model = createDocumentModel();
    expect([model.heartbeat_interval, model.relays.length, model.analogs.length, model.inputs.length, model.script_events.length]).toEqual([60, 4, 4, 4, 16]);
    expect(getByPath(model, 'relays[3].rules[3]')).toEqual({ enable: false, source_index: 0, action: 0, change_flags: 1 });
    expect(getByPath(model, 'analogs[0]')).toMatchObject({ upper_limit: 10000, lower_limit: 0, delta_threshold: 1000 });
  });
});
