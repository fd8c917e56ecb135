import { describe, expect, it } from 'vitest';
import { clampPanelWidth, FALLBACK_THEME, panelWidthRange, segmentStyle, statusSuffix } from './assistant';
import {
  buildModbusFrame,
  checkGroupName,
  checkSend,
  filterCommands,
  groupFrom,
  GroupFormatError,
  importGroupName,
  isValidHex,
  looksLikeGroup,
  pickCurrentGroup,
  presetGroupName,
  readStoredGroups,
  serializeGroups,
} from './commandGroups';
import { SerialAction, SerialActionMeta, SerialCfg } from './declarations';

const seg = (fg: number, bg = 0) => ({ fg, bg, bold: false, dim: false, underline: false });

describe('serial declarations', () => {
  it('builds groups from partial records, copying null but not undefined', () => {
    expect({ ...new SerialCfg() }).toEqual({ show_datatime: false, show_hex: false, send_hex: false, add_crlf: false, data_list: [] });
    expect({ ...new SerialCfg({ show_hex: true }) }).toEqual({ ...new SerialCfg(), show_hex: true });
    expect(new SerialCfg({ send_hex: null as never, add_crlf: undefined }).send_hex).toBeNull();
    expect(new SerialCfg({ add_crlf: undefined }).add_crlf).toBe(false);
    expect(new SerialCfg().data_list).not.toBe(new SerialCfg().data_list);
  });

  it('numbers the serial actions with their labels', () => {
    expect([SerialAction.None, SerialAction.Opened, SerialAction.Closed, SerialAction.OpenFail]).toEqual([0, 1, 2, 3]);
    expect(Object.values(SerialActionMeta)).toEqual([
      { label: 'none', code: 0 },
      { label: 'opened', code: 1 },
      { label: 'closed', code: 2 },
      { label: 'open_fail', code: 3 },
    ]);
  });
});

describe('serial assistant page rules', () => {
  it.each([
    [{}, ''],
    [{ port: 'COM3', baud: 9600, dataBits: 7, stopBits: 2, parityBits: 2 }, ' · COM3 · 9600 / 7E2'],
    [{ port: '/dev/ttyUSB0', baud: null, dataBits: null, stopBits: null, parityBits: 1 }, ' · /dev/ttyUSB0 · 115200 / 8O1'],
  ])('status after the link state %#', (cfg, text) => {
    expect(statusSuffix(cfg)).toBe(text);
  });

  it.each([
    [600, 180, 180],
    [1200, 280, 360],
  ])('a %s px page lets the panel be %s to %s px wide', (page, min, max) => {
    expect(panelWidthRange(page)).toEqual({ min, max });
    expect([clampPanelWidth(0, page), clampPanelWidth(5000, page)]).toEqual([min, max]);
  });

  it.each([
    [seg(31), FALLBACK_THEME.danger, null],
    [seg(31, 43), '#000', '#ff0'],
    [seg(36), FALLBACK_THEME.info, null],
    [seg(97, 0), '#fff', null],
    [seg(0, 104), '#fff', '#44f'],
    [seg(38, 49), null, null],
  ])('segment colours %#', (s, color, background) => {
    expect(segmentStyle(s, FALLBACK_THEME)).toMatchObject({ color, background });
  });
});

describe('command groups', () => {
  it.each([
    ['01 03 00 00 00 01', true],
    ['0a0B', true],
    ['', false],
    ['  ', false],
    ['013', false],
    ['0G', false],
  ])('hex %j valid: %s', (text, valid) => {
    expect(isValidHex(text)).toBe(valid);
  });

  it.each([
    ['', false, 'empty'],
    ['  ', true, 'empty'],
    ['hello', false, 'ok'],
    ['hello', true, 'invalidHex'],
    ['01 03', true, 'ok'],
  ])('send check of %j (hex %s)', (data, hex, result) => {
    expect(checkSend(data, hex)).toBe(result);
  });

  it.each([
    [['01', '03', '00 00', '00 01'], { ok: true, text: '01 03 00 00 00 01 84 0A' }],
    [['01', '03', '00 00', '00 0A'], { ok: true, text: '01 03 00 00 00 0A C5 CD' }],
    [['', '', ' ', ''], { ok: false, reason: 'empty' }],
    [['01', '3', '', ''], { ok: false, reason: 'odd' }],
    [['0Z', '03', '', ''], { ok: false, reason: 'digits' }],
  ])('Modbus frame of %j', (fields, result) => {
    expect(buildModbusFrame(fields)).toEqual(result);
  });

  it('reads old bare lists, groups as lists and a stale current group', () => {
    const old = readStoredGroups(JSON.stringify([{ name: 'ping', label: 'AT', send_hex: false, add_crlf: true }]), 'Default Group')!;
    expect([...old.keys()]).toEqual(['Default Group']);
    expect(old.get('Default Group')!.data_list).toEqual([{ name: 'ping', label: 'AT', send_hex: false, add_crlf: true }]);

    const map = readStoredGroups(JSON.stringify({ A: [{ label: '01' }], B: { send_hex: true, data_list: [] } }), 'D')!;
    expect(map.get('A')).toMatchObject({ send_hex: false, data_list: [{ name: 'DATA', label: '01', send_hex: false, add_crlf: false }] });
    expect(map.get('B')!.send_hex).toBe(true);
    expect(pickCurrentGroup(map, 'Deleted', 'Default Group')).toBe('A');
    expect(pickCurrentGroup(map, 'B', 'A')).toBe('B');

    const bad: string[] = [];
    expect(readStoredGroups('{oops', 'D', (m) => bad.push(m))).toBeNull();
    expect(bad[0]).toMatch(/^stored command groups unreadable/);
  });

  it('keeps a group called __proto__ as an ordinary group through a save and a read', () => {
    const map = readStoredGroups('{"__proto__": {"send_hex": true, "data_list": []}, "x": []}', 'D')!;
    expect([...map.keys()]).toEqual(['__proto__', 'x']);
    const text = serializeGroups(map);
    expect(Object.getOwnPropertyDescriptor(JSON.parse(text), '__proto__')?.value).toMatchObject({ send_hex: true });
    expect(Object.getPrototypeOf(JSON.parse(text))).toBe(Object.prototype);
    expect([...readStoredGroups(text, 'D')!.keys()]).toEqual(['__proto__', 'x']);
    expect(checkGroupName(map, ' __proto__ ')).toBe('exists');
    expect(checkGroupName(map, '   ')).toBe('empty');
    expect(checkGroupName(map, 'constructor')).toBe('ok');
  });

  it.each([
    [[{ label: 5 }], 'item 1: label must be text'],
    [[{ label: 'x', send_hex: 'yes' }], 'item 1: send_hex must be true or false'],
    [[null], 'item 1 is not an object'],
    [{ data_list: 'nope' }, 'data_list must be a list'],
    [{ show_hex: 1 }, 'show_hex must be true or false'],
    ['text', 'a group must be a list or an object'],
  ])('refuses an imported group %j', (value, message) => {
    expect(() => groupFrom(value)).toThrow(new GroupFormatError(message));
  });

  it('names imported and preset files', () => {
    expect(importGroupName('/tmp/config_instr_Tests.json')).toBe('Tests');
    expect(importGroupName('C:\\x\\mine.JSON')).toBe('mine');
    expect(importGroupName('/tmp/config_instr_.json')).toBe('imported_command');
    expect(presetGroupName('config_instr_Modbus.json')).toBe('Modbus');
    expect(presetGroupName('other.json')).toBeNull();
    expect([looksLikeGroup([]), looksLikeGroup({ show_hex: false }), looksLikeGroup({ foo: 1 })]).toEqual([true, true, false]);
  });

  it('filters commands by data or name, ignoring case', () => {
    const list = [
      { name: 'Read', label: '01 03', send_hex: true, add_crlf: false },
      { name: 'ping', label: 'AT', send_hex: false, add_crlf: true },
    ];
    expect(filterCommands(list, 'read').map((c) => c.name)).toEqual(['Read']);
    expect(filterCommands(list, 'at').map((c) => c.name)).toEqual(['ping']);
    expect(filterCommands(list, '')).toHaveLength(2);
  });
});
