import { describe, expect, it } from 'vitest';
import { STORAGE_COMMANDS, STORAGE_CURRENT_GROUP, STORAGE_SEARCH } from './commandGroups';
import { useCommandGroups, type GroupFiles } from './useCommandGroups';

function rig(stored: Record<string, string> = {}, fileSystem: Record<string, string> | null = {}, chosen: string | null = null) {
  const storage = new Map(Object.entries(stored));
  const said: string[] = [];
  const written: Record<string, string> = {};
  const files: GroupFiles = {
    presetDir: async () => {
      if (!fileSystem) throw new Error('no such folder');
      return '/cfg/resources/config';
    },
    list: async () => Object.keys(fileSystem ?? {}).map((name) => ({ name, isFile: true })),
    join: async (dir, name) => `${dir}/${name}`,
    read: async (path) => {
      const text = fileSystem?.[path.split('/').pop()!];
      if (text === undefined) throw new Error(`cannot read ${path}`);
      return text;
    },
    write: async (path, text) => void (written[path] = text),
    pickSave: async (name) => `/home/me/${name}`,
    pickOpen: async () => chosen,
  };
  const groups = useCommandGroups(
    { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    files,
    {
      t: (k) => (k === 'desktop.serialSendPanel.defaultGroup' ? 'Default Group' : k.split('.').pop()!),
      success: (x) => void said.push(`success ${x}`),
      warning: (x) => void said.push(`warning ${x}`),
      error: (x) => void said.push(`error ${x}`),
      log: (x) => void said.push(`log ${x}`),
    },
  );
  const stored_ = () => JSON.parse(storage.get(STORAGE_COMMANDS) ?? 'null');
  return { groups, storage, said, written, stored: stored_ };
}

const cmd = (label: string, name = 'DATA') => ({ name, label, send_hex: false, add_crlf: false });

describe('command groups state', () => {
  it('starts on the first group when the stored current group was deleted, and merges presets once', async () => {
    const { groups, said, stored } = rig(
      { [STORAGE_COMMANDS]: JSON.stringify({ A: [cmd('x')], Modbus: { data_list: [cmd('mine')] } }), [STORAGE_CURRENT_GROUP]: 'Gone', [STORAGE_SEARCH]: 'x' },
      {
        'config_instr_Modbus.json': JSON.stringify([cmd('preset')]),
        'config_instr_AT.json': JSON.stringify({ send_hex: false, data_list: [cmd('AT')] }),
        'config_instr_Broken.json': '{',
        'notes.json': '[]',
      },
    );
    await groups.load();
    expect(groups.currentGroup.value).toBe('A');
    expect(groups.search.value).toBe('x');
    expect(groups.groupNames.value).toEqual(['A', 'Modbus', 'AT']);
    expect(groups.groups.value.get('Modbus')!.data_list[0].label).toBe('mine');
    expect(said).toEqual(['log Failed to parse config_instr_Broken.json']);
    expect(Object.keys(stored())).toEqual(['A', 'Modbus', 'AT']);
  });

  it('logs a missing preset folder and starts with the default group', async () => {
    const { groups, said } = rig({}, null);
    await groups.load();
    expect(groups.groupNames.value).toEqual(['Default Group']);
    expect(said).toEqual(['log Presets directory not found or not accessible yet, skipping...']);
  });

  it('creates, refuses and deletes groups, keeping the last one', async () => {
    const { groups, said, storage } = rig();
    await groups.load();
    const options = { sendHex: true, addCrlf: true, showHex: true, showTime: false };
    expect(groups.createGroup('  ', options)).toBe('empty');
    expect(groups.createGroup('Default Group', options)).toBe('exists');
    expect(groups.createGroup('__proto__', options)).toBe('ok');
    expect({ ...groups.current.value }).toMatchObject({ send_hex: true, add_crlf: true, show_hex: true, show_datatime: false });
    expect(storage.get(STORAGE_CURRENT_GROUP)).toBe('__proto__');
    expect(groups.deleteGroup()).toEqual({ send_hex: false, add_crlf: false });
    expect(groups.currentGroup.value).toBe('Default Group');
    expect(groups.deleteGroup()).toBeNull();
    expect(said).toEqual([
      'warning emptyGroupName', 'warning groupExists', 'success groupCreated', 'success groupDeleted', 'warning keepOneGroup',
    ]);
  });

  it('adds, edits, finds and deletes commands by identity', async () => {
    const { groups, stored } = rig();
    await groups.load();
    groups.addCommand(cmd('01 03', 'Read'));
    groups.addCommand(cmd('01 03', 'Read'));
    const [first, second] = groups.current.value!.data_list;
    groups.replaceCommand(second, cmd('AT', 'ping'));
    groups.setSearch('read');
    expect(groups.visible.value).toEqual([first]);
    groups.deleteCommand(groups.visible.value[0]);
    expect(stored()['Default Group'].data_list).toEqual([cmd('AT', 'ping')]);
    groups.syncSendOptions(true, false);
    expect(stored()['Default Group'].send_hex).toBe(true);
  });

  it('imports a checked file under its proposed name and exports the current group', async () => {
    const file = { 'config_instr_Tests.json': JSON.stringify({ show_hex: true, data_list: [cmd('01')] }) };
    const { groups, said, written } = rig({}, file, '/tmp/config_instr_Tests.json');
    await groups.load();
    const read = await groups.readImport();
    expect(read?.proposed).toBe('Tests');
    expect(groups.finishImport(read!.proposed, read!.group)).toBe('exists'); // the preset of the same name is there
    expect(groups.finishImport('Tests 2', read!.group)).toBe('ok');
    expect(groups.currentGroup.value).toBe('Tests 2');
    await groups.exportGroup();
    expect(JSON.parse(written['/home/me/config_instr_Tests 2.json'])).toEqual({
      show_datatime: false, show_hex: true, send_hex: false, add_crlf: false, data_list: [cmd('01')],
    });
    expect(written['/home/me/config_instr_Tests 2.json']).toContain('\n  "show_hex": true');
    expect(said.slice(-3)).toEqual(['warning groupExists', 'success success', 'success success']);
  });

  it.each([
    ['{"foo": 1}', ['warning formatWarning'], true],
    ['[{"label": 3}]', ['error failed: item 1: label must be text'], false],
    ['{oops', ['error failed: '], false],
  ])('import of %s', async (text, messages, accepted) => {
    const { groups, said } = rig({}, { 'x.json': text }, '/tmp/x.json');
    await groups.load();
    const read = await groups.readImport();
    expect(!!read).toBe(accepted);
    expect(said.map((s) => s.replace(/failed: (?!item).*/, 'failed: '))).toEqual(messages);
  });
});
