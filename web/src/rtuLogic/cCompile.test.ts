// The generated user task against a real C compiler: every golden text and a
// seeded set of random programs must compile under strict C99 with trigraphs on,
// and a host harness runs a chain and checks what the API saw.
import { execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { RtuNodeType as T } from '@/devices/model/enums';
import { compile_rtu_flow } from './compiler';
import { generate_rtu_user_task } from './generator';
import { buildFlow, node, type FixtureNode } from './flowFixture';
import { RtuCompareOp, RtuDataFormat, RtuExecMode, RtuPayloadMode, RtuPayloadSource, RtuRelayAction, RtuValueSource, RtuValueType } from './nodes';

const run = promisify(execFile);
const HERE = __dirname;
const INCLUDE = join(HERE, 'c');
const hasGcc = (() => {
  try {
    execFileSync('gcc', ['--version']);
    return true;
  } catch {
    return false;
  }
})();

// Warnings the fixed parts of the text bring with them (helper functions a
// program may not call, unused builder parameters and locals, the trigger-task
// id of a program without chains); everything else is an error.
const ALLOWED = ['unused-function', 'unused-parameter', 'unused-variable', 'unused-but-set-variable'];
const STRICT = ['-std=c99', '-pedantic', '-trigraphs', '-Wall', '-Wextra', '-Werror', ...ALLOWED.map((w) => `-Wno-${w}`), `-I${INCLUDE}`];

let dir = '';
let harnessObj = '';
beforeAll(async () => {
  if (!hasGcc) return;
  dir = mkdtempSync(join(tmpdir(), 'rtu-c-'));
  harnessObj = join(dir, 'harness.o');
  await run('gcc', ['-Wall', '-Wextra', '-Werror', `-I${INCLUDE}`, '-c', join(INCLUDE, 'harness.c'), '-o', harnessObj]);
});
afterAll(() => undefined);

const generateCode = (chains: FixtureNode[][]) => {
  const { nodes, edges } = buildFlow(chains);
  return generate_rtu_user_task(compile_rtu_flow(nodes, edges));
};

let counter = 0;
async function compile(code: string, extra: string[] = ['-fsyntax-only']): Promise<string> {
  const file = join(dir, `p${++counter}.c`);
  writeFileSync(file, code);
  await run('gcc', [...STRICT, ...extra, file]);
  return file;
}

async function runHarness(code: string, args: string[] = [], env: Record<string, string> = {}): Promise<string[]> {
  const file = join(dir, `h${++counter}.c`);
  writeFileSync(file, code);
  const obj = `${file}.o`;
  const exe = `${file}.bin`;
  await run('gcc', [...STRICT, '-c', file, '-o', obj]);
  await run('gcc', [harnessObj, obj, '-o', exe]);
  const { stdout } = await run(exe, args, { env: { ...process.env, ...env } });
  return stdout.trim().split('\n');
}

/** The harness prints control and non-ASCII bytes as \xHH; read them back. */
const printed = (line: string) => Buffer.from(line.replace(/\\x([0-9A-F]{2})/g, (_m, h) => String.fromCharCode(parseInt(h, 16))), 'latin1').toString('utf8');

describe.skipIf(!hasGcc)('generated C with gcc', () => {
  it('every golden text compiles; left alone, only the allowed warnings appear', async () => {
    const goldens = readdirSync(join(HERE, 'golden')).filter((f) => f.endsWith('.c'));
    expect(goldens.length).toBeGreaterThan(1);
    const template = generateCode([[node(T.src_timer), node(T.act_uart1_tx, { action: { payload_mode: RtuPayloadMode.Template } })]]).code!;
    for (const text of [...goldens.map((f) => readFileSync(join(HERE, 'golden', f), 'utf8')), template]) {
      await compile(text);
      const file = join(dir, `w${++counter}.c`);
      writeFileSync(file, text);
      const { stderr } = await run('gcc', ['-std=c99', '-pedantic', '-trigraphs', '-Wall', '-Wextra', `-I${INCLUDE}`, '-fsyntax-only', file]);
      const kinds = new Set([...stderr.matchAll(/\[-W([a-z-]+)\]/g)].map((m) => m[1]));
      for (const k of kinds) expect(ALLOWED).toContain(k);
    }
  });

  it('the harness runs a chain: relays, sends, template payload, variables and conditions', async () => {
    const num = (n: number) => ({ kind: RtuValueSource.Const, value_type: RtuValueType.Number, const_number: n });
    const code = generateCode([
      [
        node(T.src_ai1, { chain: { max_runs: 2 }, trigger: { compare_op: RtuCompareOp.Between, threshold1: 4000, threshold2: 20000 } }),
        node(T.act_set_var, { action: { var_name: 'v', source: { kind: RtuValueSource.TriggerValue, value_type: RtuValueType.Number } } }),
        node(T.act_set_var, { action: { var_name: 'v', op: 2, source: num(0.5) } }),
        node(T.if_condition, { action: { left: { kind: RtuValueSource.Var, value_type: 1, var_name: 'v' }, op: RtuCompareOp.Gt, right: num(100) } }),
        node(T.act_relay3_ctrl, { action: { action: RtuRelayAction.Toggle } }),
        node(T.act_relay2_ctrl, { action: { action: RtuRelayAction.Pulse, exec_mode: RtuExecMode.Async, pulse_ms: 700 } }),
        node(T.act_uart2_tx, { action: { payload: 'OK\r\n' } }),
        node(T.act_lorawan_tx, {
          action: {
            payload_mode: RtuPayloadMode.Template, fport: 9, confirmed: true,
            template_slots: [{ source: RtuPayloadSource.ConstBytes, custom_hex: '01 02' }, { source: RtuPayloadSource.Ai2 }, { source: RtuPayloadSource.RelayStateMask }],
          },
        }),
        node(T.printf, { action: { message: 'done' } }),
      ],
    ]).code!;
    const out = await runHarness(code, ['150']);
    expect(out).toEqual([
      'print [plugin init\\x0D\\x0A]',
      'spawn priority=4 state=2',
      'spawn priority=4 state=1',
      'init 0',
      'timer_process',
      'analog cfg source=1 index=1 compare=7 t1=4000 t2=20000 hyst=0 debounce=100',
      'poll analog max_runs=2',
      'run task 1',
      'compare op=1 150.5 100 0 -> 1',
      'relay_toggle 3',
      'pulse_async 2 700',
      'uart2 4F 4B 0D 0A',
      // 2 x 4000.4 uA rounds to 8001 = 0x1F41; relays 2 and 4 are on.
      'lorawan fport=9 confirmed=1 01 02 00 00 1F 41 0A',
      'print [done\\x0D\\x0A]',
      'done',
    ]);
    // Below the threshold the IF leaves the run: nothing after it happens.
    const low = await runHarness(code, ['50']);
    expect(low.slice(low.indexOf('run task 1'))).toEqual(['run task 1', 'compare op=1 50.5 100 0 -> 0', 'done']);
  });

  it('a failing statement leaves the run; a failed spawn is returned by Init', async () => {
    const code = generateCode([[node(T.src_di2), node(T.act_relay1_ctrl), node(T.printf, { action: { message: 'after' } })]]).code!;
    const out = await runHarness(code, ['0', '1'], { HARNESS_RELAY_FAIL: '1' });
    expect(out.slice(out.indexOf('run task 1'))).toEqual(['run task 1', 'relay_set 1 1', 'print [chain 1: relay 1 on failed\\x0D\\x0A]', 'done']);
    const failed = await runHarness(code, [], { HARNESS_SPAWN_FAIL: '1' });
    expect(failed).toEqual(['print [plugin init\\x0D\\x0A]', 'print [task spawn err -5\\x0D\\x0A]', 'init -5']);
  });

  // The send call's length is a uint16_t: 65,535 bytes is the largest fixed
  // payload; one byte more would wrap around (and fail -Werror=overflow).
  it('the largest fixed UART payload compiles and is sent whole; one byte more is refused naming the node', async () => {
    const send = (bytes: number, id: string) =>
      generateCode([[node(T.src_timer), node(T.act_uart1_tx, { action: { data_format: RtuDataFormat.Hex, payload: 'A5'.repeat(bytes) } }, id)]]);
    const refused = send(65536, 'big-send');
    expect(refused.code).toBeNull();
    expect(refused.issues).toContainEqual(
      expect.objectContaining({ level: 'error', node_id: 'big-send', message: expect.stringContaining('节点 big-send（UART1 发送）的固定载荷有 65536 字节') }),
    );
    const largest = send(65535, 'largest-send');
    expect(largest.code).toContain('65535U');
    const out = await runHarness(largest.code!);
    const line = out.find((l) => l.startsWith('uart1 '))!;
    expect(line.split(' ').length - 1).toBe(65535);
  });

  it('hostile PRINTF text stays inside its literal and prints as typed', async () => {
    const texts = ['??/"); evil(); //', '??= ??( ??) ??< ??> ??! ??\' ??-', 'a\\"b\\', '\x01\x02\x1b[31m\x7f\x0b\x0c', 'tab\there', '温度 25℃', '*/ /* // \\', '%s%n%d', '??'];
    const code = generateCode([[node(T.src_timer), ...texts.map((m) => node(T.printf, { action: { message: m, newline: false } }))]]).code!;
    const out = await runHarness(code);
    const prints = out.filter((l) => l.startsWith('print [')).slice(1).map((l) => printed(l.slice(7, -1)));
    expect(prints).toEqual(texts);
  });

  // C99 promises only 4,095 bytes in one literal, adjacent literals counted
  // together: a longer message is printed in several calls, the same bytes.
  it('a PRINTF message beyond the longest portable literal compiles strictly and prints whole', async () => {
    const message = `${'x'.repeat(4094)}温度${'?'.repeat(900)}\\"`;
    const code = generateCode([[node(T.src_timer), node(T.printf, { action: { message, newline: true } })]]).code!;
    const out = await runHarness(code);
    const prints = out.filter((l) => l.startsWith('print [')).slice(1).map((l) => printed(l.slice(7, -1)));
    expect(prints.length).toBeGreaterThan(1);
    expect(prints.join('')).toBe(`${message}\r\n`);
  });

  it('random programs compile cleanly', async () => {
    let seed = 20261216;
    const rnd = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    const pick = <V>(list: readonly V[]): V => list[Math.floor(rnd() * list.length)];
    const numbers = [0, 1, 2.5, -7, 500, 60000, 4294967295, 0.000123, 3.3e38, -1e-30, 123456.789];
    const texts = ['hello', '??/"', '\\', '\u0000\u001f', '中文', 'A "q" ?', '\r\n\t'];
    const hexes = ['AA', 'aa 55 ff', '00-01-02', '12:34:56:78'];
    const triggers = [T.src_timer, T.src_ai1, T.src_ai4, T.src_av2, T.src_di1, T.src_di4, T.src_relay1_state, T.src_relay4_state];
    const operand = (type: number): Record<string, unknown> => {
      const kind = pick([RtuValueSource.Const, RtuValueSource.Var, RtuValueSource.TriggerValue]);
      return { kind, value_type: type, const_number: pick(numbers), const_boolean: rnd() < 0.5, var_name: type === 1 ? pick(['n1', 'n2']) : pick(['b1', 'b2']) };
    };
    const action = (trigger: T): FixtureNode => {
      const kind = Math.floor(rnd() * 9);
      const template = () => Array.from({ length: Math.floor(rnd() * 7) }, () => ({ source: pick([1, 2, 3, 6, 7, 10]), custom_hex: pick(hexes) }));
      const mode = pick([RtuPayloadMode.Fixed, RtuPayloadMode.Template]);
      switch (kind) {
        case 0:
          return node(pick([T.act_relay1_ctrl, T.act_relay4_ctrl]), { action: { action: pick([1, 2, 3, 4]), pulse_ms: pick(numbers), exec_mode: pick([1, 2]) } });
        case 1:
          return node(pick([T.act_uart1_tx, T.act_uart2_tx]), { action: { payload_mode: mode, data_format: pick([1, 2]), payload: pick([...hexes, ...texts]), template_slots: template() } });
        case 2:
          return node(T.act_lorawan_tx, { action: { payload_mode: mode, fport: pick([1, 2, 255]), confirmed: rnd() < 0.5, data_format: RtuDataFormat.Hex, payload: pick(hexes), template_slots: template() } });
        case 3:
          return node(T.act_script_collect, { action: { max_recv_bytes: pick([1, 230, 0]) } });
        case 4:
          return node(T.delay, { action: { delay_ms: pick(numbers), delay_mode: pick([1, 2]) } });
        case 5:
          return node(T.printf, { action: { payload_mode: mode, message: pick(texts), newline: rnd() < 0.5, template_slots: template() } });
        case 6: {
          const type = pick([RtuValueType.Number, RtuValueType.Boolean]);
          return node(T.act_set_var, { action: { var_name: type === 1 ? pick(['n1', 'n2']) : pick(['b1', 'b2']), op: type === 1 ? pick([1, 2, 3]) : 1, source: operand(type) } });
        }
        default: {
          const type = trigger === T.src_timer ? 1 : pick([RtuValueType.Number, RtuValueType.Boolean]);
          const left = operand(type);
          if (trigger === T.src_timer && left.kind === RtuValueSource.TriggerValue) left.kind = RtuValueSource.Const;
          const right = { ...operand(type), kind: RtuValueSource.Const };
          return node(T.if_condition, { action: { left, op: type === 1 ? pick([1, 2, 3, 4, 5, 6, 7, 8]) : pick([5, 6]), right, right2: { ...right, value_type: 1 } } });
        }
      }
    };
    let produced = 0;
    const jobs: Promise<string>[] = [];
    for (let p = 0; p < 60; p++) {
      const chains = Array.from({ length: 1 + Math.floor(rnd() * 5) }, () => {
        const trigger = pick(triggers);
        return [
          node(trigger, { chain: { enabled: rnd() < 0.9, max_runs: pick([0, 1, 10]) }, trigger: { period_ms: pick(numbers), threshold1: pick(numbers), edge: pick([1, 2, 3, 4, 5]), hysteresis: pick(numbers) } }),
          ...Array.from({ length: Math.floor(rnd() * 9) }, () => action(trigger)),
        ];
      });
      const r = generateCode(chains);
      if (r.code === null) continue;
      produced++;
      jobs.push(compile(r.code));
      if (jobs.length >= 4) await Promise.all(jobs.splice(0));
    }
    await Promise.all(jobs);
    expect(produced).toBeGreaterThan(20);
  }, 60000);
});
