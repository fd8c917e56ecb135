import { describe, expect, it } from 'vitest';
import { channel_frequency_label } from '@/devices/fieldCatalog';
import { channelCount, hexFieldValid, multicastHex, suggestChannelRange } from './classicRules';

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
