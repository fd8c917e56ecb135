import { describe, expect, it } from 'vitest';
import { RtuNodeType as T } from '@/devices/model/enums';
import { DeviceType } from '@/devices/deviceTypes';
import declarations from '@/devices/model/declarations.json';
import * as ir from './ir';
import {
  default_node_params,
  merge_node_params,
  node_param_sections,
  payload_source_options,
  RTU_NODE_TEMPLATES,
  RtuCompareOp,
  RtuExecMode,
  RtuPayloadSource,
  RtuRelayAction,
  RtuValueType,
} from './nodes';

describe('merge_node_params and normalisation', () => {
  it('unknown keys are dropped, a stored null keeps the default, lists replace, values are kept as stored', () => {
    const merged = merge_node_params(T.src_timer, { extra: 1, chain: { enabled: false, bogus: 2 }, trigger: { period_ms: null, jitter_ms: '7' } });
    expect(merged).toEqual({ chain: { enabled: false, max_runs: 0 }, trigger: { period_ms: 60000, start_delay_ms: 0, run_on_boot: false, jitter_ms: '7' } });
    expect(merge_node_params(T.delay, 'not an object')).toEqual(default_node_params(T.delay));
  });

  it.each([
    ['relay On with Async becomes Sync', T.act_relay2_ctrl, { action: { action: RtuRelayAction.On, exec_mode: RtuExecMode.Async } }, 'action.exec_mode', RtuExecMode.Sync],
    ['relay Pulse keeps Async', T.act_relay2_ctrl, { action: { action: RtuRelayAction.Pulse, exec_mode: RtuExecMode.Async } }, 'action.exec_mode', RtuExecMode.Async],
    ['relay action outside its options', T.act_relay1_ctrl, { action: { action: 9 } }, 'action.action', RtuRelayAction.On],
    ['max receive 500', T.act_script_collect, { action: { max_recv_bytes: 500 } }, 'action.max_recv_bytes', 230],
    ['max receive -5', T.act_script_collect, { action: { max_recv_bytes: -5 } }, 'action.max_recv_bytes', 1],
    ['max receive 0 stays', T.act_script_collect, { action: { max_recv_bytes: 0 } }, 'action.max_recv_bytes', 0],
    ['hysteresis 800', T.src_ai1, { trigger: { hysteresis: 800 } }, 'trigger.hysteresis', 500],
    ['hysteresis not a number', T.src_av1, { trigger: { hysteresis: 'abc' } }, 'trigger.hysteresis', 0],
    ['analog compare Contains', T.src_ai1, { trigger: { compare_op: RtuCompareOp.Contains } }, 'trigger.compare_op', RtuCompareOp.Gt],
    ['IF boolean left with Gt', T.if_condition, { action: { left: { value_type: RtuValueType.Boolean }, op: RtuCompareOp.Gt } }, 'action.op', RtuCompareOp.Eq],
    ['IF text left keeps Suffix', T.if_condition, { action: { left: { value_type: RtuValueType.String }, op: RtuCompareOp.Suffix } }, 'action.op', RtuCompareOp.Suffix],
    ['delay mode outside its options', T.delay, { action: { delay_mode: 0 } }, 'action.delay_mode', 1],
  ])('%s', (_name, type, stored, path, value) => {
    const merged = merge_node_params(type, stored);
    expect(path.split('.').reduce<unknown>((o, k) => (o as Record<string, unknown>)[k], merged)).toBe(value);
  });

  it('template fields: the first six objects, completed, with sources of the full board', () => {
    const stored = [{ source: RtuPayloadSource.Ai3 }, 'x', { custom_hex: 'AA' }, { source: 11 }, {}, {}, {}, {}, {}];
    const slots = merge_node_params(T.act_uart1_tx, { action: { template_slots: stored } }).action as { template_slots: unknown[] };
    expect(slots.template_slots).toEqual([
      { source: 1, custom_hex: '' },
      { source: 1, custom_hex: 'AA' },
      { source: 11, custom_hex: '' },
      { source: 1, custom_hex: '' },
      { source: 1, custom_hex: '' },
      { source: 1, custom_hex: '' },
    ]);
    const segs = merge_node_params(T.act_script_collect, { action: { extract_segments: [{ offset: 3 }, 1, {}, {}, {}, {}] } }).action as { extract_segments: unknown[] };
    expect(segs.extract_segments).toEqual([{ offset: 3, length: 1 }, { offset: 0, length: 1 }, { offset: 0, length: 1 }, { offset: 0, length: 1 }]);
  });
});

describe('payload sources and the form', () => {
  const values = (o: { value: number }[]) => o.map((x) => x.value);
  it('the 12 V board offers Current 1 and Voltage 1; slots follow the script-collect count, at most 16', () => {
    expect(values(payload_source_options(3, DeviceType.RtuHaq))).toEqual([1, 2, 6, 10, 11, 12, 13]);
    expect(values(payload_source_options(0, DeviceType.RtuHek))).toEqual([1, 2, 3, 6, 7, 10]);
    expect(payload_source_options(40).length).toBe(6 + 16);
  });

  it('fields show by their rules', () => {
    const visible = (type: T, params: Record<string, unknown>) =>
      node_param_sections(type).flatMap((s) => s.fields.filter((f) => !f.visible || f.visible(params)).map((f) => f.path));
    expect(visible(T.act_relay1_ctrl, merge_node_params(T.act_relay1_ctrl, {}))).toEqual(['action.action']);
    expect(visible(T.act_relay1_ctrl, merge_node_params(T.act_relay1_ctrl, { action: { action: 4 } }))).toEqual(['action.action', 'action.pulse_ms', 'action.exec_mode']);
    expect(visible(T.src_ai1, merge_node_params(T.src_ai1, {}))).not.toContain('trigger.threshold2');
    expect(visible(T.if_condition, merge_node_params(T.if_condition, {}))).toEqual(['action.op', 'action.left.kind', 'action.left.value_type', 'action.right.kind', 'action.right.value_type', 'action.right.const_number']);
    expect(visible(T.if_condition, merge_node_params(T.if_condition, { action: { op: 7 } }))).toContain('action.right2.const_number');
    expect(node_param_sections(T.src_di1).map((s) => s.key)).toEqual(['trigger', 'chain']);
  });

  it('every node type has one template, in palette order', () => {
    expect(RTU_NODE_TEMPLATES.map((t) => t.type).sort((a, b) => a - b)).toEqual(Array.from({ length: 38 }, (_, i) => i));
    expect(RTU_NODE_TEMPLATES.filter((t) => t.hidden).map((t) => T[t.type])).toEqual([
      'src_ai3', 'src_ai4', 'src_av3', 'src_av4', 'src_uart3_rx', 'src_uart4_rx', 'src_key_short', 'src_key_long', 'act_uart3_tx', 'act_uart4_tx',
    ]);
  });
});

describe('IR declarations', () => {
  const texts = declarations as Record<string, string>;
  const names = Object.keys(texts).filter((n) => n.startsWith('RtuIr'));
  it.each(names)('%s matches the native declaration', (name) => {
    const value = (ir as Record<string, unknown>)[name];
    const body = texts[name].split('\n');
    const lines = body.slice(1, body.findIndex((l) => l === '' || l === '}'));
    if (texts[name].startsWith('export enum')) {
      const members = lines.map((l) => /^ {2}(\w+) = (\d+),$/.exec(l)!.slice(1));
      expect(Object.entries(value as object).filter(([k]) => !/^\d+$/.test(k))).toEqual(members.map(([k, v]) => [k, Number(v)]));
    } else {
      const instance = new (value as new () => object)();
      expect(Object.keys(instance)).toEqual(lines.map((l) => /^ {2}(\w+):/.exec(l)![1]));
    }
  });
  it('a declared value reference reads as a trigger value; a declared chain is disabled', () => {
    expect(new ir.RtuIrValueRef()).toMatchObject({ kind: ir.RtuIrValueRefKind.trigger_value, value_type: ir.RtuIrValueType.number });
    expect(new ir.RtuIrChain().enabled).toBe(false);
    expect(names).toHaveLength(24);
  });
});
