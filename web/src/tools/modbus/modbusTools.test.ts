import { describe, expect, it, vi } from 'vitest';
import { buildModbusTcpFrame } from './tcpFrame';
import { frameErrorKey, pushHistory } from './frameMessages';
import { createServerPage } from './serverPage';
import { createClientPage } from './clientPage';
import type { ModbusResponse, ModbusServerStatus } from '../toolsApi';
import en from '@/i18n/lang/en/desktop.json';
import zh from '@/i18n/lang/zh/desktop.json';
import cht from '@/i18n/lang/cht/desktop.json';

const tcp = (over: Partial<Record<string, string>> = {}) => ({
  transactionId: '0001',
  unitId: '01',
  functionCode: '03',
  register: '0000',
  data: '0001',
  ...over,
});

describe('buildModbusTcpFrame', () => {
  it.each([
    [tcp(), '000100000006010300000001'],
    [tcp({ transactionId: 'ab cd', unitId: 'ff', functionCode: '10', register: '0001', data: '0002 04 0001 0002' }),
      'ABCD0000000BFF10000100020400010002'],
    [tcp({ data: '00'.repeat(250) }), `0001000000FE0103${'0000'}${'00'.repeat(250)}`],
  ])('builds %j', (fields, expected) => {
    expect(buildModbusTcpFrame(fields)).toBe(expected);
  });

  it.each([
    [tcp({ data: '  ' }), 'empty'],
    [tcp({ transactionId: '001' }), 'txId'],
    [tcp({ unitId: '1' }), 'header'],
    [tcp({ functionCode: '003' }), 'header'],
    [tcp({ register: '00' }), 'register'],
    [tcp({ data: 'ZZ' }), 'hex'],
    [tcp({ data: '001' }), 'hex'],
    [tcp({ transactionId: '00G1' }), 'hex'],
    [tcp({ data: '00'.repeat(251) }), 'length'],
  ])('refuses %j with %s (the first failing check decides)', (fields, kind) => {
    expect(() => buildModbusTcpFrame(fields)).toThrow(kind);
    expect(frameErrorKey(kind)).toMatch(/^(desktop|fields)\./);
  });

  it('keeps twenty history entries, newest first', () => {
    let h: string[] = [];
    for (let i = 0; i < 21; i++) h = pushHistory(h, `F${i}`);
    expect(h).toHaveLength(20);
    expect(h[0]).toBe('F20');
    expect(h[19]).toBe('F1');
  });
});

function fakeServerDeps() {
  const calls: string[] = [];
  let updateHandler: () => void = () => {};
  const api = {
    startModbusServer: vi.fn(async () => null),
    stopModbusServer: vi.fn(async () => null),
    setModbusServerData: vi.fn(async (..._args: unknown[]): Promise<null> => null),
    getModbusServerData: vi.fn(async () => [
      { reg_type: 'HoldingRegister' as const, address: 9, value: 1 },
      { reg_type: 'Coil' as const, address: 1, value: 1 },
      { reg_type: 'HoldingRegister' as const, address: 2, value: 7 },
    ]),
    onModbusServerUpdate: vi.fn(async (cb: () => void) => {
      updateHandler = cb;
      return () => calls.push('unlisten');
    }),
    startModbusRtuServer: vi.fn(async () => null),
    stopModbusRtuServer: vi.fn(async () => null),
    setModbusRtuServerData: vi.fn(async () => null),
    getModbusRtuServerData: vi.fn(async () => []),
    onModbusRtuServerUpdate: vi.fn(async () => () => calls.push('unlisten')),
    getModbusServerStatus: vi.fn(async (): Promise<ModbusServerStatus> => ({ running: false, port: 0 })),
    getModbusRtuServerStatus: vi.fn(async (): Promise<ModbusServerStatus> => ({ running: false })),
  };
  const notify = { success: vi.fn(), warning: vi.fn(), error: vi.fn() };
  return {
    deps: { api, notify, t: (k: string) => k, getSerialPorts: vi.fn(async () => ['/dev/ttyA', '/dev/ttyB']) },
    api,
    notify,
    calls,
    fireUpdate: () => updateHandler(),
  };
}

describe('server page', () => {
  it('lists the chosen tab sorted by address and re-reads on every update event', async () => {
    const f = fakeServerDeps();
    const page = createServerPage('tcp', f.deps);
    await page.mount();
    expect(page.rows.value.map((r) => r.address)).toEqual([2, 9]);
    f.fireUpdate();
    expect(f.api.getModbusServerData).toHaveBeenCalledTimes(2);
    page.unmount();
    expect(f.calls).toEqual(['unlisten']);
  });

  it('maps "already running" and "not running" onto its running flag', async () => {
    const f = fakeServerDeps();
    const rtu = createServerPage('rtu', f.deps);
    await rtu.mount();
    expect(rtu.rtuPort.value).toBe('/dev/ttyA');
    f.api.startModbusRtuServer.mockRejectedValueOnce('RTU Server is already running');
    await rtu.start();
    expect(rtu.running.value).toBe(true);
    expect(f.notify.error).toHaveBeenCalledWith('desktop.modbusServer.startFailed: RTU Server is already running');
    f.api.stopModbusRtuServer.mockRejectedValueOnce('RTU Server is not running');
    await rtu.stop();
    expect(rtu.running.value).toBe(false);
    f.api.startModbusRtuServer.mockRejectedValueOnce('Failed to open port /dev/ttyA: busy');
    await rtu.start();
    expect(rtu.running.value).toBe(false);
    await rtu.start();
    expect(rtu.running.value).toBe(true);
    expect(f.notify.success).toHaveBeenLastCalledWith('Server started');
    expect(f.api.startModbusRtuServer).toHaveBeenLastCalledWith('/dev/ttyA', 9600, 1);
  });

  it('checks a preset before sending it and steps the address after a success', async () => {
    const f = fakeServerDeps();
    const page = createServerPage('tcp', f.deps);
    page.tab.value = 'Coil';
    page.form.value = { address: 10, value: 2 };
    await page.apply();
    expect(f.notify.warning).toHaveBeenCalledWith('desktop.modbusCommon.serverValueError');
    expect(f.api.setModbusServerData).not.toHaveBeenCalled();
    page.form.value = { address: 65535, value: 1 };
    await page.apply();
    expect(page.form.value.address).toBe(65535);
    page.form.value = { address: 10, value: 1 };
    await page.apply();
    expect(f.api.setModbusServerData).toHaveBeenLastCalledWith('Coil', 10, 1);
    expect(page.form.value.address).toBe(11);
    expect(await page.write({ reg_type: 'HoldingRegister', address: 1, value: 1.5 })).toBe(false);
  });
});

describe('server page state', () => {
  it.each([
    ['tcp', { running: true, port: 1502 }, { running: true, tcpPort: 1502 }],
    ['tcp', { running: false, port: 0 }, { running: false, tcpPort: 502 }],
    ['rtu', { running: true, port: '/dev/ttyB', baud: 19200, unitId: 7 }, { running: true, rtuPort: '/dev/ttyB', baud: 19200, unitId: 7 }],
    ['rtu', { running: false }, { running: false, rtuPort: '/dev/ttyA', baud: 9600, unitId: 1 }],
  ] as const)('a %s page made while the native server reports %j shows it', async (kind, status, shown) => {
    const f = fakeServerDeps();
    f.api.getModbusServerStatus.mockResolvedValue(status as ModbusServerStatus);
    f.api.getModbusRtuServerStatus.mockResolvedValue(status as ModbusServerStatus);
    const page = createServerPage(kind, f.deps);
    await page.mount();
    const seen = {
      running: page.running.value,
      ...(kind === 'tcp' ? { tcpPort: page.tcpPort.value } : { rtuPort: page.rtuPort.value, baud: page.baud.value, unitId: page.unitId.value }),
    };
    expect(seen).toEqual(shown);
  });

  it('the table shows an applied value at once, and a refused row edit falls back to the stored value', async () => {
    const f = fakeServerDeps();
    const store = new Map<number, number>([[2, 7]]);
    const snapshot = async () => [...store].map(([address, value]) => ({ reg_type: 'HoldingRegister' as const, address, value }));
    f.api.getModbusServerData.mockImplementation(snapshot);
    f.api.setModbusServerData.mockImplementation(async (...args: unknown[]) => {
      store.set(args[1] as number, args[2] as number);
      return null;
    });
    const page = createServerPage('tcp', f.deps);
    await page.mount();
    page.form.value = { address: 10, value: 1234 };
    await page.apply();
    expect(page.rows.value).toEqual([
      { reg_type: 'HoldingRegister', address: 2, value: 7 },
      { reg_type: 'HoldingRegister', address: 10, value: 1234 },
    ]);
    f.api.setModbusServerData.mockRejectedValueOnce('store refused');
    page.registers.value = [{ reg_type: 'HoldingRegister', address: 2, value: 99 }];
    expect(await page.writeRow({ reg_type: 'HoldingRegister', address: 2, value: 99 })).toBe(false);
    expect(page.rows.value.find((r) => r.address === 2)?.value).toBe(7);
  });

  it('the port list is read again on demand; a port that went away is no longer chosen', async () => {
    const f = fakeServerDeps();
    const page = createServerPage('rtu', f.deps);
    await page.mount();
    expect([page.ports.value, page.rtuPort.value]).toEqual([['/dev/ttyA', '/dev/ttyB'], '/dev/ttyA']);
    f.deps.getSerialPorts.mockResolvedValueOnce(['/dev/ttyB', '/dev/ttyC']);
    await page.loadPorts();
    expect([page.ports.value, page.rtuPort.value]).toEqual([['/dev/ttyB', '/dev/ttyC'], '/dev/ttyB']);
  });
});

describe('client page', () => {
  const deps = (reply: () => Promise<ModbusResponse>) => {
    const notify = { warning: vi.fn(), error: vi.fn() };
    const api = { modbusClientRequest: vi.fn(reply), modbusRtuClientRequest: vi.fn(reply) };
    return { notify, api, deps: { api, notify, t: (k: string) => k, getSerialPorts: async () => [], now: () => 't' } };
  };

  it('logs what it sent and what came back', async () => {
    const d = deps(async () => ({ success: true, data: [1, 2, 3], error: null }));
    const page = createClientPage('tcp', d.deps);
    page.form.value.quantity = 3;
    await page.send();
    expect(d.api.modbusClientRequest).toHaveBeenCalledWith({
      host: '127.0.0.1', port: 502, unit_id: 1, function_code: 3, address: 0, quantity: 3,
    });
    expect(page.logs.value).toEqual([
      { time: 't', type: 'res', msg: 'Data: [1, 2, 3]' },
      { time: 't', type: 'req', msg: 'FC3 Addr:0 Qty:3' },
    ]);
  });

  it.each([
    [async () => ({ success: true, data: null, error: null }), 'res', 'OK', null],
    [async () => ({ success: false, data: null, error: 'Modbus Exception: IllegalDataAddress' }), 'err',
      'Modbus Exception: IllegalDataAddress', 'Modbus Exception: IllegalDataAddress'],
    [async () => ({ success: false, data: null, error: null }), 'err', 'Unknown error', 'Request failed'],
    [() => Promise.reject('Failed to open port COM3: busy'), 'err', 'Failed to open port COM3: busy', 'Connection error'],
    [() => Promise.reject(new Error('Browser service stopped')), 'err', 'Browser service stopped', 'Browser service stopped'],
  ] as const)('outcome %#', async (reply, type, msg, toast) => {
    const d = deps(reply as () => Promise<ModbusResponse>);
    const page = createClientPage('rtu', d.deps);
    page.form.value = { ...page.form.value, port: 'COM3', function_code: 6, quantity: 99, values_str: '7' };
    await page.send();
    expect(d.api.modbusRtuClientRequest).toHaveBeenCalledWith(
      expect.objectContaining({ port: 'COM3', baud: 9600, quantity: 1, values: [7] }),
    );
    expect(page.logs.value[1].msg).toBe('FC6 Addr:0 Qty:99');
    expect(page.logs.value[0]).toEqual({ time: 't', type, msg });
    if (toast) expect(d.notify.error).toHaveBeenCalledWith(toast);
    else expect(d.notify.error).not.toHaveBeenCalled();
  });

  it('stops at form errors before logging and keeps fifty entries', async () => {
    const d = deps(async () => ({ success: true, data: null, error: null }));
    const page = createClientPage('tcp', d.deps);
    page.form.value.quantity = 2000;  // typed for code 1, then code 3 chosen
    await page.send();
    expect(d.notify.warning).toHaveBeenCalledWith('desktop.modbusCommon.quantityError');
    page.form.value = { ...page.form.value, host: '  ' };
    await page.send();
    expect(d.notify.warning).toHaveBeenLastCalledWith('desktop.modbusCommon.hostError');
    expect(page.logs.value).toEqual([]);
    for (let i = 0; i < 51; i++) page.log('req', `m${i}`);
    expect(page.logs.value).toHaveLength(50);
    expect(page.logs.value[49].msg).toBe('m1');
  });
});

// The Modbus pages' texts (the request refusals among them) are real texts
// in every language: none empty, none its own key, none left in English.
describe('Modbus catalog texts', () => {
  type Tree = { [k: string]: string | Tree };
  const flatten = (tree: Tree, prefix: string): [string, string][] =>
    Object.entries(tree).flatMap(([k, v]) => (typeof v === 'string' ? [[`${prefix}.${k}`, v]] : flatten(v, `${prefix}.${k}`)));
  const modbusTexts = (catalog: Tree) =>
    Object.entries(catalog)
      .filter(([ns]) => ns.startsWith('modbus'))
      .flatMap(([ns, tree]) => flatten(tree as Tree, `desktop.${ns}`));

  it.each([['en', en], ['zh', zh], ['cht', cht]] as const)('%s keeps no placeholder text', (lang, catalog) => {
    const texts = modbusTexts(catalog as unknown as Tree);
    expect(texts.length).toBeGreaterThan(0);
    const english = new Map(modbusTexts(en as unknown as Tree));
    const placeholders = texts.filter(
      ([key, text]) =>
        text.trim() === '' || text === key || (lang !== 'en' && (!/\p{Script=Han}/u.test(text) || text === english.get(key))),
    );
    expect(placeholders).toEqual([]);
  });
});
