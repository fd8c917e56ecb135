// Builds flow diagrams for tests: each chain is a trigger node and its actions,
// laid out top to bottom in the order given, as the editor lays them out.
import { RtuNodeType } from '@/devices/model/enums';
import { headNode, merge_node_params, templateOf, type RtuFlowEdge, type RtuFlowNode } from './nodes';

export interface FixtureNode {
  type: RtuNodeType;
  params?: Record<string, unknown>;
  id?: string;
}

export function node(type: RtuNodeType, params?: Record<string, unknown>, id?: string): FixtureNode {
  return { type, params, id };
}

export function edge(source: string, target: string): RtuFlowEdge {
  return { id: `e-${source}-${target}`, source, target, sourceHandle: 'right-out', targetHandle: 'left-in', type: 'custom' };
}

export function flowNode(n: FixtureNode, id: string, x: number, y: number): RtuFlowNode {
  const t = templateOf(n.type);
  return {
    id,
    position: { x, y },
    type: 'flowNode',
    data: { titleKey: t?.name, subTextKey: t?.description, nodeType: n.type, nodeRole: t?.nodeRole ?? 'action', params: merge_node_params(n.type, n.params) },
  };
}

export function buildFlow(chains: FixtureNode[][]): { nodes: RtuFlowNode[]; edges: RtuFlowEdge[] } {
  const nodes: RtuFlowNode[] = [headNode()];
  const edges: RtuFlowEdge[] = [];
  chains.forEach((chain, i) => {
    let parent = 'head_node';
    chain.forEach((n, j) => {
      const id = n.id ?? `c${i + 1}n${j}`;
      nodes.push(flowNode(n, id, 80 + (j + 1) * 240, i * 90));
      edges.push(edge(parent, id));
      parent = id;
    });
  });
  return { nodes, edges };
}
