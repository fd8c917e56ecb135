import { describe, expect, it } from 'vitest';
import { getByPath, setByPath } from './treePath';

const tree = () => ({
  info: { dev_type: 16, region: 5 },
  script: [
    { hex: 'aa', port: 2 },
    { hex: 'bb', port: 0 },
  ],
  lorawan: { activate: false },
});

describe('getByPath', () => {
  it.each([
    ['info.region', 5],
    ['script[1].hex', 'bb'],
    ['lorawan.activate', false],
    ['script.hex', undefined],
    ['info[0]', undefined],
    ['missing.member.deeper', undefined],
    ['script[7].hex', undefined],
    ['', undefined],
    ['info..region', undefined],
    ['script[x].hex', undefined],
    ['info.__proto__', undefined],
    ['constructor.name', undefined],
    ['info.toString', undefined],
  ])('getByPath(tree, %j) = %j', (path, expected) => {
    expect(getByPath(tree(), path)).toEqual(expected);
  });

  it('gives nothing for a missing object', () => {
    expect(getByPath(undefined, 'a')).toBeUndefined();
    expect(getByPath(null, 'a')).toBeUndefined();
  });
});

describe('setByPath', () => {
  it('writes members, list elements beyond the end, and new containers', () => {
    const t: Record<string, unknown> = tree();
    setByPath(t, 'info.region', 8);
    setByPath(t, 'script[3].hex', 'cc');
    setByPath(t, 'extend.extend_freq[1]', 868300000);
    setByPath(t, 'a.b.c', 1);
    expect(getByPath(t, 'info.region')).toBe(8);
    expect((t.script as unknown[]).length).toBe(4);
    expect(getByPath(t, 'script[3].hex')).toBe('cc');
    expect(getByPath(t, 'extend.extend_freq[1]')).toBe(868300000);
    expect(t.a).toEqual({ b: { c: 1 } });
  });

  it('replaces a non-list member by a list for an indexed segment', () => {
    const t: Record<string, unknown> = { uart: { cfg: 'broken' } };
    setByPath(t, 'uart.cfg[0].baud', 4);
    expect(t.uart).toEqual({ cfg: [{ baud: 4 }] });
  });

  it('stops at a malformed segment, keeping containers created before it', () => {
    const t: Record<string, unknown> = {};
    setByPath(t, 'a.b..c', 1);
    expect(t).toEqual({ a: { b: {} } });
    setByPath(t, 'x.[2]', 1);
    expect(t.x).toEqual({});
  });

  it('refuses prototype-reaching segments anywhere in the path', () => {
    const t: Record<string, unknown> = {};
    setByPath(t, '__proto__.polluted', 1);
    setByPath(t, 'a.constructor.prototype.polluted', 1);
    setByPath(t, 'prototype', 1);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.prototype.hasOwnProperty.call(t, 'prototype')).toBe(false);
    expect(t).toEqual({ a: {} });
  });

  it('ignores a missing object or path', () => {
    expect(() => setByPath(undefined, 'a', 1)).not.toThrow();
    const t = {};
    setByPath(t, '', 1);
    expect(t).toEqual({});
  });
});
