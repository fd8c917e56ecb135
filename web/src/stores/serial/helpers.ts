// Port names of the serial store; the link-neutral helpers it shares with the
// Bluetooth store live in ../link and are re-exported here for its callers.
export {
  LinkFlowState as SerialFlowState,
  TimeoutError,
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

export type PortRefusal = 'inUse' | 'noPermission' | 'notPresent' | 'other';

/** What kept a port from opening, read from the native open error. */
export function portRefusalKind(error: string | null | undefined): PortRefusal {
  const text = (error ?? '').toLowerCase();
  if (/held by another program|already in use|resource busy|locking the device/.test(text)) return 'inUse';
  if (/permission|access denied|not permitted/.test(text)) return 'noPermission';
  if (/no such file|not found|does not exist|no such device/.test(text)) return 'notPresent';
  return 'other';
}

/** "(minicom, pid 1234)" of a refusal by another program, without the brackets. */
export function portHolderText(error: string | null | undefined): string {
  const m = /held by another program \(([^)]*)\)/.exec(error ?? '');
  return m ? m[1] : '';
}

const REFUSAL_KEYS: Record<PortRefusal, string> = {
  inUse: 'desktop.serialConnectPanel.portInUse',
  noPermission: 'desktop.serialConnectPanel.portNoPermission',
  notPresent: 'desktop.serialConnectPanel.portNotPresent',
  other: 'desktop.serialConnectPanel.portOpenFailed',
};

/** The toast of a refused open: the port and a cause an engineer can act on. */
export function portRefusalText(
  translate: (key: string, params?: Record<string, unknown>) => string,
  port: string,
  error: string | null | undefined,
): string {
  const kind = portRefusalKind(error);
  const holder = portHolderText(error);
  const reason = (error ?? '').replace(/^打开串口失败:\s*/, '').trim();
  return translate(REFUSAL_KEYS[kind], { port, holder: holder || '-', reason: reason || '-' });
}
