// Three-way merge of an edited configuration with a new device reading: edits
// survive a re-read, the parts nobody edited follow the device.
type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);

function own(o: Obj, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(o, key);
}

function setOwn(target: Obj, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((v, i) => deepEqual(v, b[i]));
  }
  if (isObj(a) && isObj(b)) {
    const ka = Object.keys(a);
    const kb = Object.keys(b);
    return ka.length === kb.length && ka.every((k) => own(b, k) && deepEqual(a[k], b[k]));
  }
  return false;
}

function deepCopy<T>(v: T): T {
  if (Array.isArray(v)) return v.map(deepCopy) as T;
  if (isObj(v)) {
    const out: Obj = {};
    for (const k of Object.keys(v)) setOwn(out, k, deepCopy(v[k]));
    return out as T;
  }
  return v;
}

const LEAVE_OUT = Symbol('leave out');

function inner(local: unknown, base: unknown, incoming: unknown, present: boolean): unknown {
  if (!present) return deepEqual(local, base) ? LEAVE_OUT : deepCopy(local);
  if (Array.isArray(local) && Array.isArray(base) && Array.isArray(incoming)) {
    const out: unknown[] = [];
    const n = Math.max(local.length, base.length, incoming.length);
    for (let i = 0; i < n; i++) {
      const v = inner(local[i], base[i], incoming[i], i < incoming.length);
      if (v !== LEAVE_OUT) out[i] = v;
    }
    return out;
  }
  if (isObj(local) && isObj(base) && isObj(incoming)) {
    const out: Obj = {};
    const keys = new Set([...Object.keys(incoming), ...Object.keys(local), ...Object.keys(base)]);
    for (const k of keys) {
      const v = inner(local[k], base[k], incoming[k], own(incoming, k));
      if (v !== LEAVE_OUT) setOwn(out, k, v);
    }
    return out;
  }
  return deepEqual(local, base) ? deepCopy(incoming) : deepCopy(local);
}

// Always the device's view, whatever the page holds.
const DEVICE_OWNED = ['dtu_round_capabilities', 'dtu_round_status', 'dtu_round_result'];

export function mergeRemoteConfig<T = unknown>(local: unknown, base: unknown, incoming: T): { config: T; configOld: T } {
  let config = inner(local, base, incoming, true);
  if (config === LEAVE_OUT) config = undefined;
  if (isObj(config) && isObj(local) && isObj(base) && isObj(incoming)) {
    // The DTU round plan is taken from one side as a whole.
    if (own(incoming, 'dtu_round')) {
      setOwn(
        config,
        'dtu_round',
        deepCopy(deepEqual(local.dtu_round, base.dtu_round) ? incoming.dtu_round : local.dtu_round),
      );
    }
    for (const k of DEVICE_OWNED) if (own(incoming, k)) setOwn(config, k, deepCopy(incoming[k]));
  }
  return { config: config as T, configOld: deepCopy(incoming) };
}
