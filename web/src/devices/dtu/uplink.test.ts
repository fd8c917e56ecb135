import vm from 'node:vm';
import { describe, expect, it } from 'vitest';
import {
  build_dtu_round_packet_preview,
  build_dtu_round_packets,
  generate_dtu_round_decoder,
  spacedHex,
  type DtuDecodeResult,
} from './uplink';

const DTU = 16;
const caps = {
  version: 3,
  max_tasks: 16,
  max_fields: 32,
  max_packets: 1,
  max_registers: 125,
  port_mask: 3,
  header_len: 4,
  flags: 3,
  max_output_bytes: 512,
  min_timeout_ms: 10,
  max_timeout_ms: 5000,
  max_retries: 2,
};
const task = (id: number, fn: number, count: number, start = 0) => ({ id, port: 0, slave: 1, function: fn, retries: 0, start, count, timeout_ms: 100 });
const field = (task_id: number, offset: number, count: number) => ({ task_id, packet_id: 0, offset, count });
const plan = (tasks: Record<string, unknown>[], fields: Record<string, unknown>[]) => ({ mode: 1, period_s: 60, revision: 1, tasks, fields });
const tenRegisters = plan([task(1, 3, 10)], [field(1, 0, 10)]);
const registers = (n: number) => Array.from({ length: n }, (_, i) => [0, i + 1]).flat();

// The decoder text as a network server would run it: its own context, no access to the app.
function runGenerated(code: string, packets: unknown): { ok: true; value: unknown } | { ok: false; error: string } {
  const context = vm.createContext({ input: JSON.parse(JSON.stringify(packets ?? null)) });
  try {
    const value = vm.runInContext(`${code}\nJSON.stringify(decodeUplinkPackets(input))`, context);
    return { ok: true, value: JSON.parse(value as string) };
  } catch (error) {
    return { ok: false, error: (error as Error).message };
  }
}
function runInApp(decode: (p: unknown) => DtuDecodeResult, packets: unknown): { ok: true; value: unknown } | { ok: false; error: string } {
  try {
    return { ok: true, value: JSON.parse(JSON.stringify(decode(packets))) };
  } catch (error) {
    return { ok: false, error: (error as Error).message };
  }
}

describe('DTU round uplink fragments', () => {
  it('splits 10 registers at MTU 12 into payloads of 8, 8 and 4 bytes', () => {
    const packets = build_dtu_round_packets(tenRegisters, caps, DTU, 12, registers(10));
    expect(packets.map((p) => [p[1], p.length - 4])).toEqual([
      [0x30, 8],
      [0x31, 8],
      [0x32, 4],
    ]);
    expect(spacedHex(packets[2])).toBe('10 32 00 00 00 09 00 0A');
  });

  it.each<[string, ReturnType<typeof plan>, number, number[], number, string]>([
    ['a register at MTU 5', tenRegisters, 5, registers(10), 0, 'MTU cannot fit a complete item'],
    ['16 fragments', plan([task(1, 1, 16)], [field(1, 0, 16)]), 5, new Array<number>(16).fill(1), 0, 'V3 fragment count exceeds 15'],
    ['a state byte of 2', plan([task(1, 1, 2)], [field(1, 0, 2)]), 51, [1, 2], 0, 'Invalid state value'],
    ['a short data list', tenRegisters, 51, registers(9), 0, 'Invalid V3 packet input'],
    ['a bitmap for a second task', tenRegisters, 51, registers(10), 2, 'Invalid failed task bitmap'],
    ['an invalid plan', plan([task(1, 3, 10)], []), 51, [], 0, 'Invalid report mapping'],
  ])('refuses %s', (_name, p, mtu, data, bitmap, message) => {
    expect(() => build_dtu_round_packets(p, caps, DTU, mtu, data, bitmap)).toThrow(message);
  });

  it('fits one coil per fragment at MTU 5', () => {
    const packets = build_dtu_round_packets(plan([task(1, 1, 3)], [field(1, 0, 3)]), caps, DTU, 5, [1, 0, 1]);
    expect(packets).toEqual([
      [DTU, 0x30, 0, 0, 1],
      [DTU, 0x31, 0, 0, 0],
      [DTU, 0x32, 0, 0, 1],
    ]);
  });

  it('refuses other device types and capabilities that are not V3', () => {
    expect(() => build_dtu_round_packets(tenRegisters, caps, 19, 51, registers(10))).toThrow('Invalid V3 packet input');
    expect(() => build_dtu_round_packets(tenRegisters, { ...caps, version: 2 }, DTU, 51, registers(10))).toThrow('V3 capability required');
  });

  it('simulates register, coil, register as 00 01 / 01 / 00 03, and a coil first as 00', () => {
    const mixed = plan([task(1, 3, 1), task(2, 1, 1), task(3, 4, 1)], [field(1, 0, 1), field(2, 0, 1), field(3, 0, 1)]);
    const [fragment] = build_dtu_round_packet_preview(mixed, caps, DTU, 51);
    expect(fragment.hex).toBe('10 10 00 00 00 01 01 00 03');
    expect(fragment.segments.map((s) => [s.label, s.hex, s.alternate])).toEqual([
      ['#1 · 0', '00 01', false],
      ['#2 · 0', '01', true],
      ['#3 · 0', '00 03', false],
    ]);
    const coilFirst = plan([task(1, 2, 2)], [field(1, 0, 2)]);
    expect(build_dtu_round_packet_preview(coilFirst, caps, DTU, 51)[0].hex).toBe('10 10 00 00 00 01');
  });

  it('previews a test result with its failed task as zero placeholders', () => {
    const two = plan([task(1, 3, 2), task(2, 3, 1)], [field(1, 0, 2), field(2, 0, 1)]);
    const [fragment] = build_dtu_round_packet_preview(two, caps, DTU, 51, { data: [0, 0, 0, 0, 1, 2], failed_tasks: 1 });
    expect(fragment.header).toBe('10 10 00 01');
    expect(fragment.segments.map((s) => [s.failed, s.hex])).toEqual([
      [true, '00 00'],
      [true, '00 00'],
      [false, '01 02'],
    ]);
    expect(() => build_dtu_round_packet_preview(two, caps, DTU, 51, { data: [0, 0, 0, 0, 1, 2] })).toThrow('Missing test failure bitmap');
  });
});

describe('DTU round decoder', () => {
  const two = plan([task(7, 3, 2, 100), task(9, 1, 2, 5)], [field(7, 0, 2), field(9, 1, 1)]);
  const decoder = generate_dtu_round_decoder(two, caps, DTU);
  const frames = (bitmap = 0, mtu = 51) =>
    build_dtu_round_packets(two, caps, DTU, mtu, bitmap & 1 ? [0, 0, 0, 0, 1] : [0x12, 0x34, 0xff, 0xff, 1], bitmap);

  it('starts with the fixed comment lines and embeds a compact configuration', () => {
    const lines = decoder.code.split('\n');
    expect(lines.slice(0, 7)).toEqual([
      '// 同一设备、同一轮分包：[{fPort:33, bytes:"HEX字符串或字节数组"}, ...]',
      '// 无轮次编号：超时丢弃残包，勿混合不同轮次；修改配置后重新生成。',
      '// 返回 data[任务ID][十进制地址]；失败值 null，未收齐返回 missing。',
      '// 03/04 按无符号16位解析；不推测浮点、正负号或倍率。',
      'function decodeUplinkPackets(packets) {',
      '  // items: [任务列表索引, 地址, 字节数]',
      '  const CONFIG = {"deviceType":16,"tasks":[7,9],"items":[[0,100,2],[0,101,2],[1,6,1]]};',
    ]);
    expect(decoder.code.endsWith('\n}\n')).toBe(true);
  });

  const hexOf = (f: number[]) => ({ fPort: 33, bytes: spacedHex(f) });
  it.each<[string, () => unknown, unknown]>([
    ['a complete round', () => frames().map(hexOf), { complete: true, data: { '#7': { 100: 0x1234, 101: 65535 }, '#9': { 6: 1 } }, failedTasks: [] }],
    ['fragments in the order 1, 0 with a duplicate', () => { const f = frames(0, 8); return [f[1], f[0], f[0]].map((x) => ({ fPort: 33, bytes: x })); }, { complete: true, data: { '#7': { 100: 0x1234, 101: 65535 }, '#9': { 6: 1 } }, failedTasks: [] }],
    ['a failed first task', () => frames(1).map(hexOf), { complete: true, data: { '#7': { 100: null, 101: null }, '#9': { 6: 1 } }, failedTasks: [7] }],
    ['two of three fragments', () => frames(1, 6).slice(0, 2).map(hexOf), { complete: false, missing: [2], failedTasks: [7], data: {} }],
    ['hex with line breaks', () => [{ fPort: 33, bytes: spacedHex(frames()[0]).replace(/ /g, '\n ') }], { complete: true, data: { '#7': { 100: 0x1234, 101: 65535 }, '#9': { 6: 1 } }, failedTasks: [] }],
  ])('decodes %s', (_name, input, expected) => {
    expect(decoder.decode(input())).toEqual(expected);
  });

  it.each<[string, unknown, string]>([
    ['no packets', [], 'Provide packets from one device and one collection round'],
    ['another port', [{ fPort: 2, bytes: '10 10 00 00 00' }], 'Expected FPort 33'],
    ['an odd hex text', [{ fPort: 33, bytes: '10 10 00 00 0' }], 'Invalid HEX'],
    ['another device type', [{ fPort: 33, bytes: '11 10 00 00 00 00 00 00 01' }], 'Invalid frame or device type'],
    ['an index beyond the count', [{ fPort: 33, bytes: '10 11 00 00 00 00 00 00 01' }], 'Invalid header'],
    ['a bitmap beyond the tasks', [{ fPort: 33, bytes: '10 10 00 04 00 00 00 00 01' }], 'Invalid header'],
    ['a different duplicate', [{ fPort: 33, bytes: '10 10 00 00 00 00 00 00 00 00 01' }, { fPort: 33, bytes: '10 10 00 00 00 00 00 00 00 00 00' }], 'Conflicting duplicate packet'],
    ['conflicting counts', [{ fPort: 33, bytes: '10 20 00 00 00 00' }, { fPort: 33, bytes: '10 30 00 00 00 00' }], 'Conflicting packet headers'],
    ['a split item', [{ fPort: 33, bytes: '10 10 00 00 00' }], 'Packet splits an item or exceeds mapping'],
    ['a short round', [{ fPort: 33, bytes: '10 10 00 00 00 00 00 00' }], 'Data length does not match this configuration'],
    ['data in a failed task', [{ fPort: 33, bytes: '10 10 00 01 00 01 00 00 01' }], 'Failed data must be zero placeholders'],
    ['a state byte of 2', [{ fPort: 33, bytes: '10 10 00 00 00 00 00 00 02' }], 'Invalid state value'],
  ])('refuses %s', (_name, packets, message) => {
    expect(() => decoder.decode(packets)).toThrow(message);
  });

  it('refuses a plan it cannot describe and a device type that is not a whole DTU type', () => {
    expect(() => generate_dtu_round_decoder(plan([task(1, 3, 1)], []), caps, DTU)).toThrow('Invalid decoder mapping');
    expect(() => generate_dtu_round_decoder(two, caps, 16.5)).toThrow('Invalid decoder mapping');
    expect(() => generate_dtu_round_decoder(two, caps, '16')).toThrow('Invalid decoder mapping');
    expect(() => generate_dtu_round_decoder(two, caps, 19)).toThrow('Invalid decoder mapping');
    expect(() => generate_dtu_round_decoder(two, { ...caps, header_len: 5 }, DTU)).toThrow('Invalid decoder mapping');
  });

  // A small deterministic generator: many plan shapes, MTUs and damage to the fragments.
  function* cases(): Generator<{ name: string; plan: ReturnType<typeof plan>; packets: unknown }> {
    let seed = 7;
    // mulberry32: small, deterministic and well mixed in its low bits.
    const rnd = (n: number) => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return (((t ^ (t >>> 14)) >>> 0) % n);
    };
    for (let k = 0; k < 60; k += 1) {
      const taskCount = 1 + rnd(4);
      const tasks = Array.from({ length: taskCount }, (_, i) => task(i * 3 + 1, 1 + rnd(4), 1 + rnd(12), rnd(400)));
      const fields = tasks.flatMap((t) => {
        const from = rnd(t.count);
        return [field(t.id, from, 1 + rnd(t.count - from))];
      });
      const p = plan(tasks, fields);
      const data = fields.flatMap((f) => {
        const width = tasks.find((t) => t.id === f.task_id)!.function <= 2 ? 1 : 2;
        return Array.from({ length: f.count * width }, () => (width === 1 ? rnd(2) : rnd(256)));
      });
      const bitmap = rnd(2 ** taskCount);
      const mtu = 6 + rnd(30);
      let packets: number[][];
      try {
        packets = build_dtu_round_packets(p, caps, DTU, mtu, data, bitmap);
      } catch {
        continue;
      }
      const wire = packets.map((f) => ({ fPort: 33, bytes: rnd(2) ? spacedHex(f) : f }));
      yield { name: `plan ${k} whole`, plan: p, packets: wire };
      yield { name: `plan ${k} reversed with a duplicate`, plan: p, packets: [...wire].reverse().concat(wire.slice(0, 1)) };
      if (wire.length > 1) yield { name: `plan ${k} missing one`, plan: p, packets: wire.filter((_, i) => i !== rnd(wire.length)) };
      const damaged = packets.map((f) => [...f]);
      damaged[0][4 + rnd(damaged[0].length - 4)] ^= 1 + rnd(255);
      yield { name: `plan ${k} damaged`, plan: p, packets: damaged.map((f) => ({ fPort: 33, bytes: f })) };
      const cut = packets.map((f, i) => (i === 0 ? f.slice(0, f.length - 1) : f));
      yield { name: `plan ${k} cut`, plan: p, packets: cut.map((f) => ({ fPort: 33, bytes: f })) };
    }
  }

  it('generated source run in its own context answers exactly as the in-app decode', () => {
    let compared = 0;
    const outcomes = new Set<string>();
    for (const c of cases()) {
      const d = generate_dtu_round_decoder(c.plan as never, caps, DTU);
      const generated = runGenerated(d.code, c.packets);
      const inApp = runInApp(d.decode, c.packets);
      expect(generated, c.name).toEqual(inApp);
      outcomes.add(inApp.ok ? `complete ${(inApp.value as { complete: boolean }).complete}` : inApp.error);
      compared += 1;
    }
    expect(compared).toBeGreaterThan(150);
    // The table reaches successes, missing fragments and rejections alike.
    expect([...outcomes]).toEqual(expect.arrayContaining(['complete true', 'complete false', 'Packet splits an item or exceeds mapping']));
  });
});
