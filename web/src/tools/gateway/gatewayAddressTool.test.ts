import { describe, expect, it, vi } from 'vitest';
import { createGatewayAddressTool, type GatewayToolHost } from './gatewayAddressTool';

const REPORT = {
  interfaces: [{ name: 'eth0', kind: 'wired', status: 'up', addresses: ['192.168.1.2'] }],
  memory_total_kib: 1000,
  memory_used_kib: 500,
  uptime_seconds: 60,
  load_average: [0.1, 0.2, 0.3],
  storage: [],
  hostname: 'gw-01',
  credentials_verified: true,
};

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

// A native side whose query answers only when the test says so.
function fakeHost(options: { stored?: unknown; ports?: string[]; loadError?: string; storeError?: string } = {}) {
  const calls: [string, unknown][] = [];
  const queries: Pending[] = [];
  const stores: Pending[] = [];
  let ids = 0;
  const host: GatewayToolHost = {
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      if (command === 'gateway_address_credentials_load') {
        if (options.loadError) throw options.loadError;
        return options.stored ?? null;
      }
      if (command === 'gateway_address_query') return new Promise((resolve, reject) => queries.push({ resolve, reject }));
      if (options.storeError !== undefined && command.startsWith('gateway_address_credentials_')) {
        // A store that answers only when the test says so, and then fails.
        return new Promise((resolve, reject) => stores.push({ resolve, reject }));
      }
      return null;
    }) as GatewayToolHost['invoke'],
    listPorts: vi.fn(async () => options.ports ?? ['/dev/ttyUSB0', '/dev/ttyUSB1']),
    newRequestId: () => `id-${++ids}`,
    // vue-i18n gives back a key its catalog does not hold as it is.
    translate: (key: string) => (key.endsWith('.notInCatalog') ? key : `<${key}>`),
    notifyError: vi.fn(),
    notifySuccess: vi.fn(),
  };
  const commands = () => calls.map(([c]) => c);
  return { host, calls, queries, stores, commands };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('gateway address tool', () => {
  it('first activation loads the stored login once, then the ports; the first port is chosen', async () => {
    const f = fakeHost();
    const tool = createGatewayAddressTool(f.host);
    expect(tool.loading.value).toBe(true);
    await tool.setActive(true);
    await tool.setActive(false);
    await tool.setActive(true);
    expect(f.commands()).toEqual(['gateway_address_credentials_load']);
    expect(f.host.listPorts).toHaveBeenCalledTimes(1);
    expect({ ...tool.form }).toEqual({ port: '/dev/ttyUSB0', username: 'root', password: '' });
    expect(tool.loading.value).toBe(false);
    expect(tool.canQuery.value).toBe(true);
  });

  it('a stored login whose port is not listed keeps that port', async () => {
    const f = fakeHost({ stored: { port: 'COM9', username: 'admin', password: 'pw' } });
    const tool = createGatewayAddressTool(f.host);
    await tool.setActive(true);
    expect({ ...tool.form }).toEqual({ port: 'COM9', username: 'admin', password: 'pw' });
  });

  it('a failing load leaves a lasting message and the form usable', async () => {
    const f = fakeHost({ loadError: 'desktop.gatewayAddress.errors.credentials' });
    const tool = createGatewayAddressTool(f.host);
    await tool.setActive(true);
    expect(tool.credentialText.value).toBe('<desktop.gatewayAddress.errors.credentials>');
    expect(tool.loading.value).toBe(false);
    expect(tool.form.port).toBe('/dev/ttyUSB0');
  });

  it('a blank user name or no port keeps the query disabled', async () => {
    const tool = createGatewayAddressTool(fakeHost({ ports: [] }).host);
    await tool.setActive(true);
    expect(tool.canQuery.value).toBe(false);
    tool.form.port = 'COM3';
    tool.form.username = '   ';
    expect(tool.canQuery.value).toBe(false);
    tool.form.username = ' r ';
    expect(tool.canQuery.value).toBe(true);
  });

  it.each([
    [true, 'gateway_address_credentials_save'],
    [false, 'gateway_address_credentials_clear'],
  ])('a successful query with remember=%s calls %s with the exact form sent', async (remember, after) => {
    const f = fakeHost();
    const tool = createGatewayAddressTool(f.host);
    await tool.setActive(true);
    tool.form.password = ' p w ';
    tool.remember.value = remember;
    const done = tool.query();
    await settle();
    expect(tool.querying.value).toBe(true);
    expect(tool.requestId.value).toBe('id-1');
    f.queries[0].resolve(REPORT);
    await done;
    const sent = { port: '/dev/ttyUSB0', username: 'root', password: ' p w ' };
    expect(f.calls.slice(1)).toEqual([
      ['gateway_address_query', { credentials: sent, requestId: 'id-1' }],
      remember ? [after, { credentials: sent }] : [after, undefined],
    ]);
    expect(tool.hasResult.value).toBe(true);
    expect(tool.report.value?.interfaces[0].addresses).toEqual(['192.168.1.2']);
    expect(tool.querying.value).toBe(false);
    expect(tool.requestId.value).toBe('');
    // An edit makes the result stale.
    tool.form.password = 'x';
    expect([tool.report.value, tool.hasResult.value]).toEqual([null, false]);
  });

  it.each([
    ['false', { credentials_verified: false }],
    ['absent', { credentials_verified: undefined }],
  ])('a console that did not ask for the login (verified %s) shows the report but stores nothing', async (_name, patch) => {
    const f = fakeHost({ stored: { port: '/dev/ttyUSB0', username: 'root', password: 'right' } });
    const tool = createGatewayAddressTool(f.host);
    await tool.setActive(true);
    tool.form.password = 'wrong';
    const done = tool.query();
    await settle();
    f.queries[0].resolve({ ...REPORT, ...patch });
    await done;
    expect(tool.hasResult.value).toBe(true);
    expect(f.commands()).toEqual(['gateway_address_credentials_load', 'gateway_address_query']);
  });

  it('a failed query shows the translated error and stores nothing', async () => {
    const f = fakeHost();
    const tool = createGatewayAddressTool(f.host);
    await tool.setActive(true);
    const done = tool.query();
    await settle();
    f.queries[0].reject('desktop.gatewayAddress.errors.openPort|Permission denied');
    await done;
    expect(tool.errorText.value).toBe('<desktop.gatewayAddress.errors.openPort>: Permission denied');
    expect(f.commands()).toEqual(['gateway_address_credentials_load', 'gateway_address_query']);
  });

  it('leaving the tool during a query cancels it; a late answer is neither shown nor stored', async () => {
    const f = fakeHost();
    const tool = createGatewayAddressTool(f.host);
    await tool.setActive(true);
    const done = tool.query();
    await settle();
    await tool.setActive(false);
    expect(f.calls.at(-1)).toEqual(['gateway_address_cancel', { requestId: 'id-1' }]);
    f.queries[0].resolve(REPORT);
    await done;
    expect([tool.report.value, tool.hasResult.value, tool.querying.value]).toEqual([null, false, false]);
    expect(f.commands()).not.toContain('gateway_address_credentials_save');
  });

  it('removal of the page cancels the running query and drops its error', async () => {
    const f = fakeHost();
    const tool = createGatewayAddressTool(f.host);
    await tool.setActive(true);
    const done = tool.query();
    await settle();
    await tool.dispose();
    expect(f.calls.at(-1)).toEqual(['gateway_address_cancel', { requestId: 'id-1' }]);
    f.queries[0].reject('desktop.gatewayAddress.errors.cancelled');
    await done;
    expect(tool.errorText.value).toBe('');
  });

  it('a second click while querying is ignored; cancel without a query sends nothing', async () => {
    const f = fakeHost();
    const tool = createGatewayAddressTool(f.host);
    await tool.cancel();
    await tool.setActive(true);
    void tool.query();
    void tool.query();
    await settle();
    expect(f.commands().filter((c) => c === 'gateway_address_query')).toHaveLength(1);
  });

  it('without a usable credential store the report is shown and the page is free before the store answers', async () => {
    const f = fakeHost({ storeError: 'x' });
    const tool = createGatewayAddressTool(f.host);
    await tool.setActive(true);
    const done = tool.query();
    await settle();
    f.queries[0].resolve(REPORT);
    await settle();
    // the store has not answered yet: nothing on the page waits for it
    expect(f.stores).toHaveLength(1);
    expect([tool.querying.value, tool.hasResult.value, tool.storing.value]).toEqual([false, true, true]);
    f.stores[0].reject('desktop.gatewayAddress.errors.notInCatalog');
    await done;
    // a key this catalog does not know still reads as the store's failure, and stays
    expect(tool.credentialText.value).toBe('<desktop.gatewayAddress.errors.credentials>');
    expect([tool.storing.value, tool.hasResult.value]).toEqual([false, true]);
    expect(f.host.notifyError).not.toHaveBeenCalled();
  });

  it.each([
    ['desktop.gatewayAddress.errors.credentials', '<desktop.gatewayAddress.errors.credentials>'],
    ['desktop.gatewayAddress.errors.disabled', '<desktop.gatewayAddress.errors.disabled>'],
  ])('forget refused by the store (%s) keeps the login and says why', async (error, shown) => {
    const f = fakeHost({ stored: { port: 'COM9', username: 'admin', password: 'pw' } });
    const tool = createGatewayAddressTool(f.host);
    await tool.setActive(true);
    (f.host.invoke as ReturnType<typeof vi.fn>).mockImplementationOnce(async () => {
      throw error;
    });
    await tool.forget();
    expect(tool.credentialText.value).toBe(shown);
    expect({ ...tool.form }).toEqual({ port: 'COM9', username: 'admin', password: 'pw' });
    expect(f.host.notifySuccess).not.toHaveBeenCalled();
  });

  it('cancel frees the page at once; the native answer that follows is not shown', async () => {
    const f = fakeHost();
    const tool = createGatewayAddressTool(f.host);
    await tool.setActive(true);
    const done = tool.query();
    await settle();
    const cancelled = tool.cancel();
    expect([tool.querying.value, tool.errorText.value]).toEqual([false, '<desktop.gatewayAddress.errors.cancelled>']);
    await cancelled;
    expect(f.calls.at(-1)).toEqual(['gateway_address_cancel', { requestId: 'id-1' }]);
    f.queries[0].resolve(REPORT);
    await done;
    expect([tool.hasResult.value, tool.errorText.value]).toEqual([false, '<desktop.gatewayAddress.errors.cancelled>']);
    expect(f.commands()).not.toContain('gateway_address_credentials_save');
    // a new query runs normally after it
    const again = tool.query();
    await settle();
    f.queries[1].resolve(REPORT);
    await again;
    expect([tool.hasResult.value, tool.errorText.value]).toEqual([true, '']);
  });

  it('forget clears the stored login, the user name and the password, and unticks remember', async () => {
    const f = fakeHost({ stored: { port: 'COM9', username: 'admin', password: 'pw' } });
    const tool = createGatewayAddressTool(f.host);
    await tool.setActive(true);
    await tool.forget();
    expect({ ...tool.form }).toEqual({ port: 'COM9', username: '', password: '' });
    expect(tool.remember.value).toBe(false);
    expect(f.host.notifySuccess).toHaveBeenCalledWith('<desktop.gatewayAddress.forgotten>');
  });
});
