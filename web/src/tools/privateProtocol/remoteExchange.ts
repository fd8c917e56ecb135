// A request to the nodes behind the DTU: accepted with an id, sent over the
// radio (TX), answered by each node in the target mask, closed by DONE. The
// transaction record follows every stage for the page; answers land in the node
// table as they come. A unit that never accepts or never closes has lost the
// request: the queue behind it is abandoned and the unit probed.
import type { Ref } from 'vue';
import { maskToHex, type AtEventOf, type AtItem } from './atProtocol';
import type { ExchangeChannel, PendingRequest } from './exchangeChannel';
import { applyConfig, applyData } from './nodeRecords';
import {
  ACCEPT_TIMEOUT_MS,
  clockText,
  COMPLETION_TIMEOUT_MS,
  type NodeRecord,
  type RemoteResult,
  type TransactionPhase,
  type TransactionRecord,
} from './sessionRecords';

type Stage = 'accept' | 'tx' | 'data' | 'done';
const STAGE_PHASE: Record<Stage, TransactionPhase> = {
  accept: 'waiting_accept',
  tx: 'waiting_tx',
  data: 'waiting_data',
  done: 'waiting_done',
};

interface RemoteExchangeDeps {
  channel: ExchangeChannel;
  slaves: Ref<NodeRecord[]>;
  activeTransaction: Ref<TransactionRecord | null>;
  lastTransaction: Ref<TransactionRecord | null>;
  lastError: Ref<string>;
  /** Fails every request queued behind the lost one. */
  abortQueue(error: Error): void;
  /** Runs after a time-out abandoned the queue: asks whether the unit still answers. */
  probe(): void;
  diag(text: string): void;
}

export function createRemoteExchange(deps: RemoteExchangeDeps) {
  const { channel, activeTransaction, lastTransaction, lastError, diag } = deps;

  function remoteRequest(kind: 'GET' | 'SEND', targetMask: string, command: string, item: AtItem | null): Promise<RemoteResult> {
    return channel.enqueue(
      () =>
        new Promise<RemoteResult>((resolve, reject) => {
          let stage: Stage = 'accept';
          let requestId: number | null = null;
          let responded = 0;
          let txStatus = '';
          const target = parseInt(targetMask, 16);
          const configs: AtEventOf<'config'>[] = [];
          const data: AtEventOf<'data'>[] = [];
          const started = Date.now();
          let timer: ReturnType<typeof setTimeout> | null = null;
          activeTransaction.value = {
            kind,
            command,
            item,
            targetMask,
            requestId: '',
            phase: 'waiting_accept',
            respondedMask: '0000',
            missingMask: targetMask,
            txStatus: '',
            startedAt: clockText(),
            elapsedMs: null,
            retries: 0,
            error: '',
          };
          const idHex = () => (requestId === null ? '' : maskToHex(requestId).slice(2));
          const update = () => {
            if (!activeTransaction.value) return;
            activeTransaction.value = {
              ...activeTransaction.value,
              requestId: idHex(),
              respondedMask: maskToHex(responded),
              missingMask: maskToHex(target & ~responded),
              txStatus,
              phase: STAGE_PHASE[stage],
            };
          };
          const release = () => {
            if (timer) clearTimeout(timer);
            timer = null;
            channel.leave(request);
          };
          const failWith = (text: string, abort: boolean) => {
            const error = new Error(text);
            lastError.value = text;
            if (activeTransaction.value) {
              lastTransaction.value = {
                ...activeTransaction.value,
                phase: 'failed',
                elapsedMs: Date.now() - started,
                error: text,
              };
            }
            activeTransaction.value = null;
            release();
            if (abort) {
              deps.abortQueue(error);
              reject(error);
              deps.probe();
            } else {
              reject(error);
            }
          };
          const armTimer = (ms: number, text: () => string) => {
            if (timer) clearTimeout(timer);
            timer = setTimeout(() => failWith(text(), true), ms);
          };
          const complete = () => {
            release();
            const elapsedMs = Date.now() - started;
            const record = activeTransaction.value;
            const failed = txStatus.startsWith('ERROR');
            if (record) {
              lastTransaction.value = {
                ...record,
                requestId: idHex(),
                respondedMask: maskToHex(responded),
                missingMask: maskToHex(target & ~responded),
                txStatus,
                phase: failed ? 'failed' : 'complete',
                elapsedMs,
                error: failed ? txStatus : '',
              };
            }
            activeTransaction.value = null;
            if (!failed) lastError.value = '';
            resolve({
              kind,
              item,
              requestId: idHex(),
              targetMask,
              respondedMask: maskToHex(responded),
              missingMask: maskToHex(target & ~responded),
              txStatus,
              configs,
              data,
              elapsedMs,
            });
          };
          const request: PendingRequest = {
            context: () => ({
              kind,
              requestId,
              targetMask,
              item,
              expectAccept: stage === 'accept' ? kind : null,
            }),
            onEvent(event) {
              switch (event.type) {
                case 'error':
                  if (stage === 'accept') return failWith(`ERROR:${event.error}`, false);
                  return diag(`unexpected remote error after accept: ${event.raw}`);
                case 'accept':
                  if (stage !== 'accept') return diag(`duplicate accept: ${event.raw}`);
                  requestId = event.requestId;
                  stage = 'tx';
                  armTimer(COMPLETION_TIMEOUT_MS, () => `remote request timeout: ${idHex() || '--'}`);
                  break;
                case 'tx':
                  if (stage !== 'tx') return diag(`out-of-order TX: ${event.raw}`);
                  txStatus = event.status === 'OK' ? 'OK' : `ERROR:${event.error}`;
                  stage = event.status === 'OK' ? 'data' : 'done';
                  break;
                case 'config':
                case 'data':
                  if (stage !== 'data') return diag(`out-of-order payload: ${event.raw}`);
                  if (responded & event.sourceMask) return diag(`duplicate source ${event.sourceMaskHex}: ${event.raw}`);
                  responded |= event.sourceMask;
                  if (event.type === 'config') {
                    configs.push(event);
                    applyConfig(deps.slaves.value, event);
                  } else {
                    data.push(event);
                    applyData(deps.slaves.value, event);
                  }
                  break;
                case 'done':
                  if (stage !== 'data' && stage !== 'done') return diag(`out-of-order DONE: ${event.raw}`);
                  return complete();
                default:
                  return diag(`unexpected remote event: ${event.raw}`);
              }
              update();
            },
            fail(error) {
              release();
              reject(error);
            },
          };
          channel.occupy(request);
          armTimer(ACCEPT_TIMEOUT_MS, () => `remote accept timeout: ${command}`);
          channel.sendLine(command).catch((error) => {
            if (channel.pending() !== request) return;
            failWith(error instanceof Error && error.message ? error.message : 'failed to send remote command', false);
          });
        }),
    );
  }

  return { remoteRequest };
}
