import { describe, expect, it } from 'vitest';
import { mergeRemoteConfig } from './runtimeStoreMerge';

describe('mergeRemoteConfig', () => {
  it.each([
    ['local equal to base follows incoming', { a: 1, b: 2 }, { a: 1, b: 2 }, { a: 5, b: 2 }, { a: 5, b: 2 }],
    ['incoming equal to base keeps local', { a: 3, b: 2 }, { a: 1, b: 2 }, { a: 1, b: 2 }, { a: 3, b: 2 }],
    ['all three differ: local wins', { a: 3 }, { a: 1 }, { a: 5 }, { a: 3 }],
    ['edit and desktop change in different members', { port: 'B', baud: 9600 }, { port: 'A', baud: 9600 }, { port: 'A', baud: 115200 }, { port: 'B', baud: 115200 }],
    ['a member dropped by the desktop and unedited goes', { a: 1, gone: 1 }, { a: 1, gone: 1 }, { a: 1 }, { a: 1 }],
    ['a member dropped by the desktop but edited stays', { a: 1, gone: 2 }, { a: 1, gone: 1 }, { a: 1 }, { a: 1, gone: 2 }],
    ['arrays merge element by element', [1, 2, 3], [1, 2, 0], [7, 2, 0, 4], [7, 2, 3, 4]],
    ['plain values', 'x', 'y', 'z', 'x'],
  ])('%s', (_n, local, base, incoming, config) => {
    const out = mergeRemoteConfig(local, base, incoming);
    expect(out.config).toEqual(config);
    expect(out.configOld).toEqual(incoming);
    if (typeof incoming === 'object') expect(out.configOld).not.toBe(incoming);
  });

  it('takes the DTU round plan from one side as a whole and the round status from the device', () => {
    const base = { dtu_round: { a: 1, b: 1 }, dtu_round_status: { s: 0 }, x: 1 };
    const deskOnly = mergeRemoteConfig(base, base, { ...base, dtu_round: { a: 2, b: 1 }, dtu_round_status: { s: 1 } });
    expect(deskOnly.config).toEqual({ dtu_round: { a: 2, b: 1 }, dtu_round_status: { s: 1 }, x: 1 });
    const local = { ...base, dtu_round: { a: 1, b: 5 }, dtu_round_status: { s: 9 } };
    const both = mergeRemoteConfig(local, base, { ...base, dtu_round: { a: 2, b: 1 }, dtu_round_status: { s: 1 } });
    expect(both.config).toEqual({ dtu_round: { a: 1, b: 5 }, dtu_round_status: { s: 1 }, x: 1 });
  });
});
