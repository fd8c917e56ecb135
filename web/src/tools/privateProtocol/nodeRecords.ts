// The node table of a session (nodes 1..16, index node - 1): what each node
// answered to a scan or a collection, and why a node stays marked as failed.
import { maskToNodes, type AtEventOf, type AtItem } from './atProtocol';
import { clockText, type NodeRecord, type RemoteResult } from './sessionRecords';

/** A configuration answer of one node: its value, or the item's error. */
export function applyConfig(slaves: readonly NodeRecord[], event: AtEventOf<'config'>): void {
  const rec = slaves[event.sourceNode - 1];
  rec.lastRequestId = event.requestIdHex;
  rec.lastSeenAt = clockText();
  if (event.status !== 'OK' || !event.value) {
    rec.configErrors = { ...rec.configErrors, [event.item]: event.status };
    rec.state = 'error';
    return;
  }
  const errors = { ...rec.configErrors };
  delete errors[event.item];
  rec.configErrors = errors;
  rec.state = Object.keys(errors).length > 0 ? 'error' : 'online';
  const v = event.value;
  switch (v.item) {
    case 'INFO':
      rec.group = v.group;
      rec.range = v.range;
      break;
    case 'UART':
      rec.uart = { baud: v.baud, dataBits: v.dataBits, parity: v.parity, stopBits: v.stopBits };
      break;
    case 'GROUP':
      rec.group = v.value;
      break;
    case 'RANGE':
      rec.range = v.value;
      break;
    case 'RSPTO':
      rec.responseTimeoutMs = v.value;
      break;
    case 'GAP':
      rec.gapMs = v.value;
      break;
    case 'STATUS':
      rec.status = v.value;
      break;
    default:
      break;
  }
}

/** A payload a node answered a collection with. */
export function applyData(slaves: readonly NodeRecord[], event: AtEventOf<'data'>): void {
  const rec = slaves[event.sourceNode - 1];
  rec.state = Object.keys(rec.configErrors).length > 0 ? 'error' : 'online';
  rec.lastDataHex = event.dataHex;
  rec.lastDataBytes = event.byteLength;
  rec.lastRequestId = event.requestIdHex;
  rec.lastSeenAt = clockText();
}

/** The nodes a request reached no answer from: their item's error says why. */
export function markUnanswered(slaves: readonly NodeRecord[], result: RemoteResult, item: AtItem): void {
  const txFailed = result.txStatus.startsWith('ERROR');
  const nodes = maskToNodes(txFailed ? result.targetMask : result.missingMask);
  const reason = txFailed ? result.txStatus.replace('ERROR:', 'TX_ERROR:') : 'NO_RESPONSE';
  for (const node of nodes) {
    const rec = slaves[node - 1];
    rec.state = 'error';
    rec.lastRequestId = result.requestId;
    rec.configErrors = { ...rec.configErrors, [item]: reason };
  }
}
