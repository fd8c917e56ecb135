import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDeviceTransport } from '../../../emulator/fakeTransport';
import { DeviceSession } from '../../protocol/session';
import { TransportConnectionState as S } from '../../protocol/transport';
import { createLinkConnection } from './linkConnection';

// The connection knows no link kind: a session on the emulator's plain
// transport stands in for the Bluetooth store that will compose it next.

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const warn = vi.fn();

function makeLink(timing: { connectMs?: number; disconnectMs?: number } = {}) {
  const transport = new FakeDeviceTransport();
  transport.state = S.DISCONNECTED;
  const delay = (ms: number | undefined) => (ms ? new Promise((r) => setTimeout(r, ms)) : Promise.resolve());
  vi.spyOn(transport, 'connect').mockImplementation(async () => {
    transport.setLinkState(S.CONNECTING);
    await delay(timing.connectMs);
    transport.setLinkState(S.CONNECTED);
  });
  vi.spyOn(transport, 'disconnect').mockImplementation(async () => {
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
