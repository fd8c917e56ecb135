// The stand-ins' hold refuses what the native transport_send refuses, with its texts.
import { describe, expect, it } from 'vitest';
import { QuietHold } from './quietHold';

describe('QuietHold', () => {
  it.each([
    [{ quietMs: 1001 }, 'quietMs must be at most 1000'],
    [{ quietMs: 2.5 }, 'invalid args `quietMs` for command `transport_send`: invalid type: floating point `2.5`, expected u32'],
    [{ quietMs: -1 }, 'invalid args `quietMs` for command `transport_send`: invalid value: integer `-1`, expected u32'],
    [{ quietMs: '5' }, 'invalid args `quietMs` for command `transport_send`: invalid type: string "5", expected u32'],
    [{ quietMs: 10, holdId: 7 }, 'invalid args `holdId` for command `transport_send`: invalid type: integer `7`, expected a string'],
    // 22 three-byte characters: 66 bytes, though only 22 characters.
    [{ quietMs: 10, holdId: '温'.repeat(22) }, 'holdId must be at most 64 bytes'],
  ])('refuses %j', async (args, text) => {
    await expect(new QuietHold().keep(args)).rejects.toBe(text);
  });

  it('takes the bounds themselves, and a dropped id is refused', async () => {
    const hold = new QuietHold();
    await expect(hold.keep({ quietMs: 1000, holdId: 'a'.repeat(64) })).resolves.toBeUndefined();
    await expect(hold.keep({})).resolves.toBeUndefined();
    // The native checker takes an optional argument given as null for one left out.
    await expect(hold.keep({ quietMs: null, holdId: null })).resolves.toBeUndefined();
    hold.drop({ holdId: 'h1' });
    await expect(hold.keep({ quietMs: 10, holdId: 'h1' })).rejects.toBe('held frame dropped');
  });
});
