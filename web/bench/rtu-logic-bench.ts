// Prints how long the RTU logic editor's per-edit work takes on a flow at the
// palette limits: 32 chains of a trigger and 8 actions (compile, generate the C
// source, describe the IR), so the preview can follow every edit. Asserts nothing.
//   npx tsx bench/rtu-logic-bench.ts
import { performance } from 'node:perf_hooks';
import { RtuNodeType as T } from '../src/devices/model/enums';
import { compile_rtu_flow } from '../src/rtuLogic/compiler';
import { describe_rtu_ir } from '../src/rtuLogic/irDescription';
import { buildFlow, node } from '../src/rtuLogic/flowFixture';
import { generate_rtu_user_task } from '../src/rtuLogic/generator';

const triggers = [T.src_timer, T.src_ai1, T.src_av2, T.src_di3, T.src_relay2_state];
let script = 0;
const chains = Array.from({ length: 32 }, (_, c) => [
  node(triggers[c % triggers.length]),
  node(T.act_relay1_ctrl, { action: { action: 4, exec_mode: 2 } }),
  node(T.act_uart1_tx, { action: { payload: `frame ${c}` } }),
  node(T.act_lorawan_tx, { action: { payload_mode: 2, template_slots: [{ source: 1, custom_hex: 'AA55' }, { source: 2 }, { source: 10 }] } }),
  script++ < 16 ? node(T.act_script_collect) : node(T.delay),
  node(T.act_set_var, { action: { var_name: `v${c}`, op: 1, source: { kind: 1, value_type: 1, const_number: c } } }),
  node(T.if_condition, { action: { left: { kind: 2, value_type: 1, var_name: `v${c}` }, op: 1, right: { kind: 1, value_type: 1, const_number: 3 } } }),
  node(T.printf, { action: { message: `chain ${c} "done"` } }),
  node(T.delay),
]);
const { nodes, edges } = buildFlow(chains);

function run(): number {
  const compiled = compile_rtu_flow(nodes, edges);
  const generated = generate_rtu_user_task(compiled);
  describe_rtu_ir(compiled);
  if (!generated.code) throw new Error(`no code: ${generated.issues.map((i) => i.message).join('; ')}`);
  return generated.code.length;
}

for (let i = 0; i < 20; i++) run();
const times: number[] = [];
let size = 0;
for (let i = 0; i < 200; i++) {
  const t0 = performance.now();
  size = run();
  times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);
const pct = (p: number) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(2);
console.log(`flow: ${nodes.length} nodes, ${edges.length} edges; source ${size} characters`);
console.log(`compile + generate + describe: median ${pct(0.5)} ms, p95 ${pct(0.95)} ms, max ${pct(1)} ms`);
