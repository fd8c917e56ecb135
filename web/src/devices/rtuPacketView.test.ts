import { describe, expect, it } from 'vitest';
import { buildRtuPacketView, rtuEventFlagText } from './rtuPacketView';
import { hexToBytes } from '../codec/encodings';

const HAQ = [...hexToBytes('13 00 00 0F A0 00 13 88 00 01 00 00 00 01 00 00 04 B0')];
const HEK = [...hexToBytes('14 00 09 0F A0 00 4E 20 00 13 88 00 00 00 03 01 00 00 00 00 00 00 02 01 00 00 00 00 00 00 04 B0')];

const lines = (view: ReturnType<typeof buildRtuPacketView>) => view?.segments.map((s) => `${s.key}|${s.label}|${s.size}|${s.hex}|${s.value}`);

describe('RTU packet preview', () => {
  it('reads the 12 V heartbeat byte by byte', () => {
    const view = buildRtuPacketView(19, HAQ);
    expect(view?.total).toBe(18);
    expect(lines(view)).toEqual([
      'devType|Device Type|1|13|RTU HAQ',
      'packetType|Packet Type|1|00|Heartbeat',
      'ai1Event|AI1 Event|1|00|None',
      'current1|AI1 Current|2|0F A0|4.000 mA',
      'av1Event|AV1 Event|1|00|None',
      'voltage1|AV1 Voltage|2|13 88|5.000 V',
      'di1Event|DI1 Event|1|00|None',
      'di1|DI1|1|01|Closed',
      'di2Event|DI2 Event|1|00|None',
      'di2|DI2|1|00|Open',
      'relay1Event|Output 1 Event|1|00|None',
      'relay1|Output 1|1|01|Output On',
      'relay2Event|Output 2 Event|1|00|None',
      'relay2|Output 2|1|00|No Output',
      'innerVoltage|Supply Voltage|2|04 B0|12.00 V',
    ]);
  });

  it('names the bits of the full board event flags and the relay states', () => {
    const byKey = Object.fromEntries((buildRtuPacketView(20, HEK)?.segments ?? []).map((s) => [s.key, s.value]));
    expect(byKey).toMatchObject({
      ai1Event: 'Above Upper Limit + Recovered',
      current2: '20.000 mA',
      di1Event: 'Rising Edge + Falling Edge',
      di1: 'Closed',
      relay1Event: 'Open',
      relay1: 'Closed',
      relay4: 'Open',
    });
    expect(buildRtuPacketView(20, HEK)?.total).toBe(32);
  });

  it.each([
    ['a 31-byte packet of the full board', 20, HEK.slice(0, 31)],
    ['a non-RTU payload on an RTU page', 20, [10, 1, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]],
    ['nothing', 19, null],
    ['one byte', 19, [19]],
  ])('shows nothing for %s', (_name, type, buffer) => {
    expect(buildRtuPacketView(type, buffer)).toBeUndefined();
  });

  it('uses the packet type of the packet, named or as its code', () => {
    const typed = (pt: number) => buildRtuPacketView(19, [0x13, pt, ...HAQ.slice(2)])?.segments[1].value;
    expect([0, 1, 2, 3].map(typed)).toEqual(['Heartbeat', 'Event', 'Unknown 0x02', 'Heartbeat + Event']);
    expect(buildRtuPacketView(20, [...HAQ, 0, 0])?.segments[0].value).toBe('RTU HAQ');
  });

  it.each([
    ['analog', 0x0f, 'Above Upper Limit + Below Lower Limit + Delta Threshold Exceeded + Recovered'],
    ['analog', 0x100, 'None'],
    ['input', 0xf1, 'Rising Edge'],
    ['relay', 3, 'Closed + Open'],
    ['power12v', 2, 'No Output'],
  ] as const)('%s flags %i read "%s"', (kind, flags, text) => {
    expect(rtuEventFlagText(kind, flags)).toBe(text);
  });

  it('passes output numbers to the translated 12 V labels', () => {
    const view = buildRtuPacketView(19, HAQ, (key, _fb, params) => (params ? `${key}#${String(params.id)}` : key === 'desktop.rtu.packet.none' ? '无' : ''));
    expect(view?.segments.find((s) => s.key === 'relay2')?.label).toBe('rtu_config.output12v.channel#2');
    expect(view?.segments.find((s) => s.key === 'relay2Event')?.label).toBe('rtu_config.output12v.event#2');
    expect(view?.segments.find((s) => s.key === 'ai1Event')?.value).toBe('无');
  });
});
