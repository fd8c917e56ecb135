// The checks that stand between a browser's request and the desktop's files
// and device configuration.
export const INVALID_FILE_PATH = 'Invalid file path';
export const SELECT_FILE_FIRST = 'Select the file in the file dialog first';
export const INVALID_CONFIG_KEY = 'Invalid configuration key';
export const CONFIG_CHANGED = 'Configuration changed on desktop. Read again before saving.';

/**
 * Canonical form for comparing paths: "." parts and repeated separators go,
 * separators become "/". A ".." part is refused outright rather than resolved,
 * so no spelling can climb out of an allowed folder.
 */
function canonicalPath(path: unknown): string {
  if (typeof path !== 'string' || path.length === 0) throw new Error(INVALID_FILE_PATH);
  const parts = path.split(/[\\/]/);
  if (parts.includes('..')) throw new Error(INVALID_FILE_PATH);
  const lead = /^[\\/]{2}/.test(path) ? '//' : /^[\\/]/.test(path) ? '/' : '';
  const kept = parts.filter((p) => p !== '' && p !== '.');
  return lead + kept.join('/');
}

export function checkFilePath(
  path: unknown,
  forWriting: boolean,
  chosenPaths: ReadonlySet<string>,
  resourcesDir: string,
): string {
  const wanted = canonicalPath(path);
  for (const chosen of chosenPaths) {
    try {
      if (canonicalPath(chosen) === wanted) return path as string;
    } catch {
      /* a chosen path that cannot be compared allows nothing */
    }
  }
  if (!forWriting) {
    const root = canonicalPath(resourcesDir);
    if (wanted === root || wanted.startsWith(root.endsWith('/') ? root : root + '/')) return path as string;
  }
  throw new Error(SELECT_FILE_FIRST);
}

type Obj = Record<string | number, unknown>;
const FORBIDDEN_KEYS = new Set(['__proto__', 'constructor', 'prototype']);
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

function setOwn(target: object, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

/**
 * Writes what the browser changed on top of what the desktop holds now, and
 * refuses a value both sides changed. The DTU round plan counts as one value.
 */
export function mergeBrowserWrite(edited: unknown, baseline: unknown, current: unknown): unknown {
  if (same(edited, baseline)) return current;
  const objects = [edited, baseline, current].every((v) => v !== null && typeof v === 'object');
  const arrays = [edited, baseline, current].map(Array.isArray);
  if (objects && (arrays.every(Boolean) || arrays.every((a) => !a))) {
    const e = edited as Obj;
    const b = baseline as Obj;
    const c = current as Obj;
    const result = (Array.isArray(c) ? [...c] : {}) as Obj;
    if (!Array.isArray(c)) for (const k of Object.keys(c)) setOwn(result, k, c[k]);
    const keys = new Set([...Object.keys(e), ...Object.keys(b)]);
    for (const key of keys) {
      if (FORBIDDEN_KEYS.has(key)) throw new Error(INVALID_CONFIG_KEY);
      if (key === 'dtu_round' && !same(e[key], b[key]) && !same(c[key], b[key])) throw new Error(CONFIG_CHANGED);
      setOwn(result, key, mergeBrowserWrite(e[key], b[key], c[key]));
    }
    if (Array.isArray(result)) {
      const [el, bl, cl] = [e, b, c].map((v) => (v as unknown as unknown[]).length);
      if (el !== bl) {
        if (cl !== bl) throw new Error(CONFIG_CHANGED);
        result.length = el;
      }
    }
    return result;
  }
  if (!same(current, baseline)) throw new Error(CONFIG_CHANGED);
  return edited;
}
