// Command groups of the send panel: reading and writing the stored map, presets,
// import checks, the hex rule and the Modbus RTU frame builder. Group names come
// from users and files, so the map is a Map: a group called "__proto__" is just a
// group, and the stored JSON keeps its shape.
import { crc16Modbus } from '../../codec/crc';
import { SerialCfg, type SerialSend } from './declarations';
import { parseHex, toHex } from '../../utils/bytes';

export const STORAGE_COMMANDS = 'serial_saved_commands';
export const STORAGE_CURRENT_GROUP = 'serial_current_group';
export const STORAGE_SEARCH = 'serial_search_input';
export const PRESET_PREFIX = 'config_instr_';
export const NAME_MAX = 32;
export const DATA_MAX = 512;

export type GroupMap = Map<string, SerialCfg>;

/** Non-empty once white space is removed, of even length, hex digits only. */
export function isValidHex(text: string): boolean {
  const digits = text.replace(/\s+/g, '');
  return digits.length > 0 && digits.length % 2 === 0 && /^[0-9a-fA-F]+$/.test(digits);
}

export class GroupFormatError extends Error {}

function checkCommand(value: unknown, index: number): SerialSend {
  const item = value as Partial<Record<keyof SerialSend, unknown>> | null;
  if (!item || typeof item !== 'object' || Array.isArray(item)) throw new GroupFormatError(`item ${index + 1} is not an object`);
  const text = (key: 'label' | 'name', fallback: string) => {
    const v = item[key];
    if (v === undefined || v === null) return fallback;
    if (typeof v !== 'string') throw new GroupFormatError(`item ${index + 1}: ${key} must be text`);
    return v;
  };
  const flag = (key: 'send_hex' | 'add_crlf') => {
    const v = item[key];
    if (v === undefined || v === null) return false;
    if (typeof v !== 'boolean') throw new GroupFormatError(`item ${index + 1}: ${key} must be true or false`);
    return v;
  };
  return { name: text('name', 'DATA'), label: text('label', ''), send_hex: flag('send_hex'), add_crlf: flag('add_crlf') };
}

/** A group from a file or from storage: a bare list, or an object of the group's fields; items type-checked. */
export function groupFrom(value: unknown): SerialCfg {
  if (Array.isArray(value)) return new SerialCfg({ data_list: value.map(checkCommand) });
  if (!value || typeof value !== 'object') throw new GroupFormatError('a group must be a list or an object');
  const raw = value as Record<string, unknown>;
  const flag = (key: string) => {
    const v = raw[key];
    if (v === undefined || v === null) return false;
    if (typeof v !== 'boolean') throw new GroupFormatError(`${key} must be true or false`);
    return v;
  };
  const list = raw.data_list ?? [];
  if (!Array.isArray(list)) throw new GroupFormatError('data_list must be a list');
  return new SerialCfg({
    show_datatime: flag('show_datatime'),
    show_hex: flag('show_hex'),
    send_hex: flag('send_hex'),
    add_crlf: flag('add_crlf'),
    data_list: list.map(checkCommand),
  });
}

/** Whether a parsed file looks like a group (else the import warns and goes on). */
export function looksLikeGroup(value: unknown): boolean {
  if (Array.isArray(value)) return true;
  return !!value && typeof value === 'object' && ('data_list' in value || 'show_hex' in value);
}

/**
 * The stored map: a bare list is the default group's list, an object maps names to
 * groups. Unreadable text gives null (logged by the caller); bad groups are skipped.
 */
export function readStoredGroups(text: string | null, defaultName: string, onBad?: (msg: string) => void): GroupMap | null {
  if (!text) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    onBad?.(`stored command groups unreadable: ${(error as Error).message}`);
    return null;
  }
  const map: GroupMap = new Map();
  if (Array.isArray(parsed)) {
    map.set(defaultName, groupFrom(parsed));
    return map;
  }
  if (!parsed || typeof parsed !== 'object') return null;
  for (const [name, value] of Object.entries(parsed as Record<string, unknown>)) {
    try {
      map.set(name, groupFrom(value));
    } catch (error) {
      onBad?.(`stored group ${name} skipped: ${(error as Error).message}`);
    }
  }
  return map.size > 0 ? map : null;
}

/** The map as stored: an ordinary JSON object with the groups in their order. */
export function serializeGroups(map: GroupMap): string {
  const out: Record<string, unknown> = Object.create(null);
  for (const [name, cfg] of map) {
    Object.defineProperty(out, name, { value: { ...cfg }, enumerable: true, writable: true, configurable: true });
  }
  return JSON.stringify(out);
}

/** The current group after reading: the stored one when the map has it, else the first. */
export function pickCurrentGroup(map: GroupMap, stored: string | null, current: string): string {
  if (stored && map.has(stored)) return stored;
  if (map.has(current)) return current;
  return map.keys().next().value ?? current;
}

/** "config_instr_Tests.json" names the group "Tests"; other names give null. */
export function presetGroupName(fileName: string): string | null {
  if (!fileName.startsWith(PRESET_PREFIX) || !fileName.endsWith('.json')) return null;
  return fileName.slice(PRESET_PREFIX.length, -'.json'.length);
}

/** The proposed name of an imported file: base name less ".json" and a leading prefix. */
export function importGroupName(path: string): string {
  let base = path.split(/[\\/]/).pop() ?? '';
  if (base.toLowerCase().endsWith('.json')) base = base.slice(0, -5);
  if (base.startsWith(PRESET_PREFIX)) base = base.slice(PRESET_PREFIX.length);
  return base || 'imported_command';
}

type GroupNameCheck = 'ok' | 'empty' | 'exists';
export function checkGroupName(map: GroupMap, name: string): GroupNameCheck {
  const trimmed = name.trim();
  if (!trimmed) return 'empty';
  return map.has(trimmed) ? 'exists' : 'ok';
}

/** Commands whose data or name holds the search text, ignoring case. */
export function filterCommands(list: readonly SerialSend[], search: string): SerialSend[] {
  const q = search.trim().toLowerCase();
  if (!q) return [...list];
  return list.filter((c) => c.label.toLowerCase().includes(q) || c.name.toLowerCase().includes(q));
}

type FrameResult = { ok: true; text: string } | { ok: false; reason: 'empty' | 'odd' | 'digits' };

/** The frame of the four builder fields with its CRC low byte first, upper case in spaced pairs. */
export function buildModbusFrame(fields: readonly string[]): FrameResult {
  const digits = fields.join('').replace(/\s+/g, '');
  if (!digits) return { ok: false, reason: 'empty' };
  if (digits.length % 2 !== 0) return { ok: false, reason: 'odd' };
  if (!/^[0-9a-fA-F]+$/.test(digits)) return { ok: false, reason: 'digits' };
  const bytes = Array.from(parseHex(digits) ?? []);
  const crc = crc16Modbus(bytes);
  bytes.push(crc & 0xff, crc >> 8);
  return { ok: true, text: toHex(bytes, { separator: ' ' }) };
}

type SendCheck = 'ok' | 'empty' | 'invalidHex';
/** The checks before a send: trimmed-empty data, then the hex rule in hex mode. */
export function checkSend(data: string, isHex: boolean): SendCheck {
  if (!data.trim()) return 'empty';
  if (isHex && !isValidHex(data)) return 'invalidHex';
  return 'ok';
}
