// @vitest-environment jsdom
// The names the front-end shares with the native side, held to the table the
// native build writes from its registry (tools/command_table): every command a
// typed wrapper calls, every browser allow-list entry, every mirrored event and
// every store action a browser page may ask for. A name added on one side and
// not the other fails here.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import {
  allowedNativeCommands,
  cancellationActions,
  fileCheckedNativeCommands,
  mirroredEvents,
  patchableStoreFields,
  remoteStoreActions,
} from '../src/browserAccess/wire/runtimeStoreLists';
import { useSerialStore } from '../src/stores/serial';
import { useBluetoothStore } from '../src/stores/bluetooth';
import { FakeIpc } from './support/serial/fakeIpc';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const tablePath = process.env.BELVARIN_COMMAND_TABLE ?? resolve(web, '../build/command-table.json');

interface CommandTable {
  commands: { name: string; kind: 'sync' | 'async' }[];
  events: string[];
}

function readTable(): CommandTable {
  try {
    return JSON.parse(readFileSync(tablePath, 'utf8')) as CommandTable;
  } catch (e) {
    throw new Error(`no native command table at ${tablePath} (build the native side first, or set BELVARIN_COMMAND_TABLE): ${String(e)}`);
  }
}

// Commands the native side registers that no page calls, each with the reason.
const notCalledByPages: Readonly<Record<string, string>> = {
  browser_service_status: 'no page shows it: start_browser_service and stop_browser_service answer with the status',
  change_engineering_password: 'no page offers a password change; it is called through the IPC by service tools',
};

function sources(folder: string): { file: string; text: string }[] {
  return readdirSync(folder)
    .filter((f) => f.endsWith('.ts') && !f.endsWith('.test.ts'))
    .map((f) => ({ file: f, text: readFileSync(join(folder, f), 'utf8') }));
}

// The first argument of every call of one of `callees` that is a string literal.
function literalNames(callees: readonly string[], files: { file: string; text: string }[]): Map<string, string> {
  const call = new RegExp(`\\b(?:${callees.join('|')})\\s*(?:<[^()]*>)?\\s*\\(\\s*'([^']+)'`, 'g');
  const found = new Map<string, string>();
  for (const { file, text } of files) for (const m of text.matchAll(call)) found.set(m[1], file);
  return found;
}

const sorted = (names: Iterable<string>) => [...names].sort();
const missing = (names: Iterable<string>, known: ReadonlySet<string>) => sorted([...names].filter((n) => !known.has(n)));

describe('the native command table', () => {
  let table: CommandTable;
  let commands: Set<string>;
  let events: Set<string>;
  beforeAll(() => {
    table = readTable();
    commands = new Set(table.commands.map((c) => c.name));
    events = new Set(table.events);
  });

  it('every wrapper calls a registered command, and every registered command has a wrapper', () => {
    const called = literalNames(['invokeCommand', 'ipcInvoke', 'invoke'], sources(join(web, 'src/platform')));
    // Shell services ("plugin:<service>|<command>") are the shell's own, outside the command table.
    for (const name of called.keys()) if (name.startsWith('plugin:')) called.delete(name);
    expect(missing(called.keys(), commands), 'called by a wrapper but not registered').toEqual([]);
    const unwrapped = missing(commands, new Set([...called.keys(), ...Object.keys(notCalledByPages)]));
    expect(unwrapped, 'registered but called by no wrapper').toEqual([]);
    expect(missing(Object.keys(notCalledByPages), commands), 'excused but not registered').toEqual([]);
    expect(sorted(Object.keys(notCalledByPages).filter((n) => called.has(n))), 'excused yet called').toEqual([]);
  });

  it('every event the pages listen to is one the native side declares, and each declared one is heard', () => {
    // The browser-access bridge listens to its requests itself.
    const files = [...sources(join(web, 'src/platform')), ...sources(join(web, 'src/browserAccess/desktop'))];
    const heard = new Set(literalNames(['listenEvent', 'listen'], files).keys());
    expect(missing(heard, events), 'listened to but never sent').toEqual([]);
    expect(missing(events, heard), 'sent but listened to nowhere').toEqual([]);
  });

  it.each([
    ['allowedNativeCommands', () => allowedNativeCommands, () => commands],
    ['fileCheckedNativeCommands', () => fileCheckedNativeCommands, () => commands],
    ['mirroredEvents', () => mirroredEvents, () => events],
  ] as const)('every entry of %s is in the table', (_list, entries, known) => {
    expect(missing(entries(), known())).toEqual([]);
  });
});

describe('the store actions a browser page may ask for', () => {
  const definitions = [useSerialStore, useBluetoothStore];
  let stores: Map<string, Record<string, unknown> & { $state: Record<string, unknown> }>;
  beforeAll(() => {
    new FakeIpc().install();
    setActivePinia(createPinia());
    stores = new Map(definitions.map((use) => [use.$id, use() as never]));
  });

  it('name real stores, and real actions and state of them', () => {
    expect(missing(Object.keys(remoteStoreActions), new Set(stores.keys())), 'unknown store').toEqual([]);
    expect(missing(Object.keys(patchableStoreFields), new Set(stores.keys())), 'unknown store').toEqual([]);
    const notActions = Object.entries(remoteStoreActions).flatMap(([id, actions]) =>
      actions.filter((a) => typeof stores.get(id)?.[a] !== 'function').map((a) => `${id}.${a}`));
    expect(notActions, 'not an action of the store').toEqual([]);
    const notFields = Object.entries(patchableStoreFields).flatMap(([id, fields]) =>
      fields.filter((f) => !(f in (stores.get(id)?.$state ?? {}))).map((f) => `${id}.${f}`));
    expect(notFields, 'not a state field of the store').toEqual([]);
  });

  it('cancellations are among the actions a page may ask for', () => {
    expect(missing(cancellationActions, new Set(Object.values(remoteStoreActions).flat()))).toEqual([]);
  });
});
