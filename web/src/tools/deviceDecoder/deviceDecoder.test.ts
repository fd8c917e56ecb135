import { describe, expect, it } from 'vitest';
import {
  buildDecoderEntries,
  DECODER_ENTRIES,
  decoderEntryLabel,
  formatDecoderSource,
  runDecoder,
  selectByDeviceType,
} from './deviceDecoder';

const source = (key: string) => DECODER_ENTRIES.find((e) => e.deviceType === key)!.source;

describe('decoder entries', () => {
  it('come from the file names, sorted by code, named from the device types', () => {
    const entries = buildDecoderEntries({ './decoders/0x13.js': 'b', './decoders/0x01.js': 'a', './decoders/0x40.js': 'c' });
    expect(entries).toEqual([
      { deviceType: '0x01', code: 1, fallbackName: '温湿度', source: 'a' },
      { deviceType: '0x13', code: 19, fallbackName: 'RTU HAQ', source: 'b' },
      { deviceType: '0x40', code: 64, fallbackName: '0x40', source: 'c' },
    ]);
    const catalog: Record<string, string> = { 'device.device_type.Sht3x': 'Temp & Humidity' };
    const i18n = { t: (k: string) => catalog[k] ?? k, te: (k: string) => k in catalog };
    expect(entries.map((e) => decoderEntryLabel(e, i18n))).toEqual(['0x01 · Temp & Humidity', '0x13 · RTU HAQ', '0x40 · 0x40']);
  });

  it.each([
    [19, '0x01', '0x13'],
    ['19', '0x01', '0x13'],
    [' 0x13 ', '0x01', '0x13'],
    [54, '0x05', '0x36'],
    [0, '0x01', '0x01'],
    [55, '0x01', '0x01'],
    ['abc', '0x05', '0x05'],
    [1.5, '0x05', '0x05'],
    ['', '0x05', '0x05'],
    [null, '0x05', '0x05'],
  ])('device type %j with %s shown selects %s', (value, current, expected) => {
    expect(selectByDeviceType(value, current)).toBe(expected);
  });
});

describe('reading view', () => {
  it('puts each statement on its own line, indented by two spaces per block, and changes nothing else', () => {
    for (const { deviceType, source: text } of DECODER_ENTRIES) {
      const view = formatDecoderSource(text);
      const lines = view.split('\n');
      expect(view, deviceType).not.toContain('\r');
      for (const line of lines) expect(/^( {2})*\S/.test(line) && !/\s$/.test(line), `${deviceType}: ${line}`).toBe(true);
      // Statements end their lines: no ";" is followed by more code outside a literal.
      expect(lines.some((line) => /^\s*return Object\.assign\(o,batteryLevel\(b\[b\.length-1\]\)\);$/.test(line)), deviceType).toBe(true);
      // Undoing the layout gives the published text back.
      const compact = (s: string) => s.replace(/\r?\n */g, '');
      expect(compact(view).replace(/ \{/g, '{'), deviceType).toBe(compact(text));
    }
  });

  it('leaves braces and semicolons inside strings and regular expressions alone, and tells division apart', () => {
    expect(formatDecoderSource('var a="{;}",b=\'x;}\';if(a){b=/[;{]/.test(a)?c/2:d/e;}')).toBe(
      ['var a="{;}",b=\'x;}\';', 'if(a) {', '  b=/[;{]/.test(a)?c/2:d/e;', '}'].join('\n'),
    );
    expect(formatDecoderSource('f({a:1});g("\\"{");')).toBe(['f( {', '  a:1', '});', 'g("\\"{");'].join('\n'));
  });
});

describe('test run', () => {
  const T_H = { 设备: 'Temperature & Humidity', 状态: '正常', 温度: '21°C', 湿度: '60%', 电量: '100%' };

  it.each([
    ['01 00 08 34 17 70 04', '1', { data: T_H }],
    ['01000834177004', '0x01', { data: T_H }],
    ['01 00 08 34 17 70 04', '215', { data: {} }],
    ['01 00 08 34 17 70 04', '', { data: T_H }],
    ['01 00 08 34 17 70 04', ' 214 ', { data: T_H }],
  ])('0x01 decodes %s on FPort %j, shown indented by two spaces', (payload, port, expected) => {
    expect(runDecoder(source('0x01'), payload, port)).toEqual({ ok: true, text: JSON.stringify(expected, null, 2), value: expected });
  });

  it.each([
    ['   ', '1', 'empty'],
    ['01', '256', 'fPort'],
    ['01', '-1', 'fPort'],
    ['01', '1.5', 'fPort'],
    ['01', 'x', 'fPort'],
    ['010', '1', 'invalid'],
    ['0x01', '1', 'invalid'],
    ['01,02', '1', 'invalid'],
  ])('payload %j on FPort %j fails with %s', (payload, port, error) => {
    expect(runDecoder(source('0x01'), payload, port)).toEqual({ ok: false, error });
  });

  it('reports a missing script and the message of a script that throws', () => {
    expect(runDecoder(undefined, '01', '1')).toEqual({ ok: false, error: 'missing' });
    expect(runDecoder('function decodeUplink(){throw new Error("boom")}', '01', '1')).toEqual({ ok: false, message: 'boom' });
    expect(runDecoder('function decodeUplink(){throw {}}', '01', '1')).toEqual({ ok: false, error: 'invalid' });
    const broken = runDecoder('function decodeUplink({', '01', '1');
    expect(broken.ok === false && 'message' in broken && broken.message.length > 0).toBe(true);
    // Strict mode: an undeclared assignment is an error, not a new global.
    expect(runDecoder('function decodeUplink(){leaked=1;return{}}', '01', '1')).toMatchObject({ ok: false });
    expect('leaked' in globalThis).toBe(false);
  });

  it('compiles each run afresh: no state or declaration carries over between runs or scripts', () => {
    const counter = 'var n=0;function decodeUplink(){n++;return{n:n}}';
    expect(runDecoder(counter, '01', '1')).toEqual({ ok: true, text: JSON.stringify({ n: 1 }, null, 2), value: { n: 1 } });
    expect(runDecoder(counter, '01', '1')).toEqual({ ok: true, text: JSON.stringify({ n: 1 }, null, 2), value: { n: 1 } });
    runDecoder('var shared="A";function decodeUplink(){return{}}', '01', '1');
    expect(runDecoder('function decodeUplink(){return{t:typeof shared}}', '01', '1')).toEqual({ ok: true, text: JSON.stringify({ t: 'undefined' }, null, 2), value: { t: 'undefined' } });
    runDecoder(source('0x13'), '01', '1');
    expect('decodeUplink' in globalThis || 'decode' in globalThis || 'startupRule' in globalThis).toBe(false);
  });
});
