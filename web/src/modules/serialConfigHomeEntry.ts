// Hand-over records between the home page and the configuration page: how the
// home page's connect-and-wake (or the harness's safe-bound open) ended.

const SAFE_BOUND_CONFIG_ENTRY_KEY = 'korvanstep_safe_bound_config_entry';
const HOME_CONFIG_ENTRY_KEY = 'serial_config_home_entry';

type SafeEntryState = 'ready' | 'failed' | 'cancelled';
type HomeEntryState = 'connected' | 'failed' | 'cancelled';

interface EntryResult<S extends string> {
  state: S;
  errorCode: string;
}

const SAFE_SERIAL_CONNECT_FAILED = 'safe-serial-connect-failed';
const SAFE_SERIAL_INITIALIZATION_FAILED = 'safe-serial-initialization-failed';
const SAFE_SERIAL_OPERATION_FAILED = 'safe-serial-operation-failed';
const SAFE_SERIAL_OPERATION_CANCELLED = 'safe-serial-operation-cancelled';
const SAFE_SERIAL_ENTRY_STATE_INVALID = 'safe-serial-entry-state-invalid';
export const SERIAL_CONNECT_FAILED = 'SERIAL_CONNECT_FAILED';
const SERIAL_WAKE_FAILED = 'SERIAL_WAKE_FAILED';
export const OPERATION_CANCELLED = 'OPERATION_CANCELLED';

export interface EntryStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

interface SafeBoundBinding {
  port: string;
  baud: number;
  dataBits: number;
  stopBits: number;
  parity: string;
  flowControl?: string;
}

interface SafeBoundEntryContext {
  authorize: () => Promise<SafeBoundBinding>;
  applyBinding: (binding: SafeBoundBinding) => void;
  connect: () => Promise<boolean>;
  initialize: () => Promise<boolean>;
  disconnect: () => Promise<unknown>;
  revoke: () => Promise<unknown>;
  isCancelled: (error: unknown) => boolean;
  storage: EntryStorage;
  navigate: () => Promise<unknown>;
}

interface HomeEntryContext {
  connect: () => Promise<boolean>;
  wake: () => Promise<boolean>;
  disconnect: () => Promise<unknown>;
  isCancelled: (error: unknown) => boolean;
  storage: EntryStorage;
  navigate: () => Promise<unknown>;
}

/** A failure of a step, carrying the code the result reports. */
class EntryStepError extends Error {
  constructor(readonly code: string) {
    super(code);
  }
}

async function quietly(step: () => Promise<unknown>): Promise<void> {
  try {
    await step();
  } catch {
    // Clean-up after a failure: the failure already decides the result.
  }
}

function writeRecord(storage: EntryStorage, key: string, value: unknown): void {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // A full storage loses the hand-over; the configuration page then starts plain.
  }
}

export async function runSafeBoundConfigEntry(ctx: SafeBoundEntryContext): Promise<EntryResult<SafeEntryState>> {
  let result: EntryResult<SafeEntryState>;
  try {
    const binding = await ctx.authorize();
    ctx.applyBinding(binding);
    if (!(await ctx.connect())) throw new EntryStepError(SAFE_SERIAL_CONNECT_FAILED);
    if (!(await ctx.initialize())) throw new EntryStepError(SAFE_SERIAL_INITIALIZATION_FAILED);
    result = { state: 'ready', errorCode: '' };
  } catch (error) {
    result = ctx.isCancelled(error)
      ? { state: 'cancelled', errorCode: SAFE_SERIAL_OPERATION_CANCELLED }
      : { state: 'failed', errorCode: error instanceof EntryStepError ? error.code : SAFE_SERIAL_OPERATION_FAILED };
    await quietly(ctx.disconnect);
    await quietly(ctx.revoke);
  }
  // The harness reads the outcome on the configuration page, whatever it is.
  writeRecord(ctx.storage, SAFE_BOUND_CONFIG_ENTRY_KEY, result);
  await ctx.navigate();
  return result;
}

export async function runHomeConfigEntry(ctx: HomeEntryContext): Promise<EntryResult<HomeEntryState>> {
  let result: EntryResult<HomeEntryState>;
  try {
    if (!(await ctx.connect())) throw new EntryStepError(SERIAL_CONNECT_FAILED);
    if (!(await ctx.wake())) throw new EntryStepError(SERIAL_WAKE_FAILED);
    result = { state: 'connected', errorCode: '' };
  } catch (error) {
    result = ctx.isCancelled(error)
      ? { state: 'cancelled', errorCode: OPERATION_CANCELLED }
      : { state: 'failed', errorCode: error instanceof EntryStepError ? error.code : SERIAL_CONNECT_FAILED };
    await quietly(ctx.disconnect);
  }
  if (result.state === 'connected') {
    writeRecord(ctx.storage, HOME_CONFIG_ENTRY_KEY, result);
    await ctx.navigate();
  }
  return result;
}

function consume<S extends string>(
  storage: EntryStorage,
  key: string,
  states: readonly S[],
): EntryResult<S> | null {
  let text: string | null = null;
  try {
    text = storage.getItem(key);
  } catch {
    text = null;
  }
  try {
    storage.removeItem(key);
  } catch {
    // Nothing more to do: a record that cannot be removed is still read once here.
  }
  if (text === null) return null;
  try {
    const record = JSON.parse(text) as { state?: unknown; errorCode?: unknown } | null;
    if (!record || typeof record !== 'object') return null;
    if (!states.includes(record.state as S) || typeof record.errorCode !== 'string') return null;
    return { state: record.state as S, errorCode: record.errorCode };
  } catch {
    return null;
  }
}

export function consumeSafeBoundConfigEntry(storage: EntryStorage): EntryResult<SafeEntryState> | null {
  return consume<SafeEntryState>(storage, SAFE_BOUND_CONFIG_ENTRY_KEY, ['ready', 'failed', 'cancelled']);
}

export function consumeHomeConfigEntry(storage: EntryStorage): EntryResult<HomeEntryState> | null {
  return consume<HomeEntryState>(storage, HOME_CONFIG_ENTRY_KEY, ['connected', 'failed', 'cancelled']);
}

export function safeEntryAutomationState(
  entry: EntryResult<SafeEntryState> | null,
  pageReady: boolean,
): { state: string; result: string; errorCode: string } {
  if (entry && (entry.state === 'failed' || entry.state === 'cancelled')) {
    return { state: entry.state, result: entry.state, errorCode: entry.errorCode };
  }
  if (pageReady) return { state: 'ready', result: 'none', errorCode: '' };
  return { state: 'failed', result: 'failed', errorCode: SAFE_SERIAL_ENTRY_STATE_INVALID };
}
