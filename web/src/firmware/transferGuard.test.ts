// The window's close while a firmware transfer runs, and the note a serial
// transfer leaves until it ends.
import { beforeEach, describe, expect, it, vi } from 'vitest';

type Guard = typeof import('./transferGuard');
let guard: Guard;

function memoryStorage() {
  const map = new Map<string, string>();
  return {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  };
}

beforeEach(async () => {
  vi.resetModules();
  guard = await import('./transferGuard');
});

describe('closing the window', () => {
  it.each([
    ['nothing runs: closes at once, asks nothing', null, null, true],
    ['a serial transfer runs: asks, keeps the window on "continue"', 'serial', false, false],
    ['a serial transfer runs: closes on "close anyway"', 'serial', true, true],
    ['a Bluetooth transfer runs: asks, keeps the window', 'bluetooth', false, false],
  ] as const)('%s', (_what, link, answer, closed) => {
    if (link) guard.transferStarted(link, 'node.otapack');
    const close = vi.fn();
    guard.requestWindowClose(close);
    if (link) {
      expect(guard.closeQuestion.value).toEqual({ file: 'node.otapack' });
      expect(close).not.toHaveBeenCalled();
      guard.answerCloseQuestion(answer ?? false);
    }
    expect(guard.closeQuestion.value).toBeNull();
    expect(close).toHaveBeenCalledTimes(closed ? 1 : 0);
  });

  it('an ended transfer no longer holds the close; a repeated report changes nothing', () => {
    guard.transferStarted('serial', 'a.ota');
    const running = guard.runningTransfers.value;
    guard.transferStarted('serial', 'a.ota');
    guard.transferEnded('bluetooth');
    expect(guard.runningTransfers.value).toBe(running);
    guard.transferEnded('serial');
    const close = vi.fn();
    guard.requestWindowClose(close);
    expect(close).toHaveBeenCalledOnce();
  });
});

describe('the note of a serial transfer', () => {
  const note = { file: 'node.otapack', device: '/dev/pts/3', startedAt: 1700000000000 };

  it('goes when the transfer ends, stays when the window was closed under it', () => {
    const storage = memoryStorage();
    guard.noteSerialTransfer(note, storage);
    guard.serialTransferFinished(storage);
    expect(guard.cutSerialTransfer(storage)).toBeNull();

    guard.noteSerialTransfer(note, storage);
    guard.transferStarted('serial', note.file);
    guard.requestWindowClose(() => {});
    guard.answerCloseQuestion(true);
    guard.serialTransferFinished(storage);
    expect(guard.cutSerialTransfer(storage)).toEqual(note);
  });

  it('an unreadable note still says that a transfer was cut', () => {
    const storage = memoryStorage();
    storage.setItem(guard.SERIAL_TRANSFER_STORAGE_KEY, '{not json');
    expect(guard.cutSerialTransfer(storage)).toEqual({ file: '', device: '', startedAt: 0 });
  });
});
