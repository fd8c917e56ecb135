import { defineStore } from 'pinia';
import { shallowRef, triggerRef } from 'vue';

type LogEntryType = 'info' | 'warn' | 'error' | 'rx' | 'tx';

export interface LogEntry {
  type: LogEntryType;
  message: string;
  data?: string;
  commandName?: string;
  time: string;
}

const LOG_STORE_MAX_ENTRIES = 1000;

// Plain arithmetic on the local clock: building an Intl formatter loads the
// locale data, which cost about 25 ms when the store is first imported at start.
const two = (n: number) => String(n).padStart(2, '0');

export function logTimeOfDay(date: Date = new Date()): string {
  const hms = `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
  return `${hms}.${String(date.getMilliseconds()).padStart(3, '0')}`;
}

export const useLogStore = defineStore('logStore', () => {
  // Frames arrive in bursts: a deep-reactive array would re-index 1,000 proxied
  // slots on every insert, so the list is shallow and announced once per change.
  const entries = shallowRef<LogEntry[]>([]);
  const maxEntries = LOG_STORE_MAX_ENTRIES;

  function addLog(entry: Omit<LogEntry, 'time'>) {
    const list = entries.value;
    list.unshift({ ...entry, time: logTimeOfDay() });
    if (list.length > maxEntries) list.pop();
    triggerRef(entries);
  }

  return {
    entries,
    maxEntries,
    addLog,
    info: (message: string) => addLog({ type: 'info', message }),
    warn: (message: string) => addLog({ type: 'warn', message }),
    error: (message: string) => addLog({ type: 'error', message }),
    rx: (message: string, data: string, commandName?: string) => addLog({ type: 'rx', message, data, commandName }),
    tx: (message: string, data: string, commandName?: string) => addLog({ type: 'tx', message, data, commandName }),
    clear: () => {
      entries.value = [];
    },
  };
});

export const logStore = useLogStore;
