import { describe, expect, it } from 'vitest';
import { asTranslator, decodeWire, encodeWire, FUNCTION_NOT_SENDABLE, INVALID_BINARY_PAYLOAD, WIRE_TAG } from './wire';

const roundTrip = (v: unknown, tr?: (...a: never[]) => unknown) => decodeWire(JSON.parse(JSON.stringify(encodeWire(v))), tr);

describe('wire encoding', () => {
  it('carries bytes, buffers, errors, sets and translators through JSON', () => {
    const t = asTranslator(() => 'x');
    const view = new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4);
    const out = roundTrip(
      { view, buf: new Uint8Array([255, 0]).buffer, err: new Error('boom'), set: new Set([1, 'a']), nested: [{ fn: t }] },
      t,
    ) as Record<string, any>;
    expect(out.view).toBeInstanceOf(Uint8Array);
    expect(Array.from(out.view)).toEqual([1, 2, 3]);
    expect(out.buf).toBeInstanceOf(ArrayBuffer);
    expect(Array.from(new Uint8Array(out.buf))).toEqual([255, 0]);
    expect(out.err).toBeInstanceOf(Error);
    expect(out.err.message).toBe('boom');
    expect(out.set).toEqual(new Set([1, 'a']));
    expect(out.nested[0].fn).toBe(t);
  });

  it('drops a translator the receiver has none for and flattens dates and maps in the browser', () => {
    expect(roundTrip({ fn: asTranslator(() => 1), d: new Date(0), m: new Map([[1, 2]]), n: null, s: 'x' })).toEqual({
      fn: undefined,
      d: {},
      m: {},
      n: null,
      s: 'x',
    });
  });

  it('sends an object that names its stored shape in that shape, getters included', () => {
    class Lazy {
      constructor(private readonly ms: number) {}
      get text() {
        return `t${this.ms}`;
      }
      toJSON() {
        return { text: this.text, bytes: new Uint8Array([1]) };
      }
    }
    expect(roundTrip({ list: [new Lazy(5)] })).toEqual({ list: [{ text: 't5', bytes: new Uint8Array([1]) }] });
  });

  it('gives the same value when encoded twice', () => {
    const v = { a: new Uint16Array([0x0102]), e: new Error('m'), s: new Set([new Uint8Array([1])]), f: asTranslator(() => 0) };
    const once = encodeWire(v);
    expect(encodeWire(once)).toEqual(once);
  });

  it.each([
    ['value above 255', [256]],
    ['negative value', [-1]],
    ['fraction', [1.5]],
    ['text', ['1']],
    ['not a list', 'abc'],
  ])('refuses a byte list with a %s', (_n, bytes) => {
    for (const kind of ['bytes', 'buffer']) {
      expect(() => decodeWire({ r: { [WIRE_TAG]: kind, bytes } })).toThrow(INVALID_BINARY_PAYLOAD);
    }
  });

  // Sent as the translator tag, a callback would be called as the receiver's
  // translator; the encoder names where it sits instead.
  it.each([
    ['an options callback', [{ timeoutMs: 5, onValuesRead: () => undefined }], '[0].onValuesRead'],
    ['a function in a list', { steps: [1, () => 2] }, 'steps[1]'],
    ['a function in a set', new Set([() => 3]), '{}'],
    ['a bare function', () => 4, 'the value'],
  ])('refuses %s that is not a declared translator', (_name, value, where) => {
    expect(() => encodeWire(value)).toThrow(`${FUNCTION_NOT_SENDABLE}: ${where} is one`);
  });

  it('keeps an unknown tag as a plain object', () => {
    expect(decodeWire({ [WIRE_TAG]: 'other', x: 1 })).toEqual({ [WIRE_TAG]: 'other', x: 1 });
  });

  it('never lets a "__proto__" key change the prototype', () => {
    const parsed = JSON.parse('{"__proto__": {"polluted": true}, "a": {"__proto__": {"x": 1}}}');
    const out = decodeWire(parsed) as Record<string, any>;
    expect(Object.getPrototypeOf(out)).toBe(Object.prototype);
    expect(out.polluted).toBeUndefined();
    expect(Object.prototype.hasOwnProperty.call(out, '__proto__')).toBe(true);
    expect(Object.getPrototypeOf(out.a)).toBe(Object.prototype);
    const enc = encodeWire(parsed) as Record<string, any>;
    expect(Object.getPrototypeOf(enc)).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});
