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

/**
 * The message of a device task refused before its first frame because the
 * device did not answer the wake that was to bring it back (after a cancel, a
 * time-out, or while its heartbeat goes unanswered).
 */
export const DEVICE_NOT_ANSWERING_TEXT = 'device not answering';

export function isDeviceNotAnsweringError(error: unknown): boolean {
  return errorText(error) === DEVICE_NOT_ANSWERING_TEXT;
}

/** What a device task's failure says to the engineer: the refusal of a silent device in the catalog's words, else its own text. */
export function deviceTaskErrorText(error: unknown, t: (key: string) => string): string {
  return isDeviceNotAnsweringError(error) ? t('config.device_not_answering') : errorText(error);
}
