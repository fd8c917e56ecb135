import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { RtuNodeType as T } from '@/devices/model/enums';
import { compile_rtu_flow } from './compiler';
import i18n from '@/i18n';
import { byteList, escapeCString, fForm, floatHeld, generate_rtu_user_task, uForm } from './generator';
import { issueText } from './issueText';
import { buildFlow, node } from './flowFixture';
import { RtuCompareOp, RtuDataFormat, RtuExecMode, RtuPayloadMode, RtuPayloadSource, RtuRelayAction, RtuValueSource, RtuValueType } from './nodes';

const golden = (name: string) => readFileSync(join(__dirname, 'golden', name), 'utf8');
const generate = (chains: Parameters<typeof buildFlow>[0]) => {
  const { nodes, edges } = buildFlow(chains);
  return generate_rtu_user_task(compile_rtu_flow(nodes, edges));
};
const errors = (r: { issues: { level: string; message: string }[] }) => r.issues.filter((i) => i.level === 'error').map((i) => i.message);

const timer = (extra: Record<string, unknown> = {}) => node(T.src_timer, { trigger: { period_ms: 60000, ...extra } });
const printf = (message: string, newline = false) => node(T.printf, { action: { message, newline } });

describe('value forms', () => {
  it.each([
    [500, '500U'],
    [-3, '0U'],
    [2.9, '2U'],
    [4294967295, '4294967295U'],
    [4294967296, null],
    [1e21, null],
  ])('U-form of %s', (v, text) => expect(uForm(v)).toBe(text));

  it.each([
    [500, '500.0f'],
    [-3, '-3.0f'],
    [0, '0.0f'],
    [-0, '0.0f'],
    [1e21, '1e+21f'],
    [0.5, '0.5f'],
    [0.0000001, '1e-7f'],
    [Number.NaN, '0.0f'],
    [Number.POSITIVE_INFINITY, '0.0f'],
    [3.4e38, '3.4e+38f'],
    [3.5e38, null],
    [-1e39, null],
    [1e-50, null],
  ])('F-form of %s', (v, text) => expect(fForm(v)).toBe(text));

  it('byte lists', () => {
    expect(byteList([0xaa, 0x55, 0x0f])).toBe('0xAA, 0x55, 0x0F');
    expect(byteList([])).toBe('0x00');
  });

  it.each([
    ['say "hi"\t', 'say \\"hi\\"\\t'],
    ['a\\b\r\n', 'a\\\\b\\r\\n'],
    ['??/"); evil(); //', '\\?\\?/\\"); evil(); //'],
    ['??=define', '\\?\\?=define'],
    ['\0\x1b\x0b\x7f', '\\000\\033\\013\\177'],
    ['温度', '\\346\\270\\251\\345\\272\\246'],
    ['plain text 123', 'plain text 123'],
  ])('C string escape of %j', (text, escaped) => expect(escapeCString(text)).toBe(escaped));
});

describe('generate_rtu_user_task', () => {
  it('a program with no chains, and one whose only chain is disabled, give the bare task', () => {
    expect(generate([]).code).toBe(golden('empty.c'));
    const disabled = generate([[node(T.src_timer, { chain: { enabled: false } }), printf('x')]]);
    expect(disabled.code).toBe(golden('empty.c'));
  });

  it('timer chain with a synchronous pulse and a fixed LoRaWAN uplink', () => {
    const r = generate([
      [
        timer(),
        node(T.act_relay1_ctrl, { action: { action: RtuRelayAction.Pulse, pulse_ms: 500 } }),
        node(T.act_lorawan_tx, { action: { payload: 'AA 55', data_format: RtuDataFormat.Hex, fport: 1 } }),
      ],
    ]);
    expect(r.issues).toEqual([]);
    expect(r.code).toBe(golden('timer_pulse_lorawan.c'));
  });

  it('analog trigger configuration on AV 2', () => {
    const code = generate([[node(T.src_av2, { trigger: { compare_op: RtuCompareOp.Gt, threshold1: 3000, hysteresis: 50 } }), printf('x')]]).code!;
    const cfg = code.slice(code.indexOf('/* Chain 1: analog trigger config'), code.indexOf('g_chain_analog_state_1 = {0};'));
    expect(cfg.split('\n')).toEqual([
      '/* Chain 1: analog trigger config, unit is mV. */',
      'static const rtu_analog_trigger_cfg_t g_chain_analog_cfg_1 =',
      '{',
      '    .source = RTU_TRIGGER_SOURCE_AV,',
      '    .source_index = 2U,',
      '    .compare = RTU_IR_COMPARE_OP_GT,',
      '    .threshold1 = 3000.0f,',
      '    .threshold2 = 0.0f,',
      '    .hysteresis = 50.0f,',
      '    .debounce_ms = 100U,',
      '};',
      'static rtu_analog_trigger_state_t ',
    ]);
    expect(code).toContain('api->rtu_poll_analog_chain(&g_chain_runtime[0], now_ms, 0U, &g_task_id_chain_1, &g_chain_analog_cfg_1, &g_chain_analog_state_1);');
  });

  it('a UART receive trigger yields no code unless its chain is disabled', () => {
    const r = generate([[node(T.src_uart1_rx), printf('x')]]);
    expect(r.code).toBeNull();
    expect(errors(r)).toEqual(['当前代码生成器暂不支持触发源 uart_rx。']);
    expect(generate([[node(T.src_uart1_rx, { chain: { enabled: false } }), printf('x')], [timer(), printf('y')]]).code).toContain(
      'g_task_id_chain_2',
    );
  });

  it('an empty template still gets its builder, its buffer and the helper block', () => {
    const code = generate([[timer(), node(T.act_uart1_tx, { action: { payload_mode: RtuPayloadMode.Template } })]]).code!;
    expect(code).toContain('static bool rtu_payload_append_u32_le(');
    expect(code).toContain('static uint8_t g_payload_buffer_1_0[128];');
    expect(code).toContain('    *out_len = 0U;\n\n    *out_len = len;\n    return true;\n}');
    expect(code).toContain('api->uart1_send(g_payload_buffer_1_0, payload_len_0);');
  });

  it('template fields: bytes, channels, relay mask and script slots', () => {
    const slots = [
      { source: RtuPayloadSource.ConstBytes, custom_hex: 'aa-55' },
      { source: RtuPayloadSource.Av2 },
      { source: RtuPayloadSource.RelayStateMask },
      { source: RtuPayloadSource.ScriptSlot1 },
    ];
    const code = generate([[timer(), node(T.act_script_collect), node(T.printf, { action: { payload_mode: RtuPayloadMode.Template, template_slots: slots } })]]).code!;
    expect(code).toContain('(const uint8_t[]){ 0xAA, 0x55 }, 2U))');
    expect(code).toContain('/* field 2: 电压 2，固定编码为 4 字节 u32，单位 mV。 */\n    if (!api->av_get_mv(2U, &sample))');
    expect(code).toContain('    relay_mask |= relay_state ? 0x08U : 0x00U;');
    expect(code).toContain('    if (g_script_result_valid[0] != 0U && g_script_result_len[0] > 0U)');
    expect(code).toContain('static uint8_t g_script_result_data[1][230];');
    expect(code).toContain('api->printf("%02X", g_payload_buffer_1_1[print_index_1]);');
  });

  it('a fixed HEX payload of separators only sends an empty array', () => {
    const code = generate([[timer(), node(T.act_uart2_tx, { action: { payload: ' -: ', data_format: RtuDataFormat.Hex } })]]).code!;
    expect(code).toContain('static const uint8_t payload_1_0[] = { 0x00 };\n            api->uart2_send((uint8_t*)payload_1_0, 0U);');
  });

  it('PRINTF text escaping: quote and tab, and hostile text stays inside its literal', () => {
    expect(generate([[timer(), printf('a "b"\tc')]]).code).toContain('api->printf("%s", "a \\"b\\"\\tc");');
    expect(generate([[timer(), printf('??/"); evil(); //', true)]]).code).toContain('api->printf("%s", "\\?\\?/\\"); evil(); //\\r\\n");');
  });

  it('IF on a number variable against a constant', () => {
    const operand = (o: Record<string, unknown>) => ({ kind: RtuValueSource.Const, value_type: RtuValueType.Number, ...o });
    const code = generate([
      [
        timer(),
        node(T.act_set_var, { action: { var_name: 'level', source: operand({ const_number: 2 }) } }),
        node(T.if_condition, { action: { left: operand({ kind: RtuValueSource.Var, var_name: 'level' }), op: RtuCompareOp.Ge, right: operand({ const_number: 10 }) } }),
      ],
    ]).code!;
    expect(code).toContain('if (!api->rtu_compare_number(RTU_IR_COMPARE_OP_GE, g_var_slots[0].number_value, 10.0f, 0.0f))');
    expect(code).toContain('g_var_slots[0].number_value = 2.0f;\n            g_var_slots[0].bool_value = (2.0f) != 0.0f;');
  });

  it('asynchronous pulses get their runtime and the chain waits for them', () => {
    const code = generate([[timer(), node(T.act_relay2_ctrl, { action: { action: RtuRelayAction.Pulse, exec_mode: RtuExecMode.Async, pulse_ms: 250 } })]]).code!;
    expect(code).toContain('static rtu_async_relay_pulse_t g_chain_async_relay_pulse_1_0 = {0};');
    expect(code).toContain('api->rtu_relay_pulse_async_start(&g_chain_async_relay_pulse_1_0, &g_chain_runtime[0], 2U, 250U)');
  });

  it('max runs disables the chain after its last run', () => {
    const code = generate([[node(T.src_di1, { chain: { max_runs: 3 } }), printf('x')]]).code!;
    expect(code).toContain('        if (g_chain_runtime[0].run_count >= 3U)\n        {\n            g_chain_runtime[0].disabled = 1U;\n        }');
    expect(code).toContain('.edge = RTU_TRIGGER_EDGE_CHANGE,');
  });

  it('a failed spawn returns its code to the loader, with its message', () => {
    const code = generate([[timer(), printf('x')]]).code!;
    expect(code).toContain('        api->printf("task spawn err %d\\r\\n", rc);\n        return rc;');
    expect(code).not.toContain('        return TASK_OK;\n    }');
  });

  it.each([
    ['jitter is a warning and leaves the code', [[timer({ jitter_ms: 5 }), printf('x')]], [], ['当前代码生成器暂未实现 timer jitter，生成代码时会忽略该参数。']],
    ['UART 3 send', [[timer(), node(T.act_uart3_tx, { action: { payload: 'x' } })]], ['当前终端 API 仅支持 UART1/UART2 发送，UART3 暂不支持。'], []],
    ['empty fixed payload', [[timer(), node(T.act_uart1_tx)]], ['发送节点引用的 payload blob 不存在。'], []],
    ['odd HEX payload', [[timer(), node(T.act_uart1_tx, { action: { payload: 'ABC', data_format: RtuDataFormat.Hex } })]], ['HEX 发送内容非法，必须是偶数字节的十六进制字符串。'], []],
    ['empty PRINTF text', [[timer(), printf('')]], ['日志 blob 0 不存在。'], []],
    ['LoRaWAN over 255 bytes', [[timer(), node(T.act_lorawan_tx, { action: { payload: 'AB'.repeat(256) } })]], ['链路 1 的固定 LoRaWAN 载荷超过 255 字节。'], []],
    ['IF with delta', [[node(T.src_ai1), node(T.if_condition, { action: { op: RtuCompareOp.Delta } })]], ['if_condition 当前不支持 delta 比较，请改用普通数值比较。'], []],
    [
      'IF of a number against a boolean',
      [[node(T.src_ai1), node(T.if_condition, { action: { right: { kind: RtuValueSource.Const, value_type: RtuValueType.Boolean } } })]],
      ['当前代码生成器仅支持 number/bool 条件判断。'],
      [],
    ],
    [
      'IF on the boolean trigger value',
      [[node(T.src_di1), node(T.if_condition, { action: { left: { kind: RtuValueSource.TriggerValue, value_type: RtuValueType.Boolean }, op: RtuCompareOp.Eq, right: { kind: 1, value_type: 2 } } })]],
      [],
      [],
    ],
    ['template field from an unwritten slot', [[timer(), node(T.act_uart1_tx, { action: { payload_mode: 2, template_slots: [{ source: RtuPayloadSource.ScriptSlot2 }] } })]], ['链路 1 的模板字段 1 引用了脚本槽 2，但当前没有脚本节点写入这个槽。'], []],
    ['template field with odd bytes', [[timer(), node(T.printf, { action: { payload_mode: 2, template_slots: [{ custom_hex: 'A' }] } })]], ['链路 1 的模板字段 1 固定字节不是合法 HEX。'], []],
    ['period beyond 32 bits', [[timer({ period_ms: 2 ** 32 }), printf('x')]], ['链路 1 的周期数值 4294967296 超出 C 类型 uint32_t 的范围。'], []],
    ['threshold beyond float', [[node(T.src_ai1, { trigger: { threshold1: 1e39 } }), printf('x')]], ['链路 1 的阈值 1 数值 1e+39 超出 C 类型 float 的范围。'], []],
    ['delay of 1e21 ms', [[timer(), node(T.delay, { action: { delay_ms: 1e21 } })]], ['链路 1 的延时数值 1e+21 超出 C 类型 uint32_t 的范围。'], []],
  ])('%s', (_name, chains, errs, warns) => {
    const r = generate(chains as Parameters<typeof generate>[0]);
    expect(errors(r)).toEqual(errs);
    expect(r.issues.filter((i) => i.level === 'warn').map((i) => i.message)).toEqual(warns);
    expect(r.code === null).toBe(errs.length > 0);
  });

  it('script collection: placeholder statements, slot warnings and limits', () => {
    const r = generate([[timer(), node(T.act_script_collect), node(T.act_script_collect)]]);
    expect(r.code).toContain('/* 脚本采集预留位：未来终端接入脚本执行 API 后，把脚本 2 的结果写入脚本槽 2，最大接收长度 230 字节。 */\n            g_script_result_valid[1] = 0U;');
    expect(r.issues.map((i) => [i.level, i.chain_index])).toEqual([['warn', 1], ['warn', 1]]);
    const seventeen = generate(Array.from({ length: 17 }, () => [timer(), node(T.act_script_collect)]));
    expect(errors(seventeen)).toEqual([
      '脚本采集节点最多允许 16 个，当前已超出限制。',
      '脚本槽最多允许 16 个，当前超出限制。',
      '脚本槽编号必须在 1~16 之间。',
    ]);
  });

  it('set_var and boolean rules', () => {
    const boolSrc = { kind: RtuValueSource.Const, value_type: RtuValueType.Boolean, const_boolean: true };
    expect(generate([[timer(), node(T.act_set_var, { action: { var_name: 'b', source: boolSrc } })]]).code).toContain(
      'g_var_slots[0].bool_value = true;\n            g_var_slots[0].number_value = true ? 1.0f : 0.0f;',
    );
    const textSrc = { kind: RtuValueSource.Const, value_type: RtuValueType.String, const_text: 'x' };
    expect(errors(generate([[timer(), node(T.act_set_var, { action: { var_name: 't', source: textSrc } })]]))).toEqual(['当前代码生成器仅支持 number/bool 变量。']);
    const sub = { kind: RtuValueSource.TriggerValue, value_type: RtuValueType.Number };
    expect(generate([[node(T.src_ai2), node(T.act_set_var, { action: { var_name: 'n', op: 3, source: sub } })]]).code).toContain(
      'g_var_slots[0].number_value -= _ctx.trigger_number;\n            g_var_slots[0].bool_value = g_var_slots[0].number_value != 0.0f;',
    );
  });

  it('is a pure function of its input', () => {
    const chains = [[timer(), printf('hello', true), node(T.delay, { action: { delay_mode: 2 } })]];
    expect(generate(chains).code).toBe(generate(chains).code);
    expect(generate(chains).code).toContain('task_sleep_until(1000U);');
  });
});

describe('fixed UART payload length', () => {
  // A program handed to the generator without the editor's compiler check still
  // cannot produce a length the uint16_t parameter would wrap.
  it('a program whose fixed UART payload outgrew the length field is refused by chain and action', () => {
    const { nodes, edges } = buildFlow([[node(T.src_timer), node(T.act_uart2_tx, { action: { data_format: RtuDataFormat.Hex, payload: '01' } })]]);
    const compiled = compile_rtu_flow(nodes, edges);
    const blob = compiled.program!.blobs.find((b) => b.data === '01')!;
    blob.data = '01'.repeat(65536);
    const result = generate_rtu_user_task(compiled);
    expect(result.code).toBeNull();
    expect(result.issues.map((i) => i.message)).toContain('链路 1 的第 1 个动作（UART2 发送）的固定载荷有 65536 字节，超过发送长度上限 65535 字节。');
  });
});

describe('constants the generated float holds', () => {
  const setTo = (value: number) => [
    [timer(), node(T.act_set_var, { action: { var_name: 'n', source: { kind: RtuValueSource.Const, value_type: RtuValueType.Number, const_number: value } } })],
  ];

  it.each([
    [0.1, null],
    [0.5, null],
    [1e-7, null],
    [16777216, null],
    [-3, null],
    [3.4e38, null],
    [16777217, '16777216'],
    [3.14159265358979, '3.1415927'],
    [123456789, '123456792'],
  ])('%s is held as %s', (value, held) => expect(floatHeld(value)).toBe(held));

  it('a constant float holds only rounded is named with the value the device uses, and the code is still written', () => {
    const r = generate(setTo(16777217));
    expect(r.code).toContain('g_var_slots[0].number_value = 16777217.0f;');
    expect(r.issues.map((i) => [i.level, i.message, i.chain_index])).toEqual([
      ['warn', '链路 1 的常量数值 16777217 无法用 C 类型 float 精确表示，设备上按 16777216 计算。', 1],
    ]);
  });

  // The refusal as the editor shows it: in the interface's language, field name included.
  it.each([
    ['zh', '链路 1 的常量数值 1e+300 超出 C 类型 float 的范围。'],
    ['en', 'Chain 1: the constant value 1e+300 is outside the range of the C type float.'],
    ['cht', '鏈路 1 的常量數值 1e+300 超出 C 型別 float 的範圍。'],
  ])('a constant beyond float is refused, in %s: %s', (locale, text) => {
    const r = generate(setTo(1e300));
    expect(r.code).toBeNull();
    expect(errors(r)).toEqual(['链路 1 的常量数值 1e+300 超出 C 类型 float 的范围。']);
    const translate = (key: string, params?: Record<string, unknown>) => i18n.global.t(key, params ?? {}, { locale });
    expect(r.issues.map((i) => issueText(i, translate))).toEqual([text]);
  });

  it.each(['codegen', 'compile'])('every %s text reads in each language with the same placeholders as in Simplified Chinese', (group) => {
    const tree = (locale: string) => (i18n.global.getLocaleMessage(locale) as { desktop: { rtu: Record<string, Record<string, unknown>> } }).desktop.rtu[group];
    const flat = (o: Record<string, unknown>, at = ''): [string, string][] =>
      Object.entries(o).flatMap(([k, v]) => (typeof v === 'string' ? [[at + k, v] as [string, string]] : flat(v as Record<string, unknown>, `${at}${k}.`)));
    const holes = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    const zh = flat(tree('zh'));
    for (const locale of ['en', 'cht']) {
      const other = new Map(flat(tree(locale)));
      expect([...other.keys()].sort()).toEqual(zh.map(([k]) => k).sort());
      for (const [key, text] of zh) {
        expect(other.get(key)!.trim(), `${locale} ${key}`).not.toBe('');
        expect(holes(other.get(key)!), `${locale} ${key}`).toEqual(holes(text));
      }
    }
  });
});
