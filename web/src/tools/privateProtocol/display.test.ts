import { describe, expect, it } from 'vitest';
import { AtProtocolError } from './atProtocol';
import { failureKey, statusSummary, timingText, transactionPhaseKey, transactionResult, uartText } from './display';

describe('private-protocol display', () => {
  it.each([
    [new AtProtocolError('x', 'INVALID_MASK'), 'invalidMask'],
    [new AtProtocolError('x', 'INVALID_NODE'), 'invalidNode'],
    [new AtProtocolError('x', 'INVALID_HEX'), 'invalidHex'],
    [new AtProtocolError('serial disconnected', 'MISMATCH'), 'protocol'],
    ['', 'unknown'],
    [new Error('serial disconnected'), 'serialDisconnected'],
    ['missing private protocol candidate', 'missingCandidate'],
    ['private protocol master is not ready', 'notMaster'],
    ['no slave node selected', 'noNodeSelected'],
    ['unsupported AT version: 2', 'incompatibleAtVersion'],
    ['ERROR:TOO_LONG', 'tooLong'],
    ['ERROR:CHANNEL_BUSY', 'channelBusy'],
    ['ERROR:RADIO_TIMEOUT', 'radioTimeout'],
    ['ERROR:RADIO_ERROR', 'radioError'],
    ['ERROR:BUSY', 'busy'],
    ['ERROR:READONLY', 'readOnly'],
    ['remote request timeout: 1A', 'timeout'],
    ['local response timeout: AT', 'timeout'],
    ['unexpected device model: LT-22', 'protocol'],
    ['missing +INFO response', 'protocol'],
    ['device restarted repeatedly during initialization', 'protocol'],
    ['device restarted', 'unknown'],
    ['ERROR:INVALID', 'unknown'],
    [null, 'unknown'],
  ])('%s → %s', (failure, key) => {
    expect(failureKey(failure)).toBe(key);
  });

  it('formats the node and status columns', () => {
    expect(timingText(1000, 0)).toBe('1000 ms / AUTO');
    expect(timingText(null, 20)).toBe('— / 20 ms');
    expect(uartText({ baud: 9600, dataBits: 8, parity: 'N', stopBits: 1 })).toBe('9600 / 8N1');
    expect(statusSummary(null)).toBe('—');
    expect(
      statusSummary({ config: 'OK', flash: 'ERROR', counters: { REQ_DROP: 0, RETRY: 3 }, rawFields: {} }),
    ).toBe('CONFIG=OK · FLASH=ERROR · REQ_DROP=0 · RETRY=3');
    const t = (k: string) => k.split('.').pop()!;
    expect(transactionResult({ error: 'ERROR:CHANNEL_BUSY', txStatus: 'ERROR:CHANNEL_BUSY' }, t)).toBe('channelBusy');
    expect(transactionResult({ error: '', txStatus: 'OK' }, t)).toBe('success');
    expect(transactionResult({ error: '', txStatus: '' }, t)).toBe('—');
  });

  it.each([
    // one of two addressed nodes never answered: a partial failure, not a success
    [{ phase: 'complete', missingMask: '0004', txStatus: 'OK', error: '' }, 'partialResult 3 0004', 'transaction.partial'],
    [{ phase: 'complete', missingMask: '0005', txStatus: 'OK', error: '' }, 'partialResult 1, 3 0005', 'transaction.partial'],
    [{ phase: 'complete', missingMask: '0000', txStatus: 'OK', error: '' }, 'success', 'transaction.success'],
    [{ phase: 'failed', missingMask: '0004', txStatus: 'ERROR:RADIO_TIMEOUT', error: 'ERROR:RADIO_TIMEOUT' }, 'radioTimeout', 'transaction.failed'],
    [{ phase: 'waiting_data', missingMask: '0004', txStatus: '', error: '' }, '—', 'transaction.waiting'],
  ] as const)('%j reads %s', (record, result, phase) => {
    const t = (k: string, p?: Record<string, unknown>) => [k.split('.').pop(), ...(p ? [p.nodes, p.mask] : [])].join(' ');
    expect(transactionResult(record, t)).toBe(result);
    expect(transactionPhaseKey(record.phase, record.missingMask)).toBe(phase);
  });
});
