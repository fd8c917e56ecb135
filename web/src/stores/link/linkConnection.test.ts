import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { watch } from 'vue';
import { FakeDeviceTransport } from '../../../emulator/fakeTransport';
import { DeviceSession } from '../../protocol/session';
import { TransportConnectionState as S } from '../../protocol/transport';
import { createLinkConnection, type LinkConnectionOptions } from './linkConnection';

// The connection knows no link kind: a session on the emulator's plain
// transport stands in for the serial and Bluetooth stores that compose it.

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const warn = vi.fn();

type Timing = { connectMs?: number; disconnectMs?: number; disconnectHangs?: number };

function makeLink(timing: Timing = {}, extra: Partial<LinkConnectionOptions> = {}) {
  const transport = new FakeDeviceTransport();
  transport.state = S.DISCONNECTED;
  const delay = (ms: number | undefined) => (ms ? new Promise((r) => setTimeout(r, ms)) : Promise.resolve());
  vi.spyOn(transport, 'connect').mockImplementation(async () => {
    transport.setLinkState(S.CONNECTING);
    await delay(timing.connectMs);
    transport.setLinkState(S.CONNECTED);
  });
  let hangs = timing.disconnectHangs ?? 0;
  vi.spyOn(transport, 'disconnect').mockImplementation(async () => {
    if (hangs-- > 0) return new Promise<void>(() => undefined);
    transport.setLinkState(S.DISCONNECTING);
    await delay(timing.disconnectMs);
    transport.setLinkState(S.DISCONNECTED);
  });
  const link = createLinkConnection({
    createSession: () => new DeviceSession({ transport }),
    connectTimeoutMs: 10000,
    connectTimeoutText: 'connect timeout',
    disconnectTimeoutMs: 7000,
    disconnectTimeoutText: 'disconnect timeout',
    logTag: '[Test]',
    logger: { warn },
    ...extra,
  });
  return { transport, link };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('link connection', () => {
  it('connects within its bound and reads its state from the session', async () => {
    const { link } = makeLink({ connectMs: 500 });
    const done = link.connect({ options: { device_id: 'A' }, deviceId: 'A' });
    await advance(0);
    expect([link.connecting.value, link.connected.value, link.flowState.value]).toEqual([true, false, 'connecting']);
    await advance(500);
    await done;
    expect([link.connecting.value, link.connected.value, link.flowState.value]).toEqual([false, true, 'connected']);
    expect(link.ensureSession().getState().connected).toBe(true);
  });

  it('a connect past its bound fails, stays down when it comes up late, and is closed again', async () => {
    const { transport, link } = makeLink({ connectMs: 15000 });
    const done = link.connect({ options: {} }).catch((e: Error) => e.message);
    await advance(10000);
    await expect(done).resolves.toBe('connect timeout');
    expect([link.connecting.value, link.connected.value]).toEqual([false, false]);
    await advance(5000);
    expect(transport.disconnect).toHaveBeenCalledTimes(1);
    expect(transport.state).toBe(S.DISCONNECTED);
    expect(link.connected.value).toBe(false);
  });

  it('a disconnect past its bound fails and leaves the link shown as connected', async () => {
    const { link } = makeLink({ disconnectMs: 60000 });
    await link.connect({ options: {} });
    const done = link.disconnect().catch((e: Error) => e.message);
    await advance(7000);
    await expect(done).resolves.toBe('disconnect timeout');
    expect([link.connected.value, link.connecting.value, link.flowState.value]).toEqual([true, false, 'connected']);
  });

  it('the cool-down waits out what is left of 180 ms after the connect, and no longer than asked', async () => {
    const { link } = makeLink();
    const settledAfter = (limit?: number) => {
      const state = { done: false };
      void link.coolDown(limit).then(() => (state.done = true));
      return state;
    };
    const before = settledAfter();
    await advance(0);
    expect(before.done).toBe(true);
    await link.connect({ options: {} });
    await advance(100);
    const rest = settledAfter();
    const capped = settledAfter(30);
    await advance(30);
    expect([rest.done, capped.done]).toEqual([false, true]);
    await advance(49);
    expect(rest.done).toBe(false);
    await advance(1);
    expect(rest.done).toBe(true);
  });
});

describe('giving up and quiet times', () => {
  it('an abandoned connect answers false, is never shown up, and its late link is closed', async () => {
    const { transport, link } = makeLink({ connectMs: 3000 });
    const shown: boolean[] = [];
    watch(link.connected, (up) => shown.push(up), { flush: 'sync' });
    const done = link.connect({ options: {} });
    await advance(1000);
    link.abandon();
    await advance(2000);
    await expect(done).resolves.toBe(false);
    await advance(100);
    expect([shown, transport.state, vi.mocked(transport.disconnect).mock.calls.length]).toEqual([[], S.DISCONNECTED, 1]);
    // The next connect is wanted again.
    await expect(settled(link.connect({ options: {} }))).resolves.toBe(true);
  });

  it('a connect after closing a link in use waits out the reconnect quiet time; abandoning it there opens nothing', async () => {
    const { transport, link } = makeLink({}, { reconnectCoolDownMs: 1200 });
    link.startReconnectCoolDown();
    const first = link.connect({ options: {} });
    await advance(600);
    link.abandon();
    await advance(600);
    await expect(first).resolves.toBe(false);
    expect(transport.connect).not.toHaveBeenCalled();
    link.startReconnectCoolDown();
    const second = link.connect({ options: {} });
    await advance(1199);
    expect(transport.connect).not.toHaveBeenCalled();
    await advance(1);
    await expect(second).resolves.toBe(true);
    expect(link.reconnectCoolDownLeft()).toBe(0);
  });

  it.each([
    ['the first attempt hangs: the second closes the link', 1, 'closed'],
    ['every attempt hangs: the disconnect fails after both bounds', 2, 'disconnect timeout'],
  ])('%s', async (_name, disconnectHangs, expected) => {
    const { link } = makeLink({ disconnectHangs }, { disconnectAttempts: 2, disconnectRetryPauseMs: 80 });
    await link.connect({ options: {} });
    const done = link.disconnect().then(
      () => 'closed',
      (e: Error) => e.message,
    );
    await advance(7000 + 80 + 7000);
    await expect(done).resolves.toBe(expected);
    expect(link.connected.value).toBe(expected !== 'closed');
  });
});

async function settled<T>(promise: Promise<T>): Promise<T> {
  await advance(5000);
  return promise;
}
