import { describe, expect, it, vi } from 'vitest';
import {
  consumeHomeConfigEntry,
  consumeSafeBoundConfigEntry,
  runHomeConfigEntry,
  runSafeBoundConfigEntry,
  safeEntryAutomationState,
  type EntryStorage,
} from './serialConfigHomeEntry';
import {
  isPrivateProtocolCandidate,
  privateProtocolCandidateFromQuery,
  privateProtocolQuery,
} from './privateProtocolCandidate';
import { SERIAL_BAUD_RATES, serialFormatText, serialParityOptions } from './serialOptions';
import { candidateKey } from '../pages/home/homeCandidates';
import { acceptSafeSerialStatus } from '../pages/home/safeSerialStatus';

class MemoryStorage implements EntryStorage {
  readonly map = new Map<string, string>();
  getItem = (k: string) => this.map.get(k) ?? null;
  setItem = (k: string, v: string) => void this.map.set(k, v);
  removeItem = (k: string) => void this.map.delete(k);
}

const cancel = new Error('task canceled by user');
const isCancelled = (e: unknown) => e === cancel;

describe('home configuration entry', () => {
  function context(connect: () => Promise<boolean>, wake: () => Promise<boolean>) {
    const storage = new MemoryStorage();
    const steps: string[] = [];
    return {
      storage,
      steps,
      ctx: {
        connect,
        wake,
        disconnect: vi.fn(async () => void steps.push('disconnect')),
        isCancelled,
        storage,
        navigate: vi.fn(async () => void steps.push('navigate')),
      },
    };
  }

  it.each([
    ['connects and wakes', async () => true, async () => true, { state: 'connected', errorCode: '' }, ['navigate']],
    ['cannot connect', async () => false, async () => true, { state: 'failed', errorCode: 'SERIAL_CONNECT_FAILED' }, ['disconnect']],
    ['does not wake', async () => true, async () => false, { state: 'failed', errorCode: 'SERIAL_WAKE_FAILED' }, ['disconnect']],
    ['throws', async () => Promise.reject(new Error('x')), async () => true, { state: 'failed', errorCode: 'SERIAL_CONNECT_FAILED' }, ['disconnect']],
    ['is cancelled', async () => true, async () => Promise.reject(cancel), { state: 'cancelled', errorCode: 'OPERATION_CANCELLED' }, ['disconnect']],
  ])('%s', async (_name, connect, wake, expected, steps) => {
    const c = context(connect, wake);
    await expect(runHomeConfigEntry(c.ctx)).resolves.toEqual(expected);
    expect(c.steps).toEqual(steps);
    const stored = c.storage.getItem('serial_config_home_entry');
    expect(stored === null ? null : JSON.parse(stored)).toEqual(expected.state === 'connected' ? expected : null);
  });

  it('the safe-bound entry always records its outcome, and on failure closes and revokes before opening the page', async () => {
    const storage = new MemoryStorage();
    const steps: string[] = [];
    const applied: unknown[] = [];
    const result = await runSafeBoundConfigEntry({
      authorize: async () => ({ port: '/dev/pts/4', baud: 9600, dataBits: 8, stopBits: 1, parity: 'even' }),
      applyBinding: (b) => applied.push(b),
      connect: async () => true,
      initialize: async () => false,
      disconnect: async () => void steps.push('disconnect'),
      revoke: async () => {
        steps.push('revoke');
        throw new Error('revoke failed');
      },
      isCancelled,
      storage,
      navigate: async () => void steps.push('navigate'),
    });
    expect(result).toEqual({ state: 'failed', errorCode: 'safe-serial-initialization-failed' });
    expect(applied).toHaveLength(1);
    expect(steps).toEqual(['disconnect', 'revoke', 'navigate']);
    expect(JSON.parse(storage.getItem('korvanstep_safe_bound_config_entry')!)).toEqual(result);
  });

  it.each([
    ['refused authorisation', async () => Promise.reject(new Error('no')), 'safe-serial-operation-failed'],
    ['cancel', async () => Promise.reject(cancel), 'safe-serial-operation-cancelled'],
  ])('safe-bound %s', async (_name, authorize, code) => {
    const storage = new MemoryStorage();
    const result = await runSafeBoundConfigEntry({
      authorize: authorize as never,
      applyBinding: () => undefined,
      connect: async () => false,
      initialize: async () => true,
      disconnect: async () => undefined,
      revoke: async () => undefined,
      isCancelled,
      storage,
      navigate: async () => undefined,
    });
    expect(result.errorCode).toBe(code);
  });

  it.each([
    ['{"state":"connected","errorCode":""}', consumeHomeConfigEntry, { state: 'connected', errorCode: '' }],
    ['{"state":"ready","errorCode":""}', consumeHomeConfigEntry, null],
    ['{"state":"ready","errorCode":"","extra":1}', consumeSafeBoundConfigEntry, { state: 'ready', errorCode: '' }],
    ['{"state":"failed","errorCode":3}', consumeSafeBoundConfigEntry, null],
    ['not json', consumeHomeConfigEntry, null],
    ['null', consumeHomeConfigEntry, null],
  ])('reading %s', (text, consume, expected) => {
    const storage = new MemoryStorage();
    storage.setItem('serial_config_home_entry', text);
    storage.setItem('korvanstep_safe_bound_config_entry', text);
    expect(consume(storage)).toEqual(expected);
    const key = consume === consumeHomeConfigEntry ? 'serial_config_home_entry' : 'korvanstep_safe_bound_config_entry';
    expect(storage.getItem(key)).toBeNull();
  });

  it.each([
    [{ state: 'cancelled' as const, errorCode: 'safe-serial-operation-cancelled' }, true, { state: 'cancelled', result: 'cancelled', errorCode: 'safe-serial-operation-cancelled' }],
    [{ state: 'ready' as const, errorCode: '' }, true, { state: 'ready', result: 'none', errorCode: '' }],
    [null, false, { state: 'failed', result: 'failed', errorCode: 'safe-serial-entry-state-invalid' }],
  ])('automation state of %j (page ready %s)', (entry, ready, expected) => {
    expect(safeEntryAutomationState(entry, ready)).toEqual(expected);
  });
});

describe('private-protocol candidates', () => {
  it('recognises the model in any case and round-trips through the route query', () => {
    const found = { port: ' /dev/pts/5 ', baud: 0, dataBits: 8, stopBits: 1, parityBits: 0, devEui: ' 0102 ', deviceModel: '  qelt-dtu ' };
    expect(isPrivateProtocolCandidate(found)).toBe(true);
    const query = privateProtocolQuery(found);
    expect(query).toEqual({
      port: '/dev/pts/5',
      baud: '115200',
      dataBits: '8',
      stopBits: '1',
      parityBits: '0',
      devEui: '0102',
      deviceType: '',
      deviceModel: 'qelt-dtu',
    });
    expect(privateProtocolCandidateFromQuery({ ...query, port: ['', '/dev/pts/5', 'x'] })).toEqual({
      kind: 'private-protocol',
      port: '/dev/pts/5',
      baud: 115200,
      dataBits: 8,
      stopBits: 1,
      parityBits: 0,
      devEui: '0102',
      deviceType: null,
      deviceModel: 'qelt-dtu',
    });
  });

  it.each([
    [{ port: 'COM3', baud: 9600, dataBits: 9, stopBits: 3, parityBits: 5, deviceModel: 'QELT-DTU', deviceType: '2.5' }, { dataBits: 8, stopBits: 1, parityBits: 0, deviceType: null, baud: 9600 }],
    [{ port: 'COM3', dataBits: '7', stopBits: '2', parityBits: '2', deviceModel: 'QELT-DTU', deviceType: '16' }, { dataBits: 7, stopBits: 2, parityBits: 2, deviceType: 16 }],
  ])('normalises %j', (query, expected) => {
    expect(privateProtocolCandidateFromQuery(query as never)).toMatchObject(expected);
  });

  it('is empty for other devices and for a blank port', () => {
    expect(privateProtocolQuery({ port: 'COM3', deviceModel: 'LT-22' })).toEqual({});
    expect(privateProtocolCandidateFromQuery({ port: ' ', deviceModel: 'QELT-DTU' })).toBeNull();
  });
});

describe('serial options and card texts', () => {
  it('offers 14 baud rates and the parity labels with their fallbacks', () => {
    expect(SERIAL_BAUD_RATES).toHaveLength(14);
    expect(SERIAL_BAUD_RATES).toContain(43000);
    expect(serialParityOptions((k) => k).map((o) => [o.label, o.value])).toEqual([
      ['NONE', 0],
      ['ODD', 1],
      ['EVEN', 2],
    ]);
  });

  it.each([
    [8, 0, 1, '8N1'],
    [7, 1, 2, '7O2'],
    [8, 2, 1, '8E1'],
    [undefined, 9, undefined, '8N1'],
  ])('format %s/%s/%s is %s', (data, parity, stop, text) => {
    expect(serialFormatText(data, parity, stop)).toBe(text);
  });

  it('keys a candidate by its line settings and DevEUI', () => {
    expect(candidateKey({ port: 'COM3', baud: 115200, devEui: 'AB' })).toBe('COM3-115200-8-1-0-AB');
  });
});

describe('safe serial status', () => {
  const status = {
    apiVersion: 'korvanstep-safe-serial-v1',
    mode: 'safe-bound',
    autoDetect: 'blocked',
    connection: 'idle',
    scanAllowed: false,
    serialIoAllowed: true,
    bindingDigest: 'x',
    baud: 9600,
    dataBits: 8,
    stopBits: 1,
    parity: 'none',
    flowControl: 'none',
  };

  it('trusts a known version and mode, and blocks everything else', () => {
    expect(acceptSafeSerialStatus(status).mode).toBe('safe-bound');
    expect(acceptSafeSerialStatus({ ...status, apiVersion: 'v2' })).toMatchObject({
      mode: 'invalid',
      scanAllowed: false,
      serialIoAllowed: false,
      baud: 9600,
    });
    expect(acceptSafeSerialStatus(null)).toMatchObject({ mode: 'invalid', apiVersion: 'korvanstep-safe-serial-v1', baud: null });
  });
});
