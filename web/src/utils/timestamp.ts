// The front-end's local time stamps: terminal lines, log file names and the
// log's ISO form all come from here.

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** "2025-01-02 03:04:05.006", local time. */
export function formatLocalTimestamp(date: Date = new Date()): string {
  return (
    `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`
  );
}

/** "2025-01-02-03-04-05": to the second, safe in a file name. */
export function fileTimestamp(date: Date = new Date()): string {
  return formatLocalTimestamp(date).slice(0, 19).replace(/[: ]/g, '-');
}

/** "2025-01-02T03:04:05.006+08:00": local time with its offset from UTC. */
export function isoLocalTimestamp(date: Date = new Date()): string {
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const abs = Math.abs(offset);
  return `${formatLocalTimestamp(date).replace(' ', 'T')}${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}
