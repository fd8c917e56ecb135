// Prints how long the configuration page's per-keystroke work takes on the
// largest model there is: an RTU with every output, rule, analog, input, script
// slot and trigger filled, plus a read sensor record and link-test results.
// Asserts nothing.
//   npm run bench:config
import { performance } from 'node:perf_hooks';
import { collectChanges } from '../src/devices/configChanges';
import { ensure_param_arrays } from '../src/devices/model/ensureParamArrays';
import { ProtocolParam } from '../src/devices/model/protocolParam';
import { defaultRtuAnalog, defaultRtuInput, defaultRtuRelay } from '../src/devices/model/rtuConfig';
import { ConfigWorkingCopy, configHasChanges, deepCopy, normalize_config_for_compare } from '../src/devices/workingCopy';

const RTU = 20;

function largestModel(): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = RTU;
  p.info.version.protocol = '7.0.0';
  ensure_param_arrays(p);
  p.relays = [0, 1, 2, 3].map((s) => ({
    ...defaultRtuRelay(),
    pulse_ms: 500 + s,
    rules: [0, 1, 2, 3].map((r) => ({ enable: true, source_index: (s + r) % 12, action: r, change_flags: 3 })),
  }));
  p.analogs = [0, 1, 2, 3].map(defaultRtuAnalog);
  p.inputs = [0, 1, 2, 3].map(defaultRtuInput);
  p.heartbeat_interval = 60;
  p.script = p.script.map((s, i) => ({ ...s, is_open: i > 0, period: 60, hex: '01030000000ac5cd'.repeat(5), script: '' }));
  p.script_events = p.script_events.map((e, i) => ({ ...e, enable: i > 0, source_index: i + 3 }));
  p.lorawan.dev_eui = '0011223344556677';
  p.lorawan.app_key = '00112233445566778899aabbccddeeff';
  p.extend.extend_freq = Array.from({ length: 96 }, (_, i) => 470300000 + i * 200000);
  p.any_buffer = Array.from({ length: 32 }, (_, i) => i);
  p.link_test.script.items = Array.from({ length: 5 }, () => ({ recv: 'aa', send: 'bb', port: 0, status: 'success', visible: true, updated_at: 1 }));
  return JSON.parse(JSON.stringify(p)) as ProtocolParam;
}

function perCall(label: string, fn: () => unknown, minMs = 1000): void {
  for (let i = 0; i < 200; i += 1) fn();
  let calls = 0;
  const start = performance.now();
  let elapsed = 0;
  while (elapsed < minMs) {
    for (let i = 0; i < 100; i += 1) fn();
    calls += 100;
    elapsed = performance.now() - start;
  }
  const us = (elapsed * 1000) / calls;
  console.log(`${label.padEnd(58)} ${us.toFixed(1).padStart(8)} µs/call  (${Math.floor(1_000_000 / us)} calls/s)`);
}

const saved = largestModel();
const edited = deepCopy(saved);
edited.lorawan.sf = 9;
edited.relays[3].rules[3].enable = false;
edited.script[4].hex = '0103000000';

console.log(`largest model: ${JSON.stringify(saved).length} bytes of JSON`);
console.log(`changes found: ${collectChanges(saved, edited).map((c) => `${c.instr.toString(16)}/${c.index}`).join(' ')}`);
perCall('collectChanges, nothing changed', () => collectChanges(saved, saved));
perCall('collectChanges, three changes', () => collectChanges(saved, edited));
perCall('normalize_config_for_compare, one tree', () => normalize_config_for_compare(RTU, edited));
perCall('pending-changes comparison (normalise both, compare)', () => configHasChanges(RTU, edited, saved));
const copy = new ConfigWorkingCopy(() => RTU);
copy.merge_engine_update(saved);
copy.applyChange({ path: 'lorawan.sf', value: 9 });
perCall('three-way merge of an engine update into the working copy', () => copy.merge_engine_update(saved));
