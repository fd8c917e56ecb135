// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { askYesNo, getAppName, invokeCommand, isFileTooLarge, loadTextFile, saveTextFile } from './native';

let invoke: Mock<(cmd: string, args?: Record<string, any>) => Promise<unknown>>;

beforeEach(() => {
  invoke = vi.fn();
  window.__BELVARIN_IPC__ = { invoke, listen: vi.fn(), emit: vi.fn() };
});
afterEach(() => {
  delete window.__BELVARIN_IPC__;
});

describe('askYesNo', () => {
  it.each([
    ['only a title', 'Title', 'YesNo', 'Yes', true],
    ['only a title, answered No', 'Title', 'YesNo', 'No', false],
    ['both labels', { okLabel: 'Go', cancelLabel: 'Stop' }, { OkCancelCustom: ['Go', 'Stop'] }, 'Go', true],
    ['both labels, cancel chosen', { okLabel: 'Go', cancelLabel: 'Stop' }, { OkCancelCustom: ['Go', 'Stop'] }, 'Stop', false],
    ['only a cancel label', { cancelLabel: 'Stop' }, { OkCancelCustom: ['Yes', 'Stop'] }, 'Yes', true],
    ['only an OK label', { okLabel: 'Go' }, { OkCancelCustom: ['Go', 'No'] }, 'Go', true],
  ])('%s', async (_name, options, buttons, answer, expected) => {
    invoke.mockResolvedValue(answer);
    await expect(askYesNo('Sure?', options as never)).resolves.toBe(expected);
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|message', expect.objectContaining({ message: 'Sure?', buttons }));
  });
});

describe('desktop bridge', () => {
  it('passes commands and shell services by name', async () => {
    invoke.mockResolvedValue('Belvarin');
    await expect(getAppName()).resolves.toBe('Belvarin');
    await invokeCommand('open_log_dir_native');
    expect(invoke.mock.calls).toEqual([
      ['plugin:app|name', {}],
      ['open_log_dir_native', {}],
    ]);
  });

  it('writes text as a raw body with the percent-encoded path', async () => {
    invoke.mockResolvedValue(null);
    await saveTextFile('C:\\日志 1.txt', '', { baseDir: 13 });
    expect(invoke).toHaveBeenCalledWith('plugin:fs|write_text_file', {
      body: '',
      headers: { path: encodeURIComponent('C:\\日志 1.txt'), options: '{"baseDir":13}' },
    });
  });

  it('decodes read bytes and refuses URLs other than file:', async () => {
    invoke.mockResolvedValue([0xe4, 0xb8, 0xad]);
    await expect(loadTextFile('/a.txt')).resolves.toBe('中');
    await expect(loadTextFile(new URL('https://x/a.txt'))).rejects.toThrow('Must be a file URL.');
  });

  // The stat answers are the shell's own for these kinds of path.
  it.each([
    ['a file over the bound', { isFile: true, isDirectory: false, size: 2049 }, false],
    ['a pipe, which reports no size', { isFile: false, isDirectory: false, size: 0 }, false],
    ['a file within the bound', { isFile: true, isDirectory: false, size: 2048 }, true],
  ])('%s: read only once measured within a size bound', async (_name, stat, read) => {
    invoke.mockImplementation(async (cmd) => (cmd === 'plugin:fs|stat' ? stat : [0x7b, 0x7d]));
    const loaded = loadTextFile('/in/site.json', { maxBytes: 2048 });
    if (read) await expect(loaded).resolves.toBe('{}');
    else expect(isFileTooLarge(await loaded.catch((e: unknown) => e))).toBe(true);
    expect(invoke.mock.calls.map(([cmd]) => cmd)).toEqual(read ? ['plugin:fs|stat', 'plugin:fs|read_text_file'] : ['plugin:fs|stat']);
  });

  it('knows a size refusal also when a browser page gets it relayed as a message or a text', () => {
    const relayed = 'file too large: 2049 bytes, at most 2048';
    expect([new Error(relayed), relayed, new Error('failed to open file at path: /a'), null].map(isFileTooLarge)).toEqual([true, true, false, false]);
  });

  it('drops a byte-order mark unless asked to keep it, and never sends that wish to the shell', async () => {
    invoke.mockResolvedValue([0xef, 0xbb, 0xbf, 0x7b, 0x7d]);
    await expect(loadTextFile('/a.json')).resolves.toBe('{}');
    await expect(loadTextFile('/a.json', { keepByteOrderMark: true })).resolves.toBe('\uFEFF{}');
    expect(invoke).toHaveBeenLastCalledWith('plugin:fs|read_text_file', { path: '/a.json', options: {} });
  });
});
