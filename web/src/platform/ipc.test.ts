import { afterEach, describe, expect, it, vi } from 'vitest';
import { bytesToBase64, hasNativeBridge, ipcInvoke, ipcInvokeRaw } from './ipc';

describe('ipc wrapper', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('rejects with a clear error without the native bridge', async () => {
    vi.stubGlobal('window', {});
    expect(hasNativeBridge()).toBe(false);
    await expect(ipcInvoke('get_platform')).rejects.toThrow('native bridge unavailable for get_platform');
  });

  it('passes command name and arguments through unchanged', async () => {
    const invoke = vi.fn().mockResolvedValue('windows');
    vi.stubGlobal('window', { __BELVARIN_IPC__: { invoke, listen: vi.fn(), emit: vi.fn() } });
    await expect(ipcInvoke('get_platform', { a: 1 })).resolves.toBe('windows');
    expect(invoke).toHaveBeenCalledWith('get_platform', { a: 1 });
  });

  it('carries raw bodies as base64 beside their headers', async () => {
    const invoke = vi.fn().mockResolvedValue(null);
    vi.stubGlobal('window', { __BELVARIN_IPC__: { invoke, listen: vi.fn(), emit: vi.fn() } });
    await ipcInvokeRaw('plugin:fs|write_file', new Uint8Array([0, 255, 10]), { path: 'a%20b' });
    expect(invoke).toHaveBeenCalledWith('plugin:fs|write_file', { body: 'AP8K', headers: { path: 'a%20b' } });
    expect(bytesToBase64(new Uint8Array())).toBe('');
  });
});
