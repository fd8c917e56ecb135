// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { createApp, defineComponent, h } from 'vue';
import { format, locationFromStack, logger } from './index';

describe('format', () => {
  const circular: Record<string, unknown> = { name: 'loop' };
  circular.self = circular;
  class Refusing {
    a = 1;
    toJSON(): never {
      throw new Error('no');
    }
  }
  const throwing = new Refusing();

  it.each([
    ['plain values', ['a', 1, null, undefined, true], 'a 1 null undefined true'],
    ['text and a small object', ['cfg', { a: 1, b: [2] }], 'cfg {\n  "a": 1,\n  "b": [\n    2\n  ]\n}'],
    ['object whose JSON fails uses a plain copy', [throwing], '{\n  "a": 1\n}'],
    ['object referring to itself', [circular], '[Complex Object]'],
  ])('%s', (_name, args, expected) => {
    expect(format(...args)).toBe(expected);
  });

  it('formats an Error with its stack and a Date with its offset', () => {
    const err = new Error('boom');
    expect(format(err)).toBe(`Error: boom\n${err.stack}`);
    const d = new Date(2025, 0, 2, 3, 4, 5, 6);
    expect(format(d)).toMatch(/^2025-01-02T03:04:05\.006[+-]\d\d:\d\d$/);
  });
});

describe('locationFromStack', () => {
  it.each([
    [
      'named frame',
      'Error\n    at send (a.js:1:1)\n    at Object.info (a.js:2:2)\n    at loadPorts (http://app/assets/index.js:10:20)',
      'loadPorts@http://app/assets/index.js:10:20',
    ],
    ['anonymous frame', 'Error\n at send\n at info\n    at http://app/x.js:3:4', '<anonymous>@http://app/x.js:3:4'],
    ['unreadable fourth line', 'Error\n at a\n at b\n garbage', undefined],
    ['no fourth line', 'Error\n at a', undefined],
    ['other engines: third usable frame', 'send@a.js:1\ninfo@a.js:2\n@native\nfoo@[native code]\ncaller@b.js:3:4', 'caller@b.js:3:4'],
    ['no stack', undefined, undefined],
  ])('%s', (_name, stack, expected) => {
    expect(locationFromStack(stack)).toBe(expected);
  });
});

describe('sending records', () => {
  let invoke: Mock<(cmd: string, args: Record<string, any>) => Promise<unknown>>;

  beforeEach(() => {
    invoke = vi.fn().mockResolvedValue(null);
    window.__BELVARIN_IPC__ = { invoke, listen: vi.fn(), emit: vi.fn() };
  });
  afterEach(() => {
    delete window.__BELVARIN_IPC__;
  });

  it.each([
    ['trace', 1],
    ['debug', 2],
    ['info', 3],
    ['warn', 4],
    ['error', 5],
  ] as const)('%s goes to the log service at level %d with the caller as location', (level, n) => {
    function callerOfLogger() {
      logger[level]('hello', 42);
    }
    callerOfLogger();
    const [cmd, args] = invoke.mock.calls[0];
    expect(cmd).toBe('plugin:log|log');
    expect(args).toMatchObject({ level: n, message: 'hello 42' });
    expect(args.location).toMatch(/^callerOfLogger@.*logger\.test\.ts:\d+:\d+$/);
  });

  it('a refused record does not come back as an unhandled rejection', async () => {
    invoke.mockRejectedValue(new Error('refused'));
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    logger.info('x');
    await new Promise((r) => setTimeout(r, 10));
    process.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('install records framework errors, page errors and unhandled rejections', () => {
    const app = createApp(defineComponent({ render: () => h('div') }));
    logger.install(app);
    app.config.errorHandler!(new Error('bad render'), null, 'render function');
    window.dispatchEvent(new ErrorEvent('error', { message: 'oops', filename: 'app.js', lineno: 7 }));
    const rejection = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.defineProperty(rejection, 'reason', { value: new Error('late') });
    window.dispatchEvent(rejection);
    const messages = invoke.mock.calls.map((c) => c[1].message);
    expect(messages).toEqual(['Vue错误: bad render | render function', 'JS错误: oops at app.js:7', 'Promise错误: Error: late']);
    expect(invoke.mock.calls.every((c) => c[1].level === 5)).toBe(true);
    expect(app.config.globalProperties.$log).toBe(logger);
  });
});
