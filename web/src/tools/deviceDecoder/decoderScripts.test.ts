// The published decoder scripts, run the way a network server runs them: each
// text evaluated on its own, then called through its entry points.
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { crc16Modbus } from '@/codec/crc';
import { hexToBytes } from '@/codec/encodings';
import { buildDecoderScript, DECODER_MEMBERS } from './decoderTemplate';
import { DECODER_ENTRIES } from './deviceDecoder';

const DIR = fileURLToPath(new URL('./decoders/', import.meta.url));
const ALL_KEYS = [
  ...Array.from({ length: 14 }, (_, i) => i + 0x01),
  ...Array.from({ length: 11 }, (_, i) => i + 0x10),
  ...Array.from({ length: 7 }, (_, i) => i + 0x30),
].map((n) => `0x${n.toString(16).toUpperCase().padStart(2, '0')}`);
const LINK_KEYS = ['0x10', '0x11', '0x12', '0x13', '0x14', '0x15', '0x16', '0x17', '0x18', '0x19', '0x1A'];

type Script = {
  decodeUplink: (input: unknown) => { data: Record<string, unknown>; errors?: string[] };
  encodeDownlink: (input: unknown) => { bytes?: number[]; errors?: string[] };
  Jyx_Decode: (bytes: unknown, meta?: unknown) => string;
};

const sourceOf = (key: string) => readFileSync(`${DIR}${key}.js`, 'utf8');
function load(key: string): Script {
  return new Function(`"use strict";\n${sourceOf(key)}\nreturn {decodeUplink:decodeUplink,encodeDownlink:encodeDownlink,Jyx_Decode:Jyx_Decode};`)();
}
const scripts = Object.fromEntries(ALL_KEYS.map((key) => [key, load(key)])) as Record<string, Script>;
const hex = (text: string) => Array.from(hexToBytes(text));
const decode = (key: string, bytes: unknown, fPort?: unknown) => scripts[key].decodeUplink({ bytes, fPort }).data;
/** Compared as JSON text, so the order of the keys counts too. */
const expectDecoded = (actual: unknown, expected: unknown) => expect(JSON.stringify(actual)).toBe(JSON.stringify(expected));

describe('published decoder scripts', () => {
  it('are the 32 files the template builds, byte for byte, and the tool lists exactly those', () => {
    const files = readdirSync(DIR).filter((name) => name.endsWith('.js'));
    expect(files.sort()).toEqual(ALL_KEYS.map((key) => `${key}.js`).sort());
    for (const member of DECODER_MEMBERS) expect(sourceOf(member.key), member.key).toBe(buildDecoderScript(member));
    expect(DECODER_ENTRIES.map((e) => e.deviceType)).toEqual(ALL_KEYS);
    for (const entry of DECODER_ENTRIES) expect(entry.source).toBe(sourceOf(entry.deviceType));
  });

  it('share one template: the same functions and wrapper, differing only in the per-device values', () => {
    const shapes = new Set<string>();
    for (const key of ALL_KEYS) {
      const text = sourceOf(key);
      expect(text.endsWith('\r\n'), key).toBe(true);
      expect(text.replace(/\r\n/g, ''), key).not.toMatch(/[\r\n]/);
      const lines = text.slice(0, -2).split('\r\n');
      const code = Number.parseInt(key, 16);
      const link = LINK_KEYS.includes(key);
      const rawOutput = link || key === '0x32';
      const shared = lines.slice(0, 11).join('\n');
      expect(shared).toContain(`b[1]===${code}){return b.slice(1)`);
      expect(shared).toContain(`if(${rawOutput}||p===51`);
      expect(lines[11]).toBe('');
      const wrapper = lines.slice(-15);
      expect(lines[lines.length - 17]).toBe('');
      expect(lines[lines.length - 16]).toMatch(new RegExp(`^var startupRule=\\{.*\\},startupName=".*",startupType=${code};$`));
      expect(wrapper[0]).toBe('var decodeBusiness=decode;');
      expect(wrapper[14]).toBe('};');
      expect(wrapper.slice(2, 14).every((line) => /^ {2}\S/.test(line))).toBe(true);
      expect(wrapper[3]).toBe(`  if(${link}&&!hasPort){return{};}`);
      const deviceLines = lines.length - 11 - 1 - 1 - 1 - 15;
      expect(deviceLines === 1 || deviceLines === 2, key).toBe(true);
      shapes.add(
        [shared.replace(`b[1]===${code})`, 'b[1]===T)').replace(`if(${rawOutput}||`, 'if(R||'), ...wrapper.filter((_, i) => i !== 3)].join('\n'),
      );
    }
    expect(shapes.size).toBe(1);
  });

  it('are plain ECMAScript 5 with no comments and no spaces a parser does not need', () => {
    const banned = new Set([
      ts.SyntaxKind.ArrowFunction, ts.SyntaxKind.ClassDeclaration, ts.SyntaxKind.ClassExpression,
      ts.SyntaxKind.TemplateExpression, ts.SyntaxKind.NoSubstitutionTemplateLiteral, ts.SyntaxKind.SpreadElement,
      ts.SyntaxKind.SpreadAssignment, ts.SyntaxKind.ObjectBindingPattern, ts.SyntaxKind.ArrayBindingPattern,
      ts.SyntaxKind.ForOfStatement, ts.SyntaxKind.ShorthandPropertyAssignment, ts.SyntaxKind.ComputedPropertyName,
      ts.SyntaxKind.MethodDeclaration, ts.SyntaxKind.ImportDeclaration, ts.SyntaxKind.ExportDeclaration,
      ts.SyntaxKind.AwaitExpression, ts.SyntaxKind.YieldExpression, ts.SyntaxKind.BigIntLiteral,
      ts.SyntaxKind.QuestionQuestionToken, ts.SyntaxKind.QuestionDotToken, ts.SyntaxKind.AsteriskAsteriskToken,
    ]);
    const wordLike = (k: ts.SyntaxKind) =>
      k === ts.SyntaxKind.Identifier || k === ts.SyntaxKind.NumericLiteral || (k >= ts.SyntaxKind.FirstKeyword && k <= ts.SyntaxKind.LastKeyword);
    for (const key of ALL_KEYS) {
      const text = sourceOf(key);
      const file = ts.createSourceFile(`${key}.js`, text, ts.ScriptTarget.ES5, true, ts.ScriptKind.JS);
      expect((file as unknown as { parseDiagnostics: unknown[] }).parseDiagnostics, key).toEqual([]);
      const found: string[] = [];
      const tokens: ts.Node[] = [];
      const walk = (node: ts.Node) => {
        if (banned.has(node.kind)) found.push(ts.SyntaxKind[node.kind]);
        if (ts.isVariableDeclarationList(node) && node.flags & (ts.NodeFlags.Let | ts.NodeFlags.Const)) found.push('let/const');
        if (ts.isParameter(node) && (node.initializer || node.dotDotDotToken)) found.push('parameter form');
        if (ts.isFunctionLike(node) && 'asteriskToken' in node && node.asteriskToken) found.push('generator');
        const children = node.getChildren(file);
        if (children.length === 0) tokens.push(node);
        else children.forEach(walk);
      };
      walk(file);
      expect(found, key).toEqual([]);
      for (let i = 1; i < tokens.length; i++) {
        const gap = text.slice(tokens[i - 1].end, tokens[i].getStart(file));
        if (gap === '' || /^(\r\n)+( {2})?$/.test(gap)) continue;
        const where = `${key}: "${text.slice(tokens[i - 1].getStart(file), tokens[i].end)}"`;
        expect(gap === ' ' && wordLike(tokens[i - 1].kind) && wordLike(tokens[i].kind), where).toBe(true);
      }
    }
  });
});

describe('business payloads', () => {
  const T_H = { 设备: 'Temperature & Humidity', 状态: '正常', 温度: '21°C', 湿度: '60%', 电量: '100%' };
  const RTU2 = '13 00 00 2E E0 01 27 10 01 01 00 00 01 01 02 00 04 B0';
  const RTU2_OUT = {
    电流1事件: '无', 电流1: '12 mA', 电压1事件: '超过上限', 电压1: '10 V',
    数字输入1事件: '上升沿', 数字输入1: '高', 数字输入2事件: '无', 数字输入2: '低',
    电压输出1事件: '有输出', 电压输出1: '有输出', 电压输出2事件: '无输出', 电压输出2: '无输出', 电源电压: '12 V',
  };
  const RTU4 = '01 00 0F A0 00 4E 20 00 03 E8 08 13 88 00 01 00 00 02 01 00 00 01 01 02 00 00 00 03 01 09 C4';
  const RTU4_OUT = {
    电流1事件: '无', 电流1: '4 mA', 电流2事件: '无', 电流2: '20 mA', 电压1事件: '无', 电压1: '1 V',
    电压2事件: '恢复正常', 电压2: '5 V', 数字输入1事件: '无', 数字输入1: '高', 数字输入2事件: '无', 数字输入2: '低',
    数字输入3事件: '下降沿', 数字输入3: '高', 数字输入4事件: '无', 数字输入4: '低',
    继电器1事件: '闭合', 继电器1: '闭合', 继电器2事件: '断开', 继电器2: '断开', 继电器3事件: '无', 继电器3: '断开',
    继电器4事件: '闭合 + 断开', 继电器4: '闭合', 电源电压: '25 V',
  };
  const fanFrame = (body: string) => {
    const crc = crc16Modbus(hexToBytes(body));
    const h = (n: number) => n.toString(16).padStart(2, '0');
    return `${body} ${h(crc & 0xff)} ${h(crc >> 8)}`;
  };

  it.each([
    ['0x01', '01 00 08 34 17 70 04', 1, T_H],
    ['0x01', '07 01 00 08 34 17 70 04', 1, T_H],
    ['0x01', '07 02 00 08 34 17 70 04', 1, {}],
    ['0x01', '01 00 08 34 17 70', 1, {}],
    ['0x02', '02 01 FF 38 13 88 02', 1, { 设备: 'Soil Temperature & Humidity', 状态: '报警', 温度: '-2°C', 湿度: '50%', 电量: '50%' }],
    ['0x03', '03 00 09 C4 1B 58 00 23 00 41 03', 1,
      { 设备: 'Temperature, Humidity & PM', 状态: '正常', 温度: '25°C', 湿度: '70%', 'PM2.5': '35 µg/m³', PM10: '65 µg/m³', 电量: '75%' }],
    ['0x04', '04 00 0A 2D 01', 1, { 设备: 'Temperature', 状态: '正常', 温度: '26.05°C', 电量: '25%' }],
    ['0x05', '05 00 00 00 00 78 04', 1, { 设备: 'Light', 状态: '正常', 光照: '120 lux', 电量: '100%' }],
    ['0x06', '06 00 00 01 8A 92 04', 1, { 设备: 'Pressure', 状态: '正常', 气压: '101010 Pa', 电量: '100%' }],
    ['0x07', '07 00 01 03', 1, { 设备: 'Square Infrared', 状态: '正常', 触发状态: '触发', 电量: '75%' }],
    ['0x08', '08 01 00 09', 1, { 设备: 'Round Infrared', 状态: '报警', 触发状态: '未触发', 电量: '100%' }],
    ['0x09', '09 00 01 02', 1, { 设备: 'Door Contact', 状态: '正常', 门状态: '打开', 电量: '50%' }],
    ['0x09', '09 00 00 02', 1, { 设备: 'Door Contact', 状态: '正常', 门状态: '关闭', 电量: '50%' }],
    ['0x09', '07 00 01 02', 1, {}],
    ['0x0A', '0A 01 01 04', 1, { 设备: 'Smoke', 状态: '报警', 烟雾状态: '报警', 电量: '100%' }],
    ['0x0B', '0B 00 00 04', 1, { 设备: 'Switch Panel', 状态: '正常', 开关状态: '松开', 电量: '100%' }],
    ['0x0C', '0C 01 01 00', 1, { 设备: 'Water Leak', 状态: '报警', 漏水状态: '漏水', 电量: '0%' }],
    ['0x0D', '0D 00 00 05 03', 1, { 设备: 'Formaldehyde', 状态: '正常', 甲醛: '0.05 mg/m³', 电量: '75%' }],
    ['0x0E', '0E 00 04 D2 04', 1, { 设备: 'Distance', 状态: '正常', 距离: '1234 mm', 电量: '100%' }],
    ['0x13', RTU2, 220, { 设备: 'RTU HAQ', 包类型: '周期包', ...RTU2_OUT }],
    ['0x13', RTU2, 33, {}],
    ['0x13', RTU2, 214, {}],
    ['0x19', `19 03${RTU2.slice(5).replace('01 27 10', '05 27 10')}`, 34,
      { 设备: 'RTU HAQ PA', 包类型: '周期+事件包', ...RTU2_OUT, 电压1事件: '超过上限 + 变化超过阈值' }],
    ['0x14', `14 ${RTU4}`, 33, { 设备: 'RTU HEK', 包类型: '事件包', ...RTU4_OUT }],
    ['0x15', `15 ${RTU4}`, 33, { 设备: 'RTU HIJ', 包类型: '事件包', ...RTU4_OUT }],
    ['0x16', `16 ${RTU4}`, 33, { 设备: 'RTU HUZ', 包类型: '事件包', ...RTU4_OUT }],
    ['0x1A', `1A ${RTU4}`, 33, { 设备: 'RTU HUZ PA', 包类型: '事件包', ...RTU4_OUT }],
    ['0x1A', `1A ${RTU4}`, 220, {}],
    ['0x30', '30 00 FF 38 04', 1, { 设备: 'PT100 Temperature', 状态: '正常', 温度: '-2°C', 电量: '100%' }],
    ['0x31', '31 00 00 FA 02 BC 00 32 00 4B 02', 1,
      { 设备: 'Residual Chlorine', 状态: '正常', 温度: '25°C', pH: 7, 次氯酸: '0.5 mg/L', 余氯: '0.75 mg/L', 电量: '50%' }],
    ['0x33', fanFrame('47 02 03 01'), 1, { 设备: '风机', 帧长度: 2, 命令: '状态上报', 命令数据: 1, 风机状态: '开启', 校验: '正常' }],
    ['0x33', '47 02 03 02 00 00', 1, { 设备: '风机', 帧长度: 2, 命令: '状态上报', 命令数据: 2, 风机状态: '关闭', 校验: '异常' }],
    ['0x33', fanFrame('47 03 01 01 00'), 1, { 设备: '风机', 帧长度: 3, 命令: '开关控制', 命令数据: 1, 校验: '正常' }],
    ['0x33', '47 09 02 05 01', 1, { 设备: '风机', 帧长度: 9, 命令: '读取状态', 命令数据: 5 }],
    ['0x33', '47 01', 1, { 设备: '风机', 数据: '47 01' }],
    ['0x34', '34 01 02 01 01 03', 1, { 设备: 'SOS', 状态: '报警', 上报类型: '报警上报', 模式: 2, 按键状态: '按下', 电量: '75%' }],
    ['0x34', '34 00 00 00 00 04 FF', 1, { 设备: 'SOS', 状态: '正常', 上报类型: '周期上报', 模式: 0, 按键状态: '松开', 电量: '100%' }],
    ['0x34', '34 00 00 00 00', 1, {}],
    ['0x35', '35 00 09 C4 17 70 00 32 00 01 8A 92 01 90 00 0C 00 64 04', 1,
      { 设备: 'Air Quality', 状态: '正常', 温度: '25°C', 湿度: '60%', TVOC: '0.5 ppm', 气压: '1010.1 Pa', CO2: '400 ppm', 'PM2.5': '12 µg/m³', 气体浓度: '1 ppm', 电量: '100%' }],
    ['0x36', '36 01 00 00 01 01 02 00 00 01 01 00 02 01 04', 1,
      { 设备: '声光报警器', 状态: '报警', 白灯控制来源: '无', 白灯: '关闭', 蓝灯控制来源: '外部', 蓝灯: '开启', 绿灯控制来源: '平台', 绿灯: '关闭',
        黄灯控制来源: '无', 黄灯: '开启', 红灯控制来源: '外部', 红灯: '关闭', 蜂鸣器控制来源: '平台', 蜂鸣器: '开启', 电量: '100%' }],
    ['0x36', '36 01 00 00 01 01 02 00 03 01 01 00 02 01 04', 1, {}],
    ['0x36', '36 00 00 00 01 02 02 00 00 01 01 00 02 01 04', 1, {}],
  ] as const)('%s decodes %s on port %s', (key, bytes, port, expected) => {
    expectDecoded(decode(key, hex(bytes), port), expected);
  });

  it.each([
    [0, '正常启动'], [1, '硬件重启'], [3, '软件重启'], [6, '看门狗重启'], [8, '未知重启'],
  ])('a one-byte report %s on port 214 is the reset reason "%s", on every script but the RTU ones without the port', (byte, reason) => {
    for (const key of ALL_KEYS) expectDecoded(decode(key, [byte], 214), { 状态: reason });
    expectDecoded(decode('0x01', hex('01 00 08 34 17 70 04'), 214), { 设备: 'Temperature & Humidity', 状态: '正常', 温度: '21°C', 湿度: '60%', 电量: '100%' });
  });

  it('the link devices answer nothing without a port or on a port of no packet of theirs', () => {
    for (const key of LINK_KEYS) {
      expectDecoded(decode(key, [0]), {});
      expectDecoded(decode(key, [0], null), {});
      expectDecoded(decode(key, [0], ''), {});
      expectDecoded(decode(key, [0], 1), {});
    }
    expectDecoded(decode('0x10', [0, 1, 2, 3], 214), {});
  });

  it('reads bytes from arrays, byte arrays, hexadecimal texts and JSON array texts alike', () => {
    const expected = decode('0x01', hex('01 00 08 34 17 70 04'), 1);
    for (const input of ['0x01-00:08,34;17 70 04', ' 01000834177004 ', '[1,0,8,52,23,112,4]', '["1",0,8,52,23,112,4]', Uint8Array.of(1, 0, 8, 52, 23, 112, 4)]) {
      expectDecoded(decode('0x01', input, 1), expected);
    }
    for (const input of ['0x0', 'zz', '', '[1,0,8', '[1,0,8,52,23,112,256]', [1, 0, 8, 52, 23, 112, 4.5], [1, 0, 8, 52, 23, 112, null], undefined, {}]) {
      expectDecoded(decode('0x01', input, 1), {});
    }
  });
});

describe('startup report on port 215', () => {
  const T_H_LIMITS = '01 06 01 05 00 00 3C 00 01 2C 0F A0 FC 18 00 32 23 28 03 E8 01 F4 04';
  const T_H_REPORT = {
    设备: 'Temperature & Humidity', 状态: '上电', 配置协议版本: 6, 固件版本: '1.5', 发送周期: '60 s', 采集周期: '300 s',
    温度上限: '40°C', 温度下限: '-10°C', 温度变化阈值: '0.5°C', 湿度上限: '90%', 湿度下限: '10%', 湿度变化阈值: '5%', 电量: '100%',
  };

  it('decodes the worked reports', () => {
    expectDecoded(decode('0x01', hex(T_H_LIMITS), 215), T_H_REPORT);
    expectDecoded(decode('0x01', hex(T_H_LIMITS.replace('01 06', '01 04')), 215), { ...T_H_REPORT, 配置协议版本: 4 });
    expectDecoded(decode('0x02', hex(T_H_LIMITS.replace('01 06', '02 04')), 215), {});
    expectDecoded(decode('0x07', hex('07 06 02 00 00 0E 10 AA BB CC 02'), 215),
      { 设备: 'Square Infrared', 状态: '上电', 配置协议版本: 6, 固件版本: '2.0', 心跳周期: '3600 s', 电量: '50%' });
    expectDecoded(decode('0x18', hex('18 06 01 05 00 00 00 01 04'), '215'),
      { 设备: 'DTU-NUD', 状态: '上电', 配置协议版本: 6, 固件版本: '1.5', 启用脚本: 1, 电量: '100%' });
    expectDecoded(decode('0x33', hex('33 06 01 00 03'), 215), { 设备: 'Fan', 状态: '上电', 配置协议版本: 6, 固件版本: '1.0', 电量: '75%' });
    // The air-quality report: pressure limits take four bytes each, at 28, 32 and 36.
    const air = new Array<number>(59).fill(0);
    air.splice(0, 4, 0x35, 6, 3, 2);
    air.splice(28, 12, 0, 1, 0x8a, 0x92, 0, 0, 0x27, 0x10, 0, 0, 0, 0x64);
    air[58] = 2;
    const report = decode('0x35', air, 215);
    expect(Object.keys(report)).toHaveLength(4 + 2 + 21 + 1);
    expect([report['气压上限'], report['气压下限'], report['气压变化阈值'], report['CO2上限'], report['电量']]).toEqual(['1010.1 Pa', '100 Pa', '1 Pa', '0 ppm', '50%']);
  });

  // Every script's report length, its name and its fields' count, as the device tables give them.
  it.each([
    ['0x01', 23, 'Temperature & Humidity', 8], ['0x02', 23, 'Soil Temperature & Humidity', 8], ['0x03', 35, 'Temperature, Humidity & PM', 14],
    ['0x04', 17, 'Temperature', 5], ['0x05', 23, 'Light', 5], ['0x06', 23, 'Pressure', 5], ['0x07', 11, 'Square Infrared', 1],
    ['0x09', 11, 'Door Contact', 1], ['0x0C', 11, 'Water Leak', 1], ['0x0E', 17, 'Distance', 5],
    ['0x10', 9, 'DTU', 1], ['0x11', 9, 'DTU PA', 1], ['0x12', 9, 'DTU Low', 1], ['0x13', 9, 'RTU HAQ', 1], ['0x14', 9, 'RTU HEK', 1],
    ['0x15', 9, 'RTU HIJ', 1], ['0x16', 9, 'RTU HUZ', 1], ['0x17', 9, 'DTU', 1], ['0x18', 9, 'DTU-NUD', 1], ['0x19', 9, 'RTU HAQ PA', 1],
    ['0x1A', 9, 'RTU HUZ PA', 1], ['0x30', 17, 'PT100 Temperature', 5], ['0x31', 35, 'Residual Chlorine', 14], ['0x33', 5, 'Fan', 0],
    ['0x34', 5, 'SOS Button', 0], ['0x35', 59, 'Air Quality', 23], ['0x36', 11, 'Sound & Light Alarm', 1],
  ] as const)('%s reports in %s bytes as "%s"', (key, length, name, fields) => {
    const report = (n: number, version = 6) => {
      const bytes = new Array<number>(n).fill(0);
      bytes.splice(0, 3, Number.parseInt(key, 16), version, 1);
      bytes[n - 1] = 4;
      return bytes;
    };
    const data = decode(key, report(length), 215);
    expect(data['设备']).toBe(name);
    expect(data['状态']).toBe('上电');
    expect(Object.keys(data)).toHaveLength(4 + fields + 1);
    for (const wrong of [report(length - 1), report(length + 1), report(length, 5)]) expectDecoded(decode(key, wrong, 215), {});
  });

  it('scripts whose startup format is unconfirmed never decode one', () => {
    for (const key of ['0x08', '0x0A', '0x0B', '0x0D', '0x32']) {
      const code = Number.parseInt(key, 16);
      for (const length of [5, 9, 11, 17, 23]) {
        const bytes = [code, 6, 1, 0, ...new Array<number>(length - 4).fill(1)];
        expectDecoded(decode(key, bytes, 215), {});
        expect(decode(key, bytes)['状态']).not.toBe('上电');
      }
    }
  });

  it('port 215 takes only the report; without a port a report is tried before the business payload', () => {
    const reading = hex('01 00 08 34 17 70 04');
    expectDecoded(decode('0x01', reading, 215), {});
    expect(decode('0x01', reading)['温度']).toBe('21°C');
    expect(decode('0x01', hex(T_H_LIMITS))['状态']).toBe('上电');
    expect(decode('0x01', hex(T_H_LIMITS), 1)).toEqual({});
  });
});

describe('gateway entry and downlink', () => {
  it.each([
    ['0x01', '', undefined, { 错误: '数据为空' }],
    ['0x01', 'zz', '{"fPort":1}', { 错误: '数据为空' }],
    ['0x01', '01 00 08 34 17 70 04', '{"fPort":1}', { 设备: 'Temperature & Humidity', 状态: '正常', 温度: '21°C', 湿度: '60%', 电量: '100%' }],
    ['0x01', '01 00 08 34 17 70 04', { port: '', variables: { fPort: 215 } }, { 数据: '01 00 08 34 17 70 04' }],
    ['0x01', '01 00 08 34 17 70 04', { tags: null, config: { f_port: '214' } }, { 设备: 'Temperature & Humidity', 状态: '正常', 温度: '21°C', 湿度: '60%', 电量: '100%' }],
    ['0x01', [0x01], { config: { FPort: 214 }, port: 1 }, { 数据: '01' }],
    ['0x01', 'AA BB', 'not json', { 数据: 'AA BB' }],
    ['0x01', 'AA BB', { fPort: 51 }, {}],
    ['0x01', 'AA BB', { variables: { port: '52' } }, {}],
    ['0x01', 'CE DE 01 02', null, {}],
    ['0x13', 'AA BB', { fPort: 220 }, {}],
    ['0x32', 'AA BB', undefined, {}],
    ['0x10', '06', '{"variables":{"fPort":214}}', { 状态: '看门狗重启' }],
  ] as const)('%s: Jyx_Decode(%j, %j)', (key, bytes, meta, expected) => {
    const text = scripts[key].Jyx_Decode(bytes, meta);
    expect(typeof text).toBe('string');
    expectDecoded(JSON.parse(text), expected);
  });

  it.each([
    [{ data: { bytes: [1, 2, 255] } }, { bytes: [1, 2, 255] }],
    [{ data: { bytes: new Array(256).fill(0) } }, { errors: ['Provide data.bytes as a non-empty byte array; command encoding is not defined'] }],
    [{ data: { bytes: [] } }, { errors: ['Provide data.bytes as a non-empty byte array; command encoding is not defined'] }],
    [{ data: { bytes: '0102' } }, { errors: ['Provide data.bytes as a non-empty byte array; command encoding is not defined'] }],
    [undefined, { errors: ['Provide data.bytes as a non-empty byte array; command encoding is not defined'] }],
    [{ data: { bytes: [1.5] } }, { errors: ['data.bytes must contain integers from 0 to 255'] }],
    [{ data: { bytes: [1, 256] } }, { errors: ['data.bytes must contain integers from 0 to 255'] }],
    [{ data: { bytes: ['1'] } }, { errors: ['data.bytes must contain integers from 0 to 255'] }],
  ])('encodeDownlink(%j)', (input, expected) => {
    for (const key of ['0x01', '0x13', '0x36']) expect(scripts[key].encodeDownlink(input)).toEqual(expected);
  });

  it('encodeDownlink answers a copy, never the caller\'s array', () => {
    const bytes = [1, 2];
    const out = scripts['0x01'].encodeDownlink({ data: { bytes } });
    expect(out.bytes).toEqual(bytes);
    expect(out.bytes).not.toBe(bytes);
  });
});

describe('random payloads', () => {
  // A small seeded generator, so a failure names a case that can be replayed.
  function mulberry32(seed: number) {
    let a = seed >>> 0;
    return () => {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }
  const PORTS = [undefined, null, '', 0, 1, 2, 33, 34, 51, 52, 214, 215, 220, 255, '215', '214', 'abc', Number.NaN, -1, 1.5];
  const METAS = [undefined, null, '', '{', 'null', '5', '[]', '{"fPort":215}', { fPort: 214 }, { variables: null, tags: { port: 33 } }, { config: { fport: '220' } }, 7];
  const LENGTHS = [0, 1, 2, 4, 5, 6, 9, 11, 15, 17, 18, 19, 23, 32, 35, 59];

  it('never throw out of an entry point and answer only readable values', () => {
    const rand = mulberry32(0x5eed23);
    const pick = <T,>(list: readonly T[]): T => list[Math.floor(rand() * list.length)];
    const byte = () => Math.floor(rand() * 256);
    let decodedSome = 0;
    const wrong: string[] = [];
    for (const key of ALL_KEYS) {
      const code = Number.parseInt(key, 16);
      const script = scripts[key];
      for (let run = 0; run < 600; run++) {
        const length = rand() < 0.7 ? pick(LENGTHS) + (rand() < 0.3 ? pick([-1, 1]) : 0) : Math.floor(rand() * 80);
        const bytes = Array.from({ length: Math.max(0, length) }, byte);
        if (bytes.length > 0 && rand() < 0.6) bytes[0] = rand() < 0.85 ? code : pick([0x47, 0xce]);
        if (bytes.length > 1 && rand() < 0.4) bytes[1] = pick([0, 1, 3, 4, 6, 0xde]);
        for (let i = 2; i < bytes.length; i++) if (rand() < 0.3) bytes[i] = pick([0, 1, 2, 3, 255]);
        if (rand() < 0.15) bytes.unshift(bytes.length);
        const form = rand();
        const input =
          form < 0.5 ? bytes
          : form < 0.7 ? bytes.map((b) => b.toString(16).padStart(2, '0')).join(rand() < 0.5 ? ' ' : '')
          : form < 0.8 ? JSON.stringify(bytes)
          : form < 0.9 ? Uint8Array.from(bytes)
          : pick([null, undefined, {}, 5, [1.5], ['x'], [[1]], '0x', '[', 'g1', true, [-1]]);
        const port = pick(PORTS);
        // Checked by hand and named only when wrong: vitest's matchers and the
        // case's text, made for each of these runs, were most of its time.
        const where = () => `${key} run ${run}: ${JSON.stringify(input)} port ${String(port)}`;
        let up: ReturnType<Script['decodeUplink']>;
        let gw: string;
        try {
          up = script.decodeUplink({ bytes: input, fPort: port });
          gw = script.Jyx_Decode(input, pick(METAS));
          script.encodeDownlink({ data: { bytes: input } });
        } catch (e) {
          wrong.push(`${where()}: threw ${String(e)}`);
          continue;
        }
        if (up.errors !== undefined) wrong.push(`${where()}: errors ${JSON.stringify(up.errors)}`);
        if (up.data === null || typeof up.data !== 'object' || Array.isArray(up.data)) {
          wrong.push(`${where()}: data ${JSON.stringify(up.data)}`);
          continue;
        }
        for (const value of Object.values(up.data)) {
          const readable = typeof value === 'string' ? !/NaN|undefined|Infinity/.test(value) : Number.isFinite(value);
          if (!readable) wrong.push(`${where()}: ${String(value)}`);
        }
        let parsed: unknown;
        try {
          parsed = JSON.parse(gw);
        } catch {
          parsed = undefined;
        }
        if (parsed === null || typeof parsed !== 'object') wrong.push(`${where()}: gateway answer ${gw}`);
        if (Object.keys(up.data).length > 1) decodedSome++;
      }
      expect(script.decodeUplink(undefined)).toEqual({ data: {} });
      expect(script.decodeUplink(null)).toEqual({ data: {} });
      expect(typeof script.Jyx_Decode(undefined)).toBe('string');
    }
    expect(wrong.slice(0, 10)).toEqual([]);
    // The payloads reach the decoders, not just their length checks.
    expect(decodedSome).toBeGreaterThan(500);
  });
});
