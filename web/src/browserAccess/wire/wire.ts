// The value encoding shared by the browser client and the desktop bridge: JSON
// plus tagged objects for what JSON lacks (bytes, errors, sets, the translator).
export const WIRE_TAG = '__belvarin_wire';
export const INVALID_BINARY_PAYLOAD = 'Invalid binary payload';

export type Translator = (...args: never[]) => unknown;

/** What the encoder says of a function that is not a declared translator. */
export const FUNCTION_NOT_SENDABLE = 'A function cannot be sent to the other side';

// The one function that may travel is the caller's translator, and it travels as
// a tag the other side replaces with its own. Any other function (a progress or
// read callback inside an options object) would arrive there as that translator
// and be called in its place, so the encoder refuses it instead.
const translators = new WeakSet<Translator>();

/** Declares `fn` a translator: on the wire it becomes the tag the receiver fills with its own. */
export function asTranslator<T extends Translator>(fn: T): T {
  translators.add(fn);
  return fn;
}

function isTagged(value: object): value is Record<string, unknown> {
  return Object.prototype.hasOwnProperty.call(value, WIRE_TAG);
}

// Decoded and encoded objects get every key as an own data member, so a key
// named "__proto__" can never swap an object's prototype.
function setOwn(target: Record<string, unknown>, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

export function encodeWire(value: unknown): unknown {
  return encodeAt(value, '');
}

function encodeAt(value: unknown, path: string): unknown {
  if (typeof value === 'function') {
    if (translators.has(value as Translator)) return { [WIRE_TAG]: 'translator' };
    throw new Error(`${FUNCTION_NOT_SENDABLE}: ${path || 'the value'} is one`);
  }
  if (value instanceof ArrayBuffer) return { [WIRE_TAG]: 'buffer', bytes: Array.from(new Uint8Array(value)) };
  if (ArrayBuffer.isView(value)) {
    const view = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return { [WIRE_TAG]: 'bytes', bytes: Array.from(view) };
  }
  if (value instanceof Error) return { [WIRE_TAG]: 'error', message: value.message };
  if (value instanceof Set) return { [WIRE_TAG]: 'set', values: Array.from(value, (v) => encodeAt(v, `${path}{}`)) };
  if (Array.isArray(value)) return value.map((v, i) => encodeAt(v, `${path}[${i}]`));
  // An object that names its own stored shape (its toJSON, as JSON.stringify
  // uses it: the serial terminal's records) travels in that shape; dates keep
  // the flattened form the mirror has always given them.
  if (
    value !== null &&
    typeof value === 'object' &&
    !(value instanceof Date) &&
    typeof (value as { toJSON?: unknown }).toJSON === 'function'
  ) {
    return encodeAt((value as { toJSON: () => unknown }).toJSON(), path);
  }
  if (value !== null && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(value)) {
      setOwn(out, key, encodeAt((value as Record<string, unknown>)[key], path ? `${path}.${key}` : key));
    }
    return out;
  }
  return value;
}

function byteList(value: unknown): number[] {
  if (!Array.isArray(value) || !value.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
    throw new Error(INVALID_BINARY_PAYLOAD);
  }
  return value as number[];
}

export function decodeWire(value: unknown, translator?: Translator): unknown {
  if (Array.isArray(value)) return value.map((v) => decodeWire(v, translator));
  if (value === null || typeof value !== 'object') return value;
  const obj = value as Record<string, unknown>;
  if (isTagged(obj)) {
    switch (obj[WIRE_TAG]) {
      case 'translator':
        return translator;
      case 'buffer':
        return Uint8Array.from(byteList(obj.bytes)).buffer;
      case 'bytes':
        return Uint8Array.from(byteList(obj.bytes));
      case 'error':
        return new Error(String(obj.message));
      case 'set':
        return new Set(Array.isArray(obj.values) ? obj.values.map((v) => decodeWire(v, translator)) : []);
      default:
        break;
    }
  }
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(obj)) setOwn(out, key, decodeWire(obj[key], translator));
  return out;
}

/** A copy through the encoding: plain values where bytes, errors and sets survive and translators drop out. */
export function wireCopy<T>(value: T): T {
  return decodeWire(encodeWire(value)) as T;
}
