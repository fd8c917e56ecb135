import { describe, expect, it } from 'vitest';
import { channel_frequency_label } from '@/devices/fieldCatalog';
import { buildSections } from '../../../ui/formSections';
import { channelCount, classicExtendMeta, classicSensorMeta, classicUartMeta, hexFieldValid, multicastHex, suggestChannelRange } from './classicRules';

describe('classic LoRaWAN block rules', () => {
  it.each([
    // [start, channel count, expected start, expected end]
    [10, 16, 10, 15],
    [5, 3, 2, 2],
    [1, 2, 1, 1],
    [0, 96, 0, 7],
    [9, 12, 9, 11], // the block's end (15) lies past the last channel (11)
    [8, 8, 7, 7],
  ])('start %i with %i channels suggests %i..%i', (start, count, s, e) => {
    expect(suggestChannelRange(start, count)).toEqual({ start: s, end: e });
  });

  it('counts the reported frequency list before the region table', () => {
    expect(channelCount({ extend: { extend_freq: [470300000, 0, 470500000] }, info: { region: 2 } })).toBe(3);
    expect(channelCount({ extend: { extend_freq: [] }, info: { region: 2 } })).toBe(96);
    // An invalid entry keeps its place: channel 2 is still 470.5 MHz.
    const withHole = { extend: { extend_freq: [470300000, 0, 470500000] }, info: { region: 2 } };
    expect([0, 1, 2].map((i) => channel_frequency_label(withHole as never, i))).toEqual(['470.3', '', '470.5']);
  });

  it('checks key lengths and cleans typed multicast text', () => {
    expect(hexFieldValid('', 16)).toBe(true);
    expect(hexFieldValid('0102030405060a0', 16)).toBe(false);
    expect(hexFieldValid('0102030405060a0b', 16)).toBe(true);
    expect(multicastHex('ab:cd:ef:01', 8)).toBe('ABCDEF01');
  });
});

describe('classic extended parameters', () => {
  it.each([
    [0x12, 96],
    [0x22, 96],
    [16, 2],
    [5, 3],
  ])('region code %i uses the channel table of its band (%i channels)', (region, count) => {
    expect(channelCount({ info: { region } })).toBe(count);
  });

  const shown = (meta: Record<string, unknown>, config: Record<string, unknown>, type = 16) =>
    Object.fromEntries(
      buildSections({ meta, config: config as never, configOld: config as never, deviceType: type, t: (k) => k }).flatMap((s) =>
        s.fields.map((f) => [f.path, f.readonly]),
      ),
    );
  const dtu = (extend: Record<string, unknown>, lorawan: Record<string, unknown> = {}) => ({
    info: { dev_type: 16, region: 5 },
    lorawan: { class_mode: 0, activate: true, window: { rx1_delay: 1000 }, rx2: { sf: 12, channel: 0 }, multicast: { enable: false }, ...lorawan },
    extend,
    uart: { wait_delay: 100, power_wait_time: 500 },
  });

  it('window timings are read-only in fast mode and editable otherwise', () => {
    expect(shown(classicExtendMeta(16), dtu({ fast: true }))['lorawan.window.rx1_delay']).toBe(true);
    expect(shown(classicExtendMeta(16), dtu({ fast: false }))['lorawan.window.rx1_delay']).toBe(false);
    expect(shown(classicExtendMeta(16), dtu({}))).toHaveProperty('lorawan.rx2.sf');
  });

  it('hot load only with OTAA', () => {
    expect(shown(classicExtendMeta(16), dtu({}, { activate: false }))['extend.hot_load']).toBe(true);
    expect(shown(classicExtendMeta(16), dtu({}, { activate: true }))['extend.hot_load']).toBe(false);
  });

  it.each([
    [0, false],
    [1, true],
    [2, false],
  ])('class mode %i: multicast block shown %s', (classMode, multicast) => {
    expect(Object.keys(shown(classicExtendMeta(16), dtu({}, { class_mode: classMode }))).includes('lorawan.multicast.enable')).toBe(multicast);
  });

  it('a sensor quantity lists upper, lower, K, B, step, then its reading read-only', () => {
    const config = { info: { dev_type: 1, region: 5 }, sensor: { send_period: 60, temp: { up: 30, down: 0, vtp: 1, k: 1.2345000505447388, b: -0.5, value: 21.5 } } };
    const sections = buildSections({ meta: classicSensorMeta(), config: config as never, configOld: config as never, deviceType: 1, t: (k) => k });
    const temp = sections.flatMap((s) => [{ fields: s.fields }, ...s.subgroups]).find((g) => g.fields.some((f) => f.path === 'sensor.temp.k'))!;
    expect(temp.fields.map((f) => [f.path.split('.').pop(), f.readonly])).toEqual([
      ['up', false],
      ['down', false],
      ['k', false],
      ['b', false],
      ['vtp', false],
      ['value', true],
    ]);
  });

  it('the power wait shows only while the device sleeps, bounded 20..60000; the wait delay 0..15000', () => {
    const fields = (sleep: boolean) =>
      buildSections({ meta: classicUartMeta(), config: dtu({ sleep }) as never, configOld: dtu({ sleep }) as never, deviceType: 16, t: (k) => k }).flatMap((s) => s.fields);
    expect(fields(false).map((f) => f.path)).not.toContain('uart.power_wait_time');
    const power = fields(true).find((f) => f.path === 'uart.power_wait_time');
    const wait = fields(true).find((f) => f.path === 'uart.wait_delay');
    expect([power?.min, power?.max, wait?.min, wait?.max]).toEqual([20, 60000, 0, 15000]);
  });
});
