// The session's log as the page shows it: numbered lines with their clock
// time, the newest LOG_LIMIT kept.
import type { Ref } from 'vue';
import { clockText, LOG_LIMIT, type LogDirection, type LogEntry } from './sessionRecords';

export function createSessionLog(logs: Ref<LogEntry[]>) {
  let logId = 0;
  function log(direction: LogDirection, line: string): void {
    const list = logs.value;
    list.push({ id: ++logId, time: clockText(), direction, line });
    if (list.length > LOG_LIMIT) list.splice(0, list.length - LOG_LIMIT);
  }
  const diag = (text: string) => log('diagnostic', text);
  function clearLogs(): void {
    logs.value = [];
  }
  return { log, diag, clearLogs };
}
