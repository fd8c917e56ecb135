// Where the transfer key prefix comes from: a file of the application
// configuration folder, never the program's own files. Without it no
// transfer starts (the session says so before anything is sent).
import { joinPathParts, loadTextFile, resolveConfigDir } from '@/platform/native';
import { browserCall } from '@/platform/browser';
import { isBrowserMode } from '@/platform/env';
import { parseTransferKeyPrefix, TRANSFER_KEY_FILE, TRANSFER_KEY_MISSING } from './keyPrefix';

/** The prefix from the configuration folder; rejects with a clear text when absent or malformed. */
export async function loadTransferKeyPrefix(): Promise<Uint8Array> {
  // A browser-access page asks the desktop, which reads its own file.
  if (isBrowserMode) return Uint8Array.from(await browserCall<number[]>('ota', { action: 'transferKeyPrefix' }));
  let text: string;
  let path = TRANSFER_KEY_FILE;
  try {
    path = await joinPathParts(await resolveConfigDir(), TRANSFER_KEY_FILE);
    text = await loadTextFile(path);
  } catch {
    throw new Error(`${TRANSFER_KEY_MISSING}: 请在 ${path} 中填写 24 位十六进制数`);
  }
  return parseTransferKeyPrefix(text);
}
