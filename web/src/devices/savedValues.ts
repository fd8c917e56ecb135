// What the device holds after a save: the model it was last read into, with the
// values of exactly the writes the device acknowledged, taken from the copy that
// was written. A value the save did not send keeps what the model held, so a
// later comparison neither repeats a write nor undoes a change made at the device.
import { getByPath, setByPath } from '../codec/treePath';
import { collectChanges, type ConfigChange } from './configChanges';
import { sensorListPath } from './sensorQuantities';

type Tree = Record<string, unknown>;

const isRecord = (v: unknown): v is Tree => typeof v === 'object' && v !== null && !Array.isArray(v);

// The plan comes back from its own commit exchange; the rest is reported by the
// device, never written.
const NOT_WRITTEN = new Set(['dtu_round', 'dtu_round_capabilities', 'dtu_round_status', 'dtu_round_result', 'link_test']);

const copy = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

function sameValue(a: unknown, b: unknown): boolean {
  return a === b || (typeof a === 'object' && typeof b === 'object' && JSON.stringify(a) === JSON.stringify(b));
}

/** Paths of the values (records opened, lists of records opened, other lists whole) under `value`. */
function leafPaths(value: unknown, path: string, out: string[]): void {
  if (isRecord(value)) {
    for (const [key, member] of Object.entries(value)) {
      if (!path && NOT_WRITTEN.has(key)) continue;
      leafPaths(member, path ? `${path}.${key}` : key, out);
    }
    return;
  }
  if (Array.isArray(value) && path && value.some(isRecord)) {
    value.forEach((member, i) => leafPaths(member, `${path}[${i}]`, out));
    return;
  }
  if (path) out.push(path);
}

const changeKey = (change: Pick<ConfigChange, 'instr' | 'index'>): string => `${change.instr}:${change.index}`;

/**
 * Puts into `base` the value of every field of `written` that only acknowledged
 * writes carry, and answers the paths it set. A field no write carries, or one
 * that also needs a write the device did not acknowledge, keeps its value.
 */
export function applyAcknowledged(base: Tree, written: Tree, acknowledged: readonly ConfigChange[]): string[] {
  const done = new Set(acknowledged.map(changeKey));
  if (done.size === 0) return [];
  const candidates: string[] = [];
  leafPaths(written, '', candidates);
  let probe = copy(base);
  const applied: string[] = [];
  for (const path of candidates) {
    const value = getByPath(written, path);
    const before = getByPath(probe, path);
    if (value === undefined || sameValue(before, value)) continue;
    setByPath(probe, path, copy(value));
    const needs = collectChanges(base, probe);
    // A path the model lacked leaves containers behind; start the next probe clean.
    if (before === undefined) probe = copy(base);
    else setByPath(probe, path, before);
    if (needs.length > 0 && needs.every((c) => done.has(changeKey(c)))) applied.push(path);
  }
  // A slot's text travels in the same write as its bytes: the one the device took goes with them.
  for (const path of [...applied]) {
    const slot = /^(script\[\d+\])\.hex$/.exec(path);
    const text = slot ? `${slot[1]}.script` : '';
    if (slot && !applied.includes(text) && getByPath(written, text) !== undefined) applied.push(text);
  }
  const type = Number((base.info as Tree | undefined)?.dev_type ?? 0);
  for (const path of applied) {
    const value = copy(getByPath(written, path));
    setByPath(base, path, value);
    // The list entry of a quantity's setting follows, where the model has one.
    const listed = sensorListPath(type, path);
    if (listed && isRecord(getByPath(base, listed.slice(0, listed.lastIndexOf('.'))))) setByPath(base, listed, copy(value));
  }
  return applied;
}

/**
 * The values of `edited` that differ from `base`, by path: what an engineer
 * changed in a working copy over its saved copy (the collection plan whole).
 */
export function changedValues(base: Tree, edited: Tree): { path: string; value: unknown }[] {
  const paths: string[] = [];
  leafPaths(edited, '', paths);
  const out = paths
    .filter((path) => !sameValue(getByPath(base, path), getByPath(edited, path)))
    .map((path) => ({ path, value: copy(getByPath(edited, path)) }));
  if (edited.dtu_round !== undefined && !sameValue(base.dtu_round, edited.dtu_round)) out.push({ path: 'dtu_round', value: copy(edited.dtu_round) });
  return out;
}
