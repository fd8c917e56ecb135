import { describe, expect, it } from 'vitest';
import { getByPath, setByPath } from './helpers';

describe('getByPath', () => {
  it.each([
    ['member of a null parent', { a: null }, 'a.b', undefined],
    ['list element', { list: [5, 6] }, 'list[1]', 6],
    ['index into a text', { list: 'ab' }, 'list[1]', undefined],
    ['nested list record', { uart: { cfg: [{ baud: 9600 }] } }, 'uart.cfg[0].baud', 9600],
    ['empty path', { a: 1 }, '', undefined],
    ['missing record', undefined, 'a', undefined],
    ['__proto__ segment', {}, '__proto__', undefined],
    ['constructor segment', {}, 'constructor', undefined],
    ['prototype through a list segment', { prototype: [1] }, 'prototype[0]', undefined],
  ])('%s', (_name, record, path, expected) => {
    expect(getByPath(record, path)).toEqual(expected);
  });
});

describe('setByPath', () => {
  it.each([
    ['creates records and lists on the way', {}, 'uart.cfg[0].baud', 9600, { uart: { cfg: [{ baud: 9600 }] } }],
    ['replaces a number standing in the way', { a: 5 }, 'a.b', 1, { a: { b: 1 } }],
    ['leaves empty slots before a far index', {}, 'x[2]', 'v', { x: [undefined, undefined, 'v'] }],
    ['stops at an empty segment after the creations before it', {}, 'a..b', 1, { a: {} }],
    ['ignores a segment made of brackets only', {}, 'a.[1]', 1, { a: {} }],
  ])('%s', (_name, record, path, value, expected) => {
    setByPath(record, path, value);
    expect(record).toEqual(expected);
  });

  it.each(['__proto__.polluted', 'constructor.prototype.polluted', 'a.__proto__.polluted', '__proto__[0]', 'x.prototype'])(
    'refuses the path %s and writes nothing',
    (path) => {
      const record: Record<string, unknown> = {};
      setByPath(record, path, 'yes');
      expect(({} as Record<string, unknown>).polluted).toBeUndefined();
      expect(Object.prototype).not.toHaveProperty('polluted');
      expect(JSON.stringify(record)).not.toContain('yes');
    },
  );
});
