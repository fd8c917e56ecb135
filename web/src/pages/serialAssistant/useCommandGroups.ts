// The send panel's command groups as state: read at mounting, presets merged in,
// every change saved at once; group creation, deletion, import and export with a
// message for every outcome.
import { computed, ref, shallowRef } from 'vue';
import {
  checkGroupName,
  filterCommands,
  groupFrom,
  importGroupName,
  looksLikeGroup,
  pickCurrentGroup,
  PRESET_PREFIX,
  presetGroupName,
  readStoredGroups,
  serializeGroups,
  STORAGE_COMMANDS,
  STORAGE_CURRENT_GROUP,
  STORAGE_SEARCH,
  type GroupMap,
} from './commandGroups';
import { SerialCfg, type SerialSend } from './declarations';
import { errorText } from '@/utils/errors';

interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface GroupFiles {
  /** The preset folder (resources/config of the configuration folder); throws when it cannot be found. */
  presetDir(): Promise<string>;
  list(dir: string): Promise<{ name: string; isFile: boolean }[]>;
  join(dir: string, name: string): Promise<string>;
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
  pickSave(defaultName: string): Promise<string | null>;
  pickOpen(): Promise<string | null>;
}

interface GroupMessages {
  t: (key: string) => string;
  success(text: string): void;
  warning(text: string): void;
  error(text: string): void;
  log(text: string): void;
}

type NameOutcome = 'ok' | 'empty' | 'exists';

export function useCommandGroups(storage: KeyValueStore, files: GroupFiles, msg: GroupMessages) {
  const defaultName = () => msg.t('desktop.serialSendPanel.defaultGroup');
  const groups = shallowRef<GroupMap>(new Map([[defaultName(), new SerialCfg()]]));
  const currentGroup = ref(defaultName());
  const search = ref('');
  const revision = ref(0);

  const groupNames = computed(() => {
    void revision.value;
    return [...groups.value.keys()];
  });
  const current = computed(() => {
    void revision.value;
    return groups.value.get(currentGroup.value) ?? null;
  });
  // the groups are plain objects changed in place; the revision tells every view
  const visible = computed(() => {
    void revision.value;
    return filterCommands(current.value?.data_list ?? [], search.value);
  });

  function save(): void {
    storage.setItem(STORAGE_COMMANDS, serializeGroups(groups.value));
    revision.value++;
  }

  function selectGroup(name: string): { send_hex: boolean; add_crlf: boolean } | null {
    const group = groups.value.get(name);
    if (!group) return null;
    currentGroup.value = name;
    storage.setItem(STORAGE_CURRENT_GROUP, name);
    return { send_hex: !!group.send_hex, add_crlf: !!group.add_crlf };
  }

  function setSearch(text: string): void {
    search.value = text;
    storage.setItem(STORAGE_SEARCH, text);
  }

  /** Send options changed elsewhere are written into the current group. */
  function syncSendOptions(sendHex: boolean, addCrlf: boolean): void {
    const group = current.value;
    if (!group || (group.send_hex === sendHex && group.add_crlf === addCrlf)) return;
    group.send_hex = sendHex;
    group.add_crlf = addCrlf;
    save();
  }

  async function mergePresets(): Promise<void> {
    let dir: string;
    let entries: { name: string; isFile: boolean }[];
    try {
      dir = await files.presetDir();
      entries = await files.list(dir);
    } catch {
      msg.log('Presets directory not found or not accessible yet, skipping...');
      return;
    }
    let added = false;
    for (const entry of entries) {
      const name = entry.isFile ? presetGroupName(entry.name) : null;
      if (name === null || groups.value.has(name)) continue;
      try {
        const parsed = JSON.parse(await files.read(await files.join(dir, entry.name)));
        groups.value.set(name, groupFrom(parsed));
        added = true;
      } catch {
        msg.log(`Failed to parse ${entry.name}`);
      }
    }
    if (added) save();
  }

  /** Start-up: the stored map, the presets, the stored search text. */
  async function load(): Promise<void> {
    const stored = readStoredGroups(storage.getItem(STORAGE_COMMANDS), defaultName(), msg.log);
    if (stored) {
      groups.value = stored;
      currentGroup.value = pickCurrentGroup(stored, storage.getItem(STORAGE_CURRENT_GROUP), currentGroup.value);
    }
    search.value = storage.getItem(STORAGE_SEARCH) ?? '';
    await mergePresets();
    revision.value++;
  }

  function ensureCurrent(): SerialCfg {
    let group = groups.value.get(currentGroup.value);
    if (!group) {
      group = new SerialCfg();
      groups.value.set(currentGroup.value, group);
    }
    return group;
  }

  function addCommand(command: SerialSend): void {
    ensureCurrent().data_list.push(command);
    save();
    msg.success(msg.t('desktop.serialSendPanel.addSuccess'));
  }

  function replaceCommand(original: SerialSend, command: SerialSend): void {
    const list = ensureCurrent().data_list;
    const at = list.indexOf(original);
    if (at >= 0) list.splice(at, 1, command);
    else list.push(command);
    save();
    msg.success(msg.t('desktop.serialSendPanel.editSuccess'));
  }

  function deleteCommand(command: SerialSend): void {
    const list = current.value?.data_list;
    const at = list ? list.indexOf(command) : -1;
    if (!list || at < 0) return;
    list.splice(at, 1);
    save();
    msg.success(msg.t('desktop.serialSendPanel.deleteSuccess'));
  }

  function nameProblem(name: string): NameOutcome {
    const outcome = checkGroupName(groups.value, name);
    if (outcome === 'empty') msg.warning(msg.t('desktop.serialSendPanel.emptyGroupName'));
    if (outcome === 'exists') msg.warning(msg.t('desktop.serialSendPanel.groupExists'));
    return outcome;
  }

  function createGroup(name: string, options: { sendHex: boolean; addCrlf: boolean; showHex: boolean; showTime: boolean }): NameOutcome {
    const outcome = nameProblem(name);
    if (outcome !== 'ok') return outcome;
    const trimmed = name.trim();
    groups.value.set(
      trimmed,
      new SerialCfg({ send_hex: options.sendHex, add_crlf: options.addCrlf, show_hex: options.showHex, show_datatime: options.showTime }),
    );
    selectGroup(trimmed);
    save();
    msg.success(msg.t('desktop.serialSendPanel.groupCreated'));
    return 'ok';
  }

  /** Deletes the current group; answers the send options of the group that becomes current. */
  function deleteGroup(): { send_hex: boolean; add_crlf: boolean } | null {
    if (groups.value.size <= 1) {
      msg.warning(msg.t('desktop.serialSendPanel.keepOneGroup'));
      return null;
    }
    groups.value.delete(currentGroup.value);
    const next = selectGroup(groups.value.keys().next().value!);
    save();
    msg.success(msg.t('desktop.serialSendPanel.groupDeleted'));
    return next;
  }

  async function exportGroup(): Promise<void> {
    const group = current.value;
    if (!group) return;
    try {
      const path = await files.pickSave(`${PRESET_PREFIX}${currentGroup.value}.json`);
      if (!path) return;
      await files.write(path, JSON.stringify({ ...group }, null, 2));
      msg.success(msg.t('common.success'));
    } catch (error) {
      msg.error(`${msg.t('common.failed')}: ${(error as Error)?.message ?? String(error)}`);
    }
  }

  /** Reads and checks a file; answers the group and its proposed name, or null after a message. */
  async function readImport(): Promise<{ group: SerialCfg; proposed: string } | null> {
    try {
      const path = await files.pickOpen();
      if (!path) return null;
      const parsed: unknown = JSON.parse(await files.read(path));
      if (!looksLikeGroup(parsed)) msg.warning(msg.t('desktop.serialSendPanel.formatWarning'));
      const group = groupFrom(parsed);
      return { group, proposed: importGroupName(path) };
    } catch (error) {
      const text = errorText(error);
      msg.error(`${msg.t('common.failed')}: ${text}`);
      return null;
    }
  }

  function finishImport(name: string, group: SerialCfg): NameOutcome {
    const outcome = nameProblem(name);
    if (outcome !== 'ok') return outcome;
    groups.value.set(name.trim(), group);
    selectGroup(name.trim());
    save();
    msg.success(msg.t('common.success'));
    return 'ok';
  }

  return {
    groups,
    groupNames,
    currentGroup,
    current,
    search,
    visible,
    load,
    selectGroup,
    setSearch,
    syncSendOptions,
    addCommand,
    replaceCommand,
    deleteCommand,
    createGroup,
    deleteGroup,
    exportGroup,
    readImport,
    finishImport,
  };
}
