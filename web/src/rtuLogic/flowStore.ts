// The RTU logic flow being drawn. It lives in memory for as long as the
// application runs (closing and reopening the editor shows the same flow) and is
// never stored, exported or sent to a device.
import { defineStore } from 'pinia';
import { ref } from 'vue';
import { RtuNodeType } from '@/devices/model/enums';
import { compile_rtu_flow, type RtuCompileResult } from './compiler';
import {
  HEAD_NODE_ID,
  headNode,
  merge_node_params,
  RTU_FLOW_LIMITS,
  templateOf,
  type RtuFlowEdge,
  type RtuFlowNode,
  type RtuNodeTemplate,
} from './nodes';

const H_GAP = 240;
const V_GAP = 90;
const HEAD_X = 80;

interface AddTemplate extends Pick<RtuNodeTemplate, 'type' | 'name' | 'description' | 'icon' | 'iconColor' | 'nodeRole'> {
  titleParams?: Record<string, unknown>;
  subTextParams?: Record<string, unknown>;
}

export const useRtuFlowStore = defineStore('rtu-flow', () => {
  const nodes = ref<RtuFlowNode[]>([]);
  const edges = ref<RtuFlowEdge[]>([]);
  let counter = 0;

  const nodeById = (id: string) => nodes.value.find((n) => n.id === id);
  const childrenOf = (id: string) => edges.value.filter((e) => e.source === id);
  const isHeadNode = (id: string) => id === HEAD_NODE_ID;
  const isTriggerNode = (id: string) => nodeById(id)?.data.nodeRole === 'trigger';

  /** The trigger of the chain a node belongs to: up the incoming edges until a trigger. */
  function chainTrigger(id: string): RtuFlowNode | undefined {
    const seen = new Set<string>();
    let cur: string | undefined = id;
    while (cur !== undefined && !seen.has(cur)) {
      seen.add(cur);
      const n = nodeById(cur);
      if (!n) return undefined;
      if (n.data.nodeRole === 'trigger') return n;
      cur = edges.value.find((e) => e.target === cur)?.source;
    }
    return undefined;
  }

  function chainActionCount(trigger: RtuFlowNode): number {
    let count = 0;
    const seen = new Set<string>([trigger.id]);
    let cur = childrenOf(trigger.id)[0]?.target;
    while (cur !== undefined && !seen.has(cur)) {
      seen.add(cur);
      if (nodeById(cur)?.data.nodeRole !== 'action') break;
      count++;
      cur = childrenOf(cur)[0]?.target;
    }
    return count;
  }

  function canAddNode(id: string, template?: Pick<RtuNodeTemplate, 'type' | 'nodeRole'>): boolean {
    const n = nodeById(id);
    if (!n) return false;
    const head = isHeadNode(id);
    const children = childrenOf(id).length;
    if (!template) {
      if (head) return children < RTU_FLOW_LIMITS.maxTriggerRules;
      if (children > 0) return false;
      const trigger = chainTrigger(id);
      return !!trigger && chainActionCount(trigger) < RTU_FLOW_LIMITS.maxActionChainLength;
    }
    const isTrigger = template.nodeRole === 'trigger';
    if (head && !isTrigger) return false;
    if (!head && isTrigger) return false;
    if (head && children >= RTU_FLOW_LIMITS.maxTriggerRules) return false;
    if (!head && children > 0) return false;
    if (isTrigger && template.type !== RtuNodeType.src_timer && nodes.value.some((x) => x.data.nodeType === template.type)) return false;
    if (template.type === RtuNodeType.act_script_collect && scriptCollectCount() >= RTU_FLOW_LIMITS.maxScriptCollectNodes) return false;
    if (!isTrigger) {
      const trigger = chainTrigger(id);
      if (!trigger || chainActionCount(trigger) >= RTU_FLOW_LIMITS.maxActionChainLength) return false;
    }
    return true;
  }

  const scriptCollectCount = () => nodes.value.filter((n) => n.data.nodeType === RtuNodeType.act_script_collect).length;

  function relayout(): void {
    const chains = childrenOf(HEAD_NODE_ID);
    const head = nodeById(HEAD_NODE_ID);
    if (head) head.position = { x: HEAD_X, y: 0 };
    const k = chains.length;
    chains.forEach((e, i) => {
      const y = k <= 1 ? 0 : -((k - 1) * V_GAP) / 2 + i * V_GAP;
      const seen = new Set<string>();
      let cur: string | undefined = e.target;
      let j = 0;
      while (cur !== undefined && !seen.has(cur)) {
        seen.add(cur);
        const n = nodeById(cur);
        if (!n) break;
        n.position = { x: HEAD_X + (j + 1) * H_GAP, y };
        j++;
        cur = childrenOf(cur)[0]?.target;
      }
    });
  }

  function initFlow(): void {
    if (!nodes.value.length) nodes.value.push(headNode());
    for (const n of nodes.value) {
      if (n.id === HEAD_NODE_ID || n.data.isHead) {
        const h = headNode().data;
        n.data.titleKey ??= h.titleKey;
        n.data.subTextKey ??= h.subTextKey;
        n.data.nodeRole ??= 'head';
        continue;
      }
      if (n.data.nodeType === undefined) continue;
      const t = templateOf(n.data.nodeType);
      n.data.titleKey ??= t?.name;
      n.data.subTextKey ??= t?.description;
      n.data.nodeRole ??= t?.nodeRole ?? 'action';
      n.data.params = merge_node_params(n.data.nodeType, n.data.params);
    }
    relayout();
  }

  function addNode(parentId: string, template: AddTemplate, params?: Record<string, unknown>): RtuFlowNode | undefined {
    if (!nodeById(parentId) || !canAddNode(parentId, template)) return undefined;
    counter += 1;
    const id = `node-${Date.now()}-${counter}`;
    const node: RtuFlowNode = {
      id,
      position: { x: 0, y: 0 },
      type: 'flowNode',
      data: {
        titleKey: template.name,
        subTextKey: template.description,
        titleParams: template.titleParams,
        subTextParams: template.subTextParams,
        icon: template.icon,
        iconColor: template.iconColor,
        nodeType: template.type,
        nodeRole: template.nodeRole,
        params: merge_node_params(template.type, params),
      },
    };
    nodes.value.push(node);
    edges.value.push({ id: `e-${parentId}-${id}`, source: parentId, target: id, sourceHandle: 'right-out', targetHandle: 'left-in', type: 'custom' });
    relayout();
    return node;
  }

  function removeNode(id: string): void {
    if (isHeadNode(id)) return;
    nodes.value = nodes.value.filter((n) => n.id !== id);
    edges.value = edges.value.filter((e) => e.source !== id && e.target !== id);
  }

  function removeNodeTree(id: string): void {
    if (isHeadNode(id) || !nodeById(id)) return;
    const doomed = new Set([id]);
    let grew = true;
    while (grew) {
      grew = false;
      for (const e of edges.value) {
        if (doomed.has(e.source) && !doomed.has(e.target) && !isHeadNode(e.target)) {
          doomed.add(e.target);
          grew = true;
        }
      }
    }
    nodes.value = nodes.value.filter((n) => !doomed.has(n.id));
    edges.value = edges.value.filter((e) => !doomed.has(e.source) && !doomed.has(e.target));
    relayout();
  }

  const buildProgramIr = (): RtuCompileResult => compile_rtu_flow(nodes.value, edges.value);

  return {
    nodes,
    edges,
    initFlow,
    addNode,
    removeNode,
    removeNodeTree,
    relayout,
    buildProgramIr,
    isTriggerNode,
    isHeadNode,
    canAddNode,
    scriptCollectCount,
  };
});
