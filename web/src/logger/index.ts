// Front-end records go to the daily log file through the shell's log service;
// in a browser they go to the console instead.
import type { App } from 'vue';
import { isBrowserMode } from '@/platform/env';
import { writeLogRecord } from '@/platform/host';
import { isoLocalTimestamp } from '@/utils/helpers';
import { errorText } from '../utils/errors';

export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;
type LevelName = 'trace' | 'debug' | 'info' | 'warn' | 'error';
const LEVEL_OF: Record<LevelName, number> = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };

function formatOne(arg: unknown): string {
  if (typeof arg !== 'object' || arg === null) return String(arg);
  if (arg instanceof Error) return `Error: ${arg.message}\n${arg.stack}`;
  if (arg instanceof Date) return isoLocalTimestamp(arg);
  try {
    return JSON.stringify(arg, null, 2);
  } catch {
    try {
      return JSON.stringify({ ...(arg as Record<string, unknown>) }, null, 2);
    } catch {
      return '[Complex Object]';
    }
  }
}

export function format(...args: unknown[]): string {
  return args.map(formatOne).join(' ');
}

const V8_FRAME_WITH_NAME = /^at (.+?) \((.+):(\d+):(\d+)\)$/;
const V8_FRAME_BARE = /^at (.+):(\d+):(\d+)$/;

/** Call site from a stack captured three frames below the caller. */
export function locationFromStack(stack: string | undefined): string | undefined {
  if (!stack) return undefined;
  if (stack.startsWith('Error')) {
    const line = stack.split('\n')[3]?.trim();
    if (!line) return undefined;
    let m = V8_FRAME_WITH_NAME.exec(line);
    if (m) return `${m[1]}@${m[2]}:${m[3]}:${m[4]}`;
    m = V8_FRAME_BARE.exec(line);
    if (m) return `<anonymous>@${m[1]}:${m[2]}:${m[3]}`;
    return undefined;
  }
  const frames = stack
    .split('\n')
    .map((l) => l.split('@'))
    .filter((parts) => parts[0] !== '' && parts.length > 1 && parts[1] !== '[native code]');
  const third = frames[2];
  return third ? third.filter((p) => p !== '').join('@') : undefined;
}

function send(level: LevelName, args: unknown[]): void {
  const location = locationFromStack(new Error().stack);
  // A refused record is dropped on purpose: reporting it through the logger would
  // come back through the unhandled-rejection hook and repeat without end.
  writeLogRecord({
    level: LEVEL_OF[level],
    message: format(...args),
    location,
    file: undefined,
    line: undefined,
    keyValues: undefined,
  }).catch(() => undefined);
}

// The level method must call send() directly: the call site is read a fixed
// number of frames below the captured stack's top.
function levelMethod(level: LevelName) {
  return (...args: unknown[]): void => {
    if (isBrowserMode) {
      console[level](...args);
      return;
    }
    send(level, args);
  };
}

export const logger = {
  trace: levelMethod('trace'),
  debug: levelMethod('debug'),
  info: levelMethod('info'),
  warn: levelMethod('warn'),
  error: levelMethod('error'),
  format,
  install(app: App): void {
    app.config.errorHandler = (err, _instance, info) => {
      const message = errorText(err);
      logger.error(`Vue错误: ${message} | ${info}`);
    };
    if (typeof window !== 'undefined') {
      window.addEventListener('error', (e: ErrorEvent) => {
        logger.error(`JS错误: ${e.message} at ${e.filename}:${e.lineno}`);
      });
      window.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
        logger.error(`Promise错误: ${String(e.reason)}`);
      });
    }
    app.config.globalProperties.$log = logger;
    (globalThis as unknown as { $log: typeof logger }).$log = logger;
  },
};

export type Logger = typeof logger;

declare module 'vue' {
  interface ComponentCustomProperties {
    $log: Logger;
  }
}

export default logger;
