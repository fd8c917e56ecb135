import { describe, expect, it } from 'vitest';
import { RtuNodeType as T } from '@/devices/model/enums';
import { blankValueRef, compile_rtu_flow, type CompileEdge, type CompileNode } from './compiler';
import { describe_rtu_ir } from './irDescription';
import { buildFlow, edge, flowNode, node } from './flowFixture';
import { headNode, RtuCompareOp, RtuDataFormat, RtuPayloadMode, RtuSetVarOp, RtuValueSource, RtuValueType } from './nodes';

const compile = (chains: Parameters<typeof buildFlow>[0]) => {
  const { nodes, edges } = buildFlow(chains);
  return compile_rtu_flow(nodes, edges);
};
const brief = (issues: { message: string; chain_index?: number; node_id?: string; path?: string }[]) =>
  issues.map((i) => [i.message, i.chain_index, i.node_id, i.path].filter((x) => x !== undefined));

const timer = node(T.src_timer);
const varOf = (name: string, type: number = RtuValueType.Number) => ({ kind: RtuValueSource.Var, value_type: type, var_name: name });
const constNum = (n: number) => ({ kind: RtuValueSource.Const, value_type: RtuValueType.Number, const_number: n });
const constBool = (b: boolean) => ({ kind: RtuValueSource.Const, value_type: RtuValueType.Boolean, const_boolean: b });

describe('compile_rtu_flow: structure', () => {
  it('a flow with only the head compiles to an empty program', () => {
    expect(compile([])).toEqual({ program: { version: 1, vars: [], blobs: [], chains: [] }, issues: [] });
  });

  it.each<[string, CompileNode[], CompileEdge[], unknown[][]]>([
    ['no head', [], [], [['缺少 head_node，无法编译 RTU IR。']]],
    [
      'a cycle',
      [headNode(), flowNode(timer, 'a', 320, 0), flowNode(node(T.delay), 'b', 560, 0)],
      [edge('head_node', 'a'), edge('a', 'b'), edge('b', 'a')],
      [['检测到链路存在循环，无法编译为线性 IR。', 1, 'a']],
    ],
    ['a dangling edge', [headNode(), flowNode(timer, 'a', 320, 0)], [edge('head_node', 'a'), edge('a', 'ghost')], [['节点 ghost 不存在。', 1, 'ghost']]],
    [
      'two successors',
      [headNode(), flowNode(timer, 'a', 320, 0), flowNode(node(T.delay), 'b', 560, 0), flowNode(node(T.delay), 'c', 560, 90)],
      [edge('head_node', 'a'), edge('a', 'c'), edge('a', 'b')],
      [['单条链路中的节点最多只能有一个后继节点。', 1, 'a']],
    ],
    [
      'an action first, a second trigger later',
      [headNode(), flowNode(node(T.delay), 'a', 320, 0), flowNode(timer, 't', 320, 90), flowNode(node(T.src_di1), 'd', 560, 90)],
      [edge('head_node', 'a'), edge('head_node', 't'), edge('t', 'd')],
      [
        ['每条链路的第一个节点必须是触发源节点。', 1, 'a'],
        ['触发源后的节点必须都是动作或逻辑节点，不能再出现新的触发源。', 2, 'd'],
      ],
    ],
    [
      'unknown node types',
      [
        headNode(),
        { id: 'a', position: { x: 0, y: 0 }, data: { nodeType: 99, nodeRole: 'trigger' } },
        { id: 'b', position: { x: 0, y: 90 }, data: { nodeType: 0, nodeRole: 'trigger' } },
        { id: 'c', position: { x: 240, y: 90 }, data: { nodeType: 98, nodeRole: 'action' } },
      ],
      [edge('head_node', 'a'), edge('head_node', 'b'), edge('b', 'c')],
      [
        ['暂不支持的触发源节点类型 99。', 1, 'a'],
        ['暂不支持的动作节点类型 98。', 2, 'c'],
      ],
    ],
  ])('%s', (_name, nodes, edges, issues) => {
    const r = compile_rtu_flow(nodes, edges);
    expect(r.program).toBeNull();
    expect(brief(r.issues)).toEqual(issues);
    expect(r.issues.every((i) => i.level === 'error')).toBe(true);
  });

  it('chains are ordered by the position of their first node, not by when they were added', () => {
    const nodes = [headNode(), flowNode(node(T.src_di2), 'late', 320, -90), flowNode(timer, 'early', 320, 90), flowNode(node(T.src_di1), 'tie-b', 320, 0), flowNode(node(T.src_di3), 'tie-a', 320, 0)];
    const edges = ['early', 'late', 'tie-b', 'tie-a'].map((id) => edge('head_node', id));
    const chains = compile_rtu_flow(nodes, edges).program!.chains;
    expect(chains.map((c) => [c.id, c.trigger.source_index])).toEqual([[1, 2], [2, 3], [3, 1], [4, 0]]);
  });

  it('a dropped chain keeps its number for the later ones', () => {
    const nodes = [headNode(), flowNode(node(T.delay), 'a', 320, 0), flowNode(timer, 'b', 320, 90)];
    const r = compile_rtu_flow(nodes, [edge('head_node', 'a'), edge('head_node', 'b')]);
    expect(r.issues.map((i) => i.chain_index)).toEqual([1]);
  });
});

describe('compile_rtu_flow: records', () => {
  it('triggers take their parameters; unused fields stay 0', () => {
    const r = compile([
      [node(T.src_timer, { chain: { max_runs: 4 }, trigger: { period_ms: 1500, start_delay_ms: 20, run_on_boot: true, jitter_ms: 3 } })],
      [node(T.src_ai2, { trigger: { compare_op: RtuCompareOp.Outside, threshold1: 4000, threshold2: 9000, hysteresis: 800 } })],
      [node(T.src_relay3_state, { chain: { enabled: false }, trigger: { edge: 1, hold_ms: 7 } })],
      [node(T.src_key_long)],
      [node(T.src_uart2_rx, { trigger: { match_mode: 3, pattern: 'OK', clear_buffer_after_match: true } })],
      [node(T.src_lorawan_rx, { trigger: { fport_mode: 2, fport: 12, pattern: 'A1' } })],
    ]);
    const [t1, t2, t3, t4, t5, t6] = r.program!.chains;
    expect(t1).toMatchObject({ id: 1, enabled: true, max_runs: 4, trigger: { kind: 1, period_ms: 1500, start_delay_ms: 20, run_on_boot: true, jitter_ms: 3, debounce_ms: 0 } });
    expect(t2.trigger).toMatchObject({ kind: 2, source_kind: 1, source_index: 2, compare: 8, threshold1: 4000, threshold2: 9000, hysteresis: 500, debounce_ms: 100 });
    expect(t3).toMatchObject({ enabled: false, trigger: { kind: 3, source_kind: 4, source_index: 3, edge: 1, debounce_ms: 50, hold_ms: 7 } });
    expect(t4.trigger).toMatchObject({ kind: 4, key_kind: 2, debounce_ms: 50 });
    expect(t5.trigger).toMatchObject({ kind: 5, source_index: 2, match_mode: 3, data_format: 1, pattern_blob_id: 1, frame_gap_ms: 30, min_bytes: 1, clear_buffer_after_match: true });
    expect(t6.trigger).toMatchObject({ kind: 6, fport_filter: 12, match_mode: 1, data_format: 2, pattern_blob_id: 2, source_index: 0 });
    expect(r.program!.blobs).toEqual([
      { id: 1, data_format: 1, data: 'OK' },
      { id: 2, data_format: 2, data: 'A1' },
    ]);
  });

  it('blobs: equal texts share one, ASCII and HEX of one text are two, texts stay untrimmed, empty ones get none', () => {
    const tx = (payload: string, data_format: number = RtuDataFormat.Ascii) => node(T.act_uart1_tx, { action: { payload, data_format } });
    const r = compile([[timer, tx('AA'), tx(' AA ')], [timer, tx('AA'), tx('AA', RtuDataFormat.Hex), tx('')]]);
    expect(r.program!.blobs).toEqual([
      { id: 1, data_format: 1, data: 'AA' },
      { id: 2, data_format: 1, data: ' AA ' },
      { id: 3, data_format: 2, data: 'AA' },
    ]);
    expect(r.program!.chains[1].ops.map((o) => o.payload_blob_id)).toEqual([1, 3, 0]);
  });

  it('a template without fields is the blob "[]"; segments and failure bytes follow in that order', () => {
    const r = compile([
      [
        timer,
        node(T.printf, { action: { payload_mode: RtuPayloadMode.Template } }),
        node(T.act_script_collect, { action: { result_mode: 2, extract_segments: [{ length: 3, offset: 2 }], failure_payload_hex: ' FF ' } }),
      ],
    ]);
    expect(r.program!.blobs.map((b) => [b.data_format, b.data])).toEqual([[1, '[]'], [1, '[{"offset":2,"length":3}]'], [2, ' FF ']]);
    expect(r.program!.chains[0].ops[1]).toMatchObject({ script_extract_blob_id: 2, script_failure_blob_id: 3, script_max_recv_bytes: 230, timeout_ms: 10000 });
  });

  it('script-collect nodes are numbered over all chains, disabled ones included', () => {
    const sc = node(T.act_script_collect, { action: { max_recv_bytes: 0 } });
    const r = compile([[timer, sc, sc], [node(T.src_di1, { chain: { enabled: false } }), node(T.delay)], [node(T.src_di2, { chain: { enabled: false } }), sc]]);
    const slots = r.program!.chains.flatMap((c) => c.ops.filter((o) => o.kind === 5).map((o) => [c.id, o.script_slot, o.script_result_slot, o.script_max_recv_bytes]));
    expect(slots).toEqual([[1, 1, 1, 230], [1, 2, 2, 230], [3, 3, 3, 230]]);
  });

  it('value references: trigger values, variables and constants; unused operands are the blank reference', () => {
    const r = compile([
      [
        node(T.src_ai1),
        node(T.if_condition, { action: { left: { kind: RtuValueSource.TriggerValue }, op: RtuCompareOp.Lt, right: varOf('limit'), right2: constNum(9) } }),
        node(T.act_set_var, { action: { var_name: ' flag ', source: constBool(true) } }),
        node(T.act_set_var, { action: { var_name: 'label', source: { kind: RtuValueSource.Const, value_type: RtuValueType.String, const_text: '' } } }),
      ],
    ]);
    const [ifOp, setFlag, setLabel] = r.program!.chains[0].ops;
    expect(ifOp.left).toEqual({ ...blankValueRef(), kind: 1, value_type: 1 });
    expect(ifOp.right).toEqual({ ...blankValueRef(), kind: 2, var_id: 1 });
    expect(ifOp.right2).toEqual({ ...blankValueRef(), number_value: 9 });
    expect(ifOp.source).toEqual(blankValueRef());
    expect(setFlag).toMatchObject({ var_id: 2, set_var_op: 1, source: { kind: 4, value_type: 2, bool_value: true } });
    expect(setLabel.source).toEqual({ ...blankValueRef(), kind: 5, value_type: 3, blob_id: 0 });
    expect(r.program!.vars).toEqual([
      { id: 1, name: 'limit', value_type: 1 },
      { id: 2, name: 'flag', value_type: 2 },
      { id: 3, name: 'label', value_type: 3 },
    ]);
  });

  it.each([
    [
      'trigger value in a timer chain',
      [[timer, node(T.if_condition)]],
      [['当前触发源没有可供引用的 trigger_value。', 1, 'c1n1', 'action.left']],
    ],
    [
      'one name with two types; the later node still names variable 1',
      [[timer, node(T.act_set_var, { action: { var_name: 'x', source: constNum(1) } }), node(T.act_set_var, { action: { var_name: 'x', source: constBool(true) } })]],
      [['变量 x 的类型不一致，已有类型 1，当前又声明为 2。', 1, 'c1n2', 'action.var_name']],
    ],
    [
      'an empty variable name in the second right value, whatever the operator',
      [[node(T.src_ai1), node(T.if_condition, { action: { right2: varOf('  ') } })]],
      [['变量名不能为空。', 1, 'c1n1', 'action.right2']],
    ],
    [
      'adding a boolean',
      [[timer, node(T.act_set_var, { action: { var_name: 'b', op: RtuSetVarOp.Add, source: constBool(true) } })]],
      [['变量累加/累减只能作用于数字类型。', 1, 'c1n1']],
    ],
    [
      'an unknown value source',
      [[timer, node(T.act_set_var, { action: { var_name: 'b', source: { kind: 7 } } })]],
      [['不支持的值来源 7。', 1, 'c1n1', 'action.source']],
    ],
  ])('%s', (_name, chains, issues) => {
    const r = compile(chains as Parameters<typeof compile>[0]);
    expect(r.program).toBeNull();
    expect(brief(r.issues)).toEqual(issues);
  });

  it('a value parameter that is not a record', () => {
    const nodes = [headNode(), flowNode(timer, 't', 320, 0), { id: 's', position: { x: 560, y: 0 }, data: { nodeType: T.act_set_var, nodeRole: 'action', params: { action: { var_name: 'v', source: 'x' } } } }];
    expect(brief(compile_rtu_flow(nodes, [edge('head_node', 't'), edge('t', 's')]).issues)).toEqual([['值引用不能为空。', 1, 's', 'action.source']]);
  });
});

describe('describe_rtu_ir', () => {
  it('names enumerations, and lists only the keys each kind uses', () => {
    const r = compile([
      [
        node(T.src_ai1, { trigger: { compare_op: RtuCompareOp.Gt } }),
        node(T.act_relay1_ctrl, { action: { action: 4, pulse_ms: 300 } }),
        node(T.act_lorawan_tx, { action: { payload: '01' } }),
        node(T.if_condition, { action: { op: RtuCompareOp.Between, right: constNum(2), right2: constNum(8) } }),
      ],
      [node(T.src_uart1_rx), node(T.printf, { action: { message: 'hi' } })],
    ]);
    const d = describe_rtu_ir(r);
    expect(d.program).toEqual({
      version: 1,
      vars: [],
      blobs: [
        { id: 1, data_format: 'hex', data: '01' },
        { id: 2, data_format: 'ascii', data: 'hi' },
      ],
      chains: [
        {
          id: 1, enabled: true, max_runs: 0,
          trigger: { kind: 'analog', source_kind: 'ai', source_index: 1, compare: 'gt', threshold1: 0, hysteresis: 0, debounce_ms: 100 },
          ops: [
            { kind: 'relay_ctrl', relay_index: 1, relay_action: 'pulse', pulse_ms: 300, exec_mode: 'Sync' },
            { kind: 'lorawan_tx', fport: 1, confirmed: false, payload_mode: 'fixed', data_format: 'hex', payload_blob_id: 1 },
            {
              kind: 'if_condition', compare: 'between',
              left: { kind: 'trigger_value', value_type: 'number' },
              right: { kind: 'const_number', value: 2 },
              right2: { kind: 'const_number', value: 8 },
            },
          ],
        },
        {
          id: 2, enabled: true, max_runs: 0,
          trigger: { kind: 'uart_rx', port: 1, match_mode: 'any', data_format: 'ascii', frame_gap_ms: 30, min_bytes: 1, clear_buffer_after_match: false },
          ops: [{ kind: 'log', payload_mode: 'fixed', log_level: 'info', message_blob_id: 2, newline: true }],
        },
      ],
    });
    expect(describe_rtu_ir({ program: null, issues: [{ level: 'error', message: 'x' }] })).toEqual({ program: null, issues: [{ level: 'error', message: 'x' }] });
  });
});
