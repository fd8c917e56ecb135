// Small functions of a link store (serial, Bluetooth) that know no link kind.
import type { SessionStorage } from '../../protocol/session';
import { errorText } from '../../utils/errors';

/** Rejection of `withTimeout` when its time ran out (the promise itself goes on). */
export class TimeoutError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'TimeoutError';
  }
}

export function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new TimeoutError(message)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export interface CloseBound {
  /** The bound of one attempt. */
  attemptMs: number;
  attempts: number;
  /** Pause between two attempts. */
  pauseMs: number;
  text: string;
}

/**
 * Runs `close` up to `bound.attempts` times, each within its bound; settles
 * null once one succeeded, else with the last failure. Never rejects.
 */
export async function closeWithRetry(
  close: () => Promise<void>,
  bound: CloseBound,
  onFailedAttempt?: (attempt: number, error: unknown) => void,
): Promise<unknown> {
  let failure: unknown = null;
  for (let attempt = 1; attempt <= bound.attempts; attempt++) {
    try {
      await withTimeout(close(), bound.attemptMs, bound.text);
      return null;
    } catch (error) {
      failure = error ?? new Error(bound.text);
      onFailedAttempt?.(attempt, error);
      if (attempt < bound.attempts && bound.pauseMs > 0) await sleep(bound.pauseMs);
    }
  }
  return failure;
}

/** Where a session keeps its remembered devices; none where the page has no local storage. */
export function browserStorage(): SessionStorage | null {
  try {
    const local = globalThis.localStorage;
    if (!local) return null;
    return {
      get: (key) => local.getItem(key),
      set: (key, text) => local.setItem(key, text),
      remove: (key) => local.removeItem(key),
    };
  } catch {
    return null;
  }
}

/** A failure toast: the key's text, ": " and what went wrong, trimmed. */
export function failureText(
  translate: (key: string) => string,
  key: string,
  error: unknown,
  fallback = '',
): string {
  return `${translate(key)}: ${errorText(error, fallback)}`.trim();
}

/** What a link store shows of its link and its device tasks. */
export enum LinkFlowState {
  Idle = 'idle',
  Connecting = 'connecting',
  Connected = 'connected',
  Initializing = 'initializing',
  Disconnecting = 'disconnecting',
}
