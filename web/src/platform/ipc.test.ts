import { afterEach, describe, expect, it, vi } from 'vitest';
import { hasNativeBridge, invokeCommand } from './ipc';

describe('ipc wrapper', () => {
  afterEach(() => { vi.unstubAllGlobals(); });

  it('rejects with a clear error without the native bridge', async () => {
    vi.stubGlobal('window', {});
    expect(hasNativeBridge()).toBe(false);
    await expect(invokeCommand('get_platform')).rejects.toThrow('native bridge unavailable for get_platform');
  });

  it('passes command name and arguments through unchanged', async () => {
    const invoke = vi.fn().mockResolvedValue('windows');
    vi.stubGlobal('window', { __BELVARIN_IPC__: { invoke, listen: vi.fn(), emit: vi.fn() } });
    await expect(invokeCommand('get_platform', { a: 1 })).resolves.toBe('windows');
    expect(invoke).toHaveBeenCalledWith('get_platform', { a: 1 });
  });
});
