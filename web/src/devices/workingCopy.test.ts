import { afterEach, describe, expect, it, vi } from 'vitest';
import { ensure_param_arrays } from './model/ensureParamArrays';
import { defaultRtuAnalog, defaultRtuInput, defaultRtuRelay } from './model/rtuConfig';
import { DtuRoundCapabilities, ProtocolParam } from './model/protocolParam';
import { ConfigValueError } from './configChanges';
import {
  ConfigWorkingCopy,
  DevicePresence,
  configHasChanges,
  deepCopy,
  lorawanLinkState,
  normalize_config_for_compare,
  presenceWindowMs,
  scriptLinkState,
  threeWayMerge,
} from './workingCopy';

const tree = (type: number, edit: (p: ProtocolParam) => void = () => {}) => {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  ensure_param_arrays(p);
  if ([19, 20].includes(type)) {
    p.relays = [0, 1, 2, 3].map(defaultRtuRelay);
    p.analogs = [0, 1, 2, 3].map(defaultRtuAnalog);
    p.inputs = [0, 1, 2, 3].map(defaultRtuInput);
    p.heartbeat_interval = 60;
  }
  (p.sensor as Record<string, unknown>).temp = { up: 40, down: 0, vtp: 1, k: 1, b: 0, value: 20 };
  edit(p);
  return JSON.parse(JSON.stringify(p)) as ProtocolParam;
};

const copyOf = (t: ProtocolParam, type = t.info.dev_type) => {
  const w = new ConfigWorkingCopy(() => type);
  w.merge_engine_update(t);
  return w;
};

describe('three-way merge', () => {
  it('keeps an edited value and takes a new reading; the saved copy mirrors the device', () => {
    const w = copyOf(tree(1));
    w.applyChange({ path: 'lorawan.sf', value: 9 });
    const update = tree(1, (p) => ((p.sensor as Record<string, { value: number }>).temp.value = 23.5));
    w.merge_engine_update(update);
    expect(w.config.lorawan).toMatchObject({ sf: 9, cast_mode: 0 });
    expect((w.config.sensor as Record<string, { value: number }>).temp.value).toBe(23.5);
    expect(w.configOld).toEqual(update);
  });

  it('takes the DTU plan whole: the device plan unless the user edited any part', () => {
    const base = tree(16);
    const device = tree(16, (p) => (p.dtu_round.period_s = 300));
    const untouched = threeWayMerge(base as never, deepCopy(base) as never, device as never);
    expect((untouched.dtu_round as { period_s: number }).period_s).toBe(300);
    const mine = tree(16, (p) => (p.dtu_round.tasks = [{ id: 1 } as never]));
    const edited = threeWayMerge(base as never, mine as never, device as never);
    expect(edited.dtu_round).toEqual(mine.dtu_round);
    const withCaps = tree(16, (p) => (p.dtu_round_capabilities = new DtuRoundCapabilities({ version: 3 })));
    expect((threeWayMerge(base as never, mine as never, withCaps as never).dtu_round_capabilities as { version: number }).version).toBe(3);
  });

  it('drops a position the device no longer has unless the user edited it', () => {
    expect(threeWayMerge({ a: 1, b: [1, 2] }, { a: 1, b: [1, 2] }, { b: [1] })).toEqual({ b: [1] });
    expect(threeWayMerge({ a: 1, b: [1, 2] }, { a: 5, b: [1, 3] }, { b: [1] })).toEqual({ a: 5, b: [1, 3] });
  });

  it('replaces both copies for another device type and empties them on disconnect', () => {
    const w = copyOf(tree(1));
    w.applyChange({ path: 'lorawan.sf', value: 9 });
    w.merge_engine_update(tree(16));
    expect((w.config.lorawan as { sf: number }).sf).toBe(0);
    expect(w.rememberedType).toBe(16);
    w.merge_engine_update(null);
    expect([w.config, w.configOld]).toEqual([{}, {}]);
  });
});

describe('linked edits', () => {
  it.each([
    ['end below start pulls start down', 5, 7, 'lorawan.channel.end', 3, { start: 3, end: 3 }],
    ['start above end pulls end up', 5, 7, 'lorawan.channel.start', 9, { start: 9, end: 9 }],
    ['a consistent range stays', 5, 7, 'lorawan.channel.end', 6, { start: 5, end: 6 }],
  ])('%s', (_n, start, end, path, value, expected) => {
    const w = copyOf(tree(1, (p) => (p.lorawan.channel = { start, end })));
    w.applyChange({ path, value });
    expect(w.config.lorawan).toMatchObject({ channel: expected });
  });

  it('multicast on sets class C and the cast mode; off leaves the class', () => {
    const w = copyOf(tree(1));
    w.applyChange({ path: 'lorawan.multicast.enable', value: 1 });
    expect(w.config.lorawan).toMatchObject({ cast_mode: 1, class_mode: 1, multicast: { enable: true } });
    w.applyChange({ path: 'lorawan.multicast.enable', value: false });
    expect(w.config.lorawan).toMatchObject({ cast_mode: 0, class_mode: 1, multicast: { enable: false } });
  });

  it('a sensor setting moves its keyed record and its list entry together', () => {
    const w = copyOf(tree(1));
    w.applyChange({ path: 'sensor.humi.up', value: 80 });
    expect((w.config.sensor as { data: { up: number }[] }).data[1].up).toBe(80);
  });
});

describe('pending changes', () => {
  it.each([
    ['only the plan revision', 16, (p: ProtocolParam) => (p.dtu_round.revision = 9), false],
    ['only cast_mode', 1, (p: ProtocolParam) => ((p.lorawan as unknown as Record<string, unknown>).cast_mode = 1), false],
    ['relay 3 of a 12 V board', 19, (p: ProtocolParam) => (p.relays[3].pulse_ms = 900), false],
    ['relay 3 of a full board', 20, (p: ProtocolParam) => (p.relays[3].pulse_ms = 900), true],
    ['relay 3 of a DTU', 16, (p: ProtocolParam) => (p.relays = [defaultRtuRelay()]), true],
    ['a timer period the device keeps as the same seconds', 20, (p: ProtocolParam) => (p.relays[0].timer_period_ms = 1200), false],
    ['a plan whose fields are only cut differently', 16, (p: ProtocolParam) => (p.dtu_round.fields = [{ task_id: 1, offset: 0, count: 2 }, { task_id: 1, offset: 2, count: 2 }] as never), false],
    ['a real plan change', 16, (p: ProtocolParam) => (p.dtu_round.fields = [{ task_id: 1, offset: 0, count: 3 }] as never), true],
  ])('%s: %s', (_n, type, edit, changed) => {
    const saved = tree(type, (p) => {
      p.dtu_round.tasks = [{ id: 1, port: 0, slave: 1, function: 3, retries: 0, start: 0, count: 4, timeout_ms: 1000 }] as never;
      p.dtu_round.fields = [{ task_id: 1, packet_id: 0, offset: 0, count: 4 }] as never;
    });
    const edited = deepCopy(saved);
    edit(edited);
    expect(configHasChanges(type, edited, saved)).toBe(changed);
  });

  it('does not depend on key order', () => {
    const saved = tree(1);
    const reordered = Object.fromEntries(Object.entries(deepCopy(saved)).reverse());
    (reordered as { lorawan: Record<string, unknown> }).lorawan = Object.fromEntries(Object.entries(saved.lorawan).reverse());
    expect(JSON.stringify(reordered)).not.toBe(JSON.stringify(saved));
    expect(configHasChanges(1, reordered, saved)).toBe(false);
  });

  it('a comparison that fails counts as a change and is reported', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const errors: unknown[] = [];
    expect(configHasChanges(1, cyclic, {}, (e) => errors.push(e))).toBe(true);
    expect(errors).toHaveLength(1);
  });

  it('RTU serial settings compare with their defaults filled in', () => {
    const a = normalize_config_for_compare(20, { uart: { cfg: [{ baud: 11 }] } });
    expect(a.uart).toEqual({ transparent_enable: true, wait_delay: 0, power_wait_time: 0, cfg: [{ baud: 11, data: 1, stop: 0, parity: 0 }, { baud: 11, data: 1, stop: 0, parity: 0 }] });
  });

  it('saves refuse a changed key of the wrong length, naming it, and a prepared copy cannot overflow', () => {
    const w = copyOf(tree(20, (p) => (p.lorawan.app_key = '00112233445566778899aabbccddeeff')));
    w.applyChange({ path: 'lorawan.app_key', value: '0011' });
    expect(() => w.configForSave()).toThrow(ConfigValueError);
    expect(() => w.configForSave()).toThrow(/lorawan\.app_key/);
    w.applyChange({ path: 'lorawan.app_key', value: '00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF' });
    w.applyChange({ path: 'relays[0].pulse_ms', value: 70000 });
    w.applyChange({ path: 'bluetooth.name', value: '温度传感器ABCDEFG' });
    const save = w.configForSave() as { relays: { pulse_ms: number }[]; bluetooth: { name: string } };
    expect(save.relays[0].pulse_ms).toBe(10000);
    expect(save.bluetooth.name).toBe('温度传感器A');
    expect((w.config.relays as { pulse_ms: number }[])[0].pulse_ms).toBe(70000);
    w.restore();
    expect(w.hasPendingChanges()).toBe(false);
  });
});

describe('derived link-test states', () => {
  it.each([
    [{ lorawan: { status: 'success', rssi: -90, snr: 7 } }, 'success', { rssi: -90, snr: 7 }],
    [{ lorawan: { status: 'canceled' } }, 'idle', null],
    [{ lorawan: { status: 'testing', rssi: -1 } }, 'testing', null],
  ])('LoRaWAN %j', (linkTest, state, signal) => {
    expect(lorawanLinkState(linkTest)).toEqual({ state, signal });
  });

  const item = (status: string, visible = true) => ({ status, visible, send: 'aa', recv: '' });
  it.each([
    [{}, 'idle'],
    [{ status: 'success', items: [] }, 'success'],
    [{ status: 'done', items: [null, item('success'), item('testing')] }, 'testing'],
    [{ status: 'done', items: [null, item('success'), item('success')] }, 'success'],
    [{ status: 'done', items: [null, item('failed'), item('failed')] }, 'failed'],
    [{ status: 'done', items: [null, item('success'), item('failed')] }, 'partial'],
  ])('script %j is %s', (script, expected) => {
    expect(scriptLinkState({ script })).toBe(expected);
  });
});

describe('device presence', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    [1000, 5000],
    [60000, 90000],
    [20000, 43000],
    [0, 43000],
    ['x', 43000],
  ])('heartbeat %s ms gives a window of %i ms', (hb, window) => {
    expect(presenceWindowMs(hb)).toBe(window);
  });

  it('goes absent one window after the last update, holds while busy, and drops on disconnect', () => {
    vi.useFakeTimers();
    const seen: boolean[] = [];
    const presence = new DevicePresence((p) => seen.push(p), {
      now: () => Date.now(),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as never),
    });
    presence.setHeartbeat(1000);
    presence.touch();
    vi.advanceTimersByTime(4000);
    presence.touch();
    vi.advanceTimersByTime(4999);
    expect(presence.present).toBe(true);
    vi.advanceTimersByTime(1);
    expect(presence.present).toBe(false);
    presence.touch();
    presence.setBusy(true);
    vi.advanceTimersByTime(60000);
    expect(presence.present).toBe(true);
    presence.setBusy(false);
    vi.advanceTimersByTime(1);
    expect(presence.present).toBe(false);
    presence.touch();
    presence.disconnected();
    expect([presence.present, presence.lastUpdate]).toEqual([false, 0]);
    expect(seen).toEqual([true, false, true, false, true, false]);
  });
});
