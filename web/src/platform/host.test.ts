import { beforeEach, describe, expect, it, vi } from 'vitest';

// Every wrapper must reach the native side by the name and arguments it answers to.
const invokeCommand = vi.fn(async (..._args: unknown[]): Promise<unknown> => null);
const ipcInvoke = vi.fn(async (..._args: unknown[]): Promise<unknown> => null);
vi.mock('./native', () => ({ invokeCommand, listenEvent: vi.fn() }));
vi.mock('./ipc', () => ({ ipcInvoke }));

const host = await import('./host');
const firmware = await import('./firmware');
const gateway = await import('./gateway');
const { browserAccessCommands } = await import('./browserAccess');

beforeEach(() => {
  invokeCommand.mockClear();
  ipcInvoke.mockClear();
});

describe('typed native commands', () => {
  it.each([
    ['getHostPlatform', () => host.getHostPlatform(), ['get_platform']],
    ['hapticImpact', () => host.hapticImpact('light'), ['plugin:haptics|impact_feedback', { style: 'light' }]],
    ['getLogDir', () => host.getLogDir(), ['get_log_dir']],
    ['getConfigDir', () => host.getConfigDir(), ['get_config_dir']],
    ['openLogDir', () => host.openLogDir(), ['open_log_dir_native']],
    ['openConfigDir', () => host.openConfigDir(), ['open_config_dir_native']],
    ['verifyEngineeringPassword', () => host.verifyEngineeringPassword('typed'), ['verify_engineering_password', { password: 'typed' }]],
    ['parseOtaPackageFile', () => firmware.parseOtaPackageFile('/fw/x.otapack', null), ['parse_ota_v1_file', { path: '/fw/x.otapack', protocolCfgVersion: null }]],
    ['parseOtaPackageBytes', () => firmware.parseOtaPackageBytes([1, 2], 'x.ota'), ['parse_ota_v1_bytes', { bytes: [1, 2], fileName: 'x.ota' }]],
    ['readOtaPackageBytes', () => firmware.readOtaPackageBytes('content://x'), ['read_ota_package_bytes', { path: 'content://x' }]],
    ['calculateGatewayLoad', () => gateway.calculateGatewayLoad({ sf: 7 }), ['calculate_gateway_load', { config: { sf: 7 } }]],
  ] as const)('%s', async (_name, call, sent) => {
    await call();
    expect(invokeCommand.mock.calls).toEqual([sent]);
  });

  it.each([
    ['windowStart', () => host.windowStart(), ['window_start']],
    [
      'writeLogRecord',
      () => host.writeLogRecord({ level: 3, message: 'm', location: 'a.ts:1' }),
      ['plugin:log|log', { level: 3, message: 'm', location: 'a.ts:1' }],
    ],
  ] as const)('%s goes to the desktop bridge only', async (_name, call, sent) => {
    await call();
    expect([ipcInvoke.mock.calls, invokeCommand.mock.calls.length]).toEqual([[sent], 0]);
  });

  it('the engineering password check trusts only a literal true', async () => {
    for (const [answer, verdict] of [[true, true], ['true', false], [1, false], [null, false]] as const) {
      invokeCommand.mockResolvedValueOnce(answer);
      expect(await host.verifyEngineeringPassword('typed')).toBe(verdict);
    }
  });

  it('the gateway address and browser access commands keep their names and arguments on an injected bridge', async () => {
    const invoke = vi.fn(async (..._args: unknown[]): Promise<unknown> => null);
    const g = gateway.gatewayAddressCommands(invoke as never);
    const login = { port: '/dev/ttyUSB0', username: 'root', password: 'pw' };
    await g.loadLogin();
    await g.saveLogin(login);
    await g.clearLogin();
    await g.query(login, 'id-1');
    await g.cancel('id-1');
    const b = browserAccessCommands(invoke);
    await b.startService();
    await b.stopService();
    await b.completeRequest(7, { ok: true, value: 1 });
    await b.hostPlatform();
    expect(invoke.mock.calls).toEqual([
      ['gateway_address_credentials_load'],
      ['gateway_address_credentials_save', { credentials: login }],
      ['gateway_address_credentials_clear'],
      ['gateway_address_query', { credentials: login, requestId: 'id-1' }],
      ['gateway_address_cancel', { requestId: 'id-1' }],
      ['start_browser_service'],
      ['stop_browser_service'],
      ['complete_browser_request', { id: 7, result: { ok: true, value: 1 } }],
      ['get_platform'],
    ]);
    expect(invokeCommand).not.toHaveBeenCalled();
  });
});
