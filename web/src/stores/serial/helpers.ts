// Port names of the serial store; the link-neutral helpers it shares with the
// Bluetooth store live in ../link and are re-exported here for its callers.
export {
  LinkFlowState as SerialFlowState,
  TimeoutError,
  bindSessionListeners,
  errorText,
  failureText,
  sleep,
  withTimeout,
} from '../link/helpers';

/** The catalogue text, or the given text when the catalogue has none for the key. */
export function textOr(translate: (key: string) => string, key: string, fallback: string): string {
  const text = translate(key);
  return text && text !== key ? text : fallback;
}

/**
 * The COM number of a port name when it has one, so that "usb serial device (COM7)"
 * and "COM7" name the same port; otherwise the trimmed name. Upper case.
 */
export function comPortKey(name: string | null | undefined): string {
  const trimmed = (name ?? '').trim();
  if (!trimmed) return '';
  const com = /\bCOM\d+\b/i.exec(trimmed);
  return (com ? com[0] : trimmed).toUpperCase();
}

export function findListedPort(name: string | null | undefined, list: readonly string[]): string | null {
  const key = comPortKey(name);
  if (!key) return null;
  return list.find((p) => comPortKey(p) === key) ?? null;
}
