// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { asTranslator } from './wire';
type Client = typeof import('./client');
let client: Client;
let sent: { method: string; args: any; auth: string }[];
let answer: (method: string, args: any) => Promise<Response> | Response;

beforeAll(async () => {
  window.location.hash = '#sess-token';
  client = await import('./client');
});

function reply(body: unknown, status = 200): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

function installFetch() {
  sent = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_url: string, init: RequestInit) => {
      const body = JSON.parse(String(init.body));
      sent.push({ method: body.method, args: body.args, auth: (init.headers as Record<string, string>).Authorization });
      return answer(body.method, body.args);
    }),
  );
}

afterEach(() => {
  vi.unstubAllGlobals();
  client.resetClientForTests();
});

describe('callDesktop', () => {
  it.each([
    ['desktop refusal', () => reply({ ok: false, error: 'Unsupported browser command' }), 'Unsupported browser command'],
    ['busy service', () => reply('Another browser operation is in progress', 409), '409: Another browser operation is in progress'],
    ['time-out', () => reply('', 504), '504: '],
  ])('turns a %s into an error', async (_n, make, message) => {
    installFetch();
    answer = make;
    await expect(client.callDesktop('native', { command: 'x' })).rejects.toThrow(message);
  });

  it('sends the bearer token and encoded args, and decodes the value', async () => {
    installFetch();
    answer = () => reply({ ok: true, value: { b: { __belvarin_wire: 'bytes', bytes: [1, 2] }, f: { __belvarin_wire: 'translator' } } });
    const out = (await client.callDesktop('native', { data: new Uint8Array([5]), t: asTranslator(() => 0) })) as any;
    expect(sent[0]).toEqual({ method: 'native', auth: 'Bearer sess-token', args: { data: { __belvarin_wire: 'bytes', bytes: [5] }, t: { __belvarin_wire: 'translator' } } });
    expect(out.b).toEqual(new Uint8Array([1, 2]));
    expect(out.f).toBeUndefined();
    expect(client.tokenFragment()).toBe('#sess-token');
  });
});

describe('queueDesktopCall', () => {
  it('sends queued calls one at a time, goes on after a failure, and lets cancellations pass', async () => {
    installFetch();
    const pending: (() => void)[] = [];
    answer = (method, args) =>
      new Promise((resolve) => {
        const done = () => resolve(args.action === 'fail' ? reply({ ok: false, error: 'nope' }) : reply({ ok: true, value: args.action }));
        if (args.action === 'startScan') pending.push(done);
        else done();
      });
    const first = client.queueDesktopCall('store', { action: 'startScan' });
    const patch = { port: 'A' };
    const second = client.queueDesktopCall('store', { action: 'fail', patch });
    const third = client.queueDesktopCall('store', { action: 'readAll' });
    patch.port = 'changed later';
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    const cancel = client.queueDesktopCall('store', { action: 'stopScan' });
    await expect(cancel).resolves.toBe('stopScan');
    expect(sent.map((s) => s.args.action)).toEqual(['startScan', 'stopScan']);
    pending[0]();
    await expect(first).resolves.toBe('startScan');
    await expect(second).rejects.toThrow('nope');
    await expect(third).resolves.toBe('readAll');
    expect(sent.map((s) => s.args.action)).toEqual(['startScan', 'stopScan', 'fail', 'readAll']);
    expect(sent[2].args.patch.port).toBe('A');
  });
});

describe('applyDesktopState', () => {
  it('delivers each new event once, in order, and never moves the cursor back', async () => {
    const seen: unknown[] = [];
    const off = await client.listenMirroredEvent('transport_data', (e) => seen.push([e.id, e.event, e.payload]));
    client.applyDesktopState({ events: [{ id: 1, name: 'transport_data', payload: 'a' }, { id: 2, name: 'transport_status', payload: 'b' }], eventCursor: 2 });
    client.applyDesktopState({ events: [{ id: 2, name: 'transport_data', payload: 'dup' }, { id: 3, name: 'transport_data', payload: 'c' }], eventCursor: 3 });
    client.applyDesktopState({ events: [], eventCursor: 1 });
    expect(seen).toEqual([[1, 'transport_data', 'a'], [3, 'transport_data', 'c']]);
    expect(client.getEventCursor()).toBe(3);
    expect(client.desktopConnected.value).toBe(true);
    off();
    client.applyDesktopState({ events: [{ id: 4, name: 'transport_data', payload: 'd' }], eventCursor: 4 });
    expect(seen).toHaveLength(2);
  });
});
