// What a failure says, and whether it was the user's own cancel. Errors reach
// the pages from the engine, the stores, native calls and, in a browser page,
// across the wire from the desktop (where only the message survives), so both
// answers go by the message alone.

/**
 * The text of a failure: a string as it is, else its `message`. When neither
 * says anything it is `fallback`, and without one the value itself printed.
 */
export function errorText(error: unknown, fallback = ''): string {
  const message = typeof error === 'string' ? error : (error as { message?: unknown } | null | undefined)?.message;
  if (typeof message === 'string' && (message || !fallback)) return message;
  if (fallback) return fallback;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // Circular or otherwise unprintable: fall through to the plain form.
  }
  return String(error);
}

/** The message of the error a store's task ends with when the user cancels it. */
export const TASK_CANCELED_TEXT = 'task canceled by user';

/**
 * Whether `error` is the end of a task the user canceled. Only the stores'
 * own cancel counts: a device, a port or a peer may report something
 * "canceled" too, and that is a failure the user has to see.
 */
export function isTaskCanceledError(error: unknown): boolean {
  return errorText(error) === TASK_CANCELED_TEXT;
}
