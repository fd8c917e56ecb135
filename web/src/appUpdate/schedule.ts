import { DESKTOP_UPDATE_LAST_CHECKED_AT, readLocal, writeLocal } from '@/utils/storageKeys';

const SILENT_CHECK_DELAY_MS = 10_000;
const SILENT_CHECK_INTERVAL_MS = 86_400_000;
const IDLE_TIMEOUT_MS = 5_000;

export interface ScheduledCheck {
  cancel(): void;
}

/** True when the stored time of the last silent check asks for a new one now. */
export function silentCheckDue(stored: string | null, now: number): boolean {
  const last = stored === null ? 0 : Number(stored);
  if (!Number.isFinite(last)) return true;
  // A time far in the future comes from a clock that was wrong at that start;
  // trusting it would silence update checks until that date.
  if (last - now > SILENT_CHECK_INTERVAL_MS) return true;
  return now - last >= SILENT_CHECK_INTERVAL_MS;
}

export function scheduleAutoUpdateCheck(check: (silent: boolean) => unknown): ScheduledCheck {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let idle: number | null = null;
  if (silentCheckDue(readLocal(DESKTOP_UPDATE_LAST_CHECKED_AT), Date.now())) {
    timer = setTimeout(() => {
      timer = null;
      const run = () => {
        idle = null;
        writeLocal(DESKTOP_UPDATE_LAST_CHECKED_AT, String(Date.now()));
        void check(true);
      };
      if (typeof window !== 'undefined' && typeof window.requestIdleCallback === 'function') {
        idle = window.requestIdleCallback(run, { timeout: IDLE_TIMEOUT_MS });
      } else {
        run();
      }
    }, SILENT_CHECK_DELAY_MS);
  }
  return {
    cancel() {
      if (timer !== null) clearTimeout(timer);
      if (idle !== null && typeof window !== 'undefined') window.cancelIdleCallback?.(idle);
      timer = null;
      idle = null;
    },
  };
}
