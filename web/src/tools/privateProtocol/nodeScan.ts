// A scan of the nodes behind a master DTU: who answers INFO, then their
// UART, response time-out, gap and status. Nodes that stay silent are marked
// missing; nodes whose answer failed keep their error. The answering nodes
// become the selection for collection.
import type { Ref } from 'vue';
import { buildGet, maskToHex, nodesToMask, type Identity } from './atProtocol';
import { markUnanswered } from './nodeRecords';
import { clockText, freshNode, type NodeRecord, type RemoteResult } from './sessionRecords';
import type { createRemoteExchange } from './remoteExchange';

interface NodeScanDeps {
  identity: Ref<Identity | null>;
  scanning: Ref<boolean>;
  slaves: Ref<NodeRecord[]>;
  selectedNodes: Ref<number[]>;
  lastScanAt: Ref<string>;
  remoteRequest: ReturnType<typeof createRemoteExchange>['remoteRequest'];
  diag(text: string): void;
}

export function createNodeScan(deps: NodeScanDeps) {
  const { scanning, slaves, selectedNodes, remoteRequest, diag } = deps;

  async function runScan(): Promise<void> {
    if (deps.identity.value?.role !== 'MASTER') return;
    scanning.value = true;
    try {
      slaves.value = slaves.value.map((rec) => freshNode(rec.node, rec));
      const info: RemoteResult = await remoteRequest('GET', 'FFFF', buildGet('FFFF', 'INFO'), 'INFO');
      const found = [
        ...new Set(info.configs.filter((c) => c.status === 'OK' && c.item === 'INFO').map((c) => c.sourceNode)),
      ].sort((a, b) => a - b);
      if (info.txStatus.startsWith('ERROR')) {
        markUnanswered(slaves.value, info, 'INFO');
        diag(`INFO scan downlink failed: ${info.txStatus}`);
      }
      for (const rec of slaves.value) {
        if (!found.includes(rec.node) && rec.state !== 'error') rec.state = 'missing';
      }
      selectedNodes.value = found;
      if (found.length > 0) {
        const mask = maskToHex(nodesToMask(found));
        for (const item of ['UART', 'RSPTO', 'GAP', 'STATUS'] as const) {
          const result = await remoteRequest('GET', mask, buildGet(mask, item), item);
          markUnanswered(slaves.value, result, item);
          if (result.txStatus.startsWith('ERROR')) diag(`${item} scan downlink failed: ${result.txStatus}`);
        }
      }
      deps.lastScanAt.value = clockText();
    } finally {
      scanning.value = false;
    }
  }

  return { runScan };
}
