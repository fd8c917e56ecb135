// The nodes the user picked for collection: nodes 1..16, kept sorted.
import type { ComputedRef, Ref } from 'vue';
import type { NodeRecord } from './sessionRecords';

export function createNodeSelection(selectedNodes: Ref<number[]>, discoveredSlaves: ComputedRef<NodeRecord[]>) {
  function toggleNode(node: unknown): void {
    if (typeof node !== 'number' || !Number.isInteger(node) || node < 1 || node > 16) return;
    const set = new Set(selectedNodes.value);
    if (set.has(node)) set.delete(node);
    else set.add(node);
    selectedNodes.value = [...set].sort((a, b) => a - b);
  }

  function selectDiscoveredNodes(): void {
    selectedNodes.value = discoveredSlaves.value.map((s) => s.node);
  }

  return { toggleNode, selectDiscoveredNodes };
}
