import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { RtuNodeType as T } from '@/devices/model/enums';
import { useRtuFlowStore } from './flowStore';
import { templateOf } from './nodes';

const tpl = (type: T) => templateOf(type)!;

describe('rtu-flow store', () => {
  beforeEach(() => setActivePinia(createPinia()));

  it('starts with the head alone; triggers under the head, actions after them', () => {
    const s = useRtuFlowStore();
    s.initFlow();
    expect(s.nodes.map((n) => n.id)).toEqual(['head_node']);
    expect(s.canAddNode('head_node')).toBe(true);
    expect(s.canAddNode('head_node', tpl(T.delay))).toBe(false);
    const di = s.addNode('head_node', tpl(T.src_di1))!;
    expect(s.canAddNode(di.id, tpl(T.src_timer))).toBe(false);
    expect(s.canAddNode('head_node', tpl(T.src_di1))).toBe(false);
    expect(s.addNode('head_node', tpl(T.src_di1))).toBeUndefined();
    expect(s.canAddNode('head_node', tpl(T.src_timer))).toBe(true);
    s.addNode('head_node', tpl(T.src_timer));
    s.addNode('head_node', tpl(T.src_timer));
    expect(s.nodes.filter((n) => n.data.nodeType === T.src_timer)).toHaveLength(2);
    expect(di.data.params).toEqual({ chain: { enabled: true, max_runs: 0 }, trigger: { edge: 3, debounce_ms: 50, hold_ms: 0 } });
    expect(s.edges[0]).toMatchObject({ id: `e-head_node-${di.id}`, sourceHandle: 'right-out', targetHandle: 'left-in', type: 'custom' });
    expect(di.id).toMatch(/^node-\d+-1$/);
  });

  it('limits: 8 actions per chain, 32 chains, 16 script-collect nodes, one child per node', () => {
    const s = useRtuFlowStore();
    s.initFlow();
    let last = s.addNode('head_node', tpl(T.src_timer))!;
    const trigger = last;
    for (let i = 0; i < 8; i++) last = s.addNode(last.id, tpl(i < 4 ? T.act_script_collect : T.delay))!;
    expect(s.canAddNode(last.id)).toBe(false);
    expect(s.canAddNode(trigger.id)).toBe(false);
    for (let i = 1; i < 32; i++) {
      const t = s.addNode('head_node', tpl(T.src_timer))!;
      if (i < 4) for (let j = 0; j < 4; j++) s.addNode(s.nodes[s.nodes.length - 1].id, tpl(T.act_script_collect)) ?? t;
    }
    expect(s.canAddNode('head_node')).toBe(false);
    expect(s.scriptCollectCount()).toBe(16);
    const open = s.nodes.find((n) => n.data.nodeRole === 'trigger' && !s.edges.some((e) => e.source === n.id))!;
    expect(s.canAddNode(open.id, tpl(T.act_script_collect))).toBe(false);
    expect(s.canAddNode(open.id, tpl(T.delay))).toBe(true);
  });

  it('chains lie top to bottom in the order added; deleting an action removes those after it', () => {
    const s = useRtuFlowStore();
    s.initFlow();
    const a = s.addNode('head_node', tpl(T.src_timer))!;
    const b = s.addNode('head_node', tpl(T.src_di2))!;
    const c = s.addNode('head_node', tpl(T.src_av1))!;
    expect([a, b, c].map((n) => n.position)).toEqual([{ x: 320, y: -90 }, { x: 320, y: 0 }, { x: 320, y: 90 }]);
    const x1 = s.addNode(b.id, tpl(T.delay))!;
    const x2 = s.addNode(x1.id, tpl(T.printf))!;
    s.addNode(x2.id, tpl(T.delay));
    expect(x2.position).toEqual({ x: 800, y: 0 });
    expect(s.buildProgramIr().program!.chains.map((ch) => ch.trigger.kind)).toEqual([1, 3, 2]);
    s.removeNodeTree(x1.id);
    expect(s.nodes.map((n) => n.id)).toEqual(['head_node', a.id, b.id, c.id]);
    s.removeNodeTree('head_node');
    expect(s.nodes).toHaveLength(4);
  });

  it('initFlow completes stored nodes and keeps the flow across reopenings', () => {
    const s = useRtuFlowStore();
    s.nodes = [
      { id: 'head_node', position: { x: 0, y: 0 }, type: 'flowNode', data: { isHead: true } },
      { id: 'n1', position: { x: 0, y: 0 }, type: 'flowNode', data: { nodeType: T.act_relay1_ctrl, params: { action: { exec_mode: 2 }, junk: 1 } } },
    ];
    s.edges = [{ id: 'e', source: 'head_node', target: 'n1', sourceHandle: 'right-out', targetHandle: 'left-in', type: 'custom' }];
    s.initFlow();
    expect(s.nodes[1].data).toMatchObject({ titleKey: 'desktop.rtuTool.nodeTemplates.nodes.act_relay1_ctrl.name', nodeRole: 'action', params: { action: { action: 1, pulse_ms: 500, exec_mode: 1 } } });
    expect(s.nodes[0].data.titleKey).toBe('desktop.rtuTool.nodeTemplates.head.name');
    s.initFlow();
    expect(s.nodes).toHaveLength(2);
  });
});
