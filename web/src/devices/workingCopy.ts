// A configuration page's private trees: the working copy the user edits and the
// saved copy that mirrors the device. Engine updates reach both through a
// three-way merge that keeps exactly the values the user edited; whether there
// is anything to save is decided on normalised copies, by value and independent
// of key order. Also the derived link-test states and the device presence window.
//
// Single-threaded: everything runs on the page's event loop.
import { getByPath, setByPath } from '../codec/treePath';
import { truncateToUtf8Bytes } from '../utils/bytes';
import { sensorListPath } from './sensorQuantities';
import { is_rtu_type } from './capabilities';
import { checkChangedIdentifiers } from './configChanges';
import { limitEntries, labelText, type LabelPart } from './deviceLimits';
import { resolveLabel, type CatalogConfig } from './fieldCatalog';
import { dtu_round_plan_snapshot, type DtuRoundPlan } from './dtuRound';
import { canonicalRtuConfig, prepareRtuRecordsForWrite } from './rtuRecords';

type Tree = Record<string, unknown>;

const isRecord = (v: unknown): v is Tree => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A plain-data copy through JSON: undeclared keys survive, class identity does not matter. */
export const deepCopy = <T>(value: T): T => (value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T));

/** Deep equality by value: same keys in any order, arrays element by element. */
function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== typeof b || a === null || b === null || typeof a !== 'object') return Number.isNaN(a) && Number.isNaN(b);
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((v, i) => deepEqual(v, bb[i]));
  }
  const ka = Object.keys(a as Tree).filter((k) => (a as Tree)[k] !== undefined);
  const kb = Object.keys(b as Tree).filter((k) => (b as Tree)[k] !== undefined);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && deepEqual((a as Tree)[k], (b as Tree)[k]));
}

const OMIT = Symbol('omit');

function merge(base: unknown, mine: unknown, theirs: unknown): unknown {
  if (theirs === undefined) return deepEqual(mine, base) || mine === undefined ? OMIT : mine;
  if (Array.isArray(base) && Array.isArray(mine) && Array.isArray(theirs)) {
    const out: unknown[] = [];
    const length = Math.max(base.length, mine.length, theirs.length);
    for (let i = 0; i < length; i += 1) {
      const v = merge(base[i], mine[i], theirs[i]);
      if (v !== OMIT) out.push(v);
    }
    return out;
  }
  if (isRecord(base) && isRecord(mine) && isRecord(theirs)) {
    const out: Tree = {};
    for (const key of new Set([...Object.keys(mine), ...Object.keys(theirs), ...Object.keys(base)])) {
      const v = merge(base[key], mine[key], theirs[key]);
      if (v !== OMIT) out[key] = v;
    }
    return out;
  }
  return deepEqual(mine, base) ? theirs : mine;
}

const VOLATILE_DTU_RECORDS = ['dtu_round_capabilities', 'dtu_round_status', 'dtu_round_result'] as const;

/**
 * Merges the engine's new tree into the working copy: a value the user changed
 * (mine differs from base) stays, everything else follows the device. The DTU
 * plan is taken whole, and the device's capabilities, status and result always.
 */
export function threeWayMerge(base: Tree, mine: Tree, theirs: Tree): Tree {
  const out = deepCopy(merge(base, mine, theirs)) as Tree;
  if (theirs.dtu_round !== undefined) {
    out.dtu_round = deepCopy(deepEqual(mine.dtu_round, base.dtu_round) ? theirs.dtu_round : mine.dtu_round);
  }
  for (const key of VOLATILE_DTU_RECORDS) {
    if (theirs[key] === undefined) delete out[key];
    else out[key] = deepCopy(theirs[key]);
  }
  return out;
}

/** A copy for editing gets `lorawan.cast_mode` from the multicast switch unless it holds a value (0 counts). */
function seedCastMode(tree: Tree): Tree {
  const lorawan = tree.lorawan;
  if (isRecord(lorawan) && (lorawan.cast_mode === undefined || lorawan.cast_mode === null)) {
    lorawan.cast_mode = isRecord(lorawan.multicast) && lorawan.multicast.enable === true ? 1 : 0;
  }
  return tree;
}

const RTU_UART_DEFAULT_CFG = { baud: 11, data: 1, stop: 0, parity: 0 };

const numberOr = (v: unknown, fallback: number): number => {
  const n = typeof v === 'number' ? v : v === undefined || v === null || v === '' ? Number.NaN : Number(v);
  return Number.isFinite(n) ? n : fallback;
};

/**
 * The comparable copy of a tree: what the device reports on its own (DTU
 * capabilities, status, result, the plan's revision) and the page-only
 * `cast_mode` left out, the DTU plan in its normal form, and for RTU types the
 * event records, scripts and serial settings in fixed-size canonical form over
 * the board profile, so two trees that differ only by normalisation compare equal.
 */
export function normalize_config_for_compare(deviceType: unknown, tree: unknown): Tree {
  return normalizeCopy(deviceType, deepCopy(tree));
}

/** As `normalize_config_for_compare`, on a copy of its own that it may change. */
function normalizeCopy(deviceType: unknown, fresh: unknown): Tree {
  const copy = (fresh ?? {}) as Tree;
  if (!isRecord(copy)) return {};
  for (const key of VOLATILE_DTU_RECORDS) delete copy[key];
  if (isRecord(copy.lorawan)) delete copy.lorawan.cast_mode;
  if (copy.dtu_round !== undefined) copy.dtu_round = dtu_round_plan_snapshot(copy.dtu_round as DtuRoundPlan, true);
  if (!is_rtu_type(deviceType as number)) return copy;
  Object.assign(copy, canonicalRtuConfig(deviceType, copy));
  const uart = isRecord(copy.uart) ? copy.uart : {};
  const cfg = Array.isArray(uart.cfg) ? uart.cfg : [];
  copy.uart = {
    transparent_enable: uart.transparent_enable === undefined ? true : !!uart.transparent_enable,
    wait_delay: numberOr(uart.wait_delay, 0),
    power_wait_time: numberOr(uart.power_wait_time, 0),
    cfg: [0, 1].map((i) => {
      const c = isRecord(cfg[i]) ? cfg[i] : {};
      return {
        baud: numberOr(c.baud, RTU_UART_DEFAULT_CFG.baud),
        data: numberOr(c.data, RTU_UART_DEFAULT_CFG.data),
        stop: numberOr(c.stop, RTU_UART_DEFAULT_CFG.stop),
        parity: numberOr(c.parity, RTU_UART_DEFAULT_CFG.parity),
      };
    }),
  };
  return copy;
}

type ComparisonErrorSink = (error: unknown) => void;

/**
 * Whether two trees differ after normalisation. A comparison that fails counts
 * as a change: Save then goes on and the change collection decides what to write,
 * rather than silently dropping the user's edits.
 */
export function configHasChanges(deviceType: unknown, config: unknown, saved: unknown, onError?: ComparisonErrorSink): boolean {
  try {
    // The comparable copies are made from the trees' JSON text, so equal texts
    // always compare equal: right after a read or a save, the usual case, the
    // normalisation of two large trees is skipped.
    const mine = JSON.stringify(config);
    const theirs = JSON.stringify(saved);
    if (mine === theirs) return false;
    const parse = (text: string | undefined): unknown => (text === undefined ? undefined : JSON.parse(text));
    return !deepEqual(normalizeCopy(deviceType, parse(mine)), normalizeCopy(deviceType, parse(theirs)));
  } catch (error) {
    onError?.(error);
    return true;
  }
}

const MAX_BLUETOOTH_NAME_BYTES = 16;

/**
 * The copy a save encodes from: RTU records in the form that is written (pulse,
 * timer, delta and hysteresis within their fields) and the Bluetooth name cut to
 * what the device stores, on a character boundary.
 */
export function prepareConfigForSave<T extends object>(deviceType: unknown, config: T): T {
  const copy = deepCopy(config) as Tree;
  if (is_rtu_type(deviceType as number)) prepareRtuRecordsForWrite(deviceType, copy);
  if (isRecord(copy.bluetooth) && typeof copy.bluetooth.name === 'string') {
    copy.bluetooth.name = truncateToUtf8Bytes(copy.bluetooth.name, MAX_BLUETOOTH_NAME_BYTES);
  }
  return copy as T;
}

/** A value the save would change on its own, shown to the engineer before anything is written. */
interface PageAdjustment {
  path: string;
  label: LabelPart[];
  kind: 'collect' | 'name';
  from: unknown;
  to: unknown;
}

function fieldLabel(type: number, path: string, config: Tree): LabelPart[] {
  const visit = limitEntries(type).get(path);
  const key = visit ? resolveLabel(visit.entry.label, config as CatalogConfig, type) : undefined;
  return key ? [{ key }] : [];
}

/**
 * What the device would otherwise get different from what the page shows: a
 * collect period longer than the send period (the device takes at most the
 * send period) and a Bluetooth name longer than the device keeps. Only values
 * the engineer changed count; a value the device holds is left as it is.
 */
export function pageAdjustments(deviceType: unknown, config: Tree, saved: Tree): PageAdjustment[] {
  const type = Number(deviceType ?? 0) || 0;
  const out: PageAdjustment[] = [];
  const sensor = isRecord(config.sensor) ? config.sensor : null;
  const before = isRecord(saved.sensor) ? saved.sensor : {};
  if (sensor && typeof sensor.send_period === 'number' && typeof sensor.collect_period === 'number') {
    const edited = sensor.send_period !== before.send_period || sensor.collect_period !== before.collect_period;
    if (edited && sensor.collect_period > sensor.send_period) {
      out.push({ path: 'sensor.collect_period', label: fieldLabel(type, 'sensor.collect_period', config), kind: 'collect', from: sensor.collect_period, to: sensor.send_period });
    }
  }
  const name = isRecord(config.bluetooth) ? config.bluetooth.name : undefined;
  const oldName = isRecord(saved.bluetooth) ? saved.bluetooth.name : undefined;
  if (typeof name === 'string' && name !== oldName) {
    const cut = truncateToUtf8Bytes(name, MAX_BLUETOOTH_NAME_BYTES);
    if (cut !== name) out.push({ path: 'bluetooth.name', label: fieldLabel(type, 'bluetooth.name', config), kind: 'name', from: name, to: cut });
  }
  return out;
}

/** The notice of the adjustments, in the chosen language, one line per value. */
export function adjustmentText(adjustments: readonly PageAdjustment[], t: (key: string, params?: Record<string, unknown>) => string): string {
  return adjustments
    .map((a) => t(`config.limit.adjusted_${a.kind}`, { field: a.label.length ? labelText(a.label, t) : a.path, from: String(a.from), to: String(a.to) }))
    .join('\n');
}

export interface ChangeRequest {
  path: string;
  value: unknown;
}

/** The working copy and saved copy of one configuration page. */
export class ConfigWorkingCopy {
  config: Tree = {};
  configOld: Tree = {};
  /** The last non-zero device type seen in the engine's tree. */
  rememberedType = 0;

  constructor(
    private readonly currentType: () => number | null | undefined = () => undefined,
    private readonly onComparisonError?: ComparisonErrorSink,
  ) {}

  /** The session's current type, else the remembered one, else 0. */
  get deviceType(): number {
    const t = Number(this.currentType() ?? 0);
    return t || this.rememberedType || 0;
  }

  takeSnapshot(tree: object | null | undefined): void {
    if (!tree) return;
    // Both copies are made before either is stored: a page keeps this object
    // reactive, and copying the stored one would walk it through its proxies.
    const config = seedCastMode(deepCopy(tree) as Tree);
    this.configOld = deepCopy(config);
    this.config = config;
  }

  merge_engine_update(tree: object | null | undefined): void {
    const theirs = tree as Tree | null | undefined;
    const type = Number((theirs?.info as Tree | undefined)?.dev_type ?? 0);
    if (type) this.rememberedType = type;
    if (!theirs) {
      this.config = {};
      this.configOld = {};
      return;
    }
    const oldType = (this.configOld.info as Tree | undefined)?.dev_type;
    if (Object.keys(this.configOld).length === 0 || (theirs.info as Tree | undefined)?.dev_type !== oldType) {
      this.takeSnapshot(theirs);
      return;
    }
    // The device never reports cast_mode, so the merge would drop an unedited one; seed it again.
    this.config = seedCastMode(threeWayMerge(this.configOld, this.config, theirs));
    this.configOld = deepCopy(theirs);
  }

  applyChange({ path, value }: ChangeRequest): void {
    setByPath(this.config, path, value);
    if (path === 'lorawan.multicast.enable') {
      const on = !!value;
      setByPath(this.config, 'lorawan.multicast.enable', on);
      setByPath(this.config, 'lorawan.cast_mode', on ? 1 : 0);
      if (on) setByPath(this.config, 'lorawan.class_mode', 1);
      return;
    }
    if (path === 'lorawan.channel.start' || path === 'lorawan.channel.end') {
      const start = getByPath(this.config, 'lorawan.channel.start');
      const end = getByPath(this.config, 'lorawan.channel.end');
      if (typeof start === 'number' && typeof end === 'number' && Number.isFinite(start) && Number.isFinite(end) && end < start) {
        if (path.endsWith('start')) setByPath(this.config, 'lorawan.channel.end', start);
        else setByPath(this.config, 'lorawan.channel.start', end);
      }
      return;
    }
    // One source of truth for a quantity's settings: the keyed record and its list entry move together.
    const listed = sensorListPath(this.deviceType, path);
    if (listed) setByPath(this.config, listed, value);
  }

  applyPartial(partial: object | null | undefined): void {
    if (!partial) return;
    for (const [key, value] of Object.entries(partial)) this.config[key] = value;
  }

  restore(): void {
    this.config = deepCopy(this.configOld);
  }

  markSaved(): void {
    this.configOld = deepCopy(this.config);
  }

  hasPendingChanges(): boolean {
    return configHasChanges(this.deviceType, this.config, this.configOld, this.onComparisonError);
  }

  /**
   * What a save hands to the session: a prepared copy (the working copy itself
   * is left as typed). Throws `ConfigValueError`, naming the field, for a changed
   * identifier or key the device could not take, before anything is sent.
   */
  /**
   * Puts the values a save would change on its own into the working copy, so
   * the page shows them before anything is written; returns what it changed.
   */
  applyPageAdjustments(): PageAdjustment[] {
    const adjustments = pageAdjustments(this.deviceType, this.config, this.configOld);
    for (const a of adjustments) this.applyChange({ path: a.path, value: a.to });
    return adjustments;
  }

  configForSave(): Tree {
    checkChangedIdentifiers(this.configOld, this.config);
    return prepareConfigForSave(this.deviceType, this.config);
  }
}

// ---- derived link-test states ----

type LinkState = 'idle' | 'testing' | 'success' | 'failed' | 'partial';

export function lorawanLinkState(linkTest: unknown): { state: LinkState; signal: { rssi: number; snr: number } | null } {
  const t = isRecord(linkTest) && isRecord(linkTest.lorawan) ? linkTest.lorawan : {};
  const status = t.status;
  const state: LinkState = status === 'testing' || status === 'success' || status === 'failed' ? status : 'idle';
  return { state, signal: state === 'success' ? { rssi: Number(t.rssi ?? 0), snr: Number(t.snr ?? 0) } : null };
}

export function scriptLinkState(linkTest: unknown): LinkState {
  const t = isRecord(linkTest) && isRecord(linkTest.script) ? linkTest.script : null;
  if (!t || !t.status) return 'idle';
  const items = (Array.isArray(t.items) ? t.items : []).filter(
    (it): it is Tree => isRecord(it) && (!!it.visible || !!it.send || !!it.recv),
  );
  const finished = (it: Tree) => it.status === 'success' || it.status === 'failed';
  if (t.status === 'testing' || items.some((it) => !finished(it))) return 'testing';
  if (items.length === 0) return t.status === 'success' || t.status === 'failed' ? t.status : 'idle';
  if (items.every((it) => it.status === 'success')) return 'success';
  if (items.every((it) => it.status === 'failed')) return 'failed';
  return 'partial';
}

/** Some slot from 1 up is enabled and not on the LoRa port. */
export function scriptTestPossible(config: unknown, deviceTree: unknown): boolean {
  const fromConfig = isRecord(config) && Array.isArray(config.script) ? config.script : null;
  const list = fromConfig ?? (isRecord(deviceTree) && Array.isArray(deviceTree.script) ? deviceTree.script : []);
  return list.some((s, i) => i >= 1 && isRecord(s) && !!s.is_open && Number(s.port) !== 2);
}

// ---- device presence ----

const PRESENCE_DEFAULT_HEARTBEAT_MS = 20000;

export function presenceWindowMs(heartbeatMs: unknown): number {
  const hb = typeof heartbeatMs === 'number' && heartbeatMs > 0 ? heartbeatMs : PRESENCE_DEFAULT_HEARTBEAT_MS;
  return Math.min(90000, Math.max(5000, 2 * hb + 3000));
}

interface PresenceClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const systemClock: PresenceClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/**
 * Whether the device still answers: present after each tree update while
 * connected, absent once a whole window passes without one. Held present while
 * the session is busy (a long task answers nothing in between).
 */
export class DevicePresence {
  present = false;
  lastUpdate = 0;
  private windowMs = presenceWindowMs(undefined);
  private timer: unknown = null;
  private connected = false;
  private busy = false;

  constructor(
    private readonly onChange: (present: boolean) => void = () => {},
    private readonly clock: PresenceClock = systemClock,
  ) {}

  get window(): number {
    return this.windowMs;
  }

  setHeartbeat(heartbeatMs: unknown): void {
    const next = presenceWindowMs(heartbeatMs);
    if (next === this.windowMs) return;
    this.windowMs = next;
    if (this.present) this.arm();
  }

  /** The transport connected (with a tree), or the tree changed while connected. */
  touch(): void {
    this.connected = true;
    this.lastUpdate = this.clock.now();
    this.set(true);
    this.arm();
  }

  setBusy(busy: boolean): void {
    this.busy = busy;
    if (busy) {
      this.stop();
      this.set(this.connected);
    } else if (this.connected) this.arm();
  }

  disconnected(): void {
    this.connected = false;
    this.stop();
    this.lastUpdate = 0;
    this.set(false);
  }

  private set(present: boolean): void {
    if (present === this.present) return;
    this.present = present;
    this.onChange(present);
  }

  private stop(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private arm(): void {
    this.stop();
    if (this.busy) return;
    const rest = Math.max(0, this.lastUpdate + this.windowMs - this.clock.now());
    this.timer = this.clock.setTimeout(() => this.expire(), rest);
  }

  private expire(): void {
    this.timer = null;
    if (this.connected && this.clock.now() - this.lastUpdate < this.windowMs) {
      this.arm();
      return;
    }
    this.set(false);
  }
}
