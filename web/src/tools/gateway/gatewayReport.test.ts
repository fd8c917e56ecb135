import { describe, expect, it } from 'vitest';
import {
  addressCards,
  formatKib,
  formatLoad,
  gatewayErrorText,
  isHotspotName,
  memoryView,
  randomUuidV4,
  storageCards,
  toGatewayReport,
  uptimeParts,
  usageColor,
  usageRatio,
} from './gatewayReport';

const translate = (key: string) => `<${key}>`;

describe('gateway report presentation', () => {
  it.each([
    ['desktop.gatewayAddress.errors.busy', '<desktop.gatewayAddress.errors.busy>'],
    ['desktop.gatewayAddress.errors.openPort|No such file', '<desktop.gatewayAddress.errors.openPort>: No such file'],
    ['desktop.gatewayAddress.errors.openPort|a|b', '<desktop.gatewayAddress.errors.openPort>: a|b'],
    ['command gateway_address_query missing required key credentials', '<desktop.gatewayAddress.errors.unknown>'],
    [new Error('desktop.gatewayAddress.errors.cancelled'), '<desktop.gatewayAddress.errors.cancelled>'],
    [{ code: 1 }, '<desktop.gatewayAddress.errors.unknown>'],
    ['', '<desktop.gatewayAddress.errors.unknown>'],
  ])('error %s is shown as %s', (error, shown) => {
    expect(gatewayErrorText(error, translate)).toBe(shown);
  });

  it.each([
    ['ra0', true], ['RA1', true], ['ap0', true], ['uap0', true], ['softap1', true], ['Softap', true],
    ['rax0', false], ['ap', false], ['apcli0', false], ['wlan0', false], ['wl0ap1', false],
  ])('hotspot name %s: %s', (name, hotspot) => {
    expect(isHotspotName(name)).toBe(hotspot);
  });

  it('groups addresses into wired, Wi-Fi and hotspot cards', () => {
    const cards = addressCards(
      toGatewayReport({
        interfaces: [
          { name: 'eth0', kind: 'wired', status: 'up', addresses: ['192.168.1.2', '10.0.0.2'] },
          { name: 'eth1', kind: 'wired', status: 'down', addresses: [] },
          { name: 'wlan0', kind: 'wireless', status: 'up', addresses: ['192.168.8.5'] },
          { name: 'ra0', kind: 'wireless', status: 'up', addresses: [] },
        ],
      }),
    );
    expect(cards.map((c) => [c.kind, c.icon, c.titleInterface, c.entries.map((e) => `${e.interfaceName}:${e.address}`)])).toEqual([
      ['wired', 'lan', null, ['eth0:192.168.1.2', 'eth0:10.0.0.2']],
      ['wifi', 'wifi', 'wlan0', ['wlan0:192.168.8.5']],
      ['hotspot', 'wifi_tethering', null, []],
    ]);
    expect(addressCards(null).every((c) => c.entries.length === 0)).toBe(true);
  });

  it('ratios, colours and sizes', () => {
    expect([usageRatio(5, 10), usageRatio(12, 10), usageRatio(1, 0), usageRatio(1, -1)]).toEqual([0.5, 1, 0, 0]);
    expect([usageColor(0.9), usageColor(0.899), usageColor(0.75), usageColor(0.5)]).toEqual([
      'negative', 'warning', 'warning', 'primary',
    ]);
    expect(
      [1048576, 1048575, 1024, 1023, 512, 4, 0, 3 * 1048576 + 104858].map(formatKib),
    ).toEqual(['1.0 GiB', '1024.0 MiB', '1.0 MiB', '1023 KiB', '512 KiB', '4 KiB', '0 KiB', '3.1 GiB']);
    expect(uptimeParts(93784)).toEqual({ days: 1, hours: 2, minutes: 3 });
    expect(formatLoad([0.08, 1.5, 2])).toBe('0.08 / 1.50 / 2.00');
    expect(formatLoad([1, 2])).toBeNull();
  });

  it('memory: percentage whenever the total is known, bar only with both values', () => {
    const r = toGatewayReport({ memory_total_kib: 1000, memory_used_kib: 456 });
    expect(memoryView(r)).toEqual({ percent: 46, ratio: 0.456, used: 456, total: 1000 });
    expect(memoryView(toGatewayReport({ memory_total_kib: 1000 })).percent).toBe(0);
    expect(memoryView(toGatewayReport({})).percent).toBeNull();
  });

  it.each([
    ['equal overlay hidden', [['/', 100, 40], ['/overlay', 100, 40]], ['/']],
    ['different overlay shown', [['/', 100, 40], ['/overlay', 100, 41]], ['/', '/overlay']],
    ['overlay alone shown', [['/overlay', 100, 40], ['/data', 10, 1]], ['/overlay', '/data']],
  ])('storage cards: %s', (_name, disks, mounts) => {
    const r = toGatewayReport({
      storage: (disks as [string, number, number][]).map(([mount, total_kib, used_kib]) => ({ mount, total_kib, used_kib })),
    });
    expect(storageCards(r).map((c) => (c.mount === null ? '/' : c.mount))).toEqual(mounts);
    expect(storageCards(r)[0].titleKey).toBe(
      mounts[0] === '/' ? 'desktop.gatewayAddress.systemStorage' : 'desktop.gatewayAddress.storage',
    );
  });

  // 21.5 GiB used, 70 GiB available, 252 GiB total: df's capacity is 24 %, used ÷ total only 9 %.
  const GIB = 1048576;
  const disk = { mount: '/', total_kib: 252 * GIB, used_kib: 21.5 * GIB, available_kib: 70 * GIB };
  it.each([
    ['df\'s figure when the console gives it', { ...disk, used_percent: 24 }, 24, 0.24, 70 * GIB],
    ['used ÷ total when it does not', { ...disk, used_percent: null }, 9, 21.5 / 252, 70 * GIB],
    ['used ÷ total from a console without either', { mount: '/', total_kib: 252 * GIB, used_kib: 21.5 * GIB }, 9, 21.5 / 252, null],
    ['a full disk whose reserve is in use', { ...disk, used_kib: 250 * GIB, available_kib: 0, used_percent: 100 }, 100, 1, 0],
  ])('storage percentage: %s', (_name, entry, percent, ratio, available) => {
    const [card] = storageCards(toGatewayReport({ storage: [entry] }));
    expect(card.view).toEqual({ percent, ratio, used: entry.used_kib, total: 252 * GIB, available });
  });

  it('a report from a console that predates the host name and the login check', () => {
    const r = toGatewayReport({ storage: [{ mount: '/', total_kib: 10, used_kib: 1 }] });
    expect([r.hostname, r.credentials_verified, r.storage[0].available_kib, r.storage[0].used_percent]).toEqual([
      null, false, null, null,
    ]);
    expect(toGatewayReport({ hostname: 'gw-01', credentials_verified: true })).toMatchObject({
      hostname: 'gw-01', credentials_verified: true,
    });
  });

  it('no storage entry gives one unavailable card', () => {
    expect(storageCards(toGatewayReport({}))).toEqual([{ titleKey: 'desktop.gatewayAddress.storage', mount: null, view: null }]);
  });

  it('request ids are version 4 UUIDs in the 36-character form', () => {
    expect(randomUuidV4((b) => b.fill(0xff))).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(randomUuidV4((b) => b.fill(0))).toBe('00000000-0000-4000-8000-000000000000');
    expect(randomUuidV4()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});
