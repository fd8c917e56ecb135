import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EmulatedPrivateDtu } from '../../../emulator/privateDtu';
import type { ConnectionStatus, TransportData } from '@/platform/transport';
import { boundPollInterval, createPrivateProtocolSession, LOG_LIMIT, type SessionDeps } from './session';

/** The session wired to an emulated DTU through fake transport commands. */
function rig(dtu = new EmulatedPrivateDtu()) {
  let onData: ((p: TransportData) => void) | null = null;
  let onStatus: ((p: ConnectionStatus) => void) | null = null;
  const calls: string[] = [];
  const deps: SessionDeps = {
    acquireExclusiveSerialSession: vi.fn(async () => void calls.push('acquire')),
    releaseExclusiveSerialSession: vi.fn(() => void calls.push('release')),
    cancelSerialAutoDetect: vi.fn(async () => undefined),
    connectTransport: vi.fn(async (config) => void calls.push(`connect ${JSON.stringify(config.serial)}`)),
    disconnectTransport: vi.fn(async () => void calls.push('disconnect')),
    sendTransportData: vi.fn(async (data: string, hex: boolean, source: number) => {
      expect([hex, source]).toEqual([false, 0]);
      dtu.receive(Uint8Array.from(Buffer.from(data, 'latin1')));
    }),
    onTransportData: vi.fn(async (cb) => {
      onData = cb;
      return () => void (onData = null);
    }),
    onTransportStatus: vi.fn(async (cb) => {
      onStatus = cb;
      return () => void (onStatus = null);
    }),
  };
  dtu.connect((bytes) =>
    onData?.({ source: 0, direction: 'rx', hex: Buffer.from(bytes).toString('hex'), time_ms: 0, segments: [], id: 0, time_diff_ms: null }),
  );
  const session = createPrivateProtocolSession(deps);
  const unplug = () => onStatus?.({ source: 0, connected: false });
  const lines = (direction: string) => session.logs.value.filter((l) => l.direction === direction).map((l) => l.line);
  return { dtu, deps, session, calls, unplug, lines };
}

/** Runs a promise to its end under fake timers; returns its outcome. */
async function settle<T>(promise: Promise<T>): Promise<{ value?: T; error?: Error }> {
  let outcome: { value?: T; error?: Error } | null = null;
  promise.then((value) => (outcome = { value }), (error) => (outcome = { error }));
  for (let i = 0; i < 2000 && !outcome; i++) await vi.advanceTimersByTimeAsync(5);
  if (!outcome) throw new Error('did not settle');
  return outcome;
}

const port = { port: '/dev/pts/9', deviceModel: 'QELT-DTU' };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('private-protocol session', () => {
  it('connects a master, reads its configuration and discovers its nodes', async () => {
    const { session, calls, dtu, lines } = rig();
    dtu.nodes.get(2)!.gapMs = 20;
    expect(await settle(session.connect(port))).toEqual({ value: undefined });
    expect(calls.slice(0, 2)).toEqual(['acquire', 'connect {"port":"/dev/pts/9","baud":115200,"data_bits":8,"stop_bits":1,"parity_bits":0}']);
    expect(session.connectionPhase.value).toBe('ready');
    expect(session.identity.value).toEqual({ role: 'MASTER', model: 'QELT-DTU', firmwareVersion: '1.4.2', atVersion: 1 });
    expect(session.localConfig.value).toMatchObject({ group: 3, range: 2, node: null, status: { config: 'OK', counters: { RETRY: 0 } } });
    expect(dtu.received).toEqual([
      'AT', 'AT+INFO?', 'AT+GROUP?', 'AT+RANGE?', 'AT+STATUS?',
      'AT+GET=FFFF,INFO', 'AT+GET=0007,UART', 'AT+GET=0007,RSPTO', 'AT+GET=0007,GAP', 'AT+GET=0007,STATUS',
    ]);
    expect(session.slaves.value.map((s) => s.state).join(' ')).toBe(`online online online ${'missing '.repeat(13).trim()}`);
    expect(session.slaves.value[1]).toMatchObject({ gapMs: 20, responseTimeoutMs: 1000, uart: { baud: 9600, parity: 'N' }, group: 3 });
    expect(session.selectedNodes.value).toEqual([1, 2, 3]);
    expect(session.discoveredMask.value).toBe('0007');
    expect(session.lastScanAt.value).toMatch(/^\d\d:\d\d:\d\d\.\d{3}$/);
    expect(lines('system')).toEqual(['connected /dev/pts/9 115200 8N1', 'private protocol initialized']);
    expect(lines('tx')[0]).toBe('AT');
    expect(lines('rx')).toContain('+INFO=MASTER,QELT-DTU,1.4.2,1');

    const collected = await settle(session.collectOnce());
    expect(collected.value).toMatchObject({ kind: 'SEND', targetMask: '0007', respondedMask: '0007', missingMask: '0000', txStatus: 'OK' });
    expect(dtu.received.at(-1)).toBe('AT+SEND=0007,0103000000044409');
    expect(session.slaves.value[0]).toMatchObject({ lastDataBytes: 11, lastDataHex: expect.stringMatching(/^010308/) });
    expect(session.lastTransaction.value).toMatchObject({ phase: 'complete', retries: 0, elapsedMs: expect.any(Number) });

    await settle(session.disconnect());
    expect(calls.slice(-2)).toEqual(['disconnect', 'release']);
    expect(session.connectionPhase.value).toBe('disconnected');
  });

  it.each([
    ['a lower-case model passes', (d: EmulatedPrivateDtu) => (d.model = 'qelt-dtu'), 'ready', ''],
    ['AT version 2 is refused', (d: EmulatedPrivateDtu) => (d.atVersion = 2), 'error', 'unsupported AT version: 2'],
    ['another model is refused', (d: EmulatedPrivateDtu) => (d.model = 'LT-22'), 'error', 'unexpected device model: LT-22'],
    ['one restart during INFO starts the next attempt', (d: EmulatedPrivateDtu) => (d.faults.restartOnInfo = 1), 'ready', ''],
    ['three restarts end it', (d: EmulatedPrivateDtu) => (d.faults.restartOnInfo = 3), 'error', 'device restarted repeatedly during initialization'],
    ['a refused read fails it', (d: EmulatedPrivateDtu) => (d.faults.busyTimes = 1), 'error', 'ERROR:BUSY'],
  ])('%s', async (_name, setup, phase, error) => {
    const { session, dtu } = rig();
    setup(dtu);
    const outcome = await settle(session.connect(port));
    expect(outcome.error?.message ?? '').toBe(error);
    expect(session.connectionPhase.value).toBe(phase);
    expect(session.lastError.value).toBe(error);
    expect(session.connected.value).toBe(true); // the port stays open on an initialization failure
  });

  it('reads the whole local configuration of a slave and scans nothing', async () => {
    const { session, dtu } = rig();
    Object.assign(dtu, { role: 'SLAVE', node: 5, gapMs: 0, rsptoMs: 1000 });
    await settle(session.connect(port));
    expect(dtu.received.slice(2)).toEqual(['AT+GROUP?', 'AT+RANGE?', 'AT+STATUS?', 'AT+NODE?', 'AT+UART?', 'AT+RSPTO?', 'AT+GAP?']);
    expect(session.localConfig.value).toMatchObject({ node: 5, gapMs: 0, responseTimeoutMs: 1000, uart: { baud: 9600 } });
    expect(await settle(session.scanSlaves())).toMatchObject({ error: { message: 'private protocol master is not ready' } });
  });

  it('marks nodes of a failed radio send and of a missing item', async () => {
    const { session, dtu, lines } = rig();
    dtu.nodes.get(3)!.silentItems.add('UART');
    dtu.nodes.get(2)!.refusedItems.set('GAP', 'READONLY');
    await settle(session.connect(port));
    expect(session.slaves.value[2]).toMatchObject({ state: 'error', configErrors: { UART: 'NO_RESPONSE' } });
    expect(session.slaves.value[1]).toMatchObject({ state: 'error', configErrors: { GAP: 'READONLY' } });
    expect(session.slaves.value[0]).toMatchObject({ state: 'online', configErrors: {} });

    dtu.faults.txError = 'CHANNEL_BUSY';
    dtu.faults.txErrorTimes = 1;
    await settle(session.scanSlaves());
    expect(session.slaves.value.every((s) => s.state === 'error' && s.configErrors.INFO === 'TX_ERROR:CHANNEL_BUSY')).toBe(true);
    expect(session.lastTransaction.value).toMatchObject({ kind: 'GET', item: 'INFO', phase: 'failed', error: 'ERROR:CHANNEL_BUSY' });
    expect(lines('diagnostic')).toContain('INFO scan downlink failed: ERROR:CHANNEL_BUSY');
  });

  it('fails an unaccepted request, aborts the queue and probes with AT', async () => {
    const { session, dtu } = rig();
    await settle(session.connect(port));
    dtu.faults.dropAccepts = 1;
    const first = session.collectOnce();
    const queued = session.collectOnce().catch((error: Error) => error);
    expect((await settle(first)).error?.message).toBe('remote accept timeout: AT+SEND=0007,0103000000044409');
    expect((await queued as Error).message).toBe('device restarted');
    expect(dtu.received.slice(-2)).toEqual(['AT+SEND=0007,0103000000044409', 'AT']);
    expect(session.lastTransaction.value).toMatchObject({ phase: 'failed', error: 'remote accept timeout: AT+SEND=0007,0103000000044409' });
    expect(session.lastError.value).toBe('remote accept timeout: AT+SEND=0007,0103000000044409');
    await settle(session.collectOnce());
    expect(session.lastError.value).toBe('');
  });

  it('counts a node once and logs its repeated answer', async () => {
    const { session, dtu, lines } = rig();
    await settle(session.connect(port));
    dtu.faults.duplicateData = true;
    const result = await settle(session.collectOnce());
    expect(result.value?.data.map((d) => d.sourceNode)).toEqual([1, 2, 3]);
    expect(lines('diagnostic').filter((l) => l.startsWith('duplicate source 0001: +DATA=0001,'))).toHaveLength(1);
  });

  it('polls at the bounded interval and stops on a failed collection', async () => {
    const { session, dtu } = rig();
    await settle(session.connect(port));
    session.pollIntervalMs.value = 100;
    const sends = () => dtu.received.filter((l) => l.startsWith('AT+SEND=')).length;
    await session.startPolling();
    expect(session.pollIntervalMs.value).toBe(500);
    await vi.advanceTimersByTimeAsync(1490);
    expect(sends()).toBe(3);
    dtu.faults.busyTimes = 1;
    await vi.advanceTimersByTimeAsync(600);
    expect(session.polling.value).toBe(false);
    expect(session.lastError.value).toBe('ERROR:BUSY');
    expect(session.logs.value.at(-1)).toMatchObject({ direction: 'diagnostic', line: 'poll failed: ERROR:BUSY' });
    const count = sends();
    await vi.advanceTimersByTimeAsync(3000);
    expect(sends()).toBe(count);

    session.pollPayload.value = '010';
    await expect(session.startPolling()).rejects.toMatchObject({ code: 'INVALID_HEX' });
    session.pollPayload.value = '01 03';
    session.selectedNodes.value = [];
    await expect(session.startPolling()).rejects.toThrow('no slave node selected');
    expect(session.pollPayload.value).toBe('0103');
  });

  it.each([
    [100, 500],
    ['', 500],
    [null, 500],
    [90000, 60000],
    [1234.6, 1235],
    ['abc', 3000],
    [Infinity, 3000],
  ])('bounds the poll interval %s to %s ms', (value, bounded) => {
    expect(boundPollInterval(value)).toBe(bounded);
  });

  it('goes down with the link while polling and fails the pending request', async () => {
    const { session, dtu, unplug, calls } = rig();
    await settle(session.connect(port));
    dtu.replyDelayMs = 100;
    const pending = session.collectOnce();
    await session.startPolling();
    await vi.advanceTimersByTimeAsync(10);
    expect(session.polling.value).toBe(true);
    unplug();
    expect((await settle(pending)).error?.message).toBe('serial disconnected');
    expect(session.connectionPhase.value).toBe('disconnected');
    expect(session.polling.value).toBe(false);
    expect(session.lastError.value).toBe('serial disconnected');
    expect(session.logs.value.at(-1)).toMatchObject({ direction: 'system', line: 'serial disconnected' });
    expect((await settle(session.collectOnce())).error?.message).toBe('private protocol master is not ready');
    await settle(session.dispose());
    expect(calls.at(-1)).toBe('release');
  });

  it('starts again after a restart event during a scan', async () => {
    const { session, dtu, lines } = rig();
    await settle(session.connect(port));
    dtu.radioDelayMs = 50;
    const scan = session.scanSlaves();
    await vi.advanceTimersByTimeAsync(20);
    dtu.restart();
    expect((await settle(scan)).error?.message).toBe('device restarted');
    await vi.advanceTimersByTimeAsync(5000);
    expect(session.connectionPhase.value).toBe('ready');
    expect(lines('system')).toContain('READY MASTER QELT-DTU 1.4.2 AT1');
    expect(lines('system').filter((l) => l === 'private protocol initialized')).toHaveLength(2);
  });

  it('gives the port back when opening it fails', async () => {
    const { session, deps, calls } = rig();
    vi.mocked(deps.connectTransport).mockRejectedValueOnce(new Error('port busy'));
    expect((await settle(session.connect(port))).error?.message).toBe('port busy');
    expect(session.connectionPhase.value).toBe('disconnected');
    expect(calls).toEqual(['acquire', 'disconnect', 'release']);
    expect((await settle(createPrivateProtocolSession(deps).reconnect())).error?.message).toBe('missing private protocol candidate');
  });

  it('gives back nothing and leaves the serial link alone when the serial store refuses the port', async () => {
    const { session, deps, calls } = rig();
    vi.mocked(deps.acquireExclusiveSerialSession).mockRejectedValueOnce(new Error('serial port busy with a device task'));
    expect((await settle(session.connect(port))).error?.message).toBe('serial port busy with a device task');
    expect(session.connectionPhase.value).toBe('disconnected');
    expect(calls).toEqual([]);
    await settle(session.dispose());
    expect(calls).toEqual([]);
    // A later connect that is granted gives it back once.
    await settle(session.connect(port));
    await settle(session.dispose());
    expect(calls.filter((c) => c === 'acquire' || c === 'release')).toEqual(['acquire', 'release']);
  });

  it('keeps the last entries of the log', async () => {
    const { session, dtu } = rig();
    await settle(session.connect(port));
    for (let i = 0; i < 350; i++) {
      dtu.restart();
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(session.logs.value).toHaveLength(LOG_LIMIT);
    const ids = session.logs.value.map((l) => l.id);
    expect(ids.at(-1)! - ids[0]).toBe(LOG_LIMIT - 1);
    session.clearLogs();
    expect(session.logs.value).toEqual([]);
  });

  it('keeps the selection ascending and ignores bad nodes', () => {
    const { session } = rig();
    for (const node of [3, 1, 17, 0, 2.5, '2', 3]) session.toggleNode(node);
    expect(session.selectedNodes.value).toEqual([1]);
    expect(session.selectedMask.value).toBe('0001');
  });
});
