// Helpers for arrays whose length comes from outside (a device, a peer, a
// backlog). Spreading such an array into one call (`push(...items)`,
// `Math.max(...values)`, `String.fromCharCode(...bytes)`) passes every element
// as an argument on the stack, and past some ten thousand elements the engine
// throws "Maximum call stack size exceeded"; these loop instead.

/** Appends every item of `items` to `target`, in order; answers `target`. */
export function appendAll<T>(target: T[], items: Iterable<T> | ArrayLike<T>): T[] {
  if (Symbol.iterator in Object(items)) {
    for (const item of items as Iterable<T>) target.push(item);
  } else {
    const list = items as ArrayLike<T>;
    for (let i = 0; i < list.length; i++) target.push(list[i]);
  }
  return target;
}

/** The largest of `values`, or `empty` when there are none. */
export function maxOf(values: ArrayLike<number>, empty = -Infinity): number {
  if (values.length === 0) return empty;
  let out = values[0];
  for (let i = 1; i < values.length; i++) if (values[i] > out) out = values[i];
  return out;
}

/** The smallest of `values`, or `empty` when there are none. */
export function minOf(values: ArrayLike<number>, empty = Infinity): number {
  if (values.length === 0) return empty;
  let out = values[0];
  for (let i = 1; i < values.length; i++) if (values[i] < out) out = values[i];
  return out;
}

const CHAR_CHUNK = 4096;

/** One character per byte (Latin-1), however many bytes there are. */
export function bytesToCharCodes(bytes: ArrayLike<number>): string {
  let out = '';
  for (let start = 0; start < bytes.length; start += CHAR_CHUNK) {
    const end = Math.min(bytes.length, start + CHAR_CHUNK);
    const codes = new Array<number>(end - start);
    for (let i = start; i < end; i++) codes[i - start] = bytes[i] & 0xff;
    out += String.fromCharCode.apply(null, codes);
  }
  return out;
}
