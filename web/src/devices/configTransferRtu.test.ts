// A configuration exported from one RTU board and imported into another, both
// read from the emulated devices: only the target board's own slots travel, a
// value the board would change is refused, and the save writes the slot records.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { finish, makeOperationEngine } from '../../tests/support/protocol/operationFixture';
import { collectChanges } from './configChanges';
import { build_config_export, merge_imported_config, parse_config_import, writable_config_paths } from './configTransfer';
import type { ProtocolParam } from './model/protocolParam';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function readBoard(profile: string) {
  const f = makeOperationEngine(profile);
  await finish(f.engine.read_data());
  return { f, tree: JSON.parse(JSON.stringify(f.engine.protocol_param)) as ProtocolParam & Record<string, unknown> };
}

const fileOf = (tree: Record<string, unknown>, type: number) => parse_config_import(JSON.stringify(build_config_export(tree, type, tree)));

describe('RTU configuration transfer', () => {
  it('lists the board slots as writable paths, and no slot the board lacks', () => {
    const paths = (type: number) => writable_config_paths({ info: { dev_type: type } }, type).filter((p) => /^(relays|analogs|inputs)\[/.test(p));
    expect(paths(20)).toEqual(['relays[0]', 'relays[1]', 'relays[2]', 'relays[3]', 'analogs[0]', 'analogs[1]', 'analogs[2]', 'analogs[3]', 'inputs[0]', 'inputs[1]', 'inputs[2]', 'inputs[3]']);
    expect(paths(19)).toEqual(['relays[0]', 'relays[1]', 'analogs[0]', 'analogs[2]', 'inputs[0]', 'inputs[1]']);
    expect(paths(1)).toEqual([]);
  });

  it('carries a relay board file into a 12 V board: its own slots change, the others stay', async () => {
    const source = await readBoard('rtu_hek');
    source.tree.relays[1].pulse_ms = 2500;
    source.tree.relays[3].pulse_ms = 4000;
    source.tree.analogs[2].upper_limit = 9000;
    source.tree.analogs[1].upper_limit = 15000;
    source.tree.inputs[1].change_flags = 1;
    const file = fileOf(source.tree, 20);

    const target = await readBoard('rtu_haq');
    const before = JSON.parse(JSON.stringify(target.tree)) as typeof target.tree;
    const merged = merge_imported_config(target.tree, file, 19) as typeof target.tree;
    expect(merged.relays[1].pulse_ms).toBe(2500);
    expect(merged.analogs[2].upper_limit).toBe(9000);
    expect(merged.inputs[1].change_flags).toBe(1);
    // Slots outside the 12 V board keep the target's values.
    expect(merged.relays[3]).toEqual(before.relays[3]);
    expect(merged.analogs[1]).toEqual(before.analogs[1]);

    const changes = collectChanges(target.f.engine.protocol_param, merged);
    const codes = changes.map((c) => `${c.instr.toString(16)}:${c.index}`);
    expect(codes).toEqual(expect.arrayContaining(['b1:1', 'b3:2', 'b4:1']));
    expect(codes.some((c) => c === 'b1:3' || c === 'b3:1')).toBe(false);
    expect(await finish(target.f.engine.save_data(changes, merged))).toBe(true);
    await finish(target.f.engine.read_data());
    expect(target.f.engine.protocol_param.relays[1].pulse_ms).toBe(2500);
    expect(target.f.engine.protocol_param.analogs[2].upper_limit).toBe(9000);
  });

  it.each([
    ['a pulse past the device limit', { relays: [{ pulse_ms: 70000 }] }, 'relays[0].pulse_ms'],
    ['a lower analog limit above the upper one', { analogs: [{ upper_limit: 5000, lower_limit: 8000 }] }, 'analogs[0].lower_limit'],
    ['an unknown member of an input', { inputs: [{ bogus: 1 }] }, 'inputs[0].bogus'],
    ['a wrong kind of value', { relays: [{ enabled: 'yes' }] }, 'relays[0].enabled'],
    ['a linkage rule action out of range', { relays: [{ rules: [{ action: 9 }] }] }, 'relays[0].rules[0].action'],
  ])('refuses %s, naming the path', async (_name, patch, path) => {
    const target = await readBoard('rtu_hek');
    expect(() => merge_imported_config(target.tree, patch, 20)).toThrow(path);
  });
});
