import { describe, expect, it } from 'vitest';
import { CONFIG_CHANGED, INVALID_CONFIG_KEY, INVALID_FILE_PATH, SELECT_FILE_FIRST, checkFilePath, mergeBrowserWrite } from './guards';

describe('checkFilePath', () => {
  const res = '/home/u/.config/belvarin/resources';
  const chosen = new Set(['/tmp/out/cfg.json', 'C:\\Users\\u\\a.bin']);
  it.each([
    ['a chosen file, reading', '/tmp/out/cfg.json', false, null],
    ['a chosen file, writing', '/tmp/out/cfg.json', true, null],
    ['a chosen file spelt with "." and doubled separators', '/tmp//out/./cfg.json', true, null],
    ['a chosen Windows path with forward slashes', 'C:/Users/u/a.bin', true, null],
    ['the resources folder itself', res, false, null],
    ['a file below resources', `${res}/config/groups.json`, false, null],
    ['a file below resources with backslashes', `${res}\\config\\groups.json`, false, null],
    ['a file below resources, writing', `${res}/config/groups.json`, true, SELECT_FILE_FIRST],
    ['a sibling sharing the prefix', `${res}-evil/x`, false, SELECT_FILE_FIRST],
    ['an unchosen file', '/etc/passwd', false, SELECT_FILE_FIRST],
    ['climbing out of resources', `${res}/../secrets`, false, INVALID_FILE_PATH],
    ['climbing with backslashes', `${res}\\..\\x`, false, INVALID_FILE_PATH],
    ['a chosen file reached through ".."', '/tmp/out/x/../cfg.json', true, INVALID_FILE_PATH],
    ['a number', 7, false, INVALID_FILE_PATH],
    ['an empty text', '', false, INVALID_FILE_PATH],
  ])('%s', (_n, path, writing, error) => {
    const run = () => checkFilePath(path, writing as boolean, chosen, res);
    if (error) expect(run).toThrow(error as string);
    else expect(run()).toBe(path);
  });
});

describe('mergeBrowserWrite', () => {
  const base = { a: 1, b: { x: 1, y: 2 }, list: [1, 2], dtu_round: { plan: [1, 2], on: true } };
  it.each([
    ['nothing edited: the desktop values are written', base, { ...base, a: 5 }, { ...base, a: 5 }],
    ['the browser and the desktop changed different members', { ...base, a: 2 }, { ...base, b: { x: 1, y: 9 } }, { ...base, a: 2, b: { x: 1, y: 9 } }],
    ['a desktop-only member stays', { ...base, a: 3 }, { ...base, extra: 1 }, { ...base, a: 3, extra: 1 }],
    ['a shorter list from the browser', { ...base, list: [1] }, base, { ...base, list: [1] }],
    ['a dtu_round change only in the browser', { ...base, dtu_round: { plan: [1], on: true } }, base, { ...base, dtu_round: { plan: [1], on: true } }],
  ])('%s', (_n, edited, current, want) => {
    expect(mergeBrowserWrite(edited, base, current)).toEqual(want);
  });

  it.each([
    ['both changed one value', { ...base, a: 2 }, { ...base, a: 3 }, CONFIG_CHANGED],
    ['both changed the DTU plan at different places', { ...base, dtu_round: { plan: [1, 2], on: false } }, { ...base, dtu_round: { plan: [3, 2], on: true } }, CONFIG_CHANGED],
    ['both changed the list length', { ...base, list: [1] }, { ...base, list: [1, 2, 3] }, CONFIG_CHANGED],
    ['a value became an object on one side', { ...base, a: { v: 1 } }, { ...base, a: 4 }, CONFIG_CHANGED],
  ])('refuses when %s', (_n, edited, current, error) => {
    expect(() => mergeBrowserWrite(edited, base, current)).toThrow(error);
  });

  it.each(['__proto__', 'constructor', 'prototype'])('refuses the key %s', (key) => {
    const edited = JSON.parse(`{"a": 1, "b": {"${key}": {"polluted": 1}}}`);
    expect(() => mergeBrowserWrite(edited, { a: 1, b: {} }, { a: 1, b: {} })).toThrow(INVALID_CONFIG_KEY);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});
